// One ONNX Runtime inference session of the local text encoder, as a value
// that owns its runtime handles. Loading and running report which step failed
// with the runtime's message, so callers can attach their own texts.
//
// Thread-safety: a session may be run from one thread at a time (the local
// encoder serialises inference behind its holder's lock).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillory {

inline constexpr std::size_t kEncoderSequenceLength = 32;
using EncoderInput = std::array<std::int64_t, kEncoderSequenceLength>;

class LocalOnnxSession {
 public:
  enum class LoadStep { options, optimization_level, thread_count, session };
  struct LoadFailure {
    LoadStep step;
    std::string message;
  };
  enum class RunStep { input_ids, attention_mask, inference, missing_output, extract };
  struct RunFailure {
    RunStep step;
    std::string message;
  };

  // CPU provider, graph optimisation at the layout level, 4 intra-op threads.
  static std::expected<LocalOnnxSession, LoadFailure> load(const std::filesystem::path& model);

  // Feeds input_ids and attention_mask as int64 [1, 32], computes every
  // output and returns the elements of the float output "embeddings".
  std::expected<std::vector<float>, RunFailure> run(const EncoderInput& ids,
                                                    const EncoderInput& mask) const;

  LocalOnnxSession(LocalOnnxSession&&) noexcept;
  LocalOnnxSession& operator=(LocalOnnxSession&&) noexcept;
  ~LocalOnnxSession();

 private:
  struct Handles;
  explicit LocalOnnxSession(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

}  // namespace quillory

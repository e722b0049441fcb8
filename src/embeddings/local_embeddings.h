// The local text encoder: search texts and group keywords turned into vectors
// on this machine, by an ONNX text-encoder model and its tokenizer.json, both
// in the models directory of the data directory.
//
// The loaded encoder sits in two process-wide holders, each behind its own
// lock and never locked together: the session (TEXT_ENCODER) and the
// tokenizer (TOKENIZER). Loading builds both without holding either lock and
// swaps them in only when both loaded, so a failed load changes nothing and a
// running search is delayed at most by the swap. Inference is serialised by
// the session lock; tokenising the next text may overlap it.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace quillory {

inline constexpr std::string_view kLocalModelFileName = "vexla_text_encoder.onnx";
inline constexpr std::string_view kLocalTokenizerFileName = "tokenizer.json";
// The length of the vectors the catalogue stores; other lengths only warn.
inline constexpr std::size_t kLocalEmbeddingLength = 1152;

// The data directory joined with "models"; creates nothing.
std::filesystem::path get_models_dir();

// True when both files exist (any content, symbolic links followed, the
// model tested first). Never fails.
bool local_model_files_exist();

// Loads both files and, only when both load, replaces the held encoder.
Status initialize_local_embeddings();

// The vector of text: its first 32 token ids and mask values (zeros after
// the end), through the loaded model's "embeddings" output.
Result<std::vector<float>> get_local_text_embedding(std::string_view text);

struct LocalModelStatus {
  bool text_encoder_loaded = false;
  bool tokenizer_loaded = false;
  bool model_files_exist = false;
};

// {"text_encoder_loaded", "tokenizer_loaded", "model_files_exist"}, in that
// order.
void to_json(Json& json, const LocalModelStatus& value);

// Looks at each holder under its lock in turn; never fails.
LocalModelStatus get_local_model_status();

// Whether both model files are present; never fails.
bool is_local_model_available();

// Empties both holders, so each test starts from an unloaded encoder.
void unload_local_embeddings_for_testing();

}  // namespace quillory

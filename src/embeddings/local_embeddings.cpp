/*
 * Turns a text into a vector on this machine, using an ONNX session and a tokenizer held for the
 * whole process. initialize_local_embeddings must have succeeded before get_local_text_embedding
 * can work; until then a search returns an error that asks the user to enable local search. A
 * search encodes its text under the tokenizer's lock, lets that lock go, and runs the session
 * under the session's lock. Failures from either part become errors with one wording for
 * developers and another, with advice, for the user.
 */
#include "embeddings/local_embeddings.h"

#include <mutex>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/paths.h"
#include "embeddings/detail/local_onnx_session.h"
#include "platform/tokenizer/tokenizer.h"

namespace quillory {
namespace {

constexpr std::string_view kSource = "client_lib::local_embeddings";

// An empty value means nothing is loaded. Take lock before reading or changing value, and keep it
// for as long as a reference into value is used.
template <class T>
struct Holder {
  std::mutex lock;
  std::optional<T> value;
};

// The static is built on the first call, which C++ makes thread-safe, and every caller gets the
// same lock and value by reference.
Holder<LocalOnnxSession>& text_encoder() {
  static Holder<LocalOnnxSession> holder;
  return holder;
}

Holder<Tokenizer>& tokenizer() {
  static Holder<Tokenizer> holder;
  return holder;
}

// The same test as local_model_files_exist: anything stat can see.
bool entry_exists(const std::filesystem::path& path) {
  // With an error code, exists reports a failed lookup by returning false instead of throwing, so
  // a path that cannot be examined counts as absent.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

Error init_error(std::string_view failure, std::string_view dev, std::string_view display,
                 std::string_view action) {
  return to_app_error(failure, "initialize_local_embeddings", {}, dev, display, action);
}

// The advice depends on the step: a failure while setting up the session asks for a restart, one
// while opening the model asks for a new download.
Error load_error(const LocalOnnxSession::LoadFailure& f) {
  constexpr std::string_view kRestart = "Try restarting the application";
  switch (f.step) {
    case LocalOnnxSession::LoadStep::options:
      return init_error(f.message, "Failed to create ONNX session builder",
                        "Could not initialize local search model", kRestart);
    case LocalOnnxSession::LoadStep::optimization_level:
      return init_error(f.message, "Failed to set optimization level",
                        "Could not configure local search model", kRestart);
    case LocalOnnxSession::LoadStep::thread_count:
      return init_error(f.message, "Failed to set thread count",
                        "Could not configure local search model", kRestart);
    // Leaves the switch for the return below it, which also gives the function a result for a step
    // value not listed here.
    case LocalOnnxSession::LoadStep::session:
      break;
  }
  return init_error(f.message, "Failed to load ONNX model from file",
                    "Could not load local search model",
                    "The model file may be corrupted, try re-downloading");
}

// Maps the failed step to its wording; the failure's own message and the caller's context go into
// the error unchanged.
Error run_error(const LocalOnnxSession::RunFailure& f, const ContextMap& context) {
  auto make = [&](std::string_view dev, std::string_view display, std::string_view action) {
    return to_app_error(f.message, "get_local_text_embedding", context, dev, display, action);
  };
  constexpr std::string_view kInternal = "Internal error during local search";
  constexpr std::string_view kRetry = "Try again or restart the application";
  switch (f.step) {
    case LocalOnnxSession::RunStep::input_ids:
      return make("Failed to create input_ids tensor", kInternal, kRetry);
    case LocalOnnxSession::RunStep::attention_mask:
      return make("Failed to create attention_mask tensor", kInternal, kRetry);
    case LocalOnnxSession::RunStep::inference:
      return make("ONNX inference failed", "Local search model inference failed",
                  "Try again or check if model files are valid");
    case LocalOnnxSession::RunStep::missing_output:
      return make("ONNX model did not produce embeddings output",
                  "Local search model returned invalid output",
                  "The model file may be corrupted, try re-downloading");
    case LocalOnnxSession::RunStep::extract:
      break;
  }
  return make("Failed to extract embeddings tensor", "Could not read model output", kRetry);
}

Error not_initialized(std::string_view failure, std::string_view dev, const ContextMap& context) {
  return to_app_error(failure, "get_local_text_embedding", context, dev,
                      "Local search model not initialized",
                      "Enable local search in folder settings first");
}

// The text's first 32 ids and mask values, zeros after its end; the rest
// of a longer encoding is dropped.
std::expected<std::pair<EncoderInput, EncoderInput>, std::string> encode(const Tokenizer& tok,
                                                                         std::string_view text) {
  auto encoding = tok.encode(text, true);
  if (!encoding) return std::unexpected(encoding.error());
  // The braces zero both arrays, so positions the copy loop does not reach stay 0 in the ids and
  // in the mask.
  EncoderInput ids{}, mask{};
  // The minimum keeps the loop inside both encoded lists and inside the fixed arrays. With 5
  // tokens n is 5 and positions 5 to 31 stay zero; with 40 tokens n is 32 and the last 8 are
  // dropped.
  const std::size_t n =
      std::min({encoding->ids.size(), encoding->attention_mask.size(), kEncoderSequenceLength});
  for (std::size_t i = 0; i < n; ++i) {
    ids[i] = encoding->ids[i];
    mask[i] = encoding->attention_mask[i];
  }
  return std::pair{ids, mask};
}

}  // namespace

std::filesystem::path get_models_dir() { return app_data_dir() / "models"; }

bool local_model_files_exist() {
  const auto dir = get_models_dir();
  return entry_exists(dir / kLocalModelFileName) && entry_exists(dir / kLocalTokenizerFileName);
}

bool is_local_model_available() { return local_model_files_exist(); }

Status initialize_local_embeddings() {
  const auto dir = get_models_dir();
  const auto model_path = dir / kLocalModelFileName;
  const auto tokenizer_path = dir / kLocalTokenizerFileName;
  constexpr std::string_view kDownload = "Download the model from settings to enable local search";
  // Testing for the files before loading lets a missing file lead to download advice rather than
  // to the advice for a corrupted one.
  if (!entry_exists(model_path)) {
    return std::unexpected(init_error("Model file not found",
                                      "ONNX model not found at " + quoted(model_path),
                                      "Local search model not downloaded", kDownload));
  }
  if (!entry_exists(tokenizer_path)) {
    return std::unexpected(init_error("Tokenizer file not found",
                                      "Tokenizer not found at " + quoted(tokenizer_path),
                                      "Local search tokenizer not downloaded", kDownload));
  }
  log_info(kSource, "Loading ONNX model from " + quoted(model_path));
  // Loaded into a local without any lock, so searches go on with the encoder already held.
  auto session = LocalOnnxSession::load(model_path);
  if (!session) return std::unexpected(load_error(session.error()));

  log_info(kSource, "Loading tokenizer from " + quoted(tokenizer_path));
  // Must come before either holder is touched: if it fails, the new session is simply destroyed
  // and the held pair stays as it was.
  auto tok = Tokenizer::from_file(tokenizer_path);
  if (!tok) {
    return std::unexpected(init_error(tok.error(), "Failed to load tokenizer from file",
                                      "Could not load search tokenizer",
                                      "The tokenizer file may be corrupted, try re-downloading"));
  }
  {
    // Waits for an inference in progress, so a session is not replaced while run uses it. The
    // block ends before the tokenizer's lock is taken; no thread holds both locks, so they need no
    // fixed order.
    std::lock_guard guard(text_encoder().lock);
    text_encoder().value = std::move(*session);
  }
  {
    std::lock_guard guard(tokenizer().lock);
    tokenizer().value = std::move(*tok);
  }
  log_info(kSource, "Local embeddings initialized successfully");
  return {};
}

Result<std::vector<float>> get_local_text_embedding(std::string_view text) {
  // Errors carry the length of the text in bytes, not the text itself.
  const ContextMap context{{"text_length", std::to_string(text.size())}};
  // Declared outside the block so that the encoded input outlives the tokenizer's lock and
  // inference needs nothing from the tokenizer.
  std::pair<EncoderInput, EncoderInput> inputs;
  {
    // Released before inference starts, so another thread can encode its text while this one runs
    // the model.
    std::lock_guard guard(tokenizer().lock);
    if (!tokenizer().value) {
      return std::unexpected(
          not_initialized("Tokenizer not initialized", "Tokenizer not loaded", context));
    }
    auto encoded = encode(*tokenizer().value, text);
    if (!encoded) {
      return std::unexpected(to_app_error(
          encoded.error(), "get_local_text_embedding", context, "Failed to tokenize text",
          "Could not process search text", "Try a different search query"));
    }
    inputs = *encoded;
  }
  // Held until the function returns, which makes searches run the session one after another.
  std::lock_guard guard(text_encoder().lock);
  if (!text_encoder().value) {
    return std::unexpected(
        not_initialized("Session not initialized", "ONNX session not loaded", context));
  }
  auto vector = text_encoder().value->run(inputs.first, inputs.second);
  if (!vector) return std::unexpected(run_error(vector.error(), context));
  // A different length is logged but is no error: a model giving 768 values still has all 768
  // returned, so a caller that relies on the length must check it.
  if (vector->size() != kLocalEmbeddingLength) {
    log_warn(kSource, "Unexpected embedding dimension: " + std::to_string(vector->size()) +
                          " (expected " + std::to_string(kLocalEmbeddingLength) + ")");
  }
  return std::move(*vector);
}

void to_json(Json& json, const LocalModelStatus& value) {
  // Starting from a new object drops whatever json held before.
  json = Json::object();
  json["text_encoder_loaded"] = value.text_encoder_loaded;
  json["tokenizer_loaded"] = value.tokenizer_loaded;
  json["model_files_exist"] = value.model_files_exist;
}

// The two flags are read at different moments under different locks, so a load or unload running
// meanwhile can show one as true and the other as false.
LocalModelStatus get_local_model_status() {
  LocalModelStatus status;
  {
    std::lock_guard guard(text_encoder().lock);
    status.text_encoder_loaded = text_encoder().value.has_value();
  }
  {
    std::lock_guard guard(tokenizer().lock);
    status.tokenizer_loaded = tokenizer().value.has_value();
  }
  status.model_files_exist = local_model_files_exist();
  return status;
}

// Afterwards a search fails at the tokenizer, which it checks before the session.
void unload_local_embeddings_for_testing() {
  {
    std::lock_guard guard(text_encoder().lock);
    text_encoder().value.reset();
  }
  std::lock_guard guard(tokenizer().lock);
  tokenizer().value.reset();
}

}  // namespace quillory

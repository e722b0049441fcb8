/*
 * Loads an ONNX model and runs it on one pair of ids and mask through the runtime's C API. load
 * goes from the shared environment to options, session and output names; run wraps the caller's
 * arrays as tensors, asks the session for all its outputs and copies out the one named
 * "embeddings". Each status passes through take_message, where an empty string means success, and
 * the caller gets the text with the step that failed. Objects the runtime hands out are put into
 * owning pointers early, so that the early returns release them.
 */
#include "embeddings/detail/local_onnx_session.h"

#include <mutex>

#include <onnxruntime_c_api.h>

namespace quillory {
namespace {

// The API table of the header we compiled against; null when the loaded
// library is older than that header.
const OrtApi* ort() {
  static const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  return api;
}

// Takes ownership of a status: its message, or empty for success.
std::string take_message(OrtStatus* status) {
  if (status == nullptr) return {};
  std::string message = ort()->GetErrorMessage(status);
  ort()->ReleaseStatus(status);
  // Callers read an empty string as success, so a failure without text must be given some.
  return message.empty() ? "unknown ONNX Runtime error" : message;
}

// The release functions are entries in the API table, known only at run time, so the deleter takes
// a pointer to the table's member and looks the function up when it deletes.
template <class T, void (*OrtApi::*Release)(T*)>
struct Releaser {
  void operator()(T* p) const {
    if (p) (ort()->*Release)(p);
  }
};

// The runtime's environment lives as long as the process: sessions refer to
// it and may be replaced at any time.
std::expected<OrtEnv*, std::string> environment() {
  static std::once_flag once;
  static OrtEnv* env = nullptr;
  static std::string failure;
  // The outcome of the first attempt is kept: after a failure, later calls return the same text
  // without trying again.
  std::call_once(once, [] {
    // This test comes before any other use of the table. load calls environment() first and
    // returns on its error, so a null table is not dereferenced further on.
    if (ort() == nullptr) {
      failure = "the ONNX Runtime library does not provide API version " +
                std::to_string(ORT_API_VERSION);
      return;
    }
    failure = take_message(ort()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "quillory", &env));
  });
  if (!failure.empty()) return std::unexpected(failure);
  return env;
}

}  // namespace

struct LocalOnnxSession::Handles {
  std::unique_ptr<OrtSession, Releaser<OrtSession, &OrtApi::ReleaseSession>> session;
  // Owned copies, so run can pass their c_str() pointers to the runtime without asking for the
  // names again.
  std::vector<std::string> output_names;
};

LocalOnnxSession::LocalOnnxSession(std::unique_ptr<Handles> handles)
    : handles_(std::move(handles)) {}
// Defaulted here, below the definition of Handles, because moving or destroying the owning pointer
// needs the complete type.
LocalOnnxSession::LocalOnnxSession(LocalOnnxSession&&) noexcept = default;
LocalOnnxSession& LocalOnnxSession::operator=(LocalOnnxSession&&) noexcept = default;
LocalOnnxSession::~LocalOnnxSession() = default;

std::expected<LocalOnnxSession, LocalOnnxSession::LoadFailure> LocalOnnxSession::load(
    const std::filesystem::path& model) {
  auto fail = [](LoadStep step, std::string message) {
    return std::unexpected(LoadFailure{step, std::move(message)});
  };
  const auto env = environment();
  // A failed environment has no step of its own and is reported under options.
  if (!env) return fail(LoadStep::options, env.error());
  OrtSessionOptions* raw_options = nullptr;
  if (auto m = take_message(ort()->CreateSessionOptions(&raw_options)); !m.empty()) {
    return fail(LoadStep::options, m);
  }
  std::unique_ptr<OrtSessionOptions, Releaser<OrtSessionOptions, &OrtApi::ReleaseSessionOptions>>
      options(raw_options);
  if (auto m =
          take_message(ort()->SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_LAYOUT));
      !m.empty()) {
    return fail(LoadStep::optimization_level, m);
  }
  if (auto m = take_message(ort()->SetIntraOpNumThreads(options.get(), 4)); !m.empty()) {
    return fail(LoadStep::thread_count, m);
  }
  auto handles = std::make_unique<Handles>();
  OrtSession* raw_session = nullptr;
  if (auto m = take_message(ort()->CreateSession(*env, model.c_str(), options.get(), &raw_session));
      !m.empty()) {
    return fail(LoadStep::session, m);
  }
  // Ownership is taken before the names are read, so a failure below still releases the session.
  handles->session.reset(raw_session);

  // Output names are fixed by the model; read them once for every run.
  OrtAllocator* allocator = nullptr;
  std::size_t count = 0;
  std::string m = take_message(ort()->GetAllocatorWithDefaultOptions(&allocator));
  if (m.empty()) m = take_message(ort()->SessionGetOutputCount(raw_session, &count));
  // The m.empty() test also skips the loop when the allocator or the count could not be obtained.
  for (std::size_t i = 0; m.empty() && i < count; ++i) {
    char* name = nullptr;
    m = take_message(ort()->SessionGetOutputName(raw_session, i, allocator, &name));
    if (!m.empty()) break;
    // The name belongs to the runtime's allocator, so it is copied before being freed. The status
    // of the free is still passed to take_message, which releases it; its text is dropped.
    handles->output_names.emplace_back(name);
    take_message(ort()->AllocatorFree(allocator, name));
  }
  if (!m.empty()) return fail(LoadStep::session, m);
  return LocalOnnxSession(std::move(handles));
}

std::expected<std::vector<float>, LocalOnnxSession::RunFailure> LocalOnnxSession::run(
    const EncoderInput& ids, const EncoderInput& mask) const {
  auto fail = [](RunStep step, std::string message) {
    return std::unexpected(RunFailure{step, std::move(message)});
  };
  using Value = std::unique_ptr<OrtValue, Releaser<OrtValue, &OrtApi::ReleaseValue>>;
  OrtMemoryInfo* raw_info = nullptr;
  if (auto m =
          take_message(ort()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_info));
      !m.empty()) {
    return fail(RunStep::input_ids, m);
  }
  std::unique_ptr<OrtMemoryInfo, Releaser<OrtMemoryInfo, &OrtApi::ReleaseMemoryInfo>> info(
      raw_info);

  // A batch of one sequence. The byte length passed below is sizeof(data), which matches this
  // shape only while EncoderInput holds its elements inline; a type that keeps them on the heap
  // would break it.
  const std::int64_t shape[] = {1, static_cast<std::int64_t>(kEncoderSequenceLength)};
  // The tensors borrow the caller's memory instead of copying it, so ids and mask must stay alive
  // and unchanged until Run returns.
  auto make_tensor = [&](const EncoderInput& data,
                         RunStep step) -> std::expected<Value, RunFailure> {
    OrtValue* value = nullptr;
    // The runtime only reads inputs; the C API takes a non-const pointer.
    auto m = take_message(ort()->CreateTensorWithDataAsOrtValue(
        info.get(), const_cast<std::int64_t*>(data.data()), sizeof(data), shape, 2,
        ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &value));
    if (!m.empty()) return fail(step, m);
    return Value(value);
  };
  auto ids_tensor = make_tensor(ids, RunStep::input_ids);
  if (!ids_tensor) return std::unexpected(ids_tensor.error());
  auto mask_tensor = make_tensor(mask, RunStep::attention_mask);
  if (!mask_tensor) return std::unexpected(mask_tensor.error());

  // Names and tensors are matched by position, so this order must stay the same as in inputs.
  const char* input_names[] = {"input_ids", "attention_mask"};
  const OrtValue* inputs[] = {ids_tensor->get(), mask_tensor->get()};
  std::vector<const char*> output_names;
  for (const auto& n : handles_->output_names) output_names.push_back(n.c_str());
  // Null entries ask the runtime to allocate the outputs itself, which makes them ours to release.
  std::vector<OrtValue*> raw_outputs(output_names.size(), nullptr);
  auto m = take_message(ort()->Run(handles_->session.get(), nullptr, input_names, inputs, 2,
                                   output_names.data(), output_names.size(), raw_outputs.data()));
  // Wrapped before the status is looked at, so that outputs present after a failed run are
  // released too; Releaser skips the null ones.
  std::vector<Value> outputs;
  for (auto* v : raw_outputs) outputs.emplace_back(v);
  if (!m.empty()) return fail(RunStep::inference, m);

  // Outputs come back in the order of the names requested, so the position of the name is also
  // that of the tensor: with names "a" and "embeddings", index ends at 1.
  std::size_t index = 0;
  while (index < output_names.size() && handles_->output_names[index] != "embeddings") ++index;
  if (index == output_names.size())
    return fail(RunStep::missing_output, "Missing embeddings output");

  OrtTensorTypeAndShapeInfo* raw_shape = nullptr;
  m = take_message(ort()->GetTensorTypeAndShape(outputs[index].get(), &raw_shape));
  if (!m.empty()) return fail(RunStep::extract, m);
  std::unique_ptr<OrtTensorTypeAndShapeInfo,
                  Releaser<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo>>
      type_shape(raw_shape);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::size_t count = 0;
  m = take_message(ort()->GetTensorElementType(type_shape.get(), &type));
  if (m.empty()) m = take_message(ort()->GetTensorShapeElementCount(type_shape.get(), &count));
  // Checked before the data is read as float*, since other element types would be misread and
  // might hold fewer bytes than count floats.
  if (m.empty() && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    m = "the embeddings output is not a float32 tensor (element type " + std::to_string(type) + ")";
  }
  if (!m.empty()) return fail(RunStep::extract, m);
  float* data = nullptr;
  m = take_message(
      ort()->GetTensorMutableData(outputs[index].get(), reinterpret_cast<void**>(&data)));
  if (!m.empty()) return fail(RunStep::extract, m);
  // The tensor's memory goes away with outputs at return, so the values are copied. count is the
  // product of the dimensions: a shape of {1, 384} gives 384 floats, flattened.
  return std::vector<float>(data, data + count);
}

}  // namespace quillory

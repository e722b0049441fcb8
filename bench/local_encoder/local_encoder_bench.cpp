// One search text through the local encoder with a model of realistic size
// (about 80 million parameters, random weights, generated at set-up by
// make_bench_model.py and removed afterwards), beside tokenising alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/paths.h"
#include "embeddings/local_embeddings.h"
#include "platform/tokenizer/tokenizer.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = QUILLORY_SOURCE_DIR;
const fs::path kTokenizer = kSource / "tests/fixtures/tokenizer/unigram_precompiled.json";
constexpr const char* kQuery = "a photo of the lazy dog and the quick brown fox on the beach";

// A data directory holding the generated model and the tokenizer, loaded.
class LoadedEncoder {
 public:
  // A failed mkdtemp or generator script returns early and leaves ready_ false, so the benchmark
  // reports an error instead of timing a missing model. dir_ is assigned only once mkdtemp has
  // made the directory, so the destructor never removes a path this object did not create.
  LoadedEncoder() {
    std::string pattern = (fs::temp_directory_path() / "quillory-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    quillory::set_app_data_dir(dir_);
    const fs::path models = quillory::get_models_dir();
    fs::create_directories(models);
    // std::system hands this to a shell; the single quotes keep a path with spaces as one
    // argument.
    const std::string command = "/usr/bin/python3 '" +
                                (kSource / "bench/local_encoder/make_bench_model.py").string() +
                                "' '" + (models / quillory::kLocalModelFileName).string() + "'";
    if (std::system(command.c_str()) != 0) return;
    fs::copy_file(kTokenizer, models / quillory::kLocalTokenizerFileName);
    ready_ = quillory::initialize_local_embeddings().has_value();
  }
  ~LoadedEncoder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool ready() const { return ready_; }

 private:
  fs::path dir_;
  bool ready_ = false;
};

// The static is built on the first call, so a run that selects only BM_Tokenize never generates
// the model, and repeated calls of the benchmark function share one.
LoadedEncoder& encoder() {
  static LoadedEncoder e;
  return e;
}

void BM_LocalTextEmbedding(benchmark::State& state) {
  if (!encoder().ready()) {
    state.SkipWithError("the benchmark model could not be generated or loaded");
    return;
  }
  for (auto _ : state) {
    auto v = quillory::get_local_text_embedding(kQuery);
    if (!v) state.SkipWithError("inference failed");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_LocalTextEmbedding)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Tokenize(benchmark::State& state) {
  // Loaded straight from the fixture before the timed loop, so only encode is measured and the
  // generated model is not needed.
  const auto tok = quillory::Tokenizer::from_file(kTokenizer);
  if (!tok) {
    state.SkipWithError("tokenizer fixture missing");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tok->encode(kQuery));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

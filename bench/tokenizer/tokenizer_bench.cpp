// Encoding a 200-character text with a byte-level BPE definition carrying
// from none to 6,415 added tokens (the count of the largest real file seen),
// and loading a generated definition of about 30 MB. Added-token matching
// should cost the same whatever their number.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/tokenizer/tokenizer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kBase =
    fs::path(QUILLORY_SOURCE_DIR) / "tests/fixtures/tokenizer/bpe_byte_level.json";

json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// Half the added tokens are special markers looked for in the raw text, half
// are normalised words, as in files that add a code or chat vocabulary.
std::string added_definition(int count) {
  json def = read_json(kBase);
  for (int i = 0; i < count; ++i) {
    const bool special = i % 2 == 0;
    const std::string content =
        special ? "<|extra_" + std::to_string(i) + "|>" : "word" + std::to_string(i) + "x";
    def["added_tokens"].push_back({{"id", 1000 + i},
                                   {"content", content},
                                   {"single_word", false},
                                   {"lstrip", false},
                                   {"rstrip", false},
                                   {"normalized", !special},
                                   {"special", special}});
  }
  return def.dump();
}

// 200 characters with two added tokens of the largest file in them.
std::string text_of_200() {
  std::string text =
      "the quick brown fox <|extra_42|> jumps over the lazy dog, and then word17x hello "
      "world again: the quick brown fox jumps over the lazy dog while the world "
      "watches in wonder at the end of it all";
  text.resize(200, '.');
  return text;
}

void BM_EncodeWithAddedTokens(benchmark::State& state) {
  const auto tokenizer = quillory::Tokenizer::from_json(added_definition(state.range(0)));
  if (!tokenizer) {
    state.SkipWithError(tokenizer.error().c_str());
    return;
  }
  const std::string text = text_of_200();
  for (auto _ : state) benchmark::DoNotOptimize(tokenizer->encode(text));
}
BENCHMARK(BM_EncodeWithAddedTokens)
    ->Arg(0)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(6415)
    ->Unit(benchmark::kMicrosecond);

// A BPE definition of about 30 MB: 430,000 tokens built by merges of shorter
// ones, written with the indentation real files have.
class LargeDefinition {
 public:
  LargeDefinition() {
    json def = read_json(kBase);
    json& vocab = def["model"]["vocab"];
    json& merges = def["model"]["merges"];
    std::vector<std::string> tokens;
    for (const auto& [token, id] : vocab.items()) tokens.push_back(token);
    std::mt19937 random(7);
    while (tokens.size() < 430'000) {
      const auto& a = tokens[random() % tokens.size()];
      const auto& b = tokens[random() % tokens.size()];
      if (a.size() + b.size() > 24 || vocab.contains(a + b)) continue;
      vocab[a + b] = tokens.size();
      merges.push_back(a + " " + b);
      tokens.push_back(a + b);
    }
    std::string pattern = (fs::temp_directory_path() / "quillory-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    std::ofstream(dir_ / "tokenizer.json") << def.dump(2);
  }
  ~LargeDefinition() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  fs::path path() const { return dir_ / "tokenizer.json"; }

 private:
  fs::path dir_;
};

void BM_LoadLargeDefinition(benchmark::State& state) {
  static const LargeDefinition definition;
  std::error_code ec;
  state.counters["megabytes"] = static_cast<double>(fs::file_size(definition.path(), ec)) / 1e6;
  for (auto _ : state) {
    auto tokenizer = quillory::Tokenizer::from_file(definition.path());
    if (!tokenizer) {
      state.SkipWithError(tokenizer.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(tokenizer);
  }
}
BENCHMARK(BM_LoadLargeDefinition)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

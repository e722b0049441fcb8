// Encoding texts with every tokenizer of the test fixtures (each kind of
// model, normaliser, pre-tokeniser and post-processor we read). The first
// byte of an input picks the tokenizer and whether special tokens are added;
// the rest is the text, as a user could type it or as any bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/tokenizer/tokenizer.h"

namespace {

std::vector<quillory::Tokenizer> load_fixtures() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(QUILLORY_TOKENIZER_FIXTURES)) {
    const auto name = entry.path().filename().string();
    if (entry.path().extension() == ".json" && name != "expected.json") files.push_back(entry);
  }
  std::ranges::sort(files);  // the byte-to-tokenizer mapping must not depend on the directory
  std::vector<quillory::Tokenizer> tokenizers;
  for (const auto& file : files) {
    auto tokenizer = quillory::Tokenizer::from_file(file);
    if (!tokenizer) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), tokenizer.error().c_str());
      std::abort();
    }
    tokenizers.push_back(std::move(*tokenizer));
  }
  if (tokenizers.empty()) std::abort();
  return tokenizers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<quillory::Tokenizer> tokenizers = load_fixtures();
  if (size == 0) return 0;
  const quillory::Tokenizer& tokenizer = tokenizers[(data[0] >> 1) % tokenizers.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)tokenizer.encode(text, (data[0] & 1) != 0);
  return 0;
}

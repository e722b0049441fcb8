// Reading `tokenizer.json`: a downloaded definition is outside input. What
// loads must also encode a few texts without fault, so a definition that is
// accepted but inconsistent (ids out of range, empty vocabularies) is caught
// where it would be used.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/tokenizer/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tokenizer = quillory::Tokenizer::from_json(text);
  if (!tokenizer) return 0;
  static constexpr std::string_view kTexts[] = {"", "a photo of a dog", "  Héllo, WORLD!! 123 \t\n",
                                                "日本語のテキスト 😀 [MASK] <s>",
                                                "unbelievable co-operation e\xCC\x81t\xC3\xA9"};
  for (const std::string_view sample : kTexts) {
    (void)tokenizer->encode(sample, true);
    (void)tokenizer->encode(sample, false);
  }
  return 0;
}

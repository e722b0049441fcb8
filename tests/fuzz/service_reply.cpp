// The strict readers of the AI service's reply bodies: whatever a peer sends
// is read into a record or refused with a text, never more.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)quillory::read_get_embedding_response(body);
  (void)quillory::read_get_face_embedding_response(body);
  (void)quillory::read_get_reimagine_response(body);
  return 0;
}

// The bytes of Ubuntu-R.ttf, assembled into read-only data at build time so
// the program never depends on a font installed on the machine.
#include "platform/font/font.h"

asm(".section .rodata\n"
    ".balign 16\n"
    "quillory_ubuntu_regular_begin:\n"
    ".incbin \"" QUILLORY_FONT_FILE
    "\"\n"
    "quillory_ubuntu_regular_end:\n"
    ".previous\n");

extern "C" const std::uint8_t quillory_ubuntu_regular_begin[];
extern "C" const std::uint8_t quillory_ubuntu_regular_end[];

namespace quillory::font {

std::span<const std::uint8_t> ubuntu_regular() {
  return {quillory_ubuntu_regular_begin, quillory_ubuntu_regular_end};
}

}  // namespace quillory::font

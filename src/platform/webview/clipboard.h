// Writing an image to the desktop clipboard.
//
// May be called from any thread: the write happens on the main thread and
// the caller waits for it (at most a few seconds; a main loop that does not
// answer is reported as a failure, not waited on for ever).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quillory::webview {

// `rgba` holds width * height * 4 bytes, rows top to bottom.
std::expected<void, std::string> write_clipboard_image(int width, int height,
                                                       std::vector<std::uint8_t> rgba);

}  // namespace quillory::webview

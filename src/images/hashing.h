// SHA-256 of a file's content as 64 lowercase hex digits, streamed so the
// file is never held whole. Only regular files are read: the file is opened
// non-blocking (a FIFO named "x.jpg" must not hang a scan) and checked first.
//
// Thread-safety: reentrant.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quillory {

struct HashFailure {
  bool at_open = true;  // opening or examining the file failed, not reading it
  std::string message;  // the system's text
};

std::expected<std::string, HashFailure> sha256_file_hex(const std::filesystem::path& path);

}  // namespace quillory

// SHA-256 of a file's content as 64 lowercase hex digits, streamed so the
// file is never held whole; calculate_file_hash is the catalogue's form of
// it, with its failures as Errors. Only regular files are read: the file is opened
// non-blocking (a FIFO named "x.jpg" must not hang a scan) and checked first.
//
// Thread-safety: reentrant.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace quillory {

struct HashFailure {
  bool at_open = true;  // opening or examining the file failed, not reading it
  std::string message;  // the system's text
};

std::expected<std::string, HashFailure> sha256_file_hex(const std::filesystem::path& path);

// 64 lower-case hexadecimal characters. Only regular files are read.
Result<std::string> calculate_file_hash(const std::string& path);

}  // namespace quillory

// SHA-256 of a file's content as 64 lowercase hex digits, streamed so the
// file is never held whole; calculate_file_hash is the catalogue's form of
// it, with its failures as Errors. Only regular files are read: the file is opened
// non-blocking (a FIFO named "x.jpg" must not hang a scan) and checked first.
// The stamped form also gives the stamp of the open file before its reading
// began: a change during the read shows as a stamp that no longer matches.
//
// Thread-safety: reentrant.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "media/file_stamp.h"

namespace quillory {

struct HashFailure {
  bool at_open = true;  // opening or examining the file failed, not reading it
  std::string message;  // the system's text
};

std::expected<std::string, HashFailure> sha256_file_hex(const std::filesystem::path& path,
                                                        FileStamp* stamp = nullptr);

// 64 lower-case hexadecimal characters. Only regular files are read.
Result<std::string> calculate_file_hash(const std::string& path);

struct StampedHash {
  std::string hash;
  std::optional<FileStamp> stamp;  // nullopt: a given hash whose file could not be looked at
  std::optional<std::string> link_target;  // see link_target_of
};

// The hash a handler stores with the stamp it stores beside it: `given`
// (the caller's hash, if not empty) with the file's present stamp, or the
// hash computed here with the stamp of the file it read; and where the path
// leads when it goes through a link.
Result<StampedHash> stamped_file_hash(const std::string& path, std::string_view given = {});

}  // namespace quillory

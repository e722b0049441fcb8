// What the video handlers read from a file: its dates (its hash comes from
// media/file_hash.h).
//
// Only regular files are read (a FIFO named "x.mp4" must not hang a scan);
// files are opened non-blocking, checked, then streamed.
//
// Thread-safety: reentrant.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillory {

struct FileDates {
  // Seconds since 1970, fractions dropped; nullopt when the file system
  // cannot tell. A time before 1970 is reported as negative.
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> modified;
};

// Fails with the operating system's text when the file cannot be examined.
std::expected<FileDates, std::string> read_file_dates(const std::filesystem::path& path);

}  // namespace quillory

// A file's creation and modification times in whole seconds since 1970, as
// the catalogue records them for a new image and for a row that follows its
// file to another path.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace quillory {

struct FileTimes {
  // Birth time; the modification time on file systems that keep none.
  std::int64_t created = 0;
  std::int64_t modified = 0;
  bool created_before_1970 = false;
  bool modified_before_1970 = false;
};

// Symbolic links are followed. The failure is the system's text.
std::expected<FileTimes, std::string> read_file_times(const std::string& path);

}  // namespace quillory

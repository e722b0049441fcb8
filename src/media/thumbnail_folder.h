// The thumbnails folder as one listing sees it.
//
// A listing asks, for every row of its page, whether that row's thumbnail
// file exists. Opening the folder once and looking up each bare file name in
// it spares the kernel a walk of the whole data-directory path per row, and
// the listing a full path string for rows that have no thumbnail. The answer
// is the one a stat of the full path gives (symbolic links followed): a
// missing or unreachable folder holds no thumbnails; a file removed or added
// between two listings is seen by the next one, since nothing is cached
// beyond the folder handle of one listing.
//
// Thread-safety: a value for one listing on one thread; distinct values may
// be used on any threads at once. remove_thumbnail: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd/unique_fd.h"

namespace quillory {

class ThumbnailFolder {
 public:
  // Opens `dir` for lookups; an error is kept as "no thumbnails". `dir` is
  // spelled as the thumbnail paths spell it: the answered paths begin with
  // it, character for character.
  explicit ThumbnailFolder(std::string dir);

  // "<dir>/<file_name>" when something exists under that name (symbolic
  // links followed), else nullopt. `file_name` is a bare name (no '/').
  std::optional<std::string> existing(std::string_view file_name) const;

 private:
  UniqueFd dir_fd_;
  std::string prefix_;  // "<dir>/"
};

// Removes the thumbnail `file_name` (a bare name) of a row that is gone from
// the data directory's thumbnails folder. Only what the program wrote there
// goes: a regular file of that name, in a thumbnails folder that is a real
// directory. A link at either name points at something the program does not
// own, and nothing is removed through it. A thumbnail that is not there, or
// cannot be removed, is left: it costs space, never a picture.
void remove_thumbnail(std::string_view file_name);

}  // namespace quillory

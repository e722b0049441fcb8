// Writing files so that a crash or a race never leaves a half file under a
// final name, and never replaces what is already there (publish_replacing,
// for files the program owns and makes anew, excepted).
//
// A StagedFile is a temporary file (".quillory-*.tmp", an extension no scan
// takes for media) in the destination's own directory; publish() moves it
// into place only when nothing exists at the target. An unpublished file is
// removed on destruction.
//
// The temporary file is made with O_EXCL and O_NOFOLLOW, and it is named,
// published and removed relative to its directory's descriptor, so nothing
// put at a name in that directory meanwhile (a link above all) is written
// through or replaced. Where the file system has no rename that refuses to
// replace, a hard link stands in for it: link() never replaces either.
//
// Thread-safety: a StagedFile belongs to one thread; the functions are
// reentrant.
#pragma once

#include <time.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/unique_fd/unique_fd.h"

namespace quillory {

enum class PlaceFailure { exists, failed };

struct PlaceError {
  PlaceFailure kind = PlaceFailure::failed;
  std::string message;
  const std::string& text() const { return message; }
};

class StagedFile {
 public:
  // Creates the temporary file (mode 0666 before the umask) in `directory`.
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& directory);
  // The same in an open directory (the descriptor is duplicated); `shown`
  // names that directory in paths and messages.
  static std::expected<StagedFile, std::string> create_in(int directory,
                                                          const std::filesystem::path& shown);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();

  // Writes everything and closes the file; `modified`, when given, becomes
  // its modification time before it is closed (so before any publish).
  std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes,
                                             const std::optional<timespec>& modified = {});
  // Copies everything `source` holds from its start, gives the file the
  // permission bits `mode`, and closes it.
  std::expected<void, std::string> copy_from(int source, unsigned mode);
  // Renames into `target` unless an entry exists there (kind exists). Only
  // the target's file name counts: it goes into the staging directory.
  std::expected<void, PlaceError> publish(const std::filesystem::path& target);
  // Renames into `name` in the staging directory, replacing an entry there
  // (a link is replaced itself, never what it points to): only for a file
  // the program owns and makes anew, such as the thumbnail of a changed
  // picture.
  std::expected<void, std::string> publish_replacing(std::string_view name);
  // Leaves the file at its temporary name when the object goes: for a
  // temporary that came to hold a file that is not the program's own.
  void keep();
  const std::filesystem::path& path() const { return path_; }

 private:
  StagedFile(UniqueFd directory, std::filesystem::path path, int fd)
      : directory_(std::move(directory)), path_(std::move(path)), fd_(fd) {}
  std::expected<void, std::string> close_file();
  UniqueFd directory_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool published_ = false;
};

// Renames `from` to `to` within one file system, never replacing an entry at
// `to` (kind exists).
std::expected<void, PlaceError> rename_no_replace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);
// The same for names relative to open directories.
std::expected<void, PlaceError> rename_no_replace_at(int from_directory, std::string_view from,
                                                     int to_directory, std::string_view to);

// Removes `path` when it is a temporary file a run of the program that has
// ended left behind (killed between writing and publishing): a regular file
// (a link is never one, nor followed) named exactly as create() names them,
// made by a process that no longer runs. A temporary file of a running
// process (this one above all, whatever its date) may be in use, and stays.
// True when the file was one and is gone.
bool remove_leftover_staged_file(const std::filesystem::path& path);

// "name.ext", then "name (2).ext", "name (3).ext", ...: the n-th candidate
// for a file that must not replace another.
std::filesystem::path numbered_name(const std::filesystem::path& path, int n);

}  // namespace quillory

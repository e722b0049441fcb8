/*
 * Builds a file under a temporary name in its destination directory, then renames it into place,
 * so that the final name does not show half-written content. A StagedFile is created, filled once
 * by write_all or copy_from (each closes the file on success), and then published or kept. One
 * that is neither is deleted by its destructor. The temporary name carries the id of the process
 * that made it, which is how remove_leftover_staged_file tells an abandoned file from one still
 * being written.
 */
#include "media/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace quillory {
namespace {

// Reads errno itself, so call it straight after the failing call, before anything else can
// overwrite it.
std::string errno_text(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

constexpr std::string_view kStagedPrefix = ".quillory-";
constexpr std::string_view kStagedSuffix = ".tmp";

// The id of the process that made a temporary file by its name
// ".quillory-<pid>-<counter>-<random>.tmp", or nullopt for any other name.
std::optional<pid_t> staged_file_owner(std::string_view name) {
  // The prefix ends in "-" and the suffix starts with ".", so they cannot overlap and both
  // removals stay within the name.
  if (!name.starts_with(kStagedPrefix) || !name.ends_with(kStagedSuffix)) return std::nullopt;
  name.remove_prefix(kStagedPrefix.size());
  name.remove_suffix(kStagedSuffix.size());
  std::uint64_t numbers[3] = {};
  const char* at = name.data();
  const char* const end = name.data() + name.size();
  for (int i = 0; i < 3; ++i) {
    // Every number after the first needs one dash before it: "123-0-77" parses, while "123--77"
    // fails on the missing digits.
    if (i > 0 && (at == end || *at++ != '-')) return std::nullopt;
    const auto [next, failure] = std::from_chars(at, end, numbers[i]);
    if (failure != std::errc{} || next == at) return std::nullopt;
    at = next;
  }
  // The id ends up in kill(), where 0 or a negative value would mean a process group; the upper
  // bound keeps the cast from turning negative.
  if (at != end || numbers[0] == 0 || numbers[0] > std::numeric_limits<pid_t>::max()) {
    return std::nullopt;
  }
  return static_cast<pid_t>(numbers[0]);
}

// A process killed but not yet waited for (a zombie) has ended too.
bool is_running(pid_t pid) {
  // Signal 0 only probes. EPERM means that the process exists but belongs to another user.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;  // cannot tell: take it as running
  // The process name stands in parentheses and may itself hold spaces or ")", so the last ")" is
  // sought: in "42 (a) b) Z 1" the state is the Z two characters on.
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return true;
  const char state = line[name_end + 2];
  return state != 'Z' && state != 'X';
}

std::string unique_token() {
  // Shared by all threads, so two of them never draw the same number; the random part separates
  // names when a process id is reused. staged_file_owner parses this layout, so change both
  // together.
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(random() % 1000000007u);
}

}  // namespace

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& directory) {
  // The parent of a bare file name is the working directory.
  const char* opened = directory.empty() ? "." : directory.c_str();
  UniqueFd fd(::open(opened, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno_text("cannot open", directory));
  return create_in(fd.get(), directory);
}

std::expected<StagedFile, std::string> StagedFile::create_in(int directory,
                                                             const std::filesystem::path& shown) {
  // A duplicate, so the caller keeps ownership of its own descriptor and may close it while this
  // object lives.
  UniqueFd own(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return std::unexpected(errno_text("cannot open", shown));
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name =
        std::string(kStagedPrefix) + unique_token() + std::string(kStagedSuffix);
    // O_EXCL makes creation fail on a taken name instead of opening that file; only this case is
    // retried, with a fresh token.
    const int fd = ::openat(own.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return StagedFile(std::move(own), shown / name, fd);
    if (errno != EEXIST) return std::unexpected(errno_text("cannot create", shown / name));
  }
  return std::unexpected("cannot find a free temporary name in " + shown.string());
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : directory_(std::move(other.directory_)),
      path_(std::move(other.path_)),
      fd_(other.fd_),
      published_(other.published_) {
  other.fd_ = -1;
  other.published_ = true;  // the moved-from object owns nothing to remove
}

// Leaves the file under its temporary name: the destructor then skips the removal.
void StagedFile::keep() { published_ = true; }

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  // Removed relative to the held descriptor, so this still works if the directory has been renamed
  // meanwhile.
  if (!published_ && directory_.valid()) ::unlinkat(directory_.get(), path_.filename().c_str(), 0);
}

std::expected<void, std::string> StagedFile::close_file() {
  const int fd = fd_;
  // Cleared before the close, whatever its result: Linux releases the descriptor even when close
  // fails, and a second close could hit an unrelated file that got the same number.
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(errno_text("cannot close", path_));
  return {};
}

std::expected<void, std::string> StagedFile::write_all(std::span<const std::uint8_t> bytes,
                                                       const std::optional<timespec>& modified) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("cannot write", path_));
    // A write may take only part of the bytes; the loop goes on from there.
    written += static_cast<std::size_t>(n);
  }
  if (modified) {
    // Set after the last write, which would otherwise move the time again. The access time is left
    // alone.
    const timespec times[2] = {{0, UTIME_OMIT}, *modified};
    if (::futimens(fd_, times) != 0) {
      return std::unexpected(errno_text("cannot set the modification time of", path_));
    }
  }
  return close_file();
}

std::expected<void, std::string> StagedFile::copy_from(int source, unsigned mode) {
  std::vector<std::uint8_t> buffer(1 << 20);
  for (off_t offset = 0;;) {
    // Reads at explicit offsets, so the source descriptor's own position neither matters nor
    // changes.
    const ssize_t n = ::pread(source, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return std::unexpected(std::string("cannot read the source: ") + std::strerror(errno));
    if (n == 0) break;
    offset += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd_, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(errno_text("cannot write", path_));
      done += w;
    }
  }
  // fchmod ignores the umask, unlike the mode given at creation. The mask drops the file type
  // bits, so 0100644 becomes 0644.
  if (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) {
    return std::unexpected(errno_text("cannot set the permissions of", path_));
  }
  return close_file();
}

std::expected<void, PlaceError> StagedFile::publish(const std::filesystem::path& target) {
  // Only the last component of the target is used: the file stays in the directory it was staged
  // in. After a failure it is still unpublished, so another name can be tried.
  auto placed = rename_no_replace_at(directory_.get(), path_.filename().string(), directory_.get(),
                                     target.filename().string());
  if (placed) published_ = true;
  return placed;
}

std::expected<void, std::string> StagedFile::publish_replacing(std::string_view name) {
  const std::string target(name);
  // A plain rename replaces an existing file in one step, so readers find either the old content
  // or the new.
  if (::renameat(directory_.get(), path_.filename().c_str(), directory_.get(), target.c_str()) !=
      0) {
    return std::unexpected(errno_text("cannot rename to", path_.parent_path() / target));
  }
  published_ = true;
  return {};
}

std::expected<void, PlaceError> rename_no_replace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  return rename_no_replace_at(AT_FDCWD, from.string(), AT_FDCWD, to.string());
}

std::expected<void, PlaceError> rename_no_replace_at(int from_directory, std::string_view from,
                                                     int to_directory, std::string_view to) {
  const std::string source(from), target(to);
  const auto exists = [&] {
    return std::unexpected(PlaceError{PlaceFailure::exists, target + " exists"});
  };
  const auto failed = [&](std::string_view what) {
    return std::unexpected(PlaceError{PlaceFailure::failed, errno_text(what, target)});
  };
  if (::renameat2(from_directory, source.c_str(), to_directory, target.c_str(), RENAME_NOREPLACE) ==
      0) {
    return {};
  }
  if (errno == EEXIST) return exists();
  // These two errors mean the flag is unsupported and lead to the fallback; any other is final.
  if (errno != EINVAL && errno != ENOSYS) return failed("cannot rename to");
  // A file system without the no-replace flag: a hard link refuses an
  // existing name in the same single step, then the old name goes. A check
  // followed by a rename would replace a file that appeared in between.
  if (::linkat(from_directory, source.c_str(), to_directory, target.c_str(), 0) != 0) {
    if (errno == EEXIST) return exists();
    return failed("cannot rename (nor link) to");
  }
  if (::unlinkat(from_directory, source.c_str(), 0) != 0) {
    // The message is built before the new link is undone, as that call could overwrite errno.
    auto failure = failed("cannot remove the old name after linking");
    ::unlinkat(to_directory, target.c_str(), 0);
    return failure;
  }
  return {};
}

bool remove_leftover_staged_file(const std::filesystem::path& path) {
  const auto owner = staged_file_owner(path.filename().native());
  // This process's own are never leftovers, whatever their date: a
  // temporary takes the date of the picture it stands for, and one left by
  // an earlier process of the same id waits for a later run.
  if (!owner || *owner == ::getpid() || is_running(*owner)) return false;
  // lstat looks at the entry itself, so a symbolic link with a matching name is left alone.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // unlink() removes the name itself: nothing is followed, even if a link
  // took the file's place meanwhile.
  return ::unlink(path.c_str()) == 0;
}

std::filesystem::path numbered_name(const std::filesystem::path& path, int n) {
  // The number goes before the last extension: "a.jpg" with 2 gives "a (2).jpg", and "a.tar.gz"
  // gives "a.tar (2).gz".
  if (n <= 1) return path;
  auto name = path.stem().string() + " (" + std::to_string(n) + ")" + path.extension().string();
  return path.parent_path() / name;
}

}  // namespace quillory

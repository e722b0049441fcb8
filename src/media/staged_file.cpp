#include "media/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace quillory {
namespace {

std::string errno_text(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

std::string unique_token() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(random() % 1000000007u);
}

}  // namespace

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& directory) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto path = directory / (".quillory-" + unique_token() + ".tmp");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return StagedFile(path, fd);
    if (errno != EEXIST) return std::unexpected(errno_text("cannot create", path));
  }
  return std::unexpected("cannot find a free temporary name in " + directory.string());
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), published_(other.published_) {
  other.fd_ = -1;
  other.published_ = true;  // the moved-from object owns nothing to remove
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!published_) ::unlink(path_.c_str());
}

std::expected<void, std::string> StagedFile::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("cannot write", path_));
    written += static_cast<std::size_t>(n);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(errno_text("cannot close", path_));
  return {};
}

std::expected<void, PlaceError> StagedFile::publish(const std::filesystem::path& target) {
  auto placed = rename_no_replace(path_, target);
  if (placed) published_ = true;
  return placed;
}

std::expected<void, PlaceError> rename_no_replace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return std::unexpected(PlaceError{PlaceFailure::exists, to.string() + " exists"});
  if (errno != EINVAL && errno != ENOSYS) {
    return std::unexpected(PlaceError{PlaceFailure::failed, errno_text("cannot rename to", to)});
  }
  // File systems without the no-replace flag: check, then rename. The window
  // between the two is the best such a file system allows.
  struct stat info{};
  if (::lstat(to.c_str(), &info) == 0) {
    return std::unexpected(PlaceError{PlaceFailure::exists, to.string() + " exists"});
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(PlaceError{PlaceFailure::failed, errno_text("cannot rename to", to)});
  }
  return {};
}

std::filesystem::path numbered_name(const std::filesystem::path& path, int n) {
  if (n <= 1) return path;
  auto name = path.stem().string() + " (" + std::to_string(n) + ")" + path.extension().string();
  return path.parent_path() / name;
}

}  // namespace quillory

// SHA-256 of a file's content, streamed: the file is never held whole.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/file_gone.h"
#include "media/file_hash.h"
#include "platform/unique_fd/unique_fd.h"

namespace quillory {
namespace {

// Large enough that system calls cost little beside the digest (which runs
// at over 1 GB/s with SHA extensions), small enough to stay off the heap's
// mind.
constexpr std::size_t kChunkBytes = 64 * 1024;

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// Opens, examines and reads through one descriptor, so the stamp and the digested bytes belong to
// the same file even if another is renamed over the path meanwhile. Failures up to the
// regular-file check carry at_open = true and later ones false; hash_or_error picks its texts by
// that.
std::expected<std::string, HashFailure> sha256_file_hex(const std::filesystem::path& path,
                                                        FileStamp* stamp) {
  auto open_failure = [](std::string message) {
    return std::unexpected(HashFailure{true, std::move(message)});
  };
  auto read_failure = [](std::string message) {
    return std::unexpected(HashFailure{false, std::move(message)});
  };
  // O_NONBLOCK: a FIFO must not block the open; it is refused just below.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return open_failure(std::strerror(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return open_failure(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return open_failure("not a regular file");
  // Filled in before the digest starts, so it can be set although the hash then fails; on a
  // failure above it is left untouched.
  if (stamp != nullptr) *stamp = file_stamp_of(info);
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  // A failed allocation leaves `digest` null, and the || then skips the call that would use it.
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return read_failure("cannot start SHA-256");
  }
  auto buffer = std::make_unique<unsigned char[]>(kChunkBytes);
  for (;;) {
    // A read may give fewer bytes than asked for, so just the n bytes received are digested; zero
    // means the end of the file.
    const ssize_t n = ::read(file.get(), buffer.get(), kChunkBytes);
    // A signal that interrupts the read before any byte arrived is no failure: the read is simply
    // made again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failure(std::strerror(errno));
    if (n == 0) break;
    if (EVP_DigestUpdate(digest.get(), buffer.get(), static_cast<std::size_t>(n)) != 1) {
      return read_failure("SHA-256 update failed");
    }
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.get(), value, &length) != 1) return read_failure("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Two digits for each byte, high half first: 0xa7 gives kHex[10] and kHex[7], "a7". The 32 bytes
  // of a SHA-256 make 64 characters.
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[value[i] >> 4]);
    hex.push_back(kHex[value[i] & 0x0f]);
  }
  return hex;
}

namespace {

// Turns a HashFailure into the catalogue's Error, with the path in its context; `stamp` may be
// null and is passed straight through.
Result<std::string> hash_or_error(const std::string& path, FileStamp* stamp) {
  auto hex = sha256_file_hex(path, stamp);
  if (hex) return *std::move(hex);
  const ContextMap context{{"file_path", path}};
  if (hex.error().at_open) {
    return std::unexpected(file_read_error(path, hex.error().message, "calculate_file_hash",
                                           context, "Failed to open file for hashing: " + path,
                                           "Could not access the image file",
                                           "Please check if the file exists and is accessible"));
  }
  return std::unexpected(to_app_error(hex.error().message, "calculate_file_hash", context,
                                      "Failed to read file for hashing: " + path,
                                      "Could not process the image data",
                                      "The file might be corrupted or locked by another process"));
}

}  // namespace

Result<std::string> calculate_file_hash(const std::string& path) {
  return hash_or_error(path, nullptr);
}

Result<StampedHash> stamped_file_hash(const std::string& path, std::string_view given) {
  // With a given hash the file's content is not read: the stamp is that of whatever the path names
  // now, and a file that cannot be looked at leaves it nullopt without failing the call.
  if (!given.empty()) {
    return StampedHash{std::string(given), read_file_stamp(path), link_target_of(path)};
  }
  FileStamp stamp;
  auto hash = hash_or_error(path, &stamp);
  if (!hash) return std::unexpected(hash.error());
  // The link target is resolved from the path after the hashing, so unlike the stamp it is not
  // tied to the file that was opened.
  return StampedHash{std::move(*hash), stamp, link_target_of(path)};
}

}  // namespace quillory

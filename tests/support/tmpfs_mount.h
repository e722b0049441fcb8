// A real tmpfs mounted on a directory for the length of a test, so that a
// test can unmount a disk under the program's feet. Mounting needs the right
// to mount (root, or CAP_SYS_ADMIN); where it is not permitted the test
// skips, saying so:
//
//   test::TmpfsMount disk(dir);
//   if (disk.not_permitted()) GTEST_SKIP() << disk.skip_reason();
//   ASSERT_TRUE(disk.mounted()) << disk.failure();
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace quillory::test {

class TmpfsMount {
 public:
  // Creates `at` when missing and mounts a fresh, empty tmpfs on it.
  explicit TmpfsMount(std::filesystem::path at) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    mount();
  }
  // A mount the test left in place is detached, so the temporary directory
  // around it can be removed.
  ~TmpfsMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  bool not_permitted() const { return error_ == EPERM; }
  std::string failure() const {
    return "mount -t tmpfs " + at_.string() + ": " + std::strerror(error_);
  }
  std::string skip_reason() const {
    return "mounting a tmpfs is not permitted here (" + failure() +
           "); run as root or with CAP_SYS_ADMIN to test unmounted disks";
  }

  // umount: the directory shows again what lies beneath the mount.
  bool unmount() {
    if (!mounted_) return false;
    if (::umount2(at_.c_str(), 0) != 0) {
      error_ = errno;
      return false;
    }
    mounted_ = false;
    return true;
  }

  // A fresh, empty tmpfs on the same directory (the disk plugged in again).
  bool mount() {
    if (mounted_) return true;
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=16m") != 0) {
      error_ = errno;
      return false;
    }
    error_ = 0;
    mounted_ = true;
    return true;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace quillory::test

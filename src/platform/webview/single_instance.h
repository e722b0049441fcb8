// One running program per data directory.
//
// The first start holds an exclusive lock on "<dir>/quillory.lock" for its
// whole life and listens on "<dir>/quillory.sock"; a later start that finds
// the lock taken connects to the socket to ask the first to show its window,
// and then ends. Two instances would double every watcher and write
// duplicate rows.
//
// Thread-safety: main thread only; the activation callback runs on the main
// loop.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillory::webview {

class SingleInstance {
 public:
  enum class Role { primary, secondary };
  // primary: this process owns the directory; secondary: another one does and
  // has been asked to show itself. Fails only when the lock file cannot be
  // opened at all.
  static std::expected<std::unique_ptr<SingleInstance>, std::string> acquire(
      const std::filesystem::path& dir);
  ~SingleInstance();

  Role role() const { return role_; }
  // Starts answering later starts (primary only).
  void listen(std::function<void()> on_activate);

 private:
  SingleInstance(int lock_fd, Role role, std::filesystem::path dir);
  int lock_fd_ = -1;
  Role role_;
  std::filesystem::path dir_;
  struct Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace quillory::webview

// The shell's state store: the one process-wide AppData behind its mutex.
//
// Commands that take the shared state receive an AppState& from the command
// table; they lock it themselves, only for as long as they read or write it,
// and never across a network request, a file operation or a log call.
//
// Thread-safety: lock() may be called from any thread; the AppData it hands
// out may be touched only while the Locked guard lives.
#pragma once

#include <mutex>

namespace quillory {

// What the shell's commands share for the whole run.
struct AppData {
  bool update_notification_hidden = false;
};

class AppState {
 public:
  class Locked {
   public:
    AppData& operator*() const { return *data_; }
    AppData* operator->() const { return data_; }

   private:
    friend class AppState;
    Locked(std::mutex& mutex, AppData& data) : lock_(mutex), data_(&data) {}
    std::unique_lock<std::mutex> lock_;
    AppData* data_;
  };

  // Blocks until the mutex is free. Throws std::system_error only when the
  // system refuses the lock, which callers turn into their "Failed to acquire
  // state lock" failure.
  Locked lock() { return Locked(mutex_, data_); }

 private:
  std::mutex mutex_;
  AppData data_;
};

// The instance of the running program, created empty on first use (the
// update notice shown).
inline AppState& app_state() {
  static AppState state;
  return state;
}

}  // namespace quillory

// The shell's state store: the one process-wide AppData behind its mutex.
//
// Commands that take the shared state receive an AppState& from the command
// table; they lock it themselves, only for as long as they read or write it,
// and never across a network request, a file operation or a log call.
// Header-only, so a subsystem can take an AppState& without linking the
// shell.
//
// Thread-safety: lock() may be called from any thread; the AppData it hands
// out may be touched only while the Locked guard lives.
#pragma once

#include <mutex>

#include "core/types.h"

namespace quillory {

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
// update notice shown, no cached search vectors).
inline AppState& app_state() {
  static AppState state;
  return state;
}

}  // namespace quillory

// Immortal<T>: a process-lifetime object whose destructor never runs.
//
// Worker threads of the runtime live until the process ends (see runtime.h),
// so a task may still be running while static objects are destroyed at exit.
// State that such tasks touch is held in an Immortal, declared as a
// function-local static, so it stays valid until the very end.
//
// Thread-safety: construction as for any function-local static; get() is as
// safe as the object it returns.
#pragma once

#include <new>
#include <utility>

namespace quillory {

template <class T>
class Immortal {
 public:
  template <class... Args>
  explicit Immortal(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace quillory

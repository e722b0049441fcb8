// Runs a step in a forked child whose address space may grow by at most a
// given number of bytes beyond what it maps at the fork. A step that would
// hold more fails inside the child (std::bad_alloc, or the error it makes of
// one) and the child reports failure, while the test process and the machine
// keep their memory: how a test shows that a step keeps to its memory bound
// without measuring it.
//
// The body runs on the child's only thread: use it for synchronous steps,
// never for ones that hand work to the runtime's pools.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace quillory::test {

inline std::uint64_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Whether `body` returned true in a child allowed `extra_bytes` more than it
// mapped at the start.
inline bool succeeds_within(std::uint64_t extra_bytes, const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // One heap, so that no new thread's arena reserve eats into the bound.
    ::mallopt(M_ARENA_MAX, 1);
    const rlimit bound{mapped_bytes() + extra_bytes, mapped_bytes() + extra_bytes};
    bool ok = ::setrlimit(RLIMIT_AS, &bound) == 0;
    try {
      ok = ok && body();
    } catch (...) {
      ok = false;
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quillory::test

// The paths being optimised right now, process-wide.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "images/detail/optimize.h"
#include "images/indexing.h"

namespace quillory {
namespace {

struct Claims {
  std::mutex mutex;
  std::condition_variable released;
  std::unordered_set<std::string> paths;
};

Claims& claims() {
  static Claims instance;
  return instance;
}

}  // namespace

OptimizationClaim::OptimizationClaim(const std::string& path)
    // The scans and the watcher spell one file alike but for stray slashes.
    : key_(std::filesystem::path(path).lexically_normal().string()) {
  Claims& all = claims();
  std::unique_lock lock(all.mutex);
  while (!all.paths.insert(key_).second) {
    waited_ = true;
    all.released.wait(lock);
  }
}

OptimizationClaim::~OptimizationClaim() {
  Claims& all = claims();
  {
    std::lock_guard lock(all.mutex);
    all.paths.erase(key_);
  }
  all.released.notify_all();
}

void await_optimisation(const std::string& path) { const OptimizationClaim settled(path); }

}  // namespace quillory

/*
 * Keeps one process-wide sink behind a mutex; a report copies the shared pointer under the lock
 * and calls the sink after releasing it.
 */
#include "platform/log_sink/log_sink.h"

#include <memory>
#include <mutex>
#include <utility>

namespace quillory::platform_log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> installed;

}  // namespace

void set_log_sink(Sink sink) {
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex);
  installed = std::move(next);
}

void report(Level level, std::string_view message) {
  // This reference keeps the sink alive through the call even if another thread replaces it
  // meanwhile.
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = installed;
  }
  if (sink) (*sink)(level, message);
}

}  // namespace quillory::platform_log

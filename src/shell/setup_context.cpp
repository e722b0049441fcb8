// The application context is built on a thread of its own with an 8 MiB
// stack (its tables are large), and the starting thread waits for it.
#include <pthread.h>

#include <cstring>

#include "shell/detail/setup.h"

namespace quillory {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::expected<AppContext, std::string> result = std::unexpected(std::string("not run"));
};

void* build(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result = build_app_context();
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  }
  return nullptr;
}

}  // namespace

std::expected<AppContext, std::string> build_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, build, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    return std::unexpected("unable to create thread with 8MiB stack: " +
                           std::string(std::strerror(error)));
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    return std::unexpected(job.result.error() +
                           "\nthe generated application context failed during its creation");
  }
  return std::move(job.result);
}

}  // namespace quillory

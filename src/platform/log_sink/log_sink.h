// How platform code reports what it cannot return: through a sink the
// program installs at start-up (the shell hands these lines to its logger).
// Platform code knows nothing of the program's logger; until a sink is
// installed, reports are dropped.
//
// Thread-safety: report and set_log_sink may be called from any thread; the
// sink is called without any lock held and must be reentrant.
#pragma once

#include <functional>
#include <string_view>

namespace quillory::platform_log {

enum class Level { info, warn, error };
using Sink = std::function<void(Level level, std::string_view message)>;

void set_log_sink(Sink sink);
void report(Level level, std::string_view message);

}  // namespace quillory::platform_log

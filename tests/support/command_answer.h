// A command of the program's table called as the page calls it, with the
// answer as "ok <json>" or "err <json>", waited for with a bound (see
// waits.h); asynchronous commands answer from a worker.
#pragma once

#include <string>
#include <string_view>

#include "shell/dispatch.h"
#include "support/waits.h"

namespace quillory::test {

inline std::string command_answer(std::string_view name, std::string_view payload = "{}") {
  Handoff<std::string> answered;
  dispatch_command(name, Json::parse(payload), [answered = answered.shared()](CommandReply reply) {
    answered->set_value(std::string(reply.ok ? "ok " : "err ") + reply.json);
  });
  return answered.wait().value_or("<no answer>");
}

}  // namespace quillory::test

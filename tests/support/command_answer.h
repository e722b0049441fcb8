// A command of the program's table called as the page calls it, with the
// answer as "ok <json>" or "err <json>", waited for with a bound (see
// waits.h); asynchronous commands answer from a worker.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/payload.h"
#include "shell/dispatch.h"
#include "support/waits.h"

namespace quillory::test {

inline std::string command_answer(std::string_view name, std::string_view payload = "{}") {
  Handoff<std::string> answered;
  const std::optional<PayloadJson> args = read_payload(payload);
  if (!args) return "<unreadable payload>";
  dispatch_command(name, *args, [answered = answered.shared()](CommandReply reply) {
    answered->set_value(std::string(reply.ok ? "ok " : "err ") + reply.json);
  });
  return answered.wait().value_or("<no answer>");
}

}  // namespace quillory::test

#include "shell/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/runtime/runtime.h"

namespace quillory {

// Generated from the commands_<module>.cpp files of this directory.
void register_all_commands(CommandTable& table);

namespace dispatch_detail {

CommandReply unexpected_failure(std::string_view command, const std::exception* e) {
  const Error error = to_app_error(e != nullptr ? e->what() : "unknown exception", command, {},
                                   "Unexpected failure", "An unexpected error occurred",
                                   kActionRetryOrRestart);
  return {false, Json(error)};
}

}  // namespace dispatch_detail

void CommandTable::add_handler(std::string_view name, CommandMode mode, Handler handler) {
  const auto [it, inserted] = entries_.emplace(
      std::string(name), Entry{mode, std::make_shared<Handler>(std::move(handler))});
  if (!inserted) {
    std::fprintf(stderr, "command %.*s registered twice\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
}

bool CommandTable::dispatch(std::string_view name, const Json& payload, ReplyFn& reply) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.mode == CommandMode::sync) {
    reply((*entry.handler)(payload));
    return true;
  }
  const Pool pool = entry.mode == CommandMode::blocking ? Pool::blocking : Pool::async;
  spawn_on(pool, [handler = entry.handler, payload = Json(payload), reply = std::move(reply)] {
    reply((*handler)(payload));
  });
  return true;
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_all_commands(t);
    return t;
  }();
  return table;
}

void dispatch_command(std::string_view name, const Json& args, ReplyFn reply) {
  if (command_table().dispatch(name, args, reply)) return;
  reply({false, Json("Command " + std::string(name) + " not found")});
}

}  // namespace quillory

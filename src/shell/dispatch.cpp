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
  const Error error =
      to_app_error(e != nullptr ? e->what() : "unknown exception", command, {},
                   "Unexpected failure", "An unexpected error occurred", kActionRetryOrRestart);
  return answer(false, Json(error));
}

}  // namespace dispatch_detail

void CommandTable::add_handler(std::string_view name, CommandMode mode, Handler handler) {
  add_entry(name, Entry{mode, CommandAccess::any_page,
                        std::make_shared<const Responder>(
                            [handler = std::move(handler)](const Json& payload, ReplyFn reply) {
                              reply(handler(payload));
                            })});
}

void CommandTable::add_shell_command(std::string_view name, Responder respond) {
  add_entry(name, Entry{CommandMode::sync, CommandAccess::main_window,
                        std::make_shared<const Responder>(std::move(respond))});
}

void CommandTable::add_entry(std::string_view name, Entry entry) {
  const auto [it, inserted] = entries_.emplace(std::string(name), std::move(entry));
  if (!inserted) {
    std::fprintf(stderr, "command %.*s registered twice\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
}

bool CommandTable::allows(std::string_view name, const CallOrigin& origin) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return !name.starts_with(kShellCommandPrefix);
  return access_allows(it->second.access, origin);
}

bool CommandTable::dispatch(std::string_view name, const Json& payload, ReplyFn& reply) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.mode == CommandMode::sync) {
    (*entry.respond)(payload, std::move(reply));
    return true;
  }
  const Pool pool = entry.mode == CommandMode::blocking ? Pool::blocking : Pool::async;
  spawn_on(pool, [respond = entry.respond, payload = Json(payload), reply = std::move(reply)] {
    (*respond)(payload, reply);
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

void dispatch_command(std::string_view name, const Json& args, const CallOrigin& origin,
                      ReplyFn reply) {
  const CommandTable& table = command_table();
  if (!table.allows(name, origin)) {
    reply(dispatch_detail::answer(false, Json(acl_refusal(name))));
    return;
  }
  if (table.dispatch(name, args, reply)) return;
  reply(dispatch_detail::answer(false, Json("Command " + std::string(name) + " not found")));
}

void dispatch_command(std::string_view name, const Json& args, ReplyFn reply) {
  dispatch_command(name, args, CallOrigin{"main", true}, std::move(reply));
}

}  // namespace quillory

#include "shell/dispatch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/json/payload.h"
#include "platform/runtime/immortal.h"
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
                            [handler = std::move(handler)](const PayloadJson& payload, ReplyFn reply) {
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

namespace {

// The calls of ordered commands, run one at a time in arrival order by one
// drain task on the blocking pool, started when the first call arrives and
// ending when the queue is empty.
class OrderedCalls {
 public:
  void push(Task call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      if (draining_) return;
      draining_ = true;
    }
    spawn_blocking([this] { drain(); });
  }

 private:
  void drain() {
    while (true) {
      Task call;
      {
        std::lock_guard lock(mutex_);
        if (calls_.empty()) {
          draining_ = false;
          return;
        }
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      // A call answers its own failures (answer_even_if_thrown); whatever
      // still escapes one call must not leave draining_ set, or no later call
      // would ever run.
      try {
        call();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ordered command call threw: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "ordered command call threw\n");
      }
    }
  }

  std::mutex mutex_;
  std::deque<Task> calls_;
  bool draining_ = false;
};

OrderedCalls& ordered_calls() {
  static Immortal<OrderedCalls> calls;
  return calls.get();
}

// Runs a call started off the main thread so that it is answered once even
// when something throws (reading a large payload can run out of memory):
// the pools drop an exception, which would leave the page waiting for ever.
// A throw after the answer was handed over is not answered again.
template <class Respond>
void answer_even_if_thrown(std::string_view name, const ReplyFn& reply, Respond respond) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  ReplyFn once = [answered, reply](CommandReply answer) {
    if (!answered->exchange(true)) reply(std::move(answer));
  };
  try {
    respond(once);
  } catch (const std::exception& e) {
    if (!answered->load()) once(dispatch_detail::unexpected_failure(name, &e));
  } catch (...) {
    if (!answered->load()) once(dispatch_detail::unexpected_failure(name, nullptr));
  }
}

// Reads the payload text and hands it to the row, or answers that it cannot
// be read.
void respond_to_text(const CommandTable::Responder& respond, const std::string& payload_json,
                     ReplyFn reply) {
  std::optional<PayloadJson> payload = read_payload(payload_json);
  if (!payload) return reply(dispatch_detail::answer(false, Json("invalid IPC message")));
  respond(*payload, std::move(reply));
}

}  // namespace

void CommandTable::start(CommandMode mode, std::function<void()> task) {
  switch (mode) {
    case CommandMode::ordered:
      return ordered_calls().push(std::move(task));
    case CommandMode::blocking:
      return spawn_blocking(std::move(task));
    default:
      return spawn_async(std::move(task));
  }
}

bool CommandTable::dispatch(std::string_view name, const PayloadJson& payload,
                            ReplyFn& reply) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.mode == CommandMode::sync) {
    (*entry.respond)(payload, std::move(reply));
    return true;
  }
  start(entry.mode, [name = std::string(name), respond = entry.respond,
                     payload = PayloadJson(payload), reply = std::move(reply)] {
    answer_even_if_thrown(name, reply, [&](const ReplyFn& once) { (*respond)(payload, once); });
  });
  return true;
}

bool CommandTable::dispatch_text(std::string_view name, std::string payload_json,
                                 ReplyFn& reply) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.mode == CommandMode::sync) {
    respond_to_text(*entry.respond, payload_json, std::move(reply));
    return true;
  }
  start(entry.mode, [name = std::string(name), respond = entry.respond,
                     payload_json = std::move(payload_json), reply = std::move(reply)] {
    answer_even_if_thrown(
        name, reply, [&](const ReplyFn& once) { respond_to_text(*respond, payload_json, once); });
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

namespace {

// Answers a call its origin may not make, or one of a name the table does
// not hold, as `run` (which starts the command and tells whether the name
// was found) leaves it.
template <class Run>
void route(std::string_view name, const CallOrigin& origin, ReplyFn& reply, Run run) {
  if (!command_table().allows(name, origin)) {
    reply(dispatch_detail::answer(false, Json(acl_refusal(name))));
    return;
  }
  if (run(command_table())) return;
  reply(dispatch_detail::answer(false, Json("Command " + std::string(name) + " not found")));
}

}  // namespace

void dispatch_command(std::string_view name, const PayloadJson& args, const CallOrigin& origin,
                      ReplyFn reply) {
  route(name, origin, reply,
        [&](const CommandTable& table) { return table.dispatch(name, args, reply); });
}

void dispatch_command_text(std::string_view name, std::string args_json, const CallOrigin& origin,
                           ReplyFn reply) {
  route(name, origin, reply, [&](const CommandTable& table) {
    return table.dispatch_text(name, std::move(args_json), reply);
  });
}

void dispatch_command(std::string_view name, const PayloadJson& args, ReplyFn reply) {
  dispatch_command(name, args, CallOrigin{"main", true}, std::move(reply));
}

}  // namespace quillory

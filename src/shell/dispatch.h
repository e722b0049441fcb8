// The command table: the one door through which the page reaches the back
// end.
//
// dispatch_command finds a command by its exact name (no case folding, no
// trimming), reads its arguments from the call's JSON object (see
// command_args.h for the kinds and the exact rejection texts), and answers
// through `reply` exactly once, with the value already written as compact JSON
// text (on the worker thread for an asynchronous command), which the IPC
// layer hands to the page as it is:
//   {ok: true,  value: result as JSON (null for a command without result)}
//   {ok: false, value: the command's Error as an object (action,
//                      display_message, method_name)}
//   {ok: false, value: "invalid args `<key>` for command `<name>`: <reason>"}
//   {ok: false, value: "Command <name> not found"}
//   {ok: false, value: "Command <name> not allowed by ACL"}
// Each row carries who may call it (config/permissions.h): the program's own
// commands answer any page of the program; the shell's own "plugin:" rows
// (dialogs, menus, events, picked files) only the window "main" showing the
// program's own pages, and a "plugin:" name without a row is refused the
// same way. A shell row runs on the main thread and answers when it can (a
// dialog answers once the user has).
// A synchronous command runs on the calling (main) thread and has answered
// before dispatch_command returns; calls are thus handled one at a time in
// arrival order. An asynchronous command is moved whole into a task on the
// async runtime (on its blocking pool for CommandMode::blocking), which reads
// the arguments, runs the command and answers from its worker thread. An
// ordered command runs off the main thread too, but one at a time in arrival
// order with the other ordered commands, as synchronous commands are among
// themselves: the commands of one table whose calls may carry a whole picture
// (the watermark designs) keep their order without holding the window. The
// dispatcher itself holds no state beyond the table and the queue of ordered
// calls, and logs nothing.
//
// The page's calls arrive with their arguments still as JSON text
// (dispatch_command_text): a command that runs off the main thread reads the
// text there, so a large payload is never parsed on the main thread. The
// text is read by read_payload (platform/json/payload.h) into a PayloadJson,
// whose numbers are doubles as the page's are, and which holds long lists of
// byte values as bytes; the argument readers take those as the lists they
// stand for. Results are written through Json (float32 numbers).
//
// Adding the commands of a subsystem: create src/shell/commands_<module>.cpp
// (a new file; the build finds it, calls it and links quillory_<module>)
// that defines
//
//   void register_commands_<module>(CommandTable& table) {
//     table.add(command_rows::list_faces, list_faces);
//     table.add(command_rows::list_images, [](const ListImagesArgs& args) {...});
//     ...
//   }
//
// Each entry of command_rows.h fixes a command's name, mode and arguments in
// reading order, once; the function receives them as parameters in that
// order (Int -> std::int64_t, Optional<Int> -> std::optional<std::int64_t>,
// State -> AppState&, an Into of struct fields -> the struct, ...) and
// returns one of: Result<T> / Status (an Error answers
// the call as a rejection), T, or void. T is written with nlohmann's to_json
// (records by their own to_json, lists as arrays, std::vector<std::uint8_t>
// as numbers 0..255, std::optional as the value or null), except JsonText:
// a result the command has already written as compact JSON text, answered
// as it is (for large pages, where building the JSON value first costs), and
// std::vector<std::uint8_t>, whose numbers are written straight as text.
// Commands that take the application handle need no parameter for it: the
// clipboard, the opener and events are process-wide. Registration happens once, when the first call
// arrives; the table never changes afterwards.
//
// Thread-safety: dispatch_command is called on the main thread; replies of
// asynchronous commands come from runtime worker threads (the webview layer
// hops back to the main thread before answering the page).
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/permissions.h"
#include "core/error.h"
#include "core/json.h"
#include "core/json_text.h"
#include "core/types.h"
#include "platform/webview/page_types.h"
#include "shell/command_args.h"

namespace quillory {

// The one answer type from here to the page.
using CommandReply = webview::IpcAnswer;
using ReplyFn = webview::IpcReply;

void dispatch_command(std::string_view name, const PayloadJson& args, const CallOrigin& origin,
                      ReplyFn reply);
// A call from the window "main" showing the program's own page.
void dispatch_command(std::string_view name, const PayloadJson& args, ReplyFn reply);
// A call whose arguments are JSON text, read where the command runs; text
// that is not one JSON value answers "invalid IPC message".
void dispatch_command_text(std::string_view name, std::string args_json, const CallOrigin& origin,
                           ReplyFn reply);

// sync: in place on the main thread. async: a task on the async runtime.
// blocking: asynchronous as well, but on the blocking pool, for commands that
// wait long on the network or the disk and would otherwise hold one of the
// few async workers meanwhile. ordered: off the main thread (blocking pool),
// one call at a time in arrival order among all ordered commands.
enum class CommandMode { sync, async, blocking, ordered };

// A command's wire interface: name, mode, and argument kinds in reading order.
template <class... Kinds>
struct CommandRow {
  constexpr CommandRow(std::string_view command_name, CommandMode command_mode, Kinds... kinds)
      : name(command_name), mode(command_mode), args(kinds...) {}
  std::string_view name;
  CommandMode mode;
  std::tuple<Kinds...> args;
};

// A command result already written as compact JSON text.
struct JsonText {
  std::string text;
};

namespace dispatch_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
Json to_result_json(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (IsOptional<V>::value) {
    return value ? to_result_json(std::move(*value)) : Json();
  } else {
    return Json(std::forward<T>(value));
  }
}

inline CommandReply answer(bool ok, const Json& value) { return {ok, dump_json(value)}; }

template <class T>
CommandReply success(T&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, JsonText>) {
    return {true, std::forward<T>(value).text};
  } else if constexpr (std::is_same_v<std::remove_cvref_t<T>, std::vector<std::uint8_t>>) {
    return {true, json_text::bytes_text(value)};
  } else {
    return answer(true, to_result_json(std::forward<T>(value)));
  }
}

// Turns whatever a command function returned into its answer.
template <class F, class... Args>
CommandReply answer_of(F& fn, Args&&... args) {
  using R = std::invoke_result_t<F&, Args...>;
  if constexpr (std::is_void_v<R>) {
    std::invoke(fn, std::forward<Args>(args)...);
    return answer(true, Json());
  } else if constexpr (std::is_same_v<R, Status>) {
    Status status = std::invoke(fn, std::forward<Args>(args)...);
    if (!status) return answer(false, Json(status.error()));
    return answer(true, Json());
  } else if constexpr (requires(R r) {
                         { r.error() } -> std::convertible_to<const Error&>;
                         r.value();
                       }) {
    R result = std::invoke(fn, std::forward<Args>(args)...);
    if (!result) return answer(false, Json(result.error()));
    return success(std::move(*result));
  } else {
    return success(std::invoke(fn, std::forward<Args>(args)...));
  }
}

// An exception escaping a command is a defect; the call still gets its one
// answer, as an Error, and the failure is logged.
CommandReply unexpected_failure(std::string_view command, const std::exception* e);

}  // namespace dispatch_detail

class CommandTable {
 public:
  // Reads the arguments of a call and runs the command; the answer.
  using Handler = std::function<CommandReply(const PayloadJson& payload)>;
  // A shell row: runs on the main thread and answers through the reply,
  // possibly later.
  using Responder = std::function<void(const PayloadJson& payload, ReplyFn reply)>;

  // A name may be added once; a second add of the same name is a programming
  // error and aborts.
  void add_handler(std::string_view name, CommandMode mode, Handler handler);

  template <class... Kinds, class F>
  void add(const CommandRow<Kinds...>& desc, F fn) {
    add_handler(desc.name, desc.mode,
                [name = std::string(desc.name), kinds = desc.args,
                 fn = std::move(fn)](const PayloadJson& payload) mutable -> CommandReply {
                  try {
                    return run(name, kinds, fn, payload, std::index_sequence_for<Kinds...>{});
                  } catch (const std::exception& e) {
                    return dispatch_detail::unexpected_failure(name, &e);
                  } catch (...) {
                    return dispatch_detail::unexpected_failure(name, nullptr);
                  }
                });
  }

  // A "plugin:" row for the window "main" only.
  void add_shell_command(std::string_view name, Responder respond);

  // Whether a call of `name` from `origin` may run: its row decides; a
  // "plugin:" name without a row never may, any other name always (it is
  // then answered "not found").
  bool allows(std::string_view name, const CallOrigin& origin) const;

  // Runs or starts the named command and returns true; false when the name
  // is not in the table, `reply` then untouched. Access is not checked here.
  bool dispatch(std::string_view name, const PayloadJson& payload, ReplyFn& reply) const;
  // The same for a payload still as JSON text, read on the thread where the
  // command runs.
  bool dispatch_text(std::string_view name, std::string payload_json, ReplyFn& reply) const;

  bool contains(std::string_view name) const { return entries_.contains(name); }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    CommandMode mode;
    CommandAccess access;
    std::shared_ptr<const Responder> respond;  // shared with the tasks of async calls
  };
  void add_entry(std::string_view name, Entry entry);
  // Where a call of `mode` that does not run in place runs.
  static void start(CommandMode mode, std::function<void()> task);

  // Reads every argument in order, stopping at the first failure, then calls
  // the function with all of them.
  template <class Tuple, class F, std::size_t... I>
  static CommandReply run(const std::string& name, const Tuple& kinds, F& fn,
                          const PayloadJson& payload,
                          std::index_sequence<I...>) {
    std::tuple<std::optional<typename std::tuple_element_t<I, Tuple>::type>...> values;
    std::optional<std::string> failure;
    [[maybe_unused]] const auto read_one = [&](const auto& kind, auto& slot) {
      if (failure) return;
      auto value = read_arg(name, payload, kind);
      if (value) {
        slot.emplace(std::move(*value));
      } else {
        failure = std::move(value.error());
      }
    };
    (read_one(std::get<I>(kinds), std::get<I>(values)), ...);
    if (failure) return dispatch_detail::answer(false, Json(std::move(*failure)));
    return dispatch_detail::answer_of(fn, std::move(*std::get<I>(values))...);
  }

  std::map<std::string, Entry, std::less<>> entries_;
};

// The table of the running program, filled on first use by every
// register_commands_<module> function of src/shell.
const CommandTable& command_table();

}  // namespace quillory

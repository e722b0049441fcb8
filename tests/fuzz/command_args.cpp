// Reading command arguments from the page's IPC messages. The input is the
// message as JSON text, read as the dispatcher reads a call's arguments
// (read_payload, doubles and byte lists as the program holds them); the
// arguments of every command of the table are then read from it by the
// kinds command_rows.h gives (commands are not run). A failure must be the
// one argument-error text, never a crash or an escaping exception. Values
// are taken by reference, as the dispatcher does: a copy or a conversion of
// a deeply nested value would recurse where the program does not.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "fuzz_command_list.h"  // QUILLORY_FUZZ_COMMANDS(X), generated from command_rows.h
#include "platform/json/payload.h"
#include "shell/command_rows.h"
#include "watermarks/watermarks.h"

namespace {

using namespace quillory;

template <class Kind>
void read_one(std::string_view command, const PayloadJson& payload, const Kind& kind) {
  if constexpr (!std::is_same_v<Kind, arg::State>) {  // the shared state is not read from JSON
    auto value = read_arg(command, payload, kind);
    if (!value && !value.error().starts_with("invalid args `")) __builtin_trap();
  }
}

template <class... Kinds>
void read_all(const CommandRow<Kinds...>& command, const PayloadJson& payload) {
  std::apply([&](const auto&... kind) { (read_one(command.name, payload, kind), ...); },
             command.args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<PayloadJson> read = read_payload(text);
  if (!read) return 0;
  const PayloadJson& call = *read;
  // A call names its command in "cmd" and carries its arguments in "args";
  // anything else is still read as a payload, to reach every kind's rules.
  const PayloadJson& payload = call.is_object() && call.contains("args") ? call["args"] : call;
#define QUILLORY_READ_COMMAND(name) read_all(command_rows::name, payload);
  QUILLORY_FUZZ_COMMANDS(QUILLORY_READ_COMMAND)
#undef QUILLORY_READ_COMMAND
  return 0;
}

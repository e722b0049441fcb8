// The shell's own commands that the page calls by "plugin:<name>|<cmd>".
//
// Each is a row of the command table (commands_shell.cpp) that only the
// window "main" showing the program's own pages may call (see dispatch.h);
// the row calls the member of the same name on the window's plugins.
// Arguments (JSON object keys as the page sends them):
//   app|version                 -> "0.7.2"
//   dialog|ask   {message, title?, kind?: "info"|"warning"|"error"} -> bool
//   dialog|open  {options: {directory?, multiple?, defaultPath?, title?,
//                 filters?: [{name, extensions: [..]}]}}  -> path | [paths] | null
//   path|resolve_directory {directory: "home" | 21 (home) | ...} -> path text
//   fs|read_file {path}  -> bytes as an array of 0..255; only paths the user
//                 picked in dialog|open during this run
//   menu|new     {kind: "MenuItem", options: {text, enabled?, id?}, handler?}
//                {kind: "Menu", options: {items: [[rid, kind], ..]}} -> [rid, kind]
//   menu|popup   {rid, ...}  -> null; a chosen item calls its handler
//   event|listen {event, handler} -> listener id; the handler callback gets
//                 each event's payload
//   event|unlisten {event, eventId} -> null
// A "handler" is a callback id from window.__quillory.transformCallback.
// Each takes the arguments as the command table read them (read_payload) and
// looks only at the keys it names, by reference: a page chooses how deep its
// values nest, and copying or converting one recurses that deep.
//
// In automation mode only, dialogs and menus do not open: they take the next
// scripted answer queued with queue_answer (none queued: "no", nothing
// picked, nothing chosen), because WebDriver cannot click GTK dialogs.
//
// Thread-safety: main thread only, except emit_event.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/json/payload.h"
#include "platform/webview/webview.h"

namespace quillory {

class ShellPlugins {
 public:
  ShellPlugins(webview::Window& window, std::string version, bool automation);

  // The commands, by their names above; each answers through `reply`.
  void version(const PayloadJson& args, webview::IpcReply reply);
  void ask(const PayloadJson& args, webview::IpcReply reply);
  void open(const PayloadJson& args, webview::IpcReply reply);
  void read_file(const PayloadJson& args, webview::IpcReply reply);
  void resolve_directory(const PayloadJson& args, webview::IpcReply reply);
  void menu_new(const PayloadJson& args, webview::IpcReply reply);
  void menu_popup(const PayloadJson& args, webview::IpcReply reply);
  void listen(const PayloadJson& args, webview::IpcReply reply);
  void unlisten(const PayloadJson& args, webview::IpcReply reply);

  // Sends an event to the page's listeners of that name.
  void emit(std::string_view event, const Json& payload);

  // A new page is loading: its callbacks, listeners and menus are gone.
  void page_started();

  // Automation mode: the next answer of a dialog ("ask", "open") or menu
  // ("menu": the index of the item to choose, or null).
  void queue_answer(const std::string& kind, Json value);

 private:
  struct MenuItem {
    std::string text;
    bool enabled = true;
    std::string id;
    std::optional<std::int64_t> handler;
  };
  struct Listener {
    std::string event;
    std::int64_t handler = 0;
  };

  void answer_picked(std::vector<std::string> paths, bool multiple, webview::IpcReply reply);
  void choose(std::int64_t menu_rid, std::size_t index);
  Json scripted(const std::string& kind);

  webview::Window& window_;
  std::string version_;
  bool automation_;
  std::set<std::string> picked_;  // realpaths the user chose: the file-system scope
  std::map<std::int64_t, MenuItem> items_;
  std::map<std::int64_t, std::vector<std::int64_t>> menus_;
  std::map<std::int64_t, Listener> listeners_;
  std::int64_t next_id_ = 1;
  std::map<std::string, std::deque<Json>> answers_;
};

// The window's plugins once the window is up, else nullptr (main thread).
ShellPlugins* active_shell_plugins();

// Sends a named event with a JSON payload to the page, from any thread.
// Fails when no window is up to receive it; callers may ignore that.
Status emit_event(std::string_view event, const Json& payload);

// Reads the callback id of a "handler" argument: a number, "__CHANNEL__:<n>"
// or {id: n} (exposed for tests).
std::optional<std::int64_t> callback_id(const PayloadJson& value);

}  // namespace quillory

/*
 * Answers the page's shell calls: message and file dialogs, reading picked files, base
 * directories, menus and event listeners. Paths chosen in the open dialog are recorded in resolved
 * form, and a file is read back only if its resolved path was recorded. Menu items must be created
 * before the menu that lists them, and a popup turns the chosen position back into an item and
 * runs its page callback. Events raised elsewhere in the program are posted to the main loop and
 * reach the listeners through the one active ShellPlugins object. With automation on, dialogs and
 * popups take queued answers instead of showing native windows.
 */
#include "shell/detail/plugins.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/json_text.h"
#include "platform/json/payload.h"
#include "platform/runtime/runtime.h"
#include "platform/webview/dialogs.h"
#include "platform/webview/main_loop.h"

namespace quillory {
namespace {

// Set by the constructor and read by emit_event both on its caller's thread and on the main loop,
// hence atomic. The object constructed last is the one that receives events.
std::atomic<ShellPlugins*> active_plugins{nullptr};

// A member of an object argument, by reference: a copy of a page's value
// would be made by recursion as deep as the value, which the page chooses.
const PayloadJson& member_or_null(const PayloadJson& object, const char* key) {
  // Static because a reference to it is returned; a local null would be gone by the time the
  // caller looked at it.
  static const PayloadJson kNull;
  return object.is_object() && object.contains(key) ? object[key] : kNull;
}

// A member that is missing or not a string gives the fallback, so callers cannot tell a wrong type
// from an absent value.
std::string text_of(const PayloadJson& args, const char* key, std::string fallback = {}) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) {
    return args[key].get<std::string>();
  }
  return fallback;
}

bool flag_of(const PayloadJson& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_boolean() &&
         object[key].get<bool>();
}

// Accepts integers only: 3 gives 3, while 3.5 or "3" gives nullopt.
std::optional<std::int64_t> int_of(const PayloadJson& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_number_integer()) {
    return std::nullopt;
  }
  return object[key].get<std::int64_t>();
}

webview::MessageKind message_kind(const std::string& kind) {
  if (kind == "warning") return webview::MessageKind::warning;
  if (kind == "error") return webview::MessageKind::error;
  return webview::MessageKind::info;
}

// Resolves symbolic links and ".." so that one file has one spelling: /tmp/a/../b.png becomes
// /tmp/b.png if neither name is a link. Fails when the path does not exist.
std::optional<std::string> real_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// The directories a page may ask for; numbers are the ids page libraries
// commonly use for them.
std::optional<std::string> base_directory(const PayloadJson& which) {
  std::string name;
  if (which.is_string()) name = which.get<std::string>();
  if (which.is_number_integer()) {
    switch (which.get<std::int64_t>()) {
      case 4:
        name = "data";
        break;
      case 5:
        name = "localdata";
        break;
      case 21:
        name = "home";
        break;
      default:
        break;
    }
  }
  // Names compare without regard to case, so "LocalData" and "localdata" are the same directory.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const char* home = std::getenv("HOME");
  if (name == "home") return home != nullptr ? std::optional<std::string>(home) : std::nullopt;
  if (name == "data" || name == "localdata") {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME is ignored and the default under HOME is used: with
    // HOME=/home/u that is /home/u/.local/share.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
    if (home != nullptr) return std::string(home) + "/.local/share";
  }
  return std::nullopt;
}

}  // namespace

// A callback arrives as a plain integer, as an object with an integer "id", or as channel text:
// "__CHANNEL__:42" gives 42.
std::optional<std::int64_t> callback_id(const PayloadJson& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_object()) return int_of(value, "id");
  if (value.is_string()) {
    constexpr std::string_view kPrefix = "__CHANNEL__:";
    const std::string text = value.get<std::string>();
    if (!text.starts_with(kPrefix)) return std::nullopt;
    char* end = nullptr;
    const long long id = std::strtoll(text.c_str() + kPrefix.size(), &end, 10);
    // The first test rejects a prefix with no digits after it, the second rejects trailing text
    // such as "__CHANNEL__:42x".
    if (end == text.c_str() + kPrefix.size() || *end != '\0') return std::nullopt;
    return id;
  }
  return std::nullopt;
}

ShellPlugins::ShellPlugins(webview::Window& window, std::string version, bool automation)
    : window_(window), version_(std::move(version)), automation_(automation) {
  active_plugins.store(this);
}

void ShellPlugins::version(const PayloadJson&, webview::IpcReply reply) {
  reply(webview::answer_with(true, Json(version_)));
}

// Takes the oldest queued answer of this kind, so a script queues its answers in the order the
// dialogs will appear. Each kind has its own queue.
Json ShellPlugins::scripted(const std::string& kind) {
  auto& queue = answers_[kind];
  if (queue.empty()) return Json();  // nothing queued: the "cancel" answer
  Json answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

void ShellPlugins::queue_answer(const std::string& kind, Json value) {
  answers_[kind].push_back(std::move(value));
}

void ShellPlugins::ask(const PayloadJson& args, webview::IpcReply reply) {
  if (automation_) {
    // Anything but a queued true counts as "no", including an empty queue.
    const Json answer = scripted("ask");
    return reply(webview::answer_with(true, Json(answer.is_boolean() && answer.get<bool>())));
  }
  webview::ask_yes_no(window_, text_of(args, "title", "Quillory"), text_of(args, "message"),
                      message_kind(text_of(args, "kind")),
                      [reply](bool yes) { reply(webview::answer_with(true, Json(yes))); });
}

void ShellPlugins::open(const PayloadJson& args, webview::IpcReply reply) {
  // The options may sit under "options" or be the arguments themselves. Bound by reference for the
  // reason given at member_or_null.
  const PayloadJson& options =
      args.is_object() && args.contains("options") ? args["options"] : args;
  const bool multiple = flag_of(options, "multiple");
  if (automation_) {
    const Json answer = scripted("open");
    std::vector<std::string> paths;
    if (answer.is_string()) paths.push_back(answer.get<std::string>());
    if (answer.is_array()) {
      for (const auto& p : answer) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
    }
    // Scripted paths take the same route as real ones, so read_file accepts them afterwards too.
    return answer_picked(std::move(paths), multiple, std::move(reply));
  }
  webview::OpenOptions open_options;
  open_options.directory = flag_of(options, "directory");
  open_options.multiple = multiple;
  open_options.default_path = text_of(options, "defaultPath");
  open_options.title = text_of(options, "title");
  if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      webview::FileFilter filter{text_of(f, "name"), {}};
      if (f.is_object() && f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& ext : f["extensions"]) {
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
        }
      }
      open_options.filters.push_back(std::move(filter));
    }
  }
  webview::pick_paths(window_, open_options,
                      [this, multiple, reply](std::vector<std::string> paths) {
                        answer_picked(std::move(paths), multiple, reply);
                      });
}

// Shared end of the native and the scripted open dialog. The page gets the paths as the dialog
// gave them, while picked_ keeps the resolved forms; read_file resolves again before comparing, so
// the two spellings still meet.
void ShellPlugins::answer_picked(std::vector<std::string> paths, bool multiple,
                                 webview::IpcReply reply) {
  // Recorded before the reply, so that a page reading the file as soon as it has the answer finds
  // it allowed. A path that does not resolve is still answered but not recorded.
  for (const auto& path : paths) {
    if (auto real = real_path(path)) picked_.insert(*real);
  }
  // An empty choice answers null even when several files were allowed, never an empty array.
  if (paths.empty()) return reply(webview::answer_with(true, Json()));
  if (!multiple) return reply(webview::answer_with(true, Json(paths.front())));
  Json list = Json::array();
  for (auto& p : paths) list.push_back(std::move(p));
  reply(webview::answer_with(true, list));
}

void ShellPlugins::read_file(const PayloadJson& args, webview::IpcReply reply) {
  const std::string path = text_of(args, "path");
  const auto real = real_path(path);
  // Both sides of the comparison are resolved paths, so a link to a picked file is accepted and a
  // link leading to an unpicked one is refused. A path that does not exist gets the same answer as
  // one that was not picked.
  if (!real || !picked_.contains(*real)) {
    return reply(webview::answer_with(false, Json("forbidden path: " + path)));
  }
  struct stat st {};
  // A folder picked with the "directory" option is in picked_ as well, so being picked does not
  // yet mean there is file content to read.
  if (stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return reply(webview::answer_with(false, Json("not a file: " + path)));
  }
  // A picked picture may be tens of megabytes: it is read and written out as
  // numbers off the main thread.
  spawn_blocking([real = *real, path, reply = std::move(reply)] {
    // The task owns copies of the paths and the reply and does not use this object, so picked_
    // stays out of the worker thread. The reply is given from that thread.
    std::ifstream in(real, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    if (in.bad()) return reply(webview::answer_with(false, Json("failed to read file: " + path)));
    reply({true, json_text::bytes_text(bytes)});
  });
}

void ShellPlugins::resolve_directory(const PayloadJson& args, webview::IpcReply reply) {
  auto dir = base_directory(member_or_null(args, "directory"));
  if (!dir) return reply(webview::answer_with(false, Json("unknown path")));
  const std::string sub = text_of(args, "path");
  // The sub-path is joined as plain text and need not exist: "home" with "notes" gives
  // /home/u/notes when HOME is /home/u.
  reply(webview::answer_with(true, Json(sub.empty() ? *dir : *dir + "/" + sub)));
}

void ShellPlugins::menu_new(const PayloadJson& args, webview::IpcReply reply) {
  const std::string kind = text_of(args, "kind");
  const PayloadJson& options = member_or_null(args, "options");
  // Items, menus and listeners draw from one counter, so an id never names two of them. An
  // unsupported kind still uses up its number.
  const std::int64_t rid = next_id_++;
  if (kind == "MenuItem") {
    MenuItem item{text_of(options, "text"), true, text_of(options, "id", std::to_string(rid)),
                  std::nullopt};
    // Tested by hand because an item is enabled unless told otherwise, whereas flag_of would read
    // a missing member as false.
    if (options.is_object() && options.contains("enabled") && options["enabled"].is_boolean()) {
      item.enabled = options["enabled"].get<bool>();
    }
    if (args.is_object() && args.contains("handler")) item.handler = callback_id(args["handler"]);
    items_[rid] = std::move(item);
  } else if (kind == "Menu") {
    std::vector<std::int64_t> entries;
    if (options.is_object() && options.contains("items") && options["items"].is_array()) {
      for (const auto& entry : options["items"]) {
        // An entry may be the [rid, kind] pair this method answers with, or the bare id. Ids that
        // are not known items are dropped, so with only item 7 existing,
        // [[7,"MenuItem"],[99,"MenuItem"]] stores {7}; popup positions count in this stored list.
        const PayloadJson& id = entry.is_array() && !entry.empty() ? entry[0] : entry;
        if (id.is_number_integer() && items_.contains(id.get<std::int64_t>())) {
          entries.push_back(id.get<std::int64_t>());
        }
      }
    }
    menus_[rid] = std::move(entries);
  } else {
    return reply(webview::answer_with(false, Json("unsupported menu kind: " + kind)));
  }
  reply(webview::answer_with(true, Json::array({rid, kind})));
}

// Looks everything up again by id because the page may have been restarted while the popup was
// open, which empties both maps. A stale menu, a position past the end, a disabled item or one
// without a handler does nothing.
void ShellPlugins::choose(std::int64_t menu_rid, std::size_t index) {
  auto menu = menus_.find(menu_rid);
  if (menu == menus_.end() || index >= menu->second.size()) return;
  auto item = items_.find(menu->second[index]);
  if (item == items_.end() || !item->second.enabled || !item->second.handler) return;
  window_.run_callback(*item->second.handler, Json(item->second.id));
}

void ShellPlugins::menu_popup(const PayloadJson& args, webview::IpcReply reply) {
  const auto rid = int_of(args, "rid");
  auto menu = rid ? menus_.find(*rid) : menus_.end();
  if (menu == menus_.end()) return reply(webview::answer_with(false, Json("unknown menu")));
  const std::int64_t menu_rid = *rid;
  if (automation_) {
    const Json answer = scripted("menu");
    // The popup call is answered before the item's callback runs, and whether or not anything was
    // chosen.
    reply(webview::answer_with(true, Json()));
    if (answer.is_number_unsigned() || answer.is_number_integer()) {
      choose(menu_rid, static_cast<std::size_t>(answer.get<std::int64_t>()));
    }
    return;
  }
  std::vector<webview::MenuEntry> entries;
  for (auto item_rid : menu->second) {
    // Every id in a menu was checked against items_ when the menu was made, and items and menus
    // are only cleared together, so at() finds it.
    const MenuItem& item = items_.at(item_rid);
    entries.push_back({item.text, item.enabled});
  }
  webview::popup_menu(window_, entries,
                      [this, menu_rid](std::size_t index) { choose(menu_rid, index); });
  reply(webview::answer_with(true, Json()));
}

void ShellPlugins::listen(const PayloadJson& args, webview::IpcReply reply) {
  const std::string event = text_of(args, "event");
  const auto handler =
      args.is_object() && args.contains("handler") ? callback_id(args["handler"]) : std::nullopt;
  if (event.empty() || !handler)
    return reply(webview::answer_with(false, Json("invalid listener")));
  const std::int64_t id = next_id_++;
  listeners_[id] = {event, *handler};
  reply(webview::answer_with(true, Json(id)));
}

void ShellPlugins::unlisten(const PayloadJson& args, webview::IpcReply reply) {
  // An unknown or missing id is answered like a successful removal, so removing a listener twice
  // does no harm.
  if (auto id = int_of(args, "eventId")) listeners_.erase(*id);
  reply(webview::answer_with(true, Json()));
}

// Event names must match exactly; each matching listener gets the same payload, in the order
// listeners_ iterates.
void ShellPlugins::emit(std::string_view event, const Json& payload) {
  for (const auto& [id, listener] : listeners_) {
    if (listener.event == event) window_.run_callback(listener.handler, payload);
  }
}

// The ids held here refer to callbacks of the previous page, so they are dropped. Picked paths,
// queued answers and the id counter carry over, which keeps old ids from being given out again.
void ShellPlugins::page_started() {
  items_.clear();
  menus_.clear();
  listeners_.clear();
}

ShellPlugins* active_shell_plugins() { return active_plugins.load(); }

// Success means only that the event was posted, not that a listener received it.
Status emit_event(std::string_view event, const Json& payload) {
  if (active_plugins.load() == nullptr) {
    return std::unexpected(Error{"emit_event", "The window is not available", ""});
  }
  // The name is copied into a string because the caller's view may be gone when the main loop runs
  // this. The active object is looked up again there instead of carrying the pointer across.
  webview::post_to_main([event = std::string(event), payload] {
    if (ShellPlugins* plugins = active_plugins.load()) plugins->emit(event, payload);
  });
  return {};
}

}  // namespace quillory

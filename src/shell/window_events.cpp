// The window "main": created once, never destroyed while the program runs.
#include <cstdio>

#include "core/log.h"
#include "folders/library_roots.h"
#include "platform/webview/main_loop.h"
#include "shell/detail/setup.h"
#include "shell/dispatch.h"

namespace quillory {
namespace {

// Scripted answers and window facts for WebDriver tests (automation mode
// only): {action: "answer", kind, value} | {action: "window_state"} |
// {action: "close_window"}.
void handle_automation(Shell& shell, const Json& args, webview::IpcReply reply) {
  const std::string action =
      args.is_object() && args.contains("action") && args["action"].is_string()
          ? args["action"].get<std::string>()
          : "";
  if (action == "answer" && args.contains("kind") && args["kind"].is_string()) {
    shell.plugins->queue_answer(args["kind"].get<std::string>(),
                                args.contains("value") ? args["value"] : Json());
    return reply(webview::answer_with(true, Json()));
  }
  if (action == "window_state") {
    const auto [width, height] = shell.window->size();
    Json state = Json::object();
    state["title"] = shell.window->title();
    state["width"] = width;
    state["height"] = height;
    state["visible"] = shell.window->visible();
    return reply(webview::answer_with(true, state));
  }
  if (action == "close_window") {
    reply(webview::answer_with(true, Json()));
    shell.window->request_close();
    return;
  }
  reply(webview::answer_with(false, Json("unknown automation action")));
}

void on_page_load(Shell& shell) {
  if (shell.first_load_seen) return;
  shell.first_load_seen = true;
  if (shell.options.startup_probe) {
    std::printf("startup-probe: first page loaded\n");
    exit_process(0);
  }
}

}  // namespace

void handle_close_request(Shell& shell) { shell.window->hide(); }

void create_main_window(Shell& shell) {
  const WindowConfig* main = shell.context.window("main");
  webview::WindowOptions options;
  options.config = *main;
  options.icon_rgba = shell.context.default_icon;
  options.assets =
      [assets = shell.context.assets](std::string_view path) -> std::optional<webview::PageAsset> {
    auto found = assets->resolve(path);
    if (!found) return std::nullopt;
    return webview::PageAsset{std::move(found->key), std::move(found->bytes)};
  };
  options.asset_scope = make_asset_scope(shell.data_dir);
  options.file_loads = library_file_loads();
  options.filter_store_dir = shell.data_dir / "content-filters";
  options.automation = shell.options.automation;
  options.app_name = shell.context.config.product_name;
  options.app_version = shell.context.config.version;
  options.ipc = [](std::string_view command, std::string args_json, const CallOrigin& origin,
                   webview::IpcReply reply) {
    dispatch_command_text(command, std::move(args_json), origin, std::move(reply));
  };
  options.on_close_request = [&shell] { handle_close_request(shell); };
  options.on_page_start = [&shell] {
    if (shell.plugins) shell.plugins->page_started();
  };
  options.on_page_load = [&shell] { on_page_load(shell); };
  if (shell.options.automation) {
    // WebDriver ended its session: the test is over, so is the program.
    options.on_session_close = [] { exit_process(0); };
    options.automation_ipc = [&shell](std::string_view, const Json& args, const CallOrigin&,
                                      webview::IpcReply reply) {
      handle_automation(shell, args, std::move(reply));
    };
  }
  shell.window = webview::Window::create(std::move(options));
  // A folder added, moved or deleted changes which videos the page may load.
  // The table is read on the thread that changed it; a scope read before a
  // later change never replaces the later one's.
  set_library_roots_listener([&shell] {
    const std::uint64_t generation = library_roots_generation();
    auto scope = library_file_loads();
    webview::post_to_main([&shell, generation, scope = std::move(scope)] {
      static std::uint64_t applied = 0;
      if (generation < applied) return;
      applied = generation;
      shell.window->limit_file_loads(scope);
    });
  });
  shell.plugins = std::make_unique<ShellPlugins>(*shell.window, shell.context.config.version,
                                                 shell.options.automation);
}

}  // namespace quillory

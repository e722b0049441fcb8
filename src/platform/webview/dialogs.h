// Native dialogs and menus over the main window.
//
// Each shows its dialog or menu and returns at once; the answer comes later
// through the callback, on the main thread. Texts given here are shown as
// plain text (never as a format string or markup).
//
// Thread-safety: main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview/webview.h"

namespace quillory::webview {

enum class MessageKind { info, warning, error };

void ask_yes_no(Window& parent, const std::string& title, const std::string& message,
                MessageKind kind, std::function<void(bool yes)> done);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenOptions {
  std::string title;
  std::string default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

// Empty when the user cancelled.
void pick_paths(Window& parent, const OpenOptions& options,
                std::function<void(std::vector<std::string> paths)> done);

struct MenuEntry {
  std::string text;
  bool enabled = true;
};

// Pops up at the pointer (at the last click on the page when there was one);
// `chosen` gets the index of the chosen entry, and is not called on dismissal.
void popup_menu(Window& parent, const std::vector<MenuEntry>& entries,
                std::function<void(size_t index)> chosen);

}  // namespace quillory::webview

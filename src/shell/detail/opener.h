// Opening a file, folder or URL with the desktop's default application.
//
// Starts `xdg-open` from $PATH with the target as its only argument (no
// shell), detached: we neither wait for it nor learn whether the file opened.
// Fails only when no launcher could be started. Pass absolute paths, so a
// name can never be read as an option. Header-only: any module may use it
// with quillory_platform_process linked.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <expected>
#include <string>

#include "platform/process/process.h"

namespace quillory {

inline std::expected<void, std::string> open_with_default_app(const std::string& target) {
  const auto launcher = process::find_in_path("xdg-open");
  if (!launcher) return std::unexpected("no xdg-open on the search path");
  return process::spawn_detached(*launcher, {target});
}

}  // namespace quillory

// The path check of the commands that take a folder path (internal).
#pragma once

#include <string_view>

#include "core/error.h"

namespace quillory {

// The path must be absolute (a relative one would depend on the process's
// working directory) and name an existing directory, links followed.
Status check_folder_path(std::string_view path, std::string_view method_name,
                         const ContextMap& context);

}  // namespace quillory

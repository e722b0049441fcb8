// The Content-Type the URI schemes give a file, from its name's extension
// (any letter case); application/octet-stream when none fits.
#pragma once

#include <string_view>

namespace quillory {

std::string_view mime_type_for(std::string_view file_name);

}  // namespace quillory

// Reading folder rows: what every catalogue needs to know about the library
// folder a file belongs to. A column must hold exactly the storage class it
// is read as (text valid UTF-8): a damaged row fails the read instead of
// taking a default.
//
// Each call opens its own connection and closes it on success.
//
// Thread-safety: any number of threads may call these at once.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

Result<Folder> get_folder(std::int64_t folder_id);
Result<std::vector<Folder>> list_folders_internal();

}  // namespace quillory

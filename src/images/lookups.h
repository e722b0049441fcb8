// Looking up one catalogue image by path or by id.
//
// find_image_by_path separates "no row" (nullopt) from a failing database
// (an Error): a scan that took a busy database for "not indexed" would insert
// a second row for the same file. get_image_by_path keeps the one-result form
// in which a missing row is a failure too; it is never logged, so probing a
// file that is not catalogued leaves no trace.
//
// Each lookup opens and closes its own connection. Records carry no distance
// and no thumbnail path; the lookup by id leaves is_indexed false.
//
// Thread-safety: reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"
#include "core/error.h"
#include "core/types.h"

namespace quillory {

Result<std::optional<Image>> find_image_by_path(const std::string& path);
Result<Image> get_image_by_path(const std::string& path);
Result<Image> get_image_by_id(std::int32_t id);

// The by-id statement, for callers that read one row on a connection of
// their own with texts of their own (delete_image): prepare, then run it
// binding a 64-bit id; nullopt when no row has that id.
DbResult<Statement> prepare_image_by_id(const Connection& connection);
DbResult<std::optional<Image>> run_image_by_id(Statement& statement, std::int64_t id);

}  // namespace quillory

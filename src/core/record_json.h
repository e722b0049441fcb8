// Listing replies written straight to JSON text.
//
// A page of records is the largest answer the page asks for often; writing
// its text directly spares building a JSON value per record first. The text
// is exactly what dump_json(Json(records)) writes: the same keys in the same
// order, the same numbers, the same escapes and the same replacement of
// invalid UTF-8 (a text that is not plain printable ASCII is written by the
// JSON library itself).
//
// Thread-safety: pure functions.
#pragma once

#include <span>
#include <string>

#include "core/types.h"

namespace quillory {

std::string records_json_text(std::span<const Image> images);

}  // namespace quillory

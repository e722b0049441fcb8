// Counts of indexed media for the home page.
//
// Thread-safety: may be called from any thread; opens its own connection.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/json.h"

namespace quillory {

struct UserInfo {
  std::int64_t images_indexed = 0;  // rows of image_embeddings
  std::int64_t videos_indexed = 0;  // distinct video_id values of video_embeddings
};
void to_json(Json& json, const UserInfo& value);

// Command get_user_info (asynchronous). The two counts are read one after the
// other outside a transaction, so they need not come from the same moment.
Result<UserInfo> get_user_info();

}  // namespace quillory

// The per-folder turn of the filling pass, shared by background refills and
// post-processing.
//
// A folder has at most one pass running and one refill waiting. A refill
// requested while a pass runs marks the folder's waiting refill (taking the
// latest non-repeating setting) and returns; when the running pass ends, the
// waiting refill starts and reads everything afresh, so it sees every edit
// made before it started. A synchronous pass (post-processing) waits for the
// running one and then takes its turn; a waiting refill runs after it.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "core/error.h"

namespace quillory::groups_detail {

// Starts or marks a refill of the folder on the background pool and returns
// at once; the pass's result is dropped (a failure has been logged).
void request_group_refill(std::int64_t folder_id, bool non_repeating_groups);

// Blocks until the folder has no pass running and no refill waiting (tests).
void wait_for_group_refills(std::int64_t folder_id);

// Replaces the pass that refills and run_group_pass run; an empty function
// restores extend_groups (tests).
using GroupPass = std::function<Status(std::int64_t folder_id, bool non_repeating_groups)>;
void set_group_pass_for_testing(GroupPass pass);

}  // namespace quillory::groups_detail

// Automatic groups: a folder's images gathered by hand, by keywords and by a
// date range, with the pass that fills them.
//
// Rows of group_images are of three kinds: manual members (added_manually 1),
// automatic members (added_manually 0, written only by extend_groups) and
// removal markers (is_removed 1: the user took the image out, and no pass
// puts it back into that group). Members are the rows that are not removed;
// an image without such a row in any group is ungrouped.
//
// Reads: list_groups (newest edit first, keywords newest first),
// get_group_images (group id -1: the folder's ungrouped images) and
// get_ungrouped_image_count. Every listing ends its order with the row id, so
// consecutive pages never overlap.
//
// Edits answer as soon as their own change is stored. Every edit except
// deletion sets groups.updated_at (the folder's next check then
// post-processes it); the edits that can change membership (dates on create,
// keywords, date changes, adding and removing an image) then request a
// background refill of the folder: extend_groups on the background pool.
// Refills coalesce per folder: at most one pass runs and one waits, and the
// waiting one reads the data fresh when it starts, so a burst of edits ends
// with the rows the last edit calls for. add_image_to_group is one
// transaction (a move: every other row of the image goes); the other edits
// run their statements one after another, so a later failure leaves the
// earlier ones done.
//
// extend_groups(folder, non_repeating) recomputes the automatic rows of every
// active group of the folder (a group with a manual member that has a vector,
// a keyword, or a date bound), each group replaced in a transaction of its
// own; groups that are not active keep their rows. Post-processing runs it
// through run_group_pass, which takes the same per-folder turn as refills.
// While the app runs, a pass scores only the images whose decision the
// folder's last pass did not make for the same criteria, vector and time;
// the rows are the same as from scoring all, and are always rewritten.
//
// Thread-safety: every function may be called from any thread; each call
// opens its own database connection. extend_groups blocks its caller for the
// whole pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

inline constexpr std::int64_t kUngroupedGroupId = -1;

// Reads.
Result<std::vector<Group>> list_groups(std::int64_t folder_id);
Result<std::vector<Image>> get_group_images(std::int64_t group_id, std::int64_t folder_id,
                                            std::int64_t limit, std::int64_t offset);
Result<std::int64_t> get_ungrouped_image_count(std::int64_t folder_id);

// Edits.
Status create_group(std::int64_t folder_id, const std::string& name,
                    std::optional<std::int64_t> start_timestamp,
                    std::optional<std::int64_t> end_timestamp);
Status rename_group(std::int64_t group_id, const std::string& name);
Status delete_group(std::int64_t group_id);
Status update_group_timestamps(std::int64_t group_id, std::optional<std::int64_t> start_timestamp,
                               std::optional<std::int64_t> end_timestamp);
// Embeds the keyword (local encoder or service, by the local-search setting)
// before anything is stored; blocks for that call.
Status add_group_keyword(std::int64_t group_id, const std::string& keyword);
Status remove_group_keyword(std::int64_t keyword_id);
Status add_image_to_group(std::int64_t group_id, std::int64_t image_id);
Status delete_image_from_group(std::int64_t group_id, std::int64_t image_id);

// The filling pass of one folder.
Status extend_groups(std::int64_t folder_id, bool non_repeating_groups);

// extend_groups in the folder's turn with the refills: waits while a refill
// of the folder runs. What folder post-processing calls.
Status run_group_pass(std::int64_t folder_id, bool non_repeating_groups);

// Puts run_group_pass into folder post-processing; start-up calls it once.
void install_groups_post_process_steps();

}  // namespace quillory

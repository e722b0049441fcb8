// The group edits. Each answers once its own change is stored; those that
// can change membership then request a background refill of the folder
// (after the connection is closed, so the pass never waits on it).
//
// A failure answers that step's Error and skips every later step, refill
// included. Only add_image_to_group is a transaction; the other edits' earlier
// statements stay done when a later one fails.
#include <string>

#include "core/app_settings.h"
#include "core/db.h"
#include "embeddings/service_client.h"
#include "groups/detail/refill.h"
#include "groups/groups.h"

namespace quillory {
namespace {

constexpr std::string_view kActionRefreshGroup = "Please try refreshing the group view";
constexpr std::string_view kActionRefreshGroups = "Please try refreshing the groups view";

// One edit's name and context, and the texts its refill steps fail with.
struct Edit {
  // A view, not a copy: the text must outlive the Edit, as the string literals passed in this file
  // do.
  std::string_view method;
  ContextMap context;
  // Read by touch_group alone; edits that never call it leave this empty.
  std::string_view touch_display = {};
  // Shown when the edit itself is stored but the folder's rule cannot be read, so the text has to
  // say that the edit took effect.
  std::string_view refill_display = {};
  std::string_view refill_action = kActionRefreshGroup;

  // Adds this edit's method and context to a database failure, so the helpers below need to pass
  // only the texts of the step that failed.
  Error fail(const DbFailure& cause, std::string_view technical, std::string_view display,
             std::string_view action = kActionRetryOrRestart) const {
    return to_app_error(cause, method, context, technical, display, action);
  }
};

// Prepares and runs one statement; the two texts name its two ways to fail.
Status run_statement(const Connection& connection, const Edit& edit, std::string_view sql,
                     SqlValues values, std::string_view prepare_failed, std::string_view run_failed,
                     std::string_view display, std::string_view action = kActionRetryOrRestart) {
  // Only a failure to prepare or to run becomes an Error here. How many rows changed is not looked
  // at, so a caller that needs the row to exist must look it up itself, as remove_group_keyword
  // does.
  auto statement = Statement::prepare(connection, sql);
  if (!statement)
    return std::unexpected(edit.fail(statement.error(), prepare_failed, display, action));
  if (auto ran = run_once(*statement, values); !ran) {
    return std::unexpected(edit.fail(ran.error(), run_failed, display, action));
  }
  return {};
}

// Marks the group edited: the list orders by it and the folder's next check
// post-processes the folder.
Status touch_group(const Connection& connection, const Edit& edit, std::int64_t group_id) {
  // Run after the edit's main statement, so its failure text must fit what is already stored at
  // that point. That is why the text comes from the Edit instead of being fixed here.
  return run_statement(connection, edit,
                       "UPDATE groups SET updated_at = CURRENT_TIMESTAMP WHERE id = ?", {group_id},
                       "Failed to prepare group update query", "Failed to update group timestamp",
                       edit.touch_display, kActionRefreshGroup);
}

// One integer of the first row; no row (or not an integer) is a failure.
Result<std::int64_t> lookup_int(const Connection& connection, const Edit& edit,
                                std::string_view sql, std::int64_t id,
                                std::string_view prepare_failed, std::string_view read_failed,
                                std::string_view display, std::string_view action) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement)
    return std::unexpected(edit.fail(statement.error(), prepare_failed, display, action));
  // A failed bind is reported with the text for a failed read; there is no third text for it.
  if (auto bound = bind_values(*statement, {id}); !bound) {
    return std::unexpected(edit.fail(bound.error(), read_failed, display, action));
  }
  auto value = query_int64(*statement);
  if (!value) return std::unexpected(edit.fail(value.error(), read_failed, display, action));
  return *value;
}

// What a refill request needs, carried out of the connection's scope so the request can be made
// after the connection is closed.
struct RefillTarget {
  std::int64_t folder_id = 0;
  bool non_repeating = false;
};

// The folder's rule as it is now: the refill uses the setting of the time of
// the edit.
Result<RefillTarget> folder_rule(const Connection& connection, const Edit& edit,
                                 std::int64_t folder_id) {
  auto rule = lookup_int(connection, edit, "SELECT non_repeating_groups FROM folders WHERE id = ?",
                         folder_id, "Failed to prepare folder settings query",
                         "Failed to get folder settings", edit.refill_display, edit.refill_action);
  if (!rule) return std::unexpected(rule.error());
  // Any non-zero value in the column counts as the non-repeating rule.
  return RefillTarget{folder_id, *rule != 0};
}

// For edits that know only the group: first finds its folder, then that folder's rule. Callers run
// it after their own statements, so a failure here leaves the edit stored and skips the refill,
// and the Edit's refill texts are the ones shown.
Result<RefillTarget> group_rule(const Connection& connection, const Edit& edit,
                                std::int64_t group_id) {
  auto folder =
      lookup_int(connection, edit, "SELECT folder_id FROM groups WHERE id = ?", group_id,
                 "Failed to prepare folder lookup query", "Failed to get folder for group",
                 edit.refill_display, edit.refill_action);
  if (!folder) return std::unexpected(folder.error());
  return folder_rule(connection, edit, *folder);
}

// Runs the edit's statements and refill lookups on one connection, closes it,
// then requests the refill.
template <class Body>
Status edit_and_refill(Body&& body) {
  // The body returns the target instead of requesting the refill itself. A request made inside the
  // body could start a pass while this connection is still open.
  auto target = with_connection(std::forward<Body>(body));
  if (!target) return std::unexpected(target.error());
  // Returns at once. A later failure of the pass does not reach the caller, so success here means
  // that the edit is stored, not that the group is filled.
  groups_detail::request_group_refill(target->folder_id, target->non_repeating);
  return {};
}

}  // namespace

// Does not use edit_and_refill because the refill depends on the dates: a new group has no samples
// or keywords, so a date bound is the one criterion it can start with.
Status create_group(std::int64_t folder_id, const std::string& name,
                    std::optional<std::int64_t> start_timestamp,
                    std::optional<std::int64_t> end_timestamp) {
  const Edit edit{"create_group",
                  {{"folder_id", std::to_string(folder_id)}, {"name", name}},
                  {},
                  "Group created but images couldn't be populated",
                  kActionRefreshGroups};
  // One bound is enough: a group with only a start takes everything from that time on.
  const bool dated = start_timestamp.has_value() || end_timestamp.has_value();
  auto target = with_connection([&](const Connection& connection) -> Result<RefillTarget> {
    if (Status inserted = run_statement(
            connection, edit,
            "INSERT INTO groups (name, folder_id, updated_at, start_timestamp, end_timestamp) "
            "VALUES (?, ?, CURRENT_TIMESTAMP, ?, ?)",
            {name, folder_id, start_timestamp, end_timestamp},
            "Failed to prepare group creation query", "Failed to create group",
            "Unable to create group");
        !inserted) {
      return std::unexpected(inserted.error());
    }
    // A group without dates has no criterion yet: nothing to fill.
    if (!dated) return RefillTarget{};
    // The group is already inserted here. If this lookup fails the caller gets an Error although
    // the group exists, which is what the Edit's refill text tells the user.
    return folder_rule(connection, edit, folder_id);
  });
  if (!target) return std::unexpected(target.error());
  // Tests the same flag as the body did. Without dates the target holds only its default values
  // and must not be used for a request.
  if (dated) groups_detail::request_group_refill(target->folder_id, target->non_repeating);
  return {};
}

// Requests no refill, since the name is not a criterion and cannot change membership. The
// timestamp is set in the same statement, so name and timestamp are stored together or not at all.
Status rename_group(std::int64_t group_id, const std::string& name) {
  const Edit edit{"rename_group", {{"group_id", std::to_string(group_id)}, {"name", name}}};
  return with_connection([&](const Connection& connection) {
    return run_statement(connection, edit,
                         "UPDATE groups SET name = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                         {name, group_id}, "Failed to rename group", "Failed to rename group",
                         "Unable to rename group");
  });
}

// Deletes the rows that refer to the group before the group itself. The steps are not one
// transaction, but because the group's row goes last, a failure on the way leaves the group in
// place and the deletion can be run again: the steps already done then simply find no rows.
Status delete_group(std::int64_t group_id) {
  const Edit edit{"delete_group", {{"group_id", std::to_string(group_id)}}};
  return with_connection([&](const Connection& connection) -> Status {
    // Each step has a single technical text, used for both a failed prepare and a failed run.
    constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
        {"DELETE FROM group_images WHERE group_id = ?", "Failed to delete group images"},
        {"DELETE FROM group_keywords WHERE group_id = ?", "Failed to delete group keywords"},
        {"DELETE FROM groups WHERE id = ?", "Failed to delete group"},
    };
    for (const auto& [sql, technical] : kSteps) {
      if (Status done = run_statement(connection, edit, sql, {group_id}, technical, technical,
                                      "Unable to delete group");
          !done) {
        return done;
      }
    }
    return {};
  });
}

Status add_group_keyword(std::int64_t group_id, const std::string& keyword) {
  // The embedding may be a request to the service: it is made before the
  // database is opened, and its failure stores nothing.
  auto vector = get_text_embedding(keyword, is_local_search_enabled());
  // The embedding's Error is passed on as it is, since no Edit has been set up and no database
  // work has begun.
  if (!vector) return std::unexpected(vector.error());
  // The body below refers to this blob without copying it. It is a local of this function, so it
  // stays alive until edit_and_refill has returned.
  const std::vector<std::byte> blob = vector_to_blob(*vector);
  // Both texts begin by saying that the keyword was added: the insert is not part of a transaction
  // with the later steps and stays stored when one of them fails.
  const Edit edit{"add_group_keyword",
                  {{"group_id", std::to_string(group_id)}, {"keyword", keyword}},
                  "Keyword was added but group timestamp couldn't be updated",
                  "Keyword was added but similar images couldn't be found"};
  return edit_and_refill([&](const Connection& connection) -> Result<RefillTarget> {
    if (Status inserted =
            run_statement(connection, edit,
                          "INSERT INTO group_keywords (group_id, keyword, vector) VALUES (?, ?, ?)",
                          {group_id, keyword, blob}, "Failed to prepare keyword insertion query",
                          "Failed to insert keyword", "Unable to add keyword to group");
        !inserted) {
      return std::unexpected(inserted.error());
    }
    // Comes after the insert, so a keyword that could not be stored does not mark the group as
    // edited.
    if (Status touched = touch_group(connection, edit, group_id); !touched) {
      return std::unexpected(touched.error());
    }
    return group_rule(connection, edit, group_id);
  });
}

// The caller gives only the keyword's id, while the touch and the refill need its group. The group
// is therefore looked up before the delete; afterwards the row that names it would be gone.
Status remove_group_keyword(std::int64_t keyword_id) {
  const Edit edit{"remove_group_keyword",
                  {{"keyword_id", std::to_string(keyword_id)}},
                  "Keyword was removed but group timestamp couldn't be updated",
                  "Keyword was removed but group couldn't be updated"};
  return edit_and_refill([&](const Connection& connection) -> Result<RefillTarget> {
    auto group_id =
        lookup_int(connection, edit, "SELECT group_id FROM group_keywords WHERE id = ?", keyword_id,
                   "Failed to prepare keyword lookup query", "Failed to get group for keyword",
                   "Unable to find keyword", kActionRetryOrRestart);
    // A keyword id without a row ends here as an Error, before anything is deleted or touched.
    if (!group_id) return std::unexpected(group_id.error());
    if (Status removed =
            run_statement(connection, edit, "DELETE FROM group_keywords WHERE id = ?", {keyword_id},
                          "Failed to prepare keyword deletion query", "Failed to delete keyword",
                          "Unable to remove keyword from group");
        !removed) {
      return std::unexpected(removed.error());
    }
    if (Status touched = touch_group(connection, edit, *group_id); !touched) {
      return std::unexpected(touched.error());
    }
    return group_rule(connection, edit, *group_id);
  });
}

// Both bounds are written on every call, so changing one means passing the other again; it is not
// kept from the stored row. The statement sets updated_at as well, which is why touch_group is not
// called.
Status update_group_timestamps(std::int64_t group_id, std::optional<std::int64_t> start_timestamp,
                               std::optional<std::int64_t> end_timestamp) {
  const Edit edit{"update_group_timestamps",
                  {{"group_id", std::to_string(group_id)}},
                  {},
                  "Timestamps updated but group couldn't be refreshed"};
  return edit_and_refill([&](const Connection& connection) -> Result<RefillTarget> {
    if (Status updated = run_statement(
            connection, edit,
            "UPDATE groups SET start_timestamp = ?, end_timestamp = ?, "
            "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
            {start_timestamp, end_timestamp, group_id}, "Failed to update group timestamps",
            "Failed to update group timestamps", "Unable to update group date range");
        !updated) {
      return std::unexpected(updated.error());
    }
    // Reached only once the new dates are stored, so the refill's pass, which reads the dates
    // afresh, selects by them.
    return group_rule(connection, edit, group_id);
  });
}

// Moves the image: its rows in all groups are deleted, whether automatic, manual or removal
// markers, and one manual row is inserted. An image 7 that was automatic in groups 2 and 3 and is
// added to group 5 ends with the single row (5, 7, 1).
Status add_image_to_group(std::int64_t group_id, std::int64_t image_id) {
  // The touch runs inside the move's transaction: when it fails nothing of
  // the move stays, so the message says the image was not added.
  const Edit edit{"add_image_to_group",
                  {{"group_id", std::to_string(group_id)}, {"image_id", std::to_string(image_id)}},
                  "Unable to add image to group",
                  "Image was added but similar images couldn't be found"};
  constexpr std::string_view kDisplay = "Unable to add image to group";
  // Texts for the transaction's own begin and commit. A failure inside the body brings its own
  // texts through the Edit.
  const TransactionTexts texts{
      edit.method,
      {"Failed to start database transaction", kDisplay, kActionRetryOrRestart},
      {"Failed to commit changes to database", kDisplay, kActionRetryOrRestart}};
  return edit_and_refill([&](const Connection& connection) -> Result<RefillTarget> {
    Status moved =
        in_write_transaction(connection, texts, edit.context, [&](const Connection& c) -> Status {
          if (Status cleared = run_statement(c, edit, "DELETE FROM group_images WHERE image_id = ?",
                                             {image_id}, "Failed to prepare image cleanup query",
                                             "Failed to clean up existing image entries", kDisplay);
              !cleared) {
            // Returning a failed Status from the body is what keeps the transaction from being
            // committed, so the image does not lose its old rows without gaining the new one.
            return cleared;
          }
          if (Status added = run_statement(
                  c, edit,
                  "INSERT INTO group_images (group_id, image_id, added_manually) VALUES (?, ?, 1)",
                  {group_id, image_id}, "Failed to prepare add image query",
                  "Failed to add image to group", kDisplay);
              !added) {
            return added;
          }
          // The last step's Status is the body's result and decides whether the move is committed.
          return touch_group(c, edit, group_id);
        });
    if (!moved) return std::unexpected(moved.error());
    // Runs after the commit, so from here on the image has been added even if the lookup fails,
    // and the refill text says so.
    return group_rule(connection, edit, group_id);
  });
}

// Only is_removed changes; added_manually keeps its value. The filling pass tests is_removed
// first, so a manual member that was removed stops being a sample and counts as a removal. The
// marker applies to this group alone and does not keep the image out of others.
Status delete_image_from_group(std::int64_t group_id, std::int64_t image_id) {
  const Edit edit{"delete_image_from_group",
                  {{"group_id", std::to_string(group_id)}, {"image_id", std::to_string(image_id)}},
                  "Image was removed but group timestamp couldn't be updated",
                  "Image was removed but group couldn't be updated"};
  return edit_and_refill([&](const Connection& connection) -> Result<RefillTarget> {
    // The row stays as a removal marker, so no pass adds the image back.
    if (Status marked = run_statement(
            connection, edit,
            "UPDATE group_images SET is_removed = 1 WHERE group_id = ? AND image_id = ?",
            {group_id, image_id}, "Failed to prepare remove image query",
            "Failed to remove image from group", "Unable to remove image from group");
        !marked) {
      return std::unexpected(marked.error());
    }
    if (Status touched = touch_group(connection, edit, group_id); !touched) {
      return std::unexpected(touched.error());
    }
    // The refill matters here even though the image is already marked: when it was a sample, the
    // images chosen for resembling it have to be judged again.
    return group_rule(connection, edit, group_id);
  });
}

}  // namespace quillory

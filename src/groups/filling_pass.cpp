// The filling pass of one folder: four reads, the assignment, then one
// transaction per active group.
//
// All reads finish before any scoring starts: a statement left open while
// the candidates are scored would hold the database's read lock for that
// long, and every writer of the library (edits, indexing) would wait on it.
// Candidate vectors are kept in one flat array, without a heap block per
// image. Groups are visited and written in ascending id. The fast form
// scores only the candidates whose decision the folder's last pass did not
// already make for the same inputs (detail/filling.h); every group's rows are
// written either way, since edits change them between passes.
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include "core/db.h"
#include "core/log.h"
#include "embeddings/service_client.h"
#include "groups/detail/filling.h"
#include "groups/groups.h"

namespace quillory {
namespace {

using groups_detail::Candidates;
using groups_detail::GroupCriteria;

constexpr std::string_view kMethod = "extend_groups";

// All failures of the pass share one method name and one suggested action, so the callers supply
// just the texts and the context.
Error failure(const DbFailure& cause, const ContextMap& context, std::string_view technical,
              std::string_view display) {
  return to_app_error(cause, kMethod, context, technical, display, kActionRetryOrRestart);
}

// The three texts of one read: prepare, bind/run, and a row.
struct ReadTexts {
  // Filled by position at each use, so reordering these fields would silently swap messages. A
  // failed bind uses run_failed with display; a failed step or a column of the wrong type uses
  // row_failed with row_display.
  std::string_view prepare_failed, run_failed, display, row_failed, row_display;
};

// Checks the leading columns only, as many as there are types. A query can thus leave its trailing
// columns unchecked, as the dates query does because its dates may be NULL. A NULL in a checked
// column does not match.
bool columns_are(const Statement& row, std::initializer_list<int> types) {
  int column = 0;
  for (const int type : types) {
    if (sqlite3_column_type(row.get(), column++) != type) return false;
  }
  return true;
}

// The floats of a BLOB column, read in place (trailing bytes ignored).
std::span<const float> floats_of(const Statement& row, int column, std::vector<float>& scratch) {
  // The result is a view of scratch, which the next call with the same scratch overwrites, so
  // callers copy the floats before they read another row.
  const auto* bytes = static_cast<const std::byte*>(sqlite3_column_blob(row.get(), column));
  // Integer division drops an incomplete last float: 4610 bytes give 1152 floats, and the last 2
  // bytes are ignored.
  const std::size_t count = static_cast<std::size_t>(sqlite3_column_bytes(row.get(), column)) / 4;
  scratch.resize(count);
  // SQLite returns a null pointer for a zero-length BLOB, hence the test. The bytes are copied
  // because a BLOB's address need not be aligned for float.
  if (count > 0) std::memcpy(scratch.data(), bytes, count * sizeof(float));
  return scratch;
}

// Runs a read with the folder id and hands each row whose columns have the
// given types to `take`; any failure is the read's Error.
template <class Take>
Status read_rows(const Connection& connection, std::string_view sql, std::int64_t folder_id,
                 const ContextMap& context, const ReadTexts& texts,
                 std::initializer_list<int> types, Take&& take) {
  // The statement is local to this call, so it ends with its read and is not left open while the
  // candidates are scored.
  auto query = Statement::prepare(connection, sql);
  if (!query) {
    return std::unexpected(failure(query.error(), context, texts.prepare_failed, texts.display));
  }
  if (auto bound = bind_values(*query, {folder_id}); !bound) {
    return std::unexpected(failure(bound.error(), context, texts.run_failed, texts.display));
  }
  while (true) {
    auto row = query->step();
    // A successful step without a row is the end of the result and the only way to succeed. An
    // empty result is therefore a success in which take is never called.
    if (row && !*row) return {};
    if (!row || !columns_are(*query, types)) {
      // When the step itself worked, the fault is a column's type and there is no database error
      // to pass on, so a mismatch is made up in its place. One such row fails the whole read; rows
      // are not skipped.
      const DbFailure cause =
          row ? DbFailure{SQLITE_MISMATCH, "unexpected column type"} : row.error();
      return std::unexpected(failure(cause, context, texts.row_failed, texts.row_display));
    }
    // Hands over the statement, not a copy of the row. Pointers taken from its columns are valid
    // only until the next step, so take must finish with them before it returns.
    take(*query);
  }
}

using GroupMap = std::map<std::int64_t, GroupCriteria>;  // ascending id

// Builds each group from three queries that meet in the map by group id. Indexing the map creates
// a missing entry, so the queries need not agree on which groups they mention: one with only dates
// first appears in the third. The group_id field is not set here; active_groups does that.
Status read_criteria(const Connection& connection, std::int64_t folder_id,
                     const ContextMap& context, GroupMap& groups) {
  // Shared by the sample and keyword reads to avoid an allocation per row. Each use copies the
  // floats out before the next row overwrites them.
  std::vector<float> scratch;
  Status samples = read_rows(
      connection,
      "SELECT group_images.group_id, group_images.image_id, image_embeddings.vector, "
      "group_images.is_removed\n"
      "FROM group_images\n"
      "JOIN groups ON group_images.group_id = groups.id\n"
      "JOIN image_embeddings ON group_images.image_id = image_embeddings.id\n"
      "WHERE groups.folder_id = ? and (group_images.added_manually = 1 or "
      "group_images.is_removed = 1)",
      folder_id, context,
      {"Failed to prepare group images query", "Failed to execute group images query",
       "Unable to retrieve group information", "Failed to read group image data",
       "Unable to process group information"},
      {SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_BLOB, SQLITE_INTEGER}, [&](const Statement& row) {
        GroupCriteria& group = groups[row.column_int64(0)];
        const std::int64_t image_id = row.column_int64(1);
        // Tested before anything else because the query also returns manual rows that were later
        // removed. Such an image must not serve as a sample.
        if (row.column_int64(3) != 0) {
          group.removed_ids.push_back(image_id);
        } else {
          const auto v = floats_of(row, 2, scratch);
          group.samples.emplace_back(v.begin(), v.end());
          group.sample_ids.push_back(image_id);
        }
      });
  if (!samples) return samples;
  Status keywords =
      read_rows(connection,
                "SELECT gk.group_id, gk.vector\n"
                "FROM group_keywords gk\n"
                "JOIN groups g ON gk.group_id = g.id\n"
                "WHERE g.folder_id = ?",
                folder_id, context,
                {"Failed to prepare group keywords query", "Failed to execute group keywords query",
                 "Unable to retrieve group keywords", "Failed to read keyword data",
                 "Unable to process keyword information"},
                {SQLITE_INTEGER, SQLITE_BLOB}, [&](const Statement& row) {
                  const auto v = floats_of(row, 1, scratch);
                  groups[row.column_int64(0)].keywords.emplace_back(v.begin(), v.end());
                });
  if (!keywords) return keywords;
  return read_rows(
      connection,
      "SELECT id, start_timestamp, end_timestamp\n"
      "FROM groups\n"
      "WHERE folder_id = ?",
      folder_id, context,
      {"Failed to prepare group timestamps query", "Failed to execute group timestamps query",
       "Unable to retrieve group timestamps", "Failed to read group timestamp data",
       "Unable to process group timestamps"},
      {SQLITE_INTEGER}, [&](const Statement& row) {
        GroupCriteria& group = groups[row.column_int64(0)];
        // A NULL date leaves the optional empty, which in_range takes as no limit on that side.
        if (!row.column_is_null(1)) group.start = row.column_int64(1);
        if (!row.column_is_null(2)) group.end = row.column_int64(2);
      });
}

// Used by both assignment forms, so they see the same rows. Both callers read the columns by
// position: id, vector, time. The joins leave out images without an embedding. No order is asked
// for, so the lists follow whatever order the database returns.
constexpr std::string_view kCandidatesSql =
    "SELECT ie.id, ie.vector, i.image_modified_at\n"
    "FROM image_embeddings ie\n"
    "JOIN images i ON ie.id = i.id\n"
    "WHERE i.folder_id = ?";
constexpr ReadTexts kCandidateTexts{
    "Failed to prepare embeddings query", "Failed to execute embeddings query",
    "Unable to retrieve folder embeddings", "Failed to read embedding data",
    "Unable to process image information"};

// Candidates::add copies the floats into its own blocks, which is what allows one scratch buffer
// to serve all rows.
Status read_candidates(const Connection& connection, std::int64_t folder_id,
                       const ContextMap& context, Candidates& candidates) {
  std::vector<float> scratch;
  return read_rows(connection, kCandidatesSql, folder_id, context, kCandidateTexts,
                   {SQLITE_INTEGER, SQLITE_BLOB, SQLITE_INTEGER}, [&](const Statement& row) {
                     candidates.add(row.column_int64(0), row.column_int64(2),
                                    floats_of(row, 1, scratch));
                   });
}

// Replaces the group's automatic rows with `image_ids` in one transaction.
Status write_group(const Connection& connection, const GroupCriteria& group,
                   const std::vector<std::int64_t>& image_ids, ContextMap context) {
  // The context is taken by value, so this group's id and counts do not carry over into the error
  // context of the next group.
  context["group_id"] = std::to_string(group.group_id);
  context["manual_image_count"] = std::to_string(group.samples.size());
  context["keyword_count"] = std::to_string(group.keywords.size());
  context["similar_image_count"] = std::to_string(image_ids.size());
  constexpr std::string_view kUpdate = "Unable to update group with similar images";
  const TransactionTexts texts{
      kMethod,
      {"Failed to start database transaction", kUpdate, kActionRetryOrRestart},
      {"Failed to commit changes to database", "Unable to save group changes",
       kActionRetryOrRestart}};
  return in_write_transaction(connection, texts, context, [&](const Connection& c) -> Status {
    // Manual members and removal markers are left alone: the first are the user's choice, and the
    // second must survive so that later passes keep the image out.
    auto remove = Statement::prepare(
        c, "DELETE FROM group_images WHERE group_id = ? AND added_manually = 0 AND is_removed = 0");
    if (!remove) {
      return std::unexpected(
          failure(remove.error(), context, "Failed to prepare delete statement", kUpdate));
    }
    if (auto removed = run_once(*remove, {group.group_id}); !removed) {
      return std::unexpected(
          failure(removed.error(), context, "Failed to delete auto-added images", kUpdate));
    }
    // Prepared once and run for each image. With an empty list nothing is inserted, and the group
    // ends up without automatic members.
    auto insert = Statement::prepare(
        c, "INSERT INTO group_images (group_id, image_id, added_manually) VALUES (?, ?, 0)");
    if (!insert) {
      return std::unexpected(failure(insert.error(), context, "Failed to prepare insert statement",
                                     "Unable to add similar images to group"));
    }
    for (const std::int64_t image_id : image_ids) {
      if (auto added = run_once(*insert, {group.group_id, image_id}); !added) {
        // Works on a copy that also names the image, so the Error tells which insert failed.
        // Returning it abandons the transaction, so the group keeps its former rows instead of a
        // partial list.
        ContextMap with_image = context;
        with_image["image_id"] = std::to_string(image_id);
        return std::unexpected(
            failure(added.error(), with_image,
                    "Failed to add image " + std::to_string(image_id) + " to group",
                    "Unable to add some similar images to group"));
      }
    }
    return {};
  });
}

// Moves the active groups out of the map, after which the map's entries must not be read again.
// The map's ascending ids carry over to the result, and the non-repeating rule relies on that
// order to settle ties.
std::vector<GroupCriteria> active_groups(GroupMap& groups, ContextMap& context) {
  std::size_t with_samples = 0;
  std::size_t with_keywords = 0;
  std::vector<GroupCriteria> active;
  for (auto& [id, group] : groups) {
    with_samples += group.samples.empty() ? 0 : 1;
    with_keywords += group.keywords.empty() ? 0 : 1;
    // A group with removal markers but no samples, keywords or dates has nothing to select by; it
    // is left out, and the pass does not rewrite its rows.
    if (!group.active()) continue;
    group.group_id = id;
    // is_sample and is_removed search these lists by halves and need them sorted. The samples are
    // not reordered along with their ids, so after this sample_ids[i] need not be the image of
    // samples[i].
    std::sort(group.sample_ids.begin(), group.sample_ids.end());
    std::sort(group.removed_ids.begin(), group.removed_ids.end());
    active.push_back(std::move(group));
  }
  // These count groups by kind of criterion, not active groups. With one group that has samples,
  // one that has keywords and one that has only dates, both counts are 1 while three groups are
  // active.
  context["group_count"] = std::to_string(with_samples);
  context["keyword_group_count"] = std::to_string(with_keywords);
  return active;
}

// The candidates, read for the remembering assignment: each row's vector is
// looked at in place and decoded only when it must be scored.
Status read_candidate_rows(const Connection& connection, std::int64_t folder_id,
                           const ContextMap& context,
                           groups_detail::RememberingAssignment& assignment) {
  return read_rows(
      connection, kCandidatesSql, folder_id, context, kCandidateTexts,
      {SQLITE_INTEGER, SQLITE_BLOB, SQLITE_INTEGER}, [&](const Statement& row) {
        const auto* bytes = static_cast<const std::byte*>(sqlite3_column_blob(row.get(), 1));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row.get(), 1));
        // The span points into SQLite's row and is valid only during this call. A zero-length BLOB
        // arrives as an empty span.
        assignment.add(row.column_int64(0), row.column_int64(2), std::span(bytes, size));
      });
}

void warn_odd_vectors(std::int64_t folder_id, std::size_t odd) {
  if (odd == 0) return;
  log_warn("client_lib::groups", "Groups for folder " + std::to_string(folder_id) + ": " +
                                     std::to_string(odd) +
                                     " vectors are not 1152 floats long; their pairs of "
                                     "unequal or empty vectors are skipped");
}

Result<groups_detail::Assignment> assign_literally(const Connection& connection,
                                                   std::int64_t folder_id, ContextMap& context,
                                                   const std::vector<GroupCriteria>& active,
                                                   bool non_repeating) {
  Candidates candidates;
  if (Status read = read_candidates(connection, folder_id, context, candidates); !read) {
    return std::unexpected(read.error());
  }
  // Set on the caller's context once the read is complete, so the count also appears in errors
  // from the writes that follow.
  context["total_embeddings"] = std::to_string(candidates.size());
  warn_odd_vectors(folder_id, count_odd_vectors(active, candidates, kEmbeddingLength));
  return groups_detail::assign_literal(active, candidates, non_repeating);
}

Result<groups_detail::Assignment> assign_remembering(const Connection& connection,
                                                     std::int64_t folder_id, ContextMap& context,
                                                     const std::vector<GroupCriteria>& active,
                                                     bool non_repeating) {
  // Holds a reference to the active groups, so they must outlive it and stay unchanged. They are a
  // const local of fill_groups, which lasts beyond this call.
  groups_detail::RememberingAssignment assignment(folder_id, active, non_repeating);
  if (Status read = read_candidate_rows(connection, folder_id, context, assignment); !read) {
    return std::unexpected(read.error());
  }
  context["total_embeddings"] = std::to_string(assignment.total());
  // The assignment has counted the candidates itself, so count_odd_vectors gets an empty set and
  // adds just the samples and keywords. No vector is counted twice.
  warn_odd_vectors(folder_id,
                   assignment.odd() + count_odd_vectors(active, Candidates{}, kEmbeddingLength));
  // Called after the last row has been added; this is also the step that remembers the decisions
  // for the folder's next pass. A failed read returns before it, so decisions from a partial read
  // are not remembered.
  groups_detail::Assignment lists = assignment.finish();
  log_info("client_lib::groups", "Groups for folder " + std::to_string(folder_id) + ": " +
                                     std::to_string(assignment.scored()) + " of " +
                                     std::to_string(assignment.total()) + " images scored");
  return lists;
}

Status fill_groups(const Connection& connection, std::int64_t folder_id, ContextMap& context,
                   groups_detail::Scoring scoring, bool non_repeating, bool& wrote) {
  GroupMap groups;
  if (Status read = read_criteria(connection, folder_id, context, groups); !read) return read;
  const std::vector<GroupCriteria> active = active_groups(groups, context);
  // Nothing to select by is a success, and candidates are not read at all. Since wrote stays
  // false, the caller logs no timing for such a pass.
  if (active.empty()) return {};
  // The candidates' vectors are read through the memory map every
  // connection sets up when it opens (see core/db.cpp).
  const auto lists = scoring == groups_detail::Scoring::fast
                         ? assign_remembering(connection, folder_id, context, active, non_repeating)
                         : assign_literally(connection, folder_id, context, active, non_repeating);
  if (!lists) return std::unexpected(lists.error());
  // The lists run parallel to the active groups, so index g pairs a group with its images. Each
  // group has its own transaction: if the third write fails, the first two groups keep their new
  // rows and the later ones their old.
  for (std::size_t g = 0; g < active.size(); ++g) {
    if (Status written = write_group(connection, active[g], (*lists)[g], context); !written) {
      return written;
    }
  }
  // Set only after all groups are written. It is true even when the lists were empty, since
  // clearing old automatic rows is also a write.
  wrote = true;
  return {};
}

}  // namespace

namespace groups_detail {

Status extend_groups_with(std::int64_t folder_id, bool non_repeating_groups, Scoring scoring) {
  // A steady clock, so a change of the system time during the pass cannot distort the figure. The
  // measured time includes opening the connection and all reads.
  const auto started = std::chrono::steady_clock::now();
  ContextMap context{{"folder_id", std::to_string(folder_id)},
                     {"non_repeating", non_repeating_groups ? "true" : "false"}};
  bool wrote = false;
  Status done = with_connection([&](const Connection& connection) {
    return fill_groups(connection, folder_id, context, scoring, non_repeating_groups, wrote);
  });
  // Passes on a failure, or the plain success of a folder without active groups; neither gets the
  // log line below.
  if (!done || !wrote) return done;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  log_info("client_lib::groups", "Groups for folder " + std::to_string(folder_id) +
                                     " extended in " + format_elapsed(elapsed.count()));
  return {};
}

}  // namespace groups_detail

// The form used outside benchmarks. Both forms give the same lists, so the choice affects the time
// taken and not the membership.
Status extend_groups(std::int64_t folder_id, bool non_repeating_groups) {
  return groups_detail::extend_groups_with(folder_id, non_repeating_groups,
                                           groups_detail::Scoring::fast);
}

}  // namespace quillory

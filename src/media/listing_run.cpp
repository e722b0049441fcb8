// Running a listing statement and handing its rows to the kind's reader.
#include "media/catalogue.h"

namespace quillory {
namespace {

// Advice for a failure met while rows are being read; prepare and bind failures carry other
// advice.
constexpr std::string_view kCorrupt =
    "This might indicate data corruption. Try reindexing the folder.";

// Error wording for one listing. run_action is a view, so it must point at text that outlives the
// struct; both cases of texts_of give it a string literal.
struct Texts {
  std::string method;
  std::string prepare_display;
  std::string run_technical;
  std::string run_display;
  std::string_view run_action;
};

// With a plural of "images", a plain listing reports as list_images_simple and any other kind as
// list_images.
Texts texts_of(const MediaTables& tables, ListingKind kind) {
  const std::string plural(tables.plural);
  if (kind == ListingKind::plain) {
    return {"list_" + plural + "_simple", "Could not set up query to list " + plural,
            "Failed to execute database query",
            "Could not retrieve " + plural + " from the database",
            "Please try again or select a different folder"};
  }
  return {"list_" + plural, "Could not set up " + std::string(tables.noun) + " search",
          "Failed to execute " + std::string(tables.noun) + " search query",
          "Could not retrieve " + plural + " matching your search",
          "Please try again with different search terms"};
}

// Rows go to the reader one by one as they are stepped, so after a failure midway the reader has
// already taken the earlier rows. The statement lives only for this call: a reader must copy what
// it wants to keep.
Status read_rows(const Connection& connection, const MediaTables& tables, const Texts& texts,
                 const ListingQuery& query, const ContextMap& context, const MediaRowReader& read) {
  auto statement = Statement::prepare(connection, query.sql);
  if (!statement) {
    return std::unexpected(to_app_error(statement.error(), texts.method, context,
                                        "Failed to prepare database statement",
                                        texts.prepare_display, kActionRetryOrRestart));
  }
  // Values bind by position, so their order must match the question marks in the SQL. A failure
  // here is worded as a failed run, not a failed preparation.
  if (auto bound = bind_values(*statement, query.values); !bound) {
    return std::unexpected(to_app_error(bound.error(), texts.method, context, texts.run_technical,
                                        texts.run_display, texts.run_action));
  }
  const auto row_failure = [&](const DbFailure& failure) {
    const std::string plural(tables.plural);
    return std::unexpected(
        to_app_error(failure, texts.method, context,
                     "Failed to process " + std::string(tables.noun) + " data from row",
                     "Some " + plural + " could not be loaded correctly", kCorrupt));
  };
  for (;;) {
    auto row = statement->step();
    if (!row) return row_failure(row.error());
    // A false step means no row is left. This is the only successful way out, and an empty listing
    // takes it without calling the reader.
    if (!*row) return {};
    if (auto taken = read(*statement); !taken) return row_failure(taken.error());
  }
}

}  // namespace

Status run_listing(const MediaTables& tables, ListingKind kind, const ListingQuery& query,
                   const ContextMap& context, const MediaRowReader& read) {
  const Texts texts = texts_of(tables, kind);
  return with_connection([&](const Connection& connection) {
    return read_rows(connection, tables, texts, query, context, read);
  });
}

}  // namespace quillory

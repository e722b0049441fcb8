// The listing statements of both kinds, built from fixed pieces chosen by the
// arguments present and the kind's description; every value is a bound
// parameter.

#include "media/catalogue.h"

namespace quillory {
namespace {

std::string join_ids(const std::optional<std::vector<std::int64_t>>& ids) {
  std::string text;
  if (!ids) return text;
  for (std::size_t i = 0; i < ids->size(); ++i) {
    if (i > 0) text += ",";
    text += std::to_string((*ids)[i]);
  }
  return text;
}

std::string or_minus_one(std::optional<std::int64_t> value) {
  return std::to_string(value.value_or(-1));
}

std::string id_column(const MediaTables& tables) { return std::string(tables.table) + ".id"; }

// A row whose file went waits out of sight (see the waiting rows of the
// folders module). Stated in these words, it also lets the planner use the
// listing index, which holds the visible rows alone.
std::string visible(const MediaTables& tables) {
  return std::string(tables.table) + ".vanished_at IS NULL";
}

// Dates, then people: a row must show every person asked for.
void append_filters(const MediaTables& tables, const MediaFilters& filters, ListingQuery& query) {
  if (filters.start_timestamp) {
    query.sql += " AND " + std::string(tables.modified_column) + " >= ?";
    query.values.emplace_back(*filters.start_timestamp);
  }
  if (filters.end_timestamp) {
    query.sql += " AND " + std::string(tables.modified_column) + " <= ?";
    query.values.emplace_back(*filters.end_timestamp);
  }
  if (!filters.people_ids || filters.people_ids->empty()) return;
  query.sql += " AND " + id_column(tables) + " IN (";
  for (std::size_t i = 0; i < filters.people_ids->size(); ++i) {
    if (i > 0) query.sql += " INTERSECT ";
    query.sql += "SELECT " + std::string(tables.face_owner) + " FROM " +
                 std::string(tables.face_table) + " WHERE face_id = ? AND is_removed = 0";
    query.values.emplace_back((*filters.people_ids)[i]);
  }
  query.sql += ")";
}

void append_page(const MediaPage& page, ListingQuery& query) {
  query.sql += " LIMIT ? OFFSET ?";
  query.values.emplace_back(page.limit);
  query.values.emplace_back(page.offset);
}

// The head of both searches: the rows among the 200 nearest vectors of the
// whole catalogue, with their distance. Every such row has a vector, so
// is_indexed is constant 1: testing membership would read the vector table.
std::string search_head(const MediaTables& tables, std::string_view match) {
  return "SELECT " + std::string(tables.record_columns) + ", 1, nearest.distance FROM " +
         std::string(tables.table) + " JOIN (SELECT " + std::string(tables.vector_owner) +
         " AS owner, distance FROM " + std::string(tables.vector_table) + " WHERE vector MATCH " +
         std::string(match) + " AND k = 200) AS nearest ON " + id_column(tables) +
         " = nearest.owner WHERE " + std::string(tables.table) + ".folder_id = ? AND " +
         visible(tables);
}

ListingQuery finish_search(const MediaTables& tables, const MediaPage& page, ListingQuery query) {
  append_filters(tables, page.filters, query);
  query.sql += " ORDER BY nearest.distance";
  append_page(page, query);
  return query;
}

}  // namespace

ListingQuery plain_listing_query(const MediaTables& tables, const MediaPage& page) {
  // The listing index orders by (folder, date descending, id): the statement
  // walks it and stops after the page, and rows of one date keep the order
  // of their ids.
  ListingQuery query{"SELECT " + std::string(tables.record_columns) + ", " +
                         std::string(tables.indexed_expression) + " FROM " +
                         std::string(tables.table) + " WHERE " + std::string(tables.table) +
                         ".folder_id = ? AND " + visible(tables),
                     {page.folder_id}};
  append_filters(tables, page.filters, query);
  query.sql += " ORDER BY " + std::string(tables.modified_column) + " DESC, " + id_column(tables);
  append_page(page, query);
  return query;
}

ListingQuery text_search_query(const MediaTables& tables, const MediaPage& page,
                               const TextSearch& search) {
  return finish_search(tables, page, {search_head(tables, "?"), {search.query, page.folder_id}});
}

ListingQuery similar_search_query(const MediaTables& tables, const MediaPage& page,
                                  const SimilarSearch& search) {
  // A waiting row is searched around as a missing one: no vector to start from.
  const std::string match = "(SELECT vector FROM " + std::string(tables.vector_table) + " WHERE " +
                            std::string(tables.vector_owner) + " = (SELECT id FROM " +
                            std::string(tables.table) + " WHERE id = ? AND vanished_at IS NULL))";
  return finish_search(tables, page,
                       {search_head(tables, match) + " AND " + id_column(tables) + " != ?",
                        {search.id, page.folder_id, search.id}});
}

ContextMap listing_context(const MediaTables&, const MediaPage& page) {
  return {{"folder_id", std::to_string(page.folder_id)},
          {"offset", std::to_string(page.offset)},
          {"limit", std::to_string(page.limit)},
          {"start_timestamp", or_minus_one(page.filters.start_timestamp)},
          {"end_timestamp", or_minus_one(page.filters.end_timestamp)},
          {"people_ids", join_ids(page.filters.people_ids)}};
}

ContextMap search_context(const MediaTables& tables, const MediaPage& page,
                          const std::optional<std::string>& search_term,
                          std::optional<std::int64_t> similar_to) {
  ContextMap context = listing_context(tables, page);
  context["search_term"] = search_term.value_or("none");
  context[std::string(tables.noun) + "_id"] = or_minus_one(similar_to);
  return context;
}

}  // namespace quillory

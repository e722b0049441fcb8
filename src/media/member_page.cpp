// The two ways to a member page and the choice between them (see the header).
#include "media/member_page.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quillory {
namespace {

// How many index entries a walk may read, in units of the meeting point:
// room for members spread a little unevenly before gathering takes over.
constexpr std::int64_t kWalkBudget = 4;

std::string member_condition(const MemberListing& listing, std::string_view owner) {
  std::string condition = std::string(listing.member_id) + " = " + std::string(owner);
  if (!listing.member_filter.empty()) condition += " AND " + std::string(listing.member_filter);
  return condition;
}

// A member whose file went waits out of sight; the date index holds only the
// rows shown, and a walk names it in these words to be allowed to use it.
constexpr std::string_view kVisible = "vanished_at IS NULL";

std::string select_rows(const MemberListing& listing) {
  return "SELECT " + std::string(listing.columns) + " FROM " + std::string(listing.table) +
         " WHERE " + std::string(kVisible);
}

MemberPageQuery gather(const MemberListing& listing, const std::vector<SqlValue>& filter_values,
                       std::int64_t offset, std::int64_t limit) {
  std::string members =
      "SELECT " + std::string(listing.member_id) + " FROM " + std::string(listing.member_table);
  if (!listing.member_filter.empty()) members += " WHERE " + std::string(listing.member_filter);
  MemberPageQuery query{select_rows(listing) + " AND id IN (" + members + ") ORDER BY " +
                            std::string(listing.order) + " LIMIT ? OFFSET ?",
                        filter_values};
  query.values.emplace_back(limit);
  query.values.emplace_back(offset);
  return query;
}

// Member rows up to `cap` (a repeated member counts each time: an estimate).
DbResult<std::int64_t> count_members(const Connection& connection, const MemberListing& listing,
                                     const std::vector<SqlValue>& filter_values, std::int64_t cap) {
  std::string sql = "SELECT count(*) FROM (SELECT 1 FROM " + std::string(listing.member_table);
  if (!listing.member_filter.empty()) sql += " WHERE " + std::string(listing.member_filter);
  sql += " LIMIT ?)";
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  std::vector<SqlValue> values = filter_values;
  values.emplace_back(cap);
  if (auto bound = bind_values(*statement, values); !bound) return std::unexpected(bound.error());
  return query_int64(*statement);
}

// The ids of the page found by walking the date index, at most `budget`
// entries; nullopt when the budget ran out before the page was complete.
DbResult<std::optional<std::vector<std::int64_t>>> walk(const Connection& connection,
                                                        const MemberListing& listing,
                                                        const std::vector<SqlValue>& filter_values,
                                                        std::int64_t offset, std::int64_t limit,
                                                        std::int64_t budget) {
  const std::string table(listing.table);
  auto statement = Statement::prepare(
      connection, "SELECT id, EXISTS (SELECT 1 FROM " + std::string(listing.member_table) +
                      " WHERE " + member_condition(listing, table + ".id") + ") FROM " + table +
                      " INDEXED BY " + std::string(listing.date_index) + " WHERE " +
                      std::string(kVisible) + " ORDER BY " + std::string(listing.order));
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = bind_values(*statement, filter_values); !bound)
    return std::unexpected(bound.error());
  std::vector<std::int64_t> page;
  std::int64_t members_seen = 0;
  for (std::int64_t read = 0; members_seen < offset + limit; ++read) {
    if (read == budget) return std::nullopt;
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;  // the end of the catalogue: the page is whatever was found
    if (statement->column_int64(1) == 0) continue;
    if (members_seen++ >= offset) page.push_back(statement->column_int64(0));
  }
  return page;
}

MemberPageQuery read_ids(const MemberListing& listing, const std::vector<std::int64_t>& ids) {
  std::string marks;
  std::vector<SqlValue> values;
  for (const std::int64_t id : ids) {
    marks += marks.empty() ? "?" : ", ?";
    values.emplace_back(id);
  }
  return {
      select_rows(listing) + " AND id IN (" + marks + ") ORDER BY " + std::string(listing.order),
      std::move(values)};
}

}  // namespace

MemberPageQuery plan_member_page(const Connection& connection, const MemberListing& listing,
                                 const std::vector<SqlValue>& filter_values, std::int64_t offset,
                                 std::int64_t limit) {
  // As the gathering statement reads them: a negative limit is no limit, a
  // negative offset none.
  offset = std::max<std::int64_t>(offset, 0);
  const MemberPageQuery gathered = gather(listing, filter_values, offset, limit);
  // Every bound id is a parameter: a page too long for that is gathered.
  constexpr std::int64_t kLongestWalkedPage = 1000;
  if (limit <= 0 || limit > kLongestWalkedPage) return gathered;
  // Row ids only grow, so the largest bounds the row count at no cost.
  auto rows =
      query_int64(connection, "SELECT coalesce(max(id), 0) FROM " + std::string(listing.table));
  if (!rows || *rows <= 0 || offset >= *rows) return gathered;
  const double meeting =
      std::ceil(std::sqrt(static_cast<double>(offset + limit) * static_cast<double>(*rows)));
  const auto cap = static_cast<std::int64_t>(meeting);
  auto members = count_members(connection, listing, filter_values, cap);
  if (!members || *members < cap) return gathered;
  auto page = walk(connection, listing, filter_values, offset, limit, kWalkBudget * cap);
  if (!page || !*page) return gathered;
  return read_ids(listing, **page);
}

}  // namespace quillory

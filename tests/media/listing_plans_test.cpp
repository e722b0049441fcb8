// A listing page must cost its own rows, not the folder's: the plain and the
// dated listing of both kinds walk their listing index in order and stop
// after the page (no sort of the folder, no read of every vector), and rows
// of one date still come in id order, as the sort before the index gave them.
// Rows waiting for their file are not in that walk at all, wherever they are.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "images/detail/image_tables.h"
#include "media/catalogue.h"
#include "media/member_page.h"
#include "support/data_dir_test.h"
#include "videos/detail/video_tables.h"

namespace quillory {
namespace {

constexpr std::int64_t kRows = 3000;
constexpr std::int64_t kPage = 20;

class ListingPlanTest : public testing::TempDataDirTest {
 protected:
  void SetUp() override {
    TempDataDirTest::SetUp();
    connection_.emplace(open_migrated());
    ASSERT_TRUE(connection_->exec("BEGIN; INSERT INTO folders (path) VALUES ('/a'), ('/b')"));
    const std::vector<float> vector(1152, 0.5f);
    const auto blob = vector_to_blob(vector);
    for (std::int64_t i = 0; i < kRows; ++i) {
      // Three rows per date, the folders interleaved.
      const std::int64_t folder = 1 + i % 2;
      const std::int64_t date = 1000 + i / 3;
      const std::string n = std::to_string(i);
      ASSERT_TRUE(execute(*connection_,
                          "INSERT INTO images (path, folder_id, hash, image_created_at, "
                          "image_modified_at) VALUES (?, ?, 'h', ?, ?)",
                          {"/a/" + n + ".jpg", folder, date, date}));
      ASSERT_TRUE(execute(*connection_, "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)",
                          {connection_->last_insert_rowid(), blob}));
      ASSERT_TRUE(execute(*connection_,
                          "INSERT INTO videos (path, folder_id, hash, video_created_at, "
                          "video_modified_at) VALUES (?, ?, 'h', ?, ?)",
                          {"/a/" + n + ".mp4", folder, date, date}));
    }
    ASSERT_TRUE(connection_->exec("COMMIT"));
  }

  std::string plan(const ListingQuery& query) {
    auto statement = Statement::prepare(*connection_, "EXPLAIN QUERY PLAN " + query.sql);
    EXPECT_TRUE(statement.has_value()) << query.sql;
    if (!statement) return {};
    EXPECT_TRUE(bind_values(*statement, query.values));
    std::string details;
    while (statement->step().value_or(false))
      details += statement->column_text(3).value_or("") + "\n";
    return details;
  }

  struct Stepped {
    std::vector<std::int64_t> ids;
    int vm_steps = 0;
    int full_scan_steps = 0;
  };
  Stepped run(const ListingQuery& query) {
    Stepped out;
    auto statement = Statement::prepare(*connection_, query.sql);
    EXPECT_TRUE(statement.has_value()) << query.sql;
    if (!statement) return out;
    EXPECT_TRUE(bind_values(*statement, query.values));
    while (statement->step().value_or(false)) out.ids.push_back(statement->column_int64(0));
    out.vm_steps = sqlite3_stmt_status(statement->get(), SQLITE_STMTSTATUS_VM_STEP, 0);
    out.full_scan_steps = sqlite3_stmt_status(statement->get(), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
    return out;
  }

  // Runs a page that must walk `index` in order and stop after the page,
  // within `max_vm_steps`; answers its ids.
  std::vector<std::int64_t> walked_page(const char* name, const ListingQuery& query,
                                        std::string_view index, int max_vm_steps) {
    const std::string details = plan(query);
    EXPECT_NE(details.find(std::string(index)), std::string::npos) << name << "\n" << details;
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << name << "\n" << details;
    const Stepped stepped = run(query);
    EXPECT_EQ(stepped.full_scan_steps, 0) << name;
    EXPECT_LT(stepped.vm_steps, max_vm_steps) << name;
    return stepped.ids;
  }

  std::optional<Connection> connection_;
};

TEST_F(ListingPlanTest, PagesWalkTheListingIndexAndStop) {
  const struct {
    const char* name;
    const MediaTables& tables;
    std::string_view index;
    MediaPage page;
    std::vector<std::int64_t> first_ids;  // the page's head: newest date first, then by id
    int max_vm_steps;  // reading the folder's 1500 rows or the 3000 vectors costs more
  } cases[] = {
      {"images, plain",
       image_tables(),
       "image_listing_idx",
       {1, 0, kPage, {}},
       {2999, 2995, 2997, 2993},
       1000},
      {"images, dated",
       image_tables(),
       "image_listing_idx",
       {2, 0, kPage, {1100, 1200, {}}},
       {602, 598, 600, 596},
       1000},
      {"images, deep page",
       image_tables(),
       "image_listing_idx",
       {1, 600, kPage, {}},
       {1799, 1795, 1797, 1793},
       4000},
      {"videos, plain",
       video_tables(),
       "video_listing_idx",
       {1, 0, kPage, {}},
       {2999, 2995, 2997, 2993},
       1000},
      {"videos, dated",
       video_tables(),
       "video_listing_idx",
       {2, 0, kPage, {1100, 1200, {}}},
       {602, 598, 600, 596},
       1000},
  };
  for (const auto& c : cases) {
    const std::vector<std::int64_t> ids =
        walked_page(c.name, plain_listing_query(c.tables, c.page), c.index, c.max_vm_steps);
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kPage)) << c.name;
    EXPECT_EQ(std::vector<std::int64_t>(ids.begin(), ids.begin() + 4), c.first_ids) << c.name;
  }
}

// Where the waiting rows are: one in ten, or every one among the newest
// (a folder whose latest photos went).
enum class Waiting { spread, newest };

class WaitingListingPlanTest : public ListingPlanTest,
                               public ::testing::WithParamInterface<Waiting> {
 protected:
  void SetUp() override {
    ListingPlanTest::SetUp();
    const char* rows = GetParam() == Waiting::spread ? "id % 10 = 0" : "id > 2400";
    for (const char* table : {"images", "videos"}) {
      ASSERT_TRUE(
          connection_->exec(std::string("UPDATE ") + table + " SET vanished_at = 1 WHERE " + rows));
    }
  }

  // The page read the slow, plain way: every visible row sorted.
  std::vector<std::int64_t> expected_page(const MediaTables& tables, const MediaPage& page) {
    const std::string table(tables.table);
    const std::string date(tables.modified_column);
    std::string sql = "SELECT id FROM " + table +
                      " NOT INDEXED WHERE folder_id = " + std::to_string(page.folder_id) +
                      " AND vanished_at IS NULL";
    if (page.filters.start_timestamp)
      sql += " AND " + date + " >= " + std::to_string(*page.filters.start_timestamp);
    if (page.filters.end_timestamp)
      sql += " AND " + date + " <= " + std::to_string(*page.filters.end_timestamp);
    sql += " ORDER BY " + date + " DESC, id LIMIT " + std::to_string(page.limit) + " OFFSET " +
           std::to_string(page.offset);
    std::vector<std::int64_t> ids;
    auto statement = Statement::prepare(*connection_, sql);
    EXPECT_TRUE(statement.has_value()) << sql;
    while (statement && statement->step().value_or(false))
      ids.push_back(statement->column_int64(0));
    return ids;
  }
};

TEST_P(WaitingListingPlanTest, PagesWalkOnlyVisibleRows) {
  const struct {
    const char* name;
    const MediaTables& tables;
    std::string_view index;
    MediaPage page;
    int max_vm_steps;  // as with no row waiting
  } cases[] = {
      {"images, plain", image_tables(), "image_listing_idx", {1, 0, kPage, {}}, 1000},
      {"images, dated", image_tables(), "image_listing_idx", {2, 0, kPage, {1700, 1800, {}}}, 1000},
      {"images, deep page", image_tables(), "image_listing_idx", {1, 600, kPage, {}}, 4000},
      {"videos, plain", video_tables(), "video_listing_idx", {1, 0, kPage, {}}, 1000},
      {"videos, dated", video_tables(), "video_listing_idx", {2, 0, kPage, {1700, 1800, {}}}, 1000},
  };
  for (const auto& c : cases) {
    const std::vector<std::int64_t> ids =
        walked_page(c.name, plain_listing_query(c.tables, c.page), c.index, c.max_vm_steps);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kPage)) << c.name;
    EXPECT_EQ(ids, expected_page(c.tables, c.page)) << c.name;
  }
}

// A member list of many members walks the date index, which holds only the
// rows shown: the walk is still taken (the index may be named only with its
// condition) and its page has no waiting member.
TEST_P(WaitingListingPlanTest, MemberPagesWalkOnlyVisibleRows) {
  ASSERT_TRUE(connection_->exec("INSERT INTO favorite_images (image_id) SELECT id FROM images"));
  const MemberListing favourites = image_members("favorite_images", "image_id");
  const MemberPageQuery page = plan_member_page(*connection_, favourites, {}, 0, kPage);
  EXPECT_EQ(page.sql.find("IN (SELECT"), std::string::npos) << "gathered, not walked";
  std::vector<std::int64_t> expected;
  auto sorted = Statement::prepare(*connection_,
                                   "SELECT id FROM images NOT INDEXED WHERE vanished_at IS NULL "
                                   "ORDER BY image_modified_at DESC, id LIMIT 20");
  while (sorted && sorted->step().value_or(false)) expected.push_back(sorted->column_int64(0));
  EXPECT_EQ(run({page.sql, page.values}).ids, expected);
}

INSTANTIATE_TEST_SUITE_P(Waiting, WaitingListingPlanTest,
                         ::testing::Values(Waiting::spread, Waiting::newest), [](const auto& info) {
                           return info.param == Waiting::spread ? "Spread" : "Newest";
                         });

}  // namespace
}  // namespace quillory

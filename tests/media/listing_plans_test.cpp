// A listing page must cost its own rows, not the folder's: the plain and the
// dated listing of both kinds walk their listing index in order and stop
// after the page (no sort of the folder, no read of every vector), and rows
// of one date still come in id order, as the sort before the index gave them.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "images/detail/image_tables.h"
#include "media/catalogue.h"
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
    const ListingQuery query = plain_listing_query(c.tables, c.page);
    const std::string details = plan(query);
    EXPECT_NE(details.find(std::string(c.index)), std::string::npos) << c.name << "\n" << details;
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << c.name << "\n" << details;
    const Stepped stepped = run(query);
    ASSERT_EQ(stepped.ids.size(), static_cast<std::size_t>(kPage)) << c.name;
    EXPECT_EQ(std::vector<std::int64_t>(stepped.ids.begin(), stepped.ids.begin() + 4), c.first_ids)
        << c.name;
    EXPECT_EQ(stepped.full_scan_steps, 0) << c.name;
    EXPECT_LT(stepped.vm_steps, c.max_vm_steps) << c.name;
  }
}

}  // namespace
}  // namespace quillory

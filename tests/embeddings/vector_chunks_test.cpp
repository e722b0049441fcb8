/*
 * Compares a chunk-level scan of stored image vectors with ordinary SQL reads of the same table.
 * The fixture fills the table out of id order, and both readers turn it into lists of id and
 * bytes, so one equality check covers ids, vector contents and order. The second test then damages
 * the storage tables one way at a time and expects the scan to decline without having visited a
 * row. Each damage is undone before the next, so every case starts from the same data.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <utility>

#include "embeddings/detail/vector_chunks.h"
#include "embeddings_fixture.h"

namespace quillory::testing {
namespace {

using Row = std::pair<std::int64_t, std::vector<std::byte>>;

// Three chunks' worth of rows over two folders, stored out of id order, with
// holes and replaced vectors.
class VectorChunksTest : public EmbeddingsDbTest {
 protected:
  // The base SetUp has to run first, because the folders and statements below need its database.
  // The ids written as literals here and in the tests rely on image ids counting up from 1.
  void SetUp() override {
    EmbeddingsDbTest::SetUp();
    const std::int64_t folders[] = {add_folder("/a"), add_folder("/b")};
    exec("BEGIN");
    std::vector<std::int64_t> images;
    // The comparison is used as an array index: multiples of 7 go to "/b" and the rest to "/a", so
    // both folders are interleaved over the whole id range.
    for (int i = 0; i < 2500; ++i) {
      images.push_back(add_image(folders[i % 7 == 0], "/p" + std::to_string(i)).id);
    }
    // 7919 shares no factor with 2500, so the product modulo the size reaches each image exactly
    // once, in the order 0, 419, 838 and so on. The second argument differs for each i, which
    // keeps rows distinguishable even where i % 1152 repeats.
    for (std::size_t i = 0; i < images.size(); ++i) {
      const std::int64_t image = images[i * 7919 % images.size()];
      store_image_vector(image, unit_vector(i % 1152, 1.0f + static_cast<float>(i)));
    }
    exec("DELETE FROM image_embeddings WHERE id % 9 = 4");
    // Ids 7, 1500 and 2400 still have a vector here and get it replaced. Id 13 was already removed
    // by the statement above (13 % 9 = 4), so its DELETE matches nothing and the store fills that
    // hole again.
    for (std::int64_t id : {7, 1500, 13, 2400}) {
      exec("DELETE FROM image_embeddings WHERE id = " + std::to_string(id));
      store_image_vector(id, unit_vector(3, -1.0f * static_cast<float>(id)));
    }
    exec("COMMIT");
    folder_a_ = folders[0];
  }

  // The query must select the id first and the vector blob second, since the columns are read by
  // position. Rows keep the order in which SQLite returns them.
  std::vector<Row> through_the_table(const std::string& sql) {
    std::vector<Row> rows;
    auto query = Statement::prepare(db(), sql);
    EXPECT_TRUE(query.has_value());
    while (*query->step()) rows.emplace_back(query->column_int64(0), query->column_blob(1));
    return rows;
  }

  // The scan's rows, or nullopt when it declined the storage.
  std::optional<std::vector<Row>> scanned(const std::function<bool(std::int64_t)>& wanted) {
    // The scan has three outcomes: an error fails the test, false means the storage was declined,
    // and true means the rows are complete. The bytes are copied out because a span does not own
    // what it points to.
    std::vector<Row> rows;
    auto done = scan_vector_chunks(db(), "image_embeddings", wanted,
                                   [&](std::int64_t id, std::span<const std::byte> bytes) {
                                     rows.emplace_back(id, std::vector(bytes.begin(), bytes.end()));
                                     return true;
                                   });
    EXPECT_TRUE(done.has_value()) << done.error().message;
    if (!*done) {
      EXPECT_TRUE(rows.empty()) << "rows visited before the storage was declined";
      return std::nullopt;
    }
    return rows;
  }

  std::int64_t folder_a_ = 0;
};

// The reference list comes from a plain SELECT without ORDER BY, so the scan has to match the
// table's own order. The is_sorted check shows that this order differs from id order; otherwise a
// scan that sorted its rows would pass too.
TEST_F(VectorChunksTest, GivesTheTableScansRowsInItsOrder) {
  const auto all = scanned([](std::int64_t) { return true; });
  ASSERT_TRUE(all.has_value());
  const auto expected = through_the_table("SELECT id, vector FROM image_embeddings");
  EXPECT_GT(expected.size(), 2000u);
  EXPECT_EQ(*all, expected);
  EXPECT_FALSE(std::is_sorted(all->begin(), all->end()));

  // A folder spread over every chunk, and one whose rows all sit in the
  // last chunk (the others' vectors are skipped).
  const std::int64_t late = add_folder("/c");
  for (int i = 0; i < 10; ++i) {
    store_image_vector(add_image(late, "/c" + std::to_string(i)).id, unit_vector(7, 2.0f + i));
  }
  for (const std::int64_t folder : {folder_a_, late}) {
    const std::vector<std::int64_t> ids =
        query_ints(db(), "SELECT id FROM images WHERE folder_id = " + std::to_string(folder));
    const auto of_folder = scanned(
        [&](std::int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
    ASSERT_TRUE(of_folder.has_value());
    EXPECT_EQ(*of_folder,
              through_the_table("WITH image_ids AS (SELECT id FROM images WHERE folder_id = " +
                                std::to_string(folder) +
                                ") SELECT id, vector FROM image_embeddings WHERE id IN "
                                "(SELECT id FROM image_ids)"));
    // Two empty lists would also compare equal, so this makes sure the filter let rows through.
    EXPECT_FALSE(of_folder->empty());
  }
}

TEST_F(VectorChunksTest, StorageOfAnotherShapeIsDeclinedBeforeAnyRow) {
  // Two row ids of one chunk trade places: each row would get the other's
  // vector, while every size and count still agrees.
  const auto swap_two_ids_in_chunk_1 = [this] {
    // A failed ASSERT in this lambda leaves only the lambda, not the test; the damage loop still
    // goes on to its scan.
    auto read = Statement::prepare(
        db(), "SELECT validity, rowids FROM image_embeddings_chunks WHERE chunk_id = 1");
    ASSERT_TRUE(read.has_value() && *read->step());
    const std::vector<std::byte> validity = read->column_blob(0);
    std::vector<std::byte> rowids = read->column_blob(1);
    std::vector<std::size_t> valid;
    // Slot s is bit s % 8 of byte s / 8, lowest bit first, so slot 10 is bit 2 of byte 1. The
    // search stops at two occupied slots, because swapping the id of an unused slot would not mix
    // up two live rows.
    for (std::size_t slot = 0; slot < validity.size() * 8 && valid.size() < 2; ++slot) {
      if ((std::to_integer<unsigned>(validity[slot / 8]) >> (slot % 8) & 1u) != 0) {
        valid.push_back(slot);
      }
    }
    ASSERT_EQ(valid.size(), 2u);
    // Each row id takes 8 bytes, so slot 10 covers bytes 80 to 87. Only the chunk's own list
    // changes; image_embeddings_rowids keeps the old positions, and that disagreement is what the
    // scan has to notice.
    std::swap_ranges(rowids.begin() + static_cast<std::ptrdiff_t>(valid[0] * 8),
                     rowids.begin() + static_cast<std::ptrdiff_t>(valid[0] * 8 + 8),
                     rowids.begin() + static_cast<std::ptrdiff_t>(valid[1] * 8));
    auto write = Statement::prepare(
        db(), "UPDATE image_embeddings_chunks SET rowids = ? WHERE chunk_id = 1");
    ASSERT_TRUE(write.has_value());
    ASSERT_TRUE(write->bind_blob(1, rowids).has_value());
    ASSERT_TRUE(write->step().has_value());
  };
  // Pairs the statement with a function that runs it, so the SQL text doubles as the trace label
  // when a case fails.
  const auto sql = [this](std::string statement) {
    return std::pair{statement, std::function<void()>([this, statement] { exec(statement); })};
  };
  // The cases cover wrong sizes, missing rows, positions that disagree between tables, a NULL and
  // missing tables. Row 1500 is used because SetUp stored it again, so it is sure to be present.
  const std::pair<std::string, std::function<void()>> damages[] = {
      sql("UPDATE image_embeddings_chunks SET size = size + 8 WHERE chunk_id = 2"),
      sql("UPDATE image_embeddings_chunks SET rowids = zeroblob(8) WHERE chunk_id = 3"),
      sql("UPDATE image_embeddings_vector_chunks00 SET vectors = zeroblob(100) WHERE rowid = 2"),
      // The right number of bytes for slots of 8 bytes, not of 1152 floats.
      sql("UPDATE image_embeddings_vector_chunks00 SET vectors = zeroblob((SELECT size * 8 FROM "
          "image_embeddings_chunks WHERE chunk_id = 2)) WHERE rowid = 2"),
      sql("DELETE FROM image_embeddings_vector_chunks00 WHERE rowid = 3"),
      sql("DELETE FROM image_embeddings_rowids WHERE rowid = 1500"),
      {"two row ids swapped inside chunk 1", swap_two_ids_in_chunk_1},
      sql("UPDATE image_embeddings_rowids SET chunk_offset = chunk_offset + 1 WHERE rowid = 1500"),
      sql("UPDATE image_embeddings_rowids SET chunk_id = 99 WHERE rowid = 1500"),
      sql("UPDATE image_embeddings_rowids SET chunk_offset = NULL WHERE rowid = 1500"),
      sql("DROP TABLE image_embeddings_rowids"),
      sql("DROP TABLE image_embeddings_chunks"),
  };
  for (const auto& [damage, apply] : damages) {
    SCOPED_TRACE(damage);
    // ROLLBACK TO undoes the damage, dropped tables included, but leaves the savepoint open;
    // RELEASE then closes it so that savepoints do not pile up over the loop.
    exec("SAVEPOINT damage");
    apply();
    EXPECT_FALSE(scanned([](std::int64_t) { return true; }).has_value());
    exec("ROLLBACK TO damage");
    exec("RELEASE damage");
  }
  // The control case: with all damage rolled back the scan accepts the storage again, so the
  // refusals above came from the damage itself.
  EXPECT_TRUE(scanned([](std::int64_t) { return true; }).has_value());
}

}  // namespace
}  // namespace quillory::testing

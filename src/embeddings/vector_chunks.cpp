#include "embeddings/detail/vector_chunks.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "embeddings/service_client.h"

namespace quillory {
namespace {

std::span<const std::byte> blob_of(const Statement& row, int column) {
  sqlite3_stmt* raw = row.get();
  const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(raw, column));
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(raw, column))};
}

bool slot_is_valid(std::span<const std::byte> validity, std::size_t slot) {
  return (std::to_integer<unsigned>(validity[slot / 8]) >> (slot % 8) & 1u) != 0;
}

// Every vector of the program's tables is 1152 floats.
constexpr std::int64_t kVectorBytes = kEmbeddingLength * sizeof(float);

// A chunk is as vec0 writes it: `capacity` slots, a bit and a row id per
// slot, and one vector per slot.
bool slots_agree(std::int64_t capacity, std::int64_t validity_bytes, std::int64_t rowid_bytes) {
  return capacity > 0 && validity_bytes * 8 == capacity && rowid_bytes == capacity * 8;
}
bool vectors_agree(std::int64_t capacity, std::int64_t vector_bytes) {
  return vector_bytes == capacity * kVectorBytes;
}

std::int64_t slot_id(std::span<const std::byte> rowids, std::size_t slot) {
  std::int64_t id = 0;
  std::memcpy(&id, rowids.data() + slot * 8, 8);
  return id;
}

// The row id of every valid slot of every chunk, as the chunks hold them.
class SlotIds {
 public:
  void add_chunk(std::int64_t chunk_id, std::span<const std::byte> validity,
                 std::span<const std::byte> rowids) {
    const std::size_t capacity = validity.size() * 8;
    chunks_.push_back({chunk_id, ids_.size(), capacity});
    for (std::size_t slot = 0; slot < capacity; ++slot) {
      const bool valid = slot_is_valid(validity, slot);
      valid_.push_back(valid);
      ids_.push_back(valid ? slot_id(rowids, slot) : 0);
      valid_slots_ += valid ? 1 : 0;
    }
  }
  // Whether the slot exists, is valid and holds `id` (chunks were added in
  // id order).
  bool holds(std::int64_t chunk_id, std::int64_t offset, std::int64_t id) const {
    const auto chunk =
        std::lower_bound(chunks_.begin(), chunks_.end(), chunk_id,
                         [](const Chunk& c, std::int64_t wanted) { return c.id < wanted; });
    if (chunk == chunks_.end() || chunk->id != chunk_id || offset < 0 ||
        static_cast<std::size_t>(offset) >= chunk->capacity) {
      return false;
    }
    const std::size_t at = chunk->first + static_cast<std::size_t>(offset);
    return valid_[at] && ids_[at] == id;
  }
  std::int64_t valid_slots() const { return valid_slots_; }

 private:
  struct Chunk {
    std::int64_t id;
    std::size_t first;  // its first slot in ids_
    std::size_t capacity;
  };
  std::vector<Chunk> chunks_;
  std::vector<std::int64_t> ids_;
  std::vector<bool> valid_;
  std::int64_t valid_slots_ = 0;
};

// The vector blob of each chunk, by the chunk's id. Looked up chunk by
// chunk: the blob table's key column has no type, so a join to it scans it
// whole for every chunk, and a join ordered by chunk copies every blob into
// a sorter.
class VectorBlobs {
 public:
  static DbResult<VectorBlobs> prepare(const Connection& connection, const std::string& table,
                                       bool length_only) {
    auto lookup = Statement::prepare(
        connection, std::string("SELECT ") + (length_only ? "length(vectors)" : "vectors") +
                        " FROM \"" + table + "_vector_chunks00\" WHERE rowid = ?");
    if (!lookup) return std::unexpected(lookup.error());
    return VectorBlobs(std::move(*lookup));
  }

  // The chunk's blob (or its length as an integer column); false when the
  // chunk has none.
  DbResult<bool> find(std::int64_t chunk_id) {
    if (auto reset = lookup_.reset(); !reset) return std::unexpected(reset.error());
    if (auto bound = lookup_.bind_int64(1, chunk_id); !bound) return std::unexpected(bound.error());
    return lookup_.step();
  }
  const Statement& row() const { return lookup_; }

 private:
  explicit VectorBlobs(Statement lookup) : lookup_(std::move(lookup)) {}
  Statement lookup_;
};

// Whether every chunk agrees with its capacity and the vector size, and the
// table's own row index ("<table>_rowids": each row's chunk and slot) names
// exactly the valid slots, each holding that row's id: a slot whose id is
// another row's would hand that row's vector to the wrong id. Reads the
// bitmaps and row ids, never the vectors; the row index in its own order.
DbResult<bool> storage_as_expected(const Connection& connection, const std::string& table) {
  auto shapes = Statement::prepare(connection, "SELECT chunk_id, size, validity, rowids FROM \"" +
                                                   table + "_chunks\" ORDER BY chunk_id");
  auto blobs = VectorBlobs::prepare(connection, table, true);
  auto index = Statement::prepare(
      connection, "SELECT rowid, chunk_id, chunk_offset FROM \"" + table + "_rowids\"");
  // No such tables: a storage this reader does not know.
  if (!shapes || !blobs || !index) return false;
  SlotIds slots;
  while (true) {
    auto row = shapes->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto found = blobs->find(shapes->column_int64(0));
    if (!found) return std::unexpected(found.error());
    const std::span<const std::byte> validity = blob_of(*shapes, 2);
    const std::span<const std::byte> rowids = blob_of(*shapes, 3);
    const std::int64_t capacity = shapes->column_int64(1);
    if (!*found ||
        !slots_agree(capacity, static_cast<std::int64_t>(validity.size()),
                     static_cast<std::int64_t>(rowids.size())) ||
        !vectors_agree(capacity, blobs->row().column_int64(0))) {
      return false;
    }
    slots.add_chunk(shapes->column_int64(0), validity, rowids);
  }
  std::int64_t rows = 0;
  while (true) {
    auto row = index->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    sqlite3_stmt* raw = index->get();
    if (sqlite3_column_type(raw, 1) != SQLITE_INTEGER ||
        sqlite3_column_type(raw, 2) != SQLITE_INTEGER ||
        !slots.holds(index->column_int64(1), index->column_int64(2), index->column_int64(0))) {
      return false;
    }
    ++rows;
  }
  // Every row in a slot of its own (two rows cannot both match one slot's
  // id), and no valid slot without its row.
  return rows == slots.valid_slots();
}

}  // namespace

DbResult<ReadSnapshot> ReadSnapshot::begin(const Connection& connection) {
  if (auto begun = connection.exec("BEGIN"); !begun) return std::unexpected(begun.error());
  return ReadSnapshot(connection);
}

ReadSnapshot::~ReadSnapshot() {
  if (connection_ != nullptr) (void)connection_->exec("COMMIT");
}

DbResult<bool> scan_vector_chunks(
    const Connection& connection, std::string_view table,
    const std::function<bool(std::int64_t)>& wanted,
    const std::function<bool(std::int64_t, std::span<const std::byte>)>& visit) {
  const std::string name(table);
  // A storage of another shape (or none: not a vector table of this kind)
  // is no failure of the caller's read: it reads through the table.
  auto expected = storage_as_expected(connection, name);
  if (!expected || !*expected) return expected;
  auto chunks = Statement::prepare(connection, "SELECT chunk_id, size, validity, rowids FROM \"" +
                                                   name + "_chunks\" ORDER BY chunk_id");
  if (!chunks) return std::unexpected(chunks.error());
  auto blobs = VectorBlobs::prepare(connection, name, false);
  if (!blobs) return std::unexpected(blobs.error());
  std::vector<std::size_t> slots;  // the chunk's wanted slots
  std::vector<std::int64_t> ids;
  while (true) {
    auto row = chunks->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const auto capacity = static_cast<std::size_t>(chunks->column_int64(1));
    const std::span<const std::byte> validity = blob_of(*chunks, 2);
    const std::span<const std::byte> rowids = blob_of(*chunks, 3);
    // Checked above in the same snapshot; checked again so that no reading
    // can ever leave the blobs.
    if (!slots_agree(static_cast<std::int64_t>(capacity),
                     static_cast<std::int64_t>(validity.size()),
                     static_cast<std::int64_t>(rowids.size()))) {
      return std::unexpected(DbFailure{SQLITE_CORRUPT, "a vector chunk changed during the read"});
    }
    slots.clear();
    ids.clear();
    for (std::size_t slot = 0; slot < capacity; ++slot) {
      if (!slot_is_valid(validity, slot)) continue;
      const std::int64_t id = slot_id(rowids, slot);
      if (!wanted(id)) continue;
      slots.push_back(slot);
      ids.push_back(id);
    }
    // A chunk of other folders' rows: its vectors are not read at all.
    if (slots.empty()) continue;
    auto found = blobs->find(chunks->column_int64(0));
    if (!found) return std::unexpected(found.error());
    const std::span<const std::byte> vectors =
        *found ? blob_of(blobs->row(), 0) : std::span<const std::byte>();
    if (!vectors_agree(static_cast<std::int64_t>(capacity),
                       static_cast<std::int64_t>(vectors.size()))) {
      return std::unexpected(DbFailure{SQLITE_CORRUPT, "a vector chunk changed during the read"});
    }
    const std::size_t stride = vectors.size() / capacity;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (!visit(ids[i], vectors.subspan(slots[i] * stride, stride))) return true;
    }
  }
  return true;
}

}  // namespace quillory

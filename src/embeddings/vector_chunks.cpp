#include "embeddings/detail/vector_chunks.h"

#include <sqlite3.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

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

// A chunk is as vec0 writes it: `capacity` slots, a bit and a row id per
// slot, and the same whole number of bytes of vector per slot.
bool slots_agree(std::int64_t capacity, std::int64_t validity_bytes, std::int64_t rowid_bytes) {
  return capacity > 0 && validity_bytes * 8 == capacity && rowid_bytes == capacity * 8;
}
bool vectors_agree(std::int64_t capacity, std::int64_t vector_bytes) {
  return vector_bytes > 0 && vector_bytes % capacity == 0;
}

// The vector blob of each chunk, by the chunk's id. Looked up chunk by
// chunk: the blob table's key column has no type, so a join to it scans it
// whole for every chunk, and a join ordered by chunk copies every blob into
// a sorter.
class VectorBlobs {
 public:
  static DbResult<VectorBlobs> prepare(const Connection& connection, const std::string& table,
                                       bool length_only) {
    auto lookup = Statement::prepare(connection, std::string("SELECT ") +
                                                     (length_only ? "length(vectors)" : "vectors") +
                                                     " FROM \"" + table +
                                                     "_vector_chunks00\" WHERE rowid = ?");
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

// Whether every chunk agrees with its capacity and the valid slots are as
// many as the table's rows. Reads the bitmaps, never the vectors.
DbResult<bool> storage_as_expected(const Connection& connection, const std::string& table) {
  auto shapes = Statement::prepare(connection,
                                   "SELECT chunk_id, size, validity, length(rowids) FROM \"" +
                                       table + "_chunks\" ORDER BY chunk_id");
  auto blobs = VectorBlobs::prepare(connection, table, true);
  // No such tables: a storage this reader does not know.
  if (!shapes || !blobs) return false;
  std::int64_t valid_slots = 0;
  while (true) {
    auto row = shapes->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto found = blobs->find(shapes->column_int64(0));
    if (!found) return std::unexpected(found.error());
    const std::span<const std::byte> validity = blob_of(*shapes, 2);
    const std::int64_t capacity = shapes->column_int64(1);
    if (!*found ||
        !slots_agree(capacity, static_cast<std::int64_t>(validity.size()),
                     shapes->column_int64(3)) ||
        !vectors_agree(capacity, blobs->row().column_int64(0))) {
      return false;
    }
    for (const std::byte bits : validity) valid_slots += std::popcount(std::to_integer<unsigned>(bits));
  }
  auto rows = query_int64(connection, "SELECT count(*) FROM \"" + table + "_rowids\"");
  if (!rows) return std::unexpected(rows.error());
  return *rows == valid_slots;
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
      std::int64_t id = 0;
      std::memcpy(&id, rowids.data() + slot * 8, 8);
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

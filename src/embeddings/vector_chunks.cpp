#include "embeddings/detail/vector_chunks.h"

#include <sqlite3.h>

#include <bit>
#include <cstring>
#include <string>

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
bool chunk_shape_agrees(std::int64_t capacity, std::int64_t validity_bytes,
                        std::int64_t rowid_bytes, std::int64_t vector_bytes) {
  return capacity > 0 && validity_bytes * 8 == capacity && rowid_bytes == capacity * 8 &&
         vector_bytes > 0 && vector_bytes % capacity == 0;
}

// Whether every chunk agrees with its capacity and the valid slots are as
// many as the table's rows. Reads the bitmaps, never the vectors.
DbResult<bool> storage_as_expected(const Connection& connection, const std::string& table) {
  auto shapes = Statement::prepare(
      connection, "SELECT c.size, c.validity, length(c.rowids), length(v.vectors) FROM \"" + table +
                      "_chunks\" AS c LEFT JOIN \"" + table +
                      "_vector_chunks00\" AS v ON v.rowid = c.chunk_id");
  // No such tables: a storage this reader does not know.
  if (!shapes) return false;
  std::int64_t valid_slots = 0;
  while (true) {
    auto row = shapes->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const std::span<const std::byte> validity = blob_of(*shapes, 1);
    if (!chunk_shape_agrees(shapes->column_int64(0), static_cast<std::int64_t>(validity.size()),
                            shapes->column_int64(2), shapes->column_int64(3))) {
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
  auto expected = storage_as_expected(connection, name);
  if (!expected || !*expected) {
    // A storage of another shape (or none: not a vector table of this kind)
    // is not an error of the caller's read: it reads through the table.
    return expected ? expected : DbResult<bool>(false);
  }
  auto chunks = Statement::prepare(
      connection, "SELECT c.size, c.validity, c.rowids, v.vectors FROM \"" + name +
                      "_chunks\" AS c JOIN \"" + name +
                      "_vector_chunks00\" AS v ON v.rowid = c.chunk_id ORDER BY c.chunk_id");
  if (!chunks) return std::unexpected(chunks.error());
  while (true) {
    auto row = chunks->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const auto capacity = static_cast<std::size_t>(chunks->column_int64(0));
    const std::span<const std::byte> validity = blob_of(*chunks, 1);
    const std::span<const std::byte> rowids = blob_of(*chunks, 2);
    const std::span<const std::byte> vectors = blob_of(*chunks, 3);
    const std::size_t stride = vectors.size() / capacity;
    for (std::size_t slot = 0; slot < capacity; ++slot) {
      if (!slot_is_valid(validity, slot)) continue;
      std::int64_t id = 0;
      std::memcpy(&id, rowids.data() + slot * 8, 8);
      if (wanted(id) && !visit(id, vectors.subspan(slot * stride, stride))) return true;
    }
  }
  return true;
}

}  // namespace quillory

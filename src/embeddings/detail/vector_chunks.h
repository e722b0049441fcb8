// Reading every row of a vector table straight from the table's storage.
//
// A vec0 table keeps its vectors in chunks: per chunk one row of
// "<table>_chunks" (its capacity, a validity bitmap and the slots' row ids
// as 64-bit integers) and one blob of "<table>_vector_chunks00" holding the
// slots' vectors back to back. Reading a row's vector through the table
// looks the row up in that blob, and each look-up walks the blob's overflow
// pages from its start: reading a 200k-row table that way takes seconds.
// Reading each chunk as one blob costs a copy of it.
//
// scan_vector_chunks visits the rows in the order the table's own full scan
// returns them (chunks in order, each chunk's valid slots in order), which is
// the order of a query such as "SELECT id, vector FROM t WHERE id IN (...)".
// Before visiting anything it checks that the storage is laid out as it
// expects (every chunk's sizes agree with its capacity and with vectors of
// 1152 floats, and the table's own row index "<table>_rowids" places each
// row in a valid slot that holds that row's id, one row per valid slot);
// when not, it visits nothing and answers false, and the caller reads through
// the table itself. The check reads the chunks' bitmaps and row ids and the
// row index, never the vectors.
//
// Thread-safety: runs on its caller's connection (one thread). Call it
// inside a ReadSnapshot, so that the check, the reading and whatever else the
// caller reads beside it see the same rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>

#include "core/db.h"

namespace quillory {

// A read transaction: every read on the connection until it ends sees one
// state of the database. Nothing is written in it; it ends when destroyed.
class ReadSnapshot {
 public:
  static DbResult<ReadSnapshot> begin(const Connection& connection);
  ReadSnapshot(ReadSnapshot&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  ReadSnapshot& operator=(ReadSnapshot&&) = delete;
  ReadSnapshot(const ReadSnapshot&) = delete;
  ~ReadSnapshot();

 private:
  explicit ReadSnapshot(const Connection& connection) : connection_(&connection) {}
  const Connection* connection_;
};

// `table` is one of the program's own vector table names (an identifier).
// `wanted(id)` says whether a row is visited; `visit(id, bytes)` gets the
// row's vector as stored, valid only during the call, and answers false to
// end the scan there.
DbResult<bool> scan_vector_chunks(
    const Connection& connection, std::string_view table,
    const std::function<bool(std::int64_t)>& wanted,
    const std::function<bool(std::int64_t, std::span<const std::byte>)>& visit);

}  // namespace quillory

// Whether an answer of the AI service still describes the row it was asked
// for (internal).
//
// Post-processing selects its rows, makes their pictures and waits for the
// service holding no connection, so a file can be edited (and the watcher
// store its new hash) or its row go while a request is in flight. An answer
// describes the content of the hash the row had when it was selected; the
// write that stores it checks, inside its own transaction, that the row is
// still there with that hash. An answer that no longer fits is dropped and
// logged at info; the row, left without its vector or its face mark, is
// selected again by a later run. A row that waits for its file to come back
// still holds its content and takes the answer.
//
// Thread-safety: one checker per connection, on its caller's thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db.h"

namespace quillory::embeddings_detail {

class CurrentContent {
 public:
  // `table`: "images" or "videos".
  static DbResult<CurrentContent> prepare(const Connection& connection, std::string_view table);

  // Whether row `id` still holds content `hash`; when it does not, logs under
  // `method` that its answer is dropped.
  DbResult<bool> holds(std::int64_t id, std::string_view hash, std::string_view method);

 private:
  CurrentContent(Statement statement, std::string_view table)
      : statement_(std::move(statement)), table_(table) {}
  Statement statement_;
  std::string_view table_;
};

}  // namespace quillory::embeddings_detail

// Strict readers of the member rows that collections, favourites and exports
// select, and the small statement steps their commands share.
//
// Image rows are the eight columns id, path, hash, folder_id, is_optimized,
// image_created_at, image_modified_at, face_processed; video rows id, path,
// hash, folder_id, video_created_at, video_modified_at, duration,
// face_processed. A column that is NULL or of another storage class fails the
// row: nothing is guessed. Records come back with is_indexed false and no
// thumbnail path.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/error.h"
#include "core/types.h"

namespace quillory::collections_detail {

std::optional<Image> read_image_row(const Statement& row);
std::optional<Video> read_video_row(const Statement& row);

// Strict typed reads of one column; nullopt for NULL or another type.
std::optional<std::int64_t> column_integer(const Statement& row, int index);
std::optional<std::string> column_string(const Statement& row, int index);

// The texts of one query: preparing it, binding its values, its first step
// (starting it) and every later step or unreadable row.
struct QueryTexts {
  ErrorTexts prepare;
  ErrorTexts bind;
  ErrorTexts start;
  ErrorTexts row;
};

// Prepares `sql`, binds `values` and reads every row with `read`; the first
// failure becomes the Error of the matching texts, no partial list.
template <class Record, class Read>
Result<std::vector<Record>> read_all(const Connection& connection, std::string_view sql,
                                     std::span<const SqlValue> values, Read read,
                                     std::string_view method, const ContextMap& context,
                                     const QueryTexts& texts) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) {
    return std::unexpected(to_app_error(statement.error(), method, context, texts.prepare));
  }
  if (auto bound = bind_values(*statement, values); !bound) {
    return std::unexpected(to_app_error(bound.error(), method, context, texts.bind));
  }
  std::vector<Record> records;
  for (bool first = true;; first = false) {
    auto stepped = statement->step();
    if (!stepped) {
      return std::unexpected(
          to_app_error(stepped.error(), method, context, first ? texts.start : texts.row));
    }
    if (!*stepped) break;
    std::optional<Record> record = read(*statement);
    if (!record) {
      return std::unexpected(to_app_error(std::string_view("a column is NULL or of another type"),
                                          method, context, texts.row));
    }
    records.push_back(std::move(*record));
  }
  return records;
}

template <class Record, class Read>
Result<std::vector<Record>> read_all(const Connection& connection, std::string_view sql,
                                     SqlValues values, Read read, std::string_view method,
                                     const ContextMap& context, const QueryTexts& texts) {
  return read_all<Record>(connection, sql, std::span<const SqlValue>(values.begin(), values.size()),
                          read, method, context, texts);
}

// One statement whose prepare and run failures have texts of their own.
struct StepTexts {
  ErrorTexts prepare;
  ErrorTexts run;
};
Status run_statement(const Connection& connection, std::string_view sql, SqlValues values,
                     std::string_view method, const ContextMap& context, const StepTexts& texts);

}  // namespace quillory::collections_detail

// The database schema as an ordered list of named migrations.
//
// The names, their order and their statements are the file format of
// data.db: an entry once released is never edited or removed, and a schema
// change is a new entry at the end, so an older file is brought up to date by
// applying the entries it has not recorded.
//
// Thread-safety: the list is a constant.
#pragma once

#include <span>
#include <string_view>

namespace quillory {

struct Migration {
  std::string_view name;
  std::string_view sql;
};

std::span<const Migration> migrations();

}  // namespace quillory

// Shared by the catalogue benchmarks (listing, path lookup): one data
// directory per library size, filled once by the benchmark's own `fill` and
// used by every benchmark of that size, removed when the run ends; and the
// helpers a set-up uses, which abort on a failure (a benchmark has no test
// to fail).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/db.h"
#include "core/paths.h"

namespace quillory::bench {

inline Connection open_or_die() {
  auto connection = initialize_database();
  if (!connection) std::abort();
  return std::move(*connection);
}

inline void must(const DbResult<void>& done) {
  if (!done) std::abort();
}

// Steps a statement whose rows are of no interest and resets it.
inline void step_or_die(Statement& statement) {
  if (!statement.step()) std::abort();
  must(statement.reset());
}

// Points the program at the data directory of a library of `rows`, which
// `fill(rows)` fills the first time it is asked for.
inline void use_library(std::int64_t rows, void (*fill)(std::int64_t)) {
  struct Libraries {
    std::map<std::int64_t, std::filesystem::path> dirs;
    ~Libraries() {
      for (const auto& [size, dir] : dirs) std::filesystem::remove_all(dir);
    }
  };
  static Libraries libraries;
  if (auto found = libraries.dirs.find(rows); found != libraries.dirs.end()) {
    replace_app_data_dir_for_testing(found->second);
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "quillory-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  replace_app_data_dir_for_testing(pattern);
  libraries.dirs.emplace(rows, pattern);
  fill(rows);
}

}  // namespace quillory::bench

// Shared by the catalogue benchmarks (listing, path lookup): one data
// directory per library size, filled once by the benchmark's own `fill` and
// used by every benchmark of that size, removed when the run ends; and the
// helpers a set-up uses, which abort on a failure (a benchmark has no test
// to fail).
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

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

// `rows` distinct dates from `first` on, in random order, so that listing
// order is not insertion order.
inline std::vector<std::int64_t> shuffled_dates(std::int64_t rows, std::int64_t first,
                                                std::mt19937& random) {
  std::vector<std::int64_t> dates(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) dates[static_cast<std::size_t>(i)] = first + i;
  std::shuffle(dates.begin(), dates.end(), random);
  return dates;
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

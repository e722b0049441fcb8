// What the folder benchmarks set up with: scratch directories of their own,
// removed when the run ends, and one-line database reads.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db.h"

namespace quillory::bench {

inline void must(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
  std::abort();
}

// A new directory of its own below the temporary directory.
inline std::filesystem::path fresh_dir(const std::string& tag) {
  std::string name = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
  must(::mkdtemp(name.data()) != nullptr, "make a directory");
  return name;
}

// A directory removed with everything in it when the run ends.
struct RunDir {
  explicit RunDir(const std::string& tag) : path(fresh_dir(tag)) {}
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  ~RunDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

inline std::int64_t scalar(const std::string& sql) {
  auto connection = initialize_database();
  must(connection.has_value(), "open database");
  auto value = query_int64(*connection, sql);
  must(value.has_value(), "query");
  return *value;
}

}  // namespace quillory::bench

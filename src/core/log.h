// The process-wide logger.
//
// Until init_file_logging succeeds, records go to standard output only; after
// it, every record of level info and above goes to standard output, to the
// product log file and to app.log in the logs directory. A line is
// "[YYYY-MM-DD][HH:MM:SS][source][LEVEL] message" in UTC; control characters in
// the message are escaped so one record is always one line. Records below
// info are dropped.
//
// Thread-safety: every function may be called from any thread; each record is
// written whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillory {

enum class LogLevel { trace, debug, info, warn, error };

// Root module source used by the shell's own lines.
inline constexpr std::string_view kLogSourceRoot = "client_lib";

void log_record(LogLevel level, std::string_view source, std::string_view message);
inline void log_info(std::string_view source, std::string_view message) {
  log_record(LogLevel::info, source, message);
}
inline void log_warn(std::string_view source, std::string_view message) {
  log_record(LogLevel::warn, source, message);
}
inline void log_error(std::string_view source, std::string_view message) {
  log_record(LogLevel::error, source, message);
}

// Creates logs_dir with its parents and opens "<product_name>.log" and
// "app.log" for appending; a file strictly larger than 40,000 bytes is started
// anew, its content kept as "<name>.log.1" in place of the one kept before.
// Fails with the reason as text.
std::expected<void, std::string> init_file_logging(const std::filesystem::path& logs_dir,
                                                   std::string_view product_name);

// The line exactly as written, for tests: prefix built from the given UTC time.
std::string format_log_line(std::int64_t unix_seconds, std::string_view source, LogLevel level,
                            std::string_view message);

// "1.5s", "3.204ms": the largest of s, ms, µs, ns in which the value is >= 1,
// without trailing zeros.
std::string format_elapsed(std::int64_t nanoseconds);

}  // namespace quillory

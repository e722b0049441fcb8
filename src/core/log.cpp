// The process-wide logger: one mutex, standard output and up to two files.
//
// Every record is formatted completely before the lock is taken and written
// with one call per output, so concurrent records never interleave. Failures
// to write are ignored: logging must never turn into a failure of its own.
#include "core/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/detail/escape.h"

namespace quillory {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by log_mutex().
std::vector<FilePtr>& log_files() {
  static std::vector<FilePtr> files;
  return files;
}

constexpr std::uintmax_t kMaxLogSizeAtStart = 40'000;
// A log too large at start-up is kept under this suffix ("app.log.1") and
// the previous one kept so is dropped: the run before a restart, often the
// run that crashed, is the one whose log is wanted.
constexpr std::string_view kPreviousLogSuffix = ".1";

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return "ERROR";
    case LogLevel::warn:
      return "WARN";
    case LogLevel::info:
      return "INFO";
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::trace:
      return "TRACE";
  }
  return "INFO";
}

std::expected<FilePtr, std::string> open_log_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxLogSizeAtStart) {
    // rename() replaces only the older file, and moves a link itself, never
    // what it points to.
    std::filesystem::path previous = path;
    previous += kPreviousLogSuffix;
    std::filesystem::rename(path, previous, ec);
    if (ec) return std::unexpected(path.string() + ": " + ec.message());
  }
  FilePtr file(std::fopen(path.c_str(), "ae"));
  if (!file) return std::unexpected(path.string() + ": " + std::generic_category().message(errno));
  return file;
}

}  // namespace

std::string format_log_line(std::int64_t unix_seconds, std::string_view source, LogLevel level,
                            std::string_view message) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d][", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line.reserve(line.size() + source.size() + message.size() + 16);
  append_escaped(line, source, /*escape_quotes=*/false);
  line += "][";
  line += level_name(level);
  line += "] ";
  append_escaped(line, message, /*escape_quotes=*/false);
  return line;
}

void log_record(LogLevel level, std::string_view source, std::string_view message) {
  if (level < LogLevel::info) return;
  const auto now = std::chrono::system_clock::now();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string line = format_log_line(seconds, source, level, message);
  line.push_back('\n');

  std::lock_guard lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  for (const auto& file : log_files()) {
    std::fwrite(line.data(), 1, line.size(), file.get());
    std::fflush(file.get());
  }
}

std::expected<void, std::string> init_file_logging(const std::filesystem::path& logs_dir,
                                                   std::string_view product_name) {
  std::error_code ec;
  std::filesystem::create_directories(logs_dir, ec);
  if (ec) return std::unexpected(logs_dir.string() + ": " + ec.message());

  std::vector<FilePtr> files;
  for (const auto& name : {std::string(product_name) + ".log", std::string("app.log")}) {
    auto file = open_log_file(logs_dir / name);
    if (!file) return std::unexpected(file.error());
    files.push_back(std::move(*file));
  }
  std::lock_guard lock(log_mutex());
  log_files() = std::move(files);
  return {};
}

std::string format_elapsed(std::int64_t nanoseconds) {
  struct Unit {
    std::int64_t ns;
    int digits;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {
      {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}, {1, 0, "ns"}};
  std::string out;
  std::uint64_t value;
  if (nanoseconds < 0) {
    out.push_back('-');
    value = static_cast<std::uint64_t>(-(nanoseconds + 1)) + 1;
  } else {
    value = static_cast<std::uint64_t>(nanoseconds);
  }
  for (const auto& unit : kUnits) {
    const auto scale = static_cast<std::uint64_t>(unit.ns);
    if (value < scale && unit.ns != 1) continue;
    out += std::to_string(value / scale);
    std::string fraction;
    if (unit.digits > 0) {
      fraction = std::to_string(value % scale);
      fraction.insert(0, static_cast<std::size_t>(unit.digits) - fraction.size(), '0');
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    }
    if (!fraction.empty()) out += "." + fraction;
    out += unit.suffix;
    break;
  }
  return out;
}

}  // namespace quillory

// The error log line, the logger's line format and its files.
#include <gtest/gtest.h>

#include <fstream>

#include "core/error.h"
#include "core/log.h"
#include "support/data_dir_test.h"

namespace quillory {
namespace {

// These tests compare the text of error reports and log lines character for character, on standard
// output and in files. The helper logged_message captures what one call prints and cuts off the
// prefix with its changing date and time, so that only the message is compared. The format tests
// pass a fixed time instead and check the prefix as well. The file test prepares old log files of
// chosen sizes, starts file logging, and then reads the files back with read_file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message part of the single line a call wrote to standard output.
template <class F>
std::string logged_message(F call) {
  ::testing::internal::CaptureStdout();
  call();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The bracketed parts of the prefix touch each other, so the first "] " is the one after the
  // level. "[...][ERROR] [m] Failed: x" therefore gives "[m] Failed: x", with the method's own
  // brackets kept.
  const auto start = out.find("] ");
  // With nothing logged, find returns npos and npos + 2 wraps to 1, which makes substr throw on an
  // empty string; hence the test for empty first.
  return out.empty() ? "" : out.substr(start + 2);
}

TEST(ErrorTest, ToAppErrorLogsOneLineAndReturnsTheUserTexts) {
  struct Case {
    const char* method;
    std::string failure;
    ContextMap context;
    const char* expected_line;  // nullptr: nothing logged
  };
  // A line break in the failure text must come out as \n in two characters, or one report would
  // span two lines. The value with a NUL byte is given its length, 2, because a plain literal
  // would end at the NUL. The last four cases show that silence depends on the exact method name:
  // a suffix, a capital or a trailing space is enough to log again.
  const std::vector<Case> cases = {
      {"close_database",
       "F",
       {{"folder_id", "7"}},
       "[close_database] Failed: F. Metadata: {\"folder_id\": \"7\"}\n"},
      {"m", "", {}, "[m] Failed: . Metadata: {}\n"},
      {"m",
       "x",
       {{"path", "a\"b\\c\nd\re\tf"}},
       "[m] Failed: x. Metadata: {\"path\": \"a\\\"b\\\\c\\nd\\re\\tf\"}\n"},
      {"m",
       "x",
       {{"k", std::string("\0\x1b", 2)}},
       "[m] Failed: x. Metadata: {\"k\": \"\\0\\u{1b}\"}\n"},
      {"m", "two\nlines", {}, "[m] Failed: two\\nlines. Metadata: {}\n"},
      {"get_image_by_path", "x", {}, nullptr},
      {"get_image_by_path_2", "x", {}, "[get_image_by_path_2] Failed: x. Metadata: {}\n"},
      {"Get_image_by_path", "x", {}, "[Get_image_by_path] Failed: x. Metadata: {}\n"},
      {"get_image_by_path ", "x", {}, "[get_image_by_path ] Failed: x. Metadata: {}\n"},
  };
  for (const auto& c : cases) {
    Error error;
    const std::string message = logged_message(
        [&] { error = to_app_error(c.failure, c.method, c.context, "Failed", "Shown", "Do"); });
    EXPECT_EQ(message, c.expected_line ? c.expected_line : "") << c.method;
    // The returned error is checked for the silent method too: leaving out the log line must not
    // change what the user is shown.
    EXPECT_EQ(error, (Error{c.method, "Shown", "Do"}));
  }
}

TEST(ErrorTest, NestedErrorAndDatabaseConversion) {
  // An Error passed as the failure is logged as its method and display text, joined by a colon;
  // its action, "Retry", does not appear in the line.
  const Error inner{"process_new_file", "Could not index", "Retry"};
  EXPECT_EQ(logged_message([&] { to_app_error(inner, "scan", {}, "Failed to index", "", ""); }),
            "[scan] Failed to index: process_new_file: Could not index. Metadata: {}\n");

  Error converted;
  ::testing::internal::CaptureStdout();
  // Captured by hand because logged_message would cut off the source and level, which are checked
  // here; ends_with leaves the date and time out.
  converted = database_operation_error("disk I/O error");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.ends_with("[client_lib::types][ERROR] Database error: disk I/O error\n")) << out;
  EXPECT_EQ(converted, (Error{"database_operation", "A database error occurred",
                              "Please try again or restart the application"}));
  // The keys come out in alphabetical order, not in the order in which the Error is filled.
  EXPECT_EQ(
      error_to_json(converted),
      R"({"action":"Please try again or restart the application","display_message":"A database error occurred","method_name":"database_operation"})");
  EXPECT_EQ(error_to_json(Error{"m", "", "a"}),
            R"({"action":"a","display_message":"","method_name":"m"})");
}

TEST(LogFormatTest, LinePrefixEscapesAndElapsedTimes) {
  // Times are in UTC: 1772571909 is 20515 whole days and 75909 seconds, which is 21:05:09.
  EXPECT_EQ(format_log_line(1772571909, "client_lib", LogLevel::info, "started"),
            "[2026-03-03][21:05:09][client_lib][INFO] started");
  EXPECT_EQ(format_log_line(0, "client_lib::db", LogLevel::warn, "w"),
            "[1970-01-01][00:00:00][client_lib::db][WARN] w");
  EXPECT_EQ(format_log_line(1772571909, "s", LogLevel::error, "a\nb\r\x7f\xc3\xa9"),
            "[2026-03-03][21:05:09][s][ERROR] a\\nb\\r\\u{7f}\xc3\xa9");

  // The unit is the largest one that gives at least 1, and trailing zeros are dropped, so 3204000
  // ns becomes 3.204ms. Seconds are the largest unit here: 61 s is not turned into minutes.
  const std::pair<std::int64_t, const char*> elapsed[] = {
      {1'500'000'000, "1.5s"}, {3'204'000, "3.204ms"}, {0, "0ns"},
      {999, "999ns"},          {1'000, "1\u00b5s"},    {1'000'000'001, "1.000000001s"},
      {61'000'000'000, "61s"},
  };
  for (const auto& [ns, text] : elapsed) EXPECT_EQ(format_elapsed(ns), text) << ns;
}

TEST(LogFileTest, StartUpSizeRuleAndOutputs) {
  // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
  // directory name used below and in the clean-up.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillory-log-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path logs = std::filesystem::path(pattern) / "logs" / "nested";
  std::filesystem::create_directories(logs);
  // One byte over the limit is started anew, its content kept as the one
  // older file in place of the one kept before; exactly the limit is kept
  // and appended to, its older file untouched.
  std::ofstream(logs / "Quillory.log") << std::string(40'001, 'x');
  // Each stream is a temporary that closes at the end of its statement, so the full sizes are on
  // disk before file logging starts.
  std::ofstream(logs / "Quillory.log.1") << "the run before";
  std::ofstream(logs / "app.log") << std::string(40'000, 'y');
  std::ofstream(logs / "app.log.1") << "kept";

  ASSERT_TRUE(init_file_logging(logs, "Quillory").has_value());
  const std::string out = logged_message([] {
    log_record(LogLevel::debug, "client_lib", "hidden");
    log_record(LogLevel::trace, "client_lib", "hidden");
    log_info("client_lib", "shown");
  });
  EXPECT_EQ(out, "shown\n");
  const std::string product = read_file(logs / "Quillory.log");
  const std::string app = read_file(logs / "app.log");
  EXPECT_TRUE(product.starts_with("[")) << product.substr(0, 40);
  EXPECT_TRUE(product.ends_with("][client_lib][INFO] shown\n"));
  EXPECT_EQ(app.substr(0, 40'000), std::string(40'000, 'y'));
  // Whatever follows the old 40000 bytes must equal the whole new product log, which proves that
  // both files receive the same lines.
  EXPECT_EQ(app.substr(40'000), product);
  EXPECT_EQ(product.find("hidden"), std::string::npos);
  EXPECT_EQ(read_file(logs / "Quillory.log.1"), std::string(40'001, 'x'));
  EXPECT_EQ(read_file(logs / "app.log.1"), "kept");

  // No directory can be created under /proc, so this start has to report failure through its
  // result.
  EXPECT_FALSE(init_file_logging("/proc/no/such/dir", "Quillory").has_value());
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace quillory

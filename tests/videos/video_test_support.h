// Helpers shared by the video tests: tiny clips made by the real ffmpeg, the
// fake tools and captured log lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "support/temp_dir.h"

namespace quillory::test {

namespace fs = std::filesystem;

inline fs::path fakes_dir() { return fs::path(QUILLORY_SOURCE_DIR) / "tests" / "fakes"; }

// Runs the real ffmpeg with the given arguments after "-y -loglevel error".
inline void run_ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-y", "-loglevel", "error", "-nostdin"});
  auto ffmpeg = process::find_in_path("ffmpeg");
  ASSERT_TRUE(ffmpeg.has_value()) << "the tests need Debian's ffmpeg";
  auto run = process::run_and_capture(*ffmpeg, args);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_TRUE(run->status.success()) << run->err;
}

// A lossless gray clip at 1 fps whose frame N has every byte N mod 256, so a
// decoded frame tells which source frame it was.
inline fs::path make_counting_clip(const fs::path& file, int seconds, std::string size = "32x24") {
  run_ffmpeg({"-f", "lavfi", "-i",
              "nullsrc=s=" + size + ":r=1:d=" + std::to_string(seconds) +
                  ",format=gray,geq=lum='mod(N\\,256)'",
              "-c:v", "ffv1", file.string()});
  return file;
}

// Captures the log lines written to standard output during its lifetime.
class LogCapture {
 public:
  LogCapture() { ::testing::internal::CaptureStdout(); }
  std::string text() {
    if (!taken_) {
      text_ = ::testing::internal::GetCapturedStdout();
      taken_ = true;
    }
    return text_;
  }
  ~LogCapture() { text(); }

 private:
  bool taken_ = false;
  std::string text_;
};

}  // namespace quillory::test

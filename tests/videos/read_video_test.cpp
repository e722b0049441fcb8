/*
 * Checks how read_video turns a file into RGB frames and how get_video_duration gives a length in
 * whole seconds. The first tests generate small clips and decode them with the tools found on
 * PATH. Later ones put fake ffmpeg and ffprobe programs in the tools directory, steer them through
 * environment variables and read back the arguments they recorded. The tools directory and the
 * environment outlast a single test, so fixtures set the directory before each test and PATH is
 * put back after a change.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "video_test_support.h"
#include "videos/detail/ffmpeg_tools.h"
#include "videos/frames.h"

namespace quillory {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Which source second a decoded counting-clip frame came from (mod 256).
int frame_label(const VideoFrame& f) { return f.rgb.empty() ? -1 : f.rgb[0]; }

class ReadVideo : public ::testing::Test {
 protected:
  // The directory does not exist, so no tool is found there and the lookup goes on to PATH.
  void SetUp() override { set_ffmpeg_tools_dir(dir_ / "no-tools-here"); }
  TempDir dir_{"read-video"};
};

TEST_F(ReadVideo, ShortClipKeepsEverySampleInTimeOrder) {
  auto clip = test::make_counting_clip(dir_ / "twelve seconds.mkv", 12);
  auto frames = read_video(clip.string());
  ASSERT_TRUE(frames.has_value());
  // One frame per 5 s over 12 s is 2.4 frames, so two or three are accepted, depending on how the
  // end is rounded.
  ASSERT_GE(frames->size(), 2u);
  ASSERT_LE(frames->size(), 3u);
  for (std::size_t i = 0; i < frames->size(); ++i) {
    const VideoFrame& f = (*frames)[i];
    EXPECT_EQ(f.width, 32u);
    EXPECT_EQ(f.height, 24u);
    // Three bytes per pixel without row padding: 32 * 24 * 3 = 2304.
    EXPECT_EQ(f.rgb.size(), 32u * 24 * 3);
    // Twelve seconds stay far below 256, so labels do not wrap and must rise strictly.
    if (i > 0) {
      EXPECT_GT(frame_label(f), frame_label((*frames)[i - 1]));
    }
  }
  EXPECT_LT(frame_label((*frames)[0]), 5) << "the first element is the opening sample";
}

TEST_F(ReadVideo, ClipShorterThanTheStepTakesTheFirstFrame) {
  test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=48x32:rate=10:duration=1", "-pix_fmt",
                    "yuv420p", (dir_ / "one.mp4").string()});
  auto frames = read_video((dir_ / "one.mp4").string());
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ((*frames)[0].width, 48u);
  EXPECT_EQ((*frames)[0].height, 32u);
}

// 330 s sampled every 5 s gives 66 frames: 64 distinct ones survive, in an
// order that is not time order (the chance of sorted order is 1/64!).
TEST_F(ReadVideo, LongClipIsSampledDownTo64DistinctFrames) {
  auto clip = test::make_counting_clip(dir_ / "long.mkv", 330);
  auto frames = read_video(clip.string());
  ASSERT_TRUE(frames.has_value());
  // Two of the 66 samples are left out.
  ASSERT_EQ(frames->size(), 64u);
  std::vector<int> labels;
  for (const auto& f : *frames) labels.push_back(frame_label(f));
  EXPECT_EQ(std::set<int>(labels.begin(), labels.end()).size(), 64u);
  // Sampled seconds are 2, 7, ..., 327 (mod 256): undo the wrap to compare.
  std::vector<int> seconds;
  // Samples have remainder 2 when divided by 5. Since 256 leaves 1, a wrapped label also has
  // remainder 1: second 252 stays 252, while 257 is read as 1 and restored to 257.
  for (int l : labels) seconds.push_back(l % 5 == 2 ? l : l + 256);
  EXPECT_FALSE(std::is_sorted(seconds.begin(), seconds.end()));
}

TEST_F(ReadVideo, RotatedStreamGivesTheRotatedSize) {
  // The rotation is container metadata added without re-encoding.
  test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=1:duration=2", "-pix_fmt",
                    "yuv420p", (dir_ / "plain.mp4").string()});
  // Copying the stream keeps the coded size at 32x24. The swapped 24x32 below can therefore only
  // come from applying the rotation.
  test::run_ffmpeg({"-i", (dir_ / "plain.mp4").string(), "-c", "copy", "-metadata:s:v:0",
                    "rotate=90", (dir_ / "rotated.mp4").string()});
  auto frames = read_video((dir_ / "rotated.mp4").string());
  ASSERT_TRUE(frames.has_value());
  ASSERT_FALSE(frames->empty());
  EXPECT_EQ((*frames)[0].width, 24u);
  EXPECT_EQ((*frames)[0].height, 32u);
}

// None of these is a decodable video; each gives an empty list, not an
// error, and the FIFO must not block.
TEST_F(ReadVideo, UndecodableInputsGiveNoFramesAndNoError) {
  std::ofstream(dir_ / "notes.mp4") << "not a video at all";
  // Opening and closing the stream at once leaves a file of zero bytes.
  std::ofstream(dir_ / "empty.mkv");
  // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a plain open
  // would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.mp4").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.mp4");
  for (const char* name : {"notes.mp4", "empty.mkv", "missing.mp4", "pipe.mp4", "folder.mp4"}) {
    auto frames = read_video((dir_ / name).string());
    ASSERT_TRUE(frames.has_value()) << name;
    EXPECT_TRUE(frames->empty()) << name;
  }
}

// Each test gets its own copies of the fake tools in its own folder, next to the argv file in
// which they record their arguments.
class ReadVideoWithFakes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(test::fakes_dir() / "ffmpeg", dir_ / "ffmpeg");
    fs::copy_file(test::fakes_dir() / "ffprobe", dir_ / "ffprobe");
    set_ffmpeg_tools_dir(dir_.path());
    ::setenv("FAKE_FFMPEG_ARGV", (dir_ / "argv").c_str(), 1);
  }
  // Environment variables outlive the fixture, so a size or frame count left set would reach the
  // next test's fake ffmpeg.
  void TearDown() override {
    for (const char* v :
         {"FAKE_FFMPEG_ARGV", "FAKE_FFMPEG_SIZE", "FAKE_FFMPEG_FRAMES", "FAKE_FFMPEG_BYTES"})
      ::unsetenv(v);
  }
  // The file is one flat sequence of arguments, each ended by a zero byte, with nothing between
  // runs. A new run is recognised by its first argument, -version or -loglevel. The file has to
  // begin with one of these, because back() needs a run to exist.
  std::vector<std::vector<std::string>> recorded_runs() {
    std::ifstream in(dir_ / "argv", std::ios::binary);
    std::vector<std::vector<std::string>> runs;
    std::string arg;
    while (std::getline(in, arg, '\0')) {
      if (arg == "-version" || arg == "-loglevel") runs.emplace_back();
      runs.back().push_back(arg);
    }
    return runs;
  }
  TempDir dir_{"read-video-fakes"};
};

// The tool beside the program is preferred, gets the path as one argument
// even when it is full of shell syntax, and the fallback run follows a run
// without frames.
TEST_F(ReadVideoWithFakes, ExactArgumentsOfBothRuns) {
  const fs::path video = dir_ / "-i a $(touch pwned) 'q' \"dq\" ünï.mp4";
  std::ofstream(video) << "x";
  ::setenv("FAKE_FFMPEG_FRAMES", "0", 1);
  auto frames = read_video(video.string());
  ASSERT_TRUE(frames.has_value());
  EXPECT_TRUE(frames->empty());
  const std::vector<std::string> sampling = {"-loglevel", "level+info", "-i", video.string(),
                                             "-filter",   "fps=1/5",    "-f", "rawvideo",
                                             "-pix_fmt",  "rgb24",      "-",  "-n"};
  std::vector<std::string> fallback = sampling;
  // Only the filter, at index 5, differs: it picks frame 0 instead of one frame per 5 s. The comma
  // is escaped because ffmpeg would otherwise read it as the start of another filter.
  fallback[5] = "select=eq(n\\,0)";
  auto runs = recorded_runs();
  // One version check, one sampling run and one fallback run.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], std::vector<std::string>{"-version"});
  EXPECT_EQ(runs[1], sampling);
  EXPECT_EQ(runs[2], fallback);
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(ReadVideoWithFakes, RelativePathReachesFfmpegAbsolute) {
  // As a bare relative name this could be taken for the option -n; an absolute path starts with a
  // slash and cannot.
  std::ofstream(dir_ / "-n.mp4") << "x";
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_.path());
  auto frames = read_video("-n.mp4");
  // Restored before the first ASSERT, which returns early on failure and would leave later tests
  // in this temporary folder.
  fs::current_path(old_cwd);
  ASSERT_TRUE(frames.has_value());
  auto runs = recorded_runs();
  ASSERT_GE(runs.size(), 2u);
  // Run 0 is the version check, and index 3 of the sampling run is the argument after -i.
  EXPECT_EQ(runs[1][3], (dir_ / "-n.mp4").string());
}

TEST_F(ReadVideoWithFakes, FrameSizesThatCannotDescribeAFrameFail) {
  std::ofstream(dir_ / "v.mp4") << "x";
  // The first size, times three bytes per pixel, no longer fits in 64 bits, so a wrapped product
  // could pass for a small frame. The second has no width and so no pixels.
  for (const char* size : {"4294967295x4294967295", "0x16"}) {
    ::setenv("FAKE_FFMPEG_SIZE", size, 1);
    ::setenv("FAKE_FFMPEG_BYTES", "64", 1);
    test::LogCapture log;
    auto frames = read_video((dir_ / "v.mp4").string());
    const std::string text = log.text();
    ASSERT_FALSE(frames.has_value()) << size << text;
    EXPECT_EQ(frames.error().display_message, "Could not decode video frame");
    EXPECT_NE(text.find("Failed to construct image from frame: Invalid frame buffer"),
              std::string::npos)
        << text;
  }
}

TEST_F(ReadVideoWithFakes, MoreThan64FramesFromTheStreamAreSampled) {
  std::ofstream(dir_ / "v.mp4") << "x";
  ::setenv("FAKE_FFMPEG_SIZE", "3x2", 1);
  ::setenv("FAKE_FFMPEG_FRAMES", "200", 1);
  auto frames = read_video((dir_ / "v.mp4").string());
  ASSERT_TRUE(frames.has_value());
  // The limit also holds when the stream delivers far more frames than expected, here 200.
  EXPECT_EQ(frames->size(), 64u);
}

struct ProbeCase {
  // Escapes are passed on as text: "\\377" reaches the fake as a backslash and three digits. The
  // expected UTF-8 failure relies on the fake turning them into one byte.
  const char* out;
  const char* status;
  const char* err;
  std::optional<std::int64_t> seconds;  // nullopt: failure expected
  const char* logged;                   // part of the failure's log line
};

TEST_F(ReadVideoWithFakes, DurationFromFfprobe) {
  std::ofstream(dir_ / "v.mp4") << "x";
  // Fractions round up, so 12.000001 gives 13 and 0.04 gives 1, while 12.000000 stays 12.
  // Surrounding blanks are ignored, and a failed run reports what ffprobe wrote to its error
  // output.
  const ProbeCase cases[] = {
      {"12.000000\\n", "0", "", 12, nullptr},
      {"12.000001\\n", "0", "", 13, nullptr},
      {"  7.5 \\n", "0", "", 8, nullptr},
      {"0.000000\\n", "0", "", 0, nullptr},
      {"0.04", "0", "", 1, nullptr},
      {"N/A\\n", "0", "", std::nullopt, "Failed to parse duration"},
      {"\\377\\n", "0", "", std::nullopt, "Invalid utf8 from ffprobe"},
      {"", "1", "v.mp4: Invalid data found", std::nullopt,
       "ffprobe returned a non-zero status: v.mp4: Invalid data found"},
  };
  for (const auto& c : cases) {
    ::setenv("FAKE_FFPROBE_OUT", c.out, 1);
    ::setenv("FAKE_FFPROBE_STATUS", c.status, 1);
    ::setenv("FAKE_FFPROBE_ERR", c.err, 1);
    test::LogCapture log;
    auto seconds = get_video_duration((dir_ / "v.mp4").string());
    if (c.seconds) {
      ASSERT_TRUE(seconds.has_value()) << c.out;
      EXPECT_EQ(*seconds, *c.seconds) << c.out;
    } else {
      ASSERT_FALSE(seconds.has_value()) << c.out;
      EXPECT_EQ(seconds.error().method_name, "get_video_duration");
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
  }
}

TEST(VideoDuration, RealClipAndMissingFfprobe) {
  TempDir dir("duration");
  set_ffmpeg_tools_dir(dir / "none");
  auto clip = test::make_counting_clip(dir / "clip.mkv", 3);
  auto seconds = get_video_duration(clip.string());
  ASSERT_TRUE(seconds.has_value());
  EXPECT_EQ(*seconds, 3);

  // Copied into a string because the pointer from getenv may no longer be valid after setenv. PATH
  // is restored before the next ASSERT can return early.
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (dir / "none").c_str(), 1);
  auto missing = get_video_duration(clip.string());
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display_message, "Could not analyze video file");
}

TEST(VideoDuration, ParsingTable) {
  // Rounding goes towards positive infinity, so -1.5 gives -1. Not-a-number counts as 0 and values
  // beyond the 64-bit range stop at its ends, since converting them directly is undefined in C++.
  // Outer whitespace is dropped, but trailing text or a decimal comma makes the whole input
  // unreadable.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"12.000000", 12},    {"12.000001", 13},      {"-1.5", -1},          {"nan", 0},
      {"1e300", INT64_MAX}, {"-1e300", INT64_MIN},  {"\t3\r\n", 3},        {"N/A", std::nullopt},
      {"", std::nullopt},   {"12 s", std::nullopt}, {"1,5", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_duration_seconds(text), expected) << text;
}

}  // namespace
}  // namespace quillory

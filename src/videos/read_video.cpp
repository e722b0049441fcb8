// read_video: one sampling run of ffmpeg at one frame per 5 seconds, and a
// second run for the first frame only when the first yields nothing (clips
// shorter than the sampling step).
#include <sys/stat.h>

#include <random>

#include "core/error.h"
#include "platform/process/process.h"
#include "videos/detail/ffmpeg_tools.h"
#include "videos/frames.h"
#include "videos/detail/raw_video_stream.h"
#include "videos/detail/video_paths.h"

namespace quillory {
namespace {

constexpr std::string_view kSamplingFilter = "fps=1/5";
constexpr std::string_view kFirstFrameFilter = "select=eq(n\\,0)";

struct RunTexts {
  std::string_view start_failed;
  std::string_view stream_failed;
};
constexpr RunTexts kSamplingRun{"Failed to start video decoding", "Failed to read decoded frames"};
constexpr RunTexts kFallbackRun{"Failed to start fallback video decoding",
                                "Failed to read fallback decoded frame"};

std::vector<std::string> ffmpeg_args(const std::string& path, std::string_view filter) {
  return {"-loglevel", "level+info", "-i",     path,    "-filter", std::string(filter),
          "-f",        "rawvideo",   "-pix_fmt", "rgb24", "-",       "-n"};
}

Error start_error(const ContextMap& context, std::string_view failure, const RunTexts& texts) {
  return to_app_error(failure, "read_video", context, texts.start_failed, "Could not decode video",
                      "Ensure the file is readable and ffmpeg is available");
}

// Runs ffmpeg once, feeding every output frame to the sampler.
Status decode_run(const std::string& path, std::string_view filter, const RunTexts& texts,
                  const ContextMap& context, FrameSampler& sampler) {
  auto program = locate_tool("ffmpeg");
  if (!program) return std::unexpected(start_error(context, "No such file or directory", texts));
  process::Command command{*program, ffmpeg_args(path, filter), process::Stdio::pipe,
                           process::Stdio::pipe, process::Stdio::pipe};
  auto child = process::Child::spawn(command);
  if (!child) return std::unexpected(start_error(context, child.error(), texts));
  // Nothing is ever written to ffmpeg; closing stdin keeps it from waiting
  // for keyboard commands.
  child->stdin_pipe().reset();

  RawVideoStream stream(sampler);
  std::string frame_failure;
  process::OutputReaders readers;
  readers.on_stderr = [&](std::span<const char> bytes) {
    stream.feed_log(bytes);
    return true;
  };
  readers.on_stdout = [&](std::span<const char> bytes) {
    auto fed = stream.feed_frames(bytes);
    if (!fed) frame_failure = fed.error();
    return fed.has_value();
  };
  readers.pause_stdout = [&] { return !stream.size_known(); };
  auto read = process::read_outputs(*child, readers);
  if (!read) {
    return std::unexpected(to_app_error(read.error(), "read_video", context, texts.stream_failed,
                                        "Could not decode video",
                                        "Try a different file or re-encode the video"));
  }
  if (!frame_failure.empty()) {
    // The Child's destructor kills and reaps the abandoned run.
    return std::unexpected(to_app_error(frame_failure, "read_video", context,
                                        "Failed to construct image from frame",
                                        "Could not decode video frame",
                                        "Try a different file or re-encode the video"));
  }
  (void)child->wait();  // ffmpeg's exit status says nothing we use
  return {};
}

}  // namespace

Result<std::vector<VideoFrame>> read_video(std::string_view path) {
  const ContextMap context{{"path", std::string(path)}};
  ensure_ffmpeg();

  // Only regular files: a FIFO or device would block ffmpeg for ever, and a
  // missing file decodes to nothing either way.
  const std::string absolute = absolute_media_path(path);
  struct stat st;
  const bool regular = ::stat(absolute.c_str(), &st) == 0 && S_ISREG(st.st_mode);

  std::random_device entropy;
  const std::uint64_t seed = (std::uint64_t{entropy()} << 32) ^ entropy();
  FrameSampler sampler(kMaxVideoFrames, seed);
  if (regular) {
    if (auto run = decode_run(absolute, kSamplingFilter, kSamplingRun, context, sampler); !run)
      return std::unexpected(run.error());
    if (sampler.frames_seen() == 0) {
      if (auto run = decode_run(absolute, kFirstFrameFilter, kFallbackRun, context, sampler); !run)
        return std::unexpected(run.error());
    }
  }
  return sampler.take();
}

}  // namespace quillory

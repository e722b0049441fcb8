// read_video on long and high-resolution clips: wall time and peak memory.
//
// The clips are generated here with ffmpeg's lavfi testsrc (not committed).
// Peak memory is the process's maximum resident set (ru_maxrss) after the
// runs: run one benchmark per process (--benchmark_filter) to read each
// clip's figure on its own. It must not grow with the clip's length: frames
// beyond 64 are sampled as they arrive, never all held.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/process/process.h"
#include "videos/frames.h"

namespace {

namespace fs = std::filesystem;

fs::path make_clip(const std::string& name, const std::string& size, int seconds) {
  const fs::path dir = fs::temp_directory_path() / "quillory-video-bench";
  fs::create_directories(dir);
  const fs::path clip = dir / name;
  if (fs::exists(clip)) return clip;
  auto ffmpeg = quillory::process::find_in_path("ffmpeg");
  if (!ffmpeg) return {};
  auto run = quillory::process::run_and_capture(
      *ffmpeg, {"-y", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                "testsrc=size=" + size + ":rate=25:duration=" + std::to_string(seconds),
                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip.string()});
  return run && run->status.success() ? clip : fs::path();
}

void read_clip(benchmark::State& state, const std::string& name, const std::string& size,
               int seconds) {
  const fs::path clip = make_clip(name, size, seconds);
  if (clip.empty()) {
    state.SkipWithError("cannot generate the clip with ffmpeg");
    return;
  }
  std::size_t frames = 0;
  for (auto _ : state) {
    auto result = quillory::read_video(clip.string());
    if (!result) {
      state.SkipWithError("read_video failed");
      return;
    }
    frames = result->size();
    benchmark::DoNotOptimize(result);
  }
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ReadVideo_60s_1080p(benchmark::State& state) {
  read_clip(state, "60s-1080p.mp4", "1920x1080", 60);
}
void BM_ReadVideo_10min_1080p(benchmark::State& state) {
  read_clip(state, "10min-1080p.mp4", "1920x1080", 600);
}
void BM_ReadVideo_10min_360p(benchmark::State& state) {
  read_clip(state, "10min-360p.mp4", "640x360", 600);
}

BENCHMARK(BM_ReadVideo_60s_1080p)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadVideo_10min_360p)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadVideo_10min_1080p)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

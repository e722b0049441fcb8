// Start-up time: from starting the program to the load event of its first
// page, with an existing data directory and database (a first, untimed run
// creates them). The program is run with --startup-probe, which prints one
// line at the first load event and exits.
//
// Needs an X display: uses $DISPLAY when set, else starts its own Xvfb.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

pid_t spawn(const std::vector<std::string>& argv, int stdout_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Starts Xvfb on a free display number it picks itself.
pid_t start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp"},
                    -1);
  close(fds[1]);
  char buffer[32] = {};
  ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  if (pid < 0 || n <= 0) return -1;
  setenv("DISPLAY", (":" + std::string(buffer, strcspn(buffer, "\n"))).c_str(), 1);
  return pid;
}

// One start: seconds until the probe line, or a negative value on failure.
double start_once() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const auto begin = std::chrono::steady_clock::now();
  pid_t pid = spawn({QUILLORY_BIN, "--startup-probe"}, fds[1]);
  close(fds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<size_t>(n));
    if (out.find("startup-probe:") != std::string::npos) break;
  }
  const auto end = std::chrono::steady_clock::now();
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (out.find("startup-probe:") == std::string::npos) return -1;
  return std::chrono::duration<double>(end - begin).count();
}

void BM_StartupToFirstPageLoad(benchmark::State& state) {
  for (auto _ : state) {
    const double seconds = start_once();
    if (seconds < 0) {
      state.SkipWithError("the program did not report its first page load");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_StartupToFirstPageLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const auto home =
      std::filesystem::temp_directory_path() / ("quillory-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  pid_t xvfb = -1;
  if (std::getenv("DISPLAY") == nullptr && (xvfb = start_xvfb()) < 0) {
    std::fprintf(stderr, "bench_startup: no display and Xvfb did not start\n");
    return 1;
  }
  start_once();  // creates the data directory and the database
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}

// Starting, waiting for and killing one child process.
//
// The child gets exactly the three standard streams we set up: every other
// descriptor of ours is O_CLOEXEC. Signal dispositions we changed (SIGPIPE)
// and our signal mask are reset in the child, so the program behaves as if
// started from a terminal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/process/process.h"

// POSIX leaves this declaration to the program; spawn passes it on, so the child gets our
// environment.
extern char** environ;

namespace quillory::process {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The disposition is process-wide. With it ignored, writing to a pipe whose reader has gone fails
// with EPIPE instead of ending this process.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// posix_spawn_file_actions_t and posix_spawnattr_t with their destroy calls.
struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
};
struct SpawnAttr {
  posix_spawnattr_t value;
  SpawnAttr() { posix_spawnattr_init(&value); }
  ~SpawnAttr() { posix_spawnattr_destroy(&value); }
};

// One standard stream: our end (pipe mode) and the child's end to dup2.
struct StreamSetup {
  UniqueFd ours;
  UniqueFd theirs;
};

// `child_reads` is true for stdin and picks the direction of the stream. For inherit both ends
// stay invalid, so spawn adds no dup2 and the child keeps our stream.
std::expected<StreamSetup, std::string> make_stream(Stdio mode, bool child_reads) {
  StreamSetup s;
  if (mode == Stdio::null) {
    int fd = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    s.theirs = UniqueFd(fd);
  } else if (mode == Stdio::pipe) {
    int fds[2];
    // pipe2 sets the flag atomically. Setting it afterwards would let a spawn on another thread
    // inherit an end, and a stray write end keeps the reader from ever seeing end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
    UniqueFd read_end(fds[0]), write_end(fds[1]);
    s.ours = child_reads ? std::move(write_end) : std::move(read_end);
    s.theirs = child_reads ? std::move(read_end) : std::move(write_end);
  }
  return s;
}

}  // namespace

std::expected<Child, std::string> Child::spawn(const Command& command) {
  ignore_sigpipe_once();
  StreamSetup streams[3];
  const Stdio modes[3] = {command.stdin_mode, command.stdout_mode, command.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    auto s = make_stream(modes[i], i == 0);
    if (!s) return std::unexpected(s.error());
    streams[i] = std::move(*s);
  }

  FileActions actions;
  for (int i = 0; i < 3; ++i) {
    // dup2 onto 0..2 clears O_CLOEXEC on the copy only.
    if (streams[i].theirs.valid())
      posix_spawn_file_actions_adddup2(&actions.value, streams[i].theirs.get(), i);
  }
  SpawnAttr attr;
  // An ignored signal stays ignored across exec and the mask is inherited too, so both must be set
  // explicitly. The attributes take effect only through the flags set below.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr.value, &defaults);
  posix_spawnattr_setsigmask(&attr.value, &empty);
  posix_spawnattr_setflags(&attr.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::string program = command.program.string();
  std::vector<std::string> argv_text;
  argv_text.reserve(command.args.size() + 1);
  argv_text.push_back(command.program.filename().string());
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  // These pointers refer into the strings of `argv_text`, so it must be complete before this point
  // and unchanged until the spawn. Program /usr/bin/tool with argument "-v" gives "tool", "-v",
  // nullptr.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn does no $PATH search, and it returns the error number instead of setting errno.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions.value, &attr.value, argv.data(), environ);
  if (rc != 0) return std::unexpected(errno_text(rc));

  Child child;
  child.pid_ = pid;
  // Only our ends move into the Child. The child's ends stay in `streams` and go when this
  // function returns; a write end kept open here would hold back end of file on the output pipes.
  child.stdin_ = std::move(streams[0].ours);
  child.stdout_ = std::move(streams[1].ours);
  child.stderr_ = std::move(streams[2].ours);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {
  // Without this, destroying the moved-from object would kill the child that now belongs to this
  // one.
  other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its pid is overwritten; the
    // self-assignment test keeps an object from killing its own child.
    kill();
    pid_ = other.pid_;
    other.pid_ = -1;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { kill(); }

std::expected<ExitStatus, std::string> Child::wait() {
  // Closing stdin lets a child that reads to end of file finish. Output not read by now is lost,
  // so drain the pipes before calling this.
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ < 0) return std::unexpected(std::string("no child to wait for"));
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Cleared even when waitpid failed, so a later kill() cannot signal a pid the system may have
  // given to another process.
  pid_ = -1;
  if (r < 0) return std::unexpected(errno_text(errno));
  ExitStatus out;
  // An exit with status 3 gives code 3 and signal 0; death by SIGKILL leaves code at -1 and sets
  // signal to 9.
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

void Child::kill() noexcept {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  // An interrupted wait is retried, otherwise the child would remain a zombie. Until it is reaped
  // its pid cannot be reused, so the signal above reaches the right process.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace quillory::process

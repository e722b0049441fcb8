// Child processes without a shell.
//
// A Child is started from an explicit program path and argv with posix_spawn;
// no shell ever sees the arguments, so a file named "-i.mp4" or "a $(x).mp4"
// is just an argument. Every descriptor we create is O_CLOEXEC, so a child only
// inherits the three standard streams it was given. SIGPIPE is ignored in this
// process (a child that exits early must not kill us while we write to it) but
// restored to its default in the child.
//
// Ownership: a Child owns its pid and its pipe ends. Destroying a Child that
// has not been waited for kills it (SIGKILL) and reaps it, so an abandoned run
// never leaves a zombie or a running decoder behind. spawn_detached is for
// programs we start and forget (the opener): a helper thread reaps them.
//
// Thread-safety: a Child belongs to one thread at a time; any number of
// children may be started and driven concurrently from different threads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd/unique_fd.h"

namespace quillory::process {

using UniqueFd = ::quillory::UniqueFd;

// What a standard stream of the child is connected to.
enum class Stdio {
  null,     // /dev/null
  pipe,     // a pipe whose other end the Child holds
  inherit,  // our own stream
};

struct Command {
  std::filesystem::path program;  // run as given: absolute, or relative to our cwd
  std::vector<std::string> args;  // argv[1..]; argv[0] is the program's file name
  Stdio stdin_mode = Stdio::null;
  Stdio stdout_mode = Stdio::null;
  Stdio stderr_mode = Stdio::null;
};

struct ExitStatus {
  int code = -1;   // exit status when the child exited, else -1
  int signal = 0;  // the terminating signal, else 0
  bool success() const { return code == 0; }
};

// Failures carry the operating system's description ("No such file or
// directory").
using ProcessResult = std::expected<void, std::string>;

class Child {
 public:
  static std::expected<Child, std::string> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps a child that was not waited for.
  ~Child();

  pid_t pid() const noexcept { return pid_; }
  // Pipe ends; invalid when that stream is not a pipe or was closed.
  UniqueFd& stdin_pipe() noexcept { return stdin_; }
  UniqueFd& stdout_pipe() noexcept { return stdout_; }
  UniqueFd& stderr_pipe() noexcept { return stderr_; }

  // Closes our pipe ends and waits for the child to exit.
  std::expected<ExitStatus, std::string> wait();
  // SIGKILL, close the pipes and reap. Safe to call more than once.
  void kill() noexcept;

 private:
  Child() = default;
  pid_t pid_ = -1;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Receives output chunks; returning false stops reading (the caller then
// usually kills the child).
using ChunkHandler = std::function<bool(std::span<const char>)>;

// Reads the child's stdout and stderr pipes concurrently (poll) until both
// reach end of file or a handler asks to stop, so neither stream can fill up
// and block the child. A handler may be empty: that stream is then drained
// and discarded. While `pause_stdout()` answers true, stdout is not read
// (the child blocks on it) and only stderr is drained. Returns whether the
// streams were read to their end (false: a handler stopped).
struct OutputReaders {
  ChunkHandler on_stdout;
  ChunkHandler on_stderr;
  std::function<bool()> pause_stdout;
};
std::expected<bool, std::string> read_outputs(Child& child, const OutputReaders& readers);

// Runs a command to its end with stdin empty, capturing both outputs.
struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};
std::expected<Captured, std::string> run_and_capture(std::filesystem::path program,
                                                     std::vector<std::string> args);

// Starts a program we do not wait for (standard streams to /dev/null); a
// helper thread reaps it when it exits.
ProcessResult spawn_detached(std::filesystem::path program, std::vector<std::string> args);

// The directory holding our own executable, or nullopt when unknown.
std::optional<std::filesystem::path> own_executable_dir();

// Absolute path of an executable regular file `name` in `dir`, if present.
std::optional<std::filesystem::path> find_in_dir(const std::filesystem::path& dir,
                                                 std::string_view name);
// First executable regular file `name` along $PATH (absolute entries only:
// a relative entry would make the result depend on the current directory).
std::optional<std::filesystem::path> find_in_path(std::string_view name);
// Beside our executable first, then $PATH.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace quillory::process

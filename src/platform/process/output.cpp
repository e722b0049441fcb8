// Reading a child's two output streams together, and the run-to-end helpers.
//
// Both pipes are polled in one loop on the caller's thread: a child that
// fills its stderr pipe while we wait on stdout (or the reverse) would
// otherwise stall for ever.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/process/process.h"

namespace quillory::process {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Reads once from fd; closes it at end of file. Returns false when the
// handler asked to stop.
std::expected<bool, std::string> pump_once(UniqueFd& fd, const ChunkHandler& handler,
                                           std::array<char, kChunk>& buffer) {
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (n == 0) {
    fd.reset();
    return true;
  }
  if (handler) return handler(std::span<const char>(buffer.data(), static_cast<std::size_t>(n)));
  return true;
}

}  // namespace

std::expected<bool, std::string> read_outputs(Child& child, const OutputReaders& readers) {
  std::array<char, kChunk> buffer;
  UniqueFd& out = child.stdout_pipe();
  UniqueFd& err = child.stderr_pipe();
  while (out.valid() || err.valid()) {
    const bool paused = readers.pause_stdout && readers.pause_stdout() && err.valid();
    pollfd fds[2];
    nfds_t count = 0;
    int out_slot = -1, err_slot = -1;
    // stderr first: its log lines describe the stdout data that follows.
    if (err.valid()) {
      err_slot = static_cast<int>(count);
      fds[count++] = {err.get(), POLLIN, 0};
    }
    if (out.valid() && !paused) {
      out_slot = static_cast<int>(count);
      fds[count++] = {out.get(), POLLIN, 0};
    }
    int r = ::poll(fds, count, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (err_slot >= 0 && fds[err_slot].revents != 0) {
      auto go = pump_once(err, readers.on_stderr, buffer);
      if (!go) return std::unexpected(go.error());
      if (!*go) return false;
    }
    if (out_slot >= 0 && fds[out_slot].revents != 0) {
      auto go = pump_once(out, readers.on_stdout, buffer);
      if (!go) return std::unexpected(go.error());
      if (!*go) return false;
    }
  }
  return true;
}

std::expected<Captured, std::string> run_and_capture(std::filesystem::path program,
                                                     std::vector<std::string> args) {
  Command command{std::move(program), std::move(args), Stdio::null, Stdio::pipe, Stdio::pipe};
  auto child = Child::spawn(command);
  if (!child) return std::unexpected(child.error());
  Captured captured;
  OutputReaders readers;
  readers.on_stdout = [&](std::span<const char> c) {
    captured.out.append(c.data(), c.size());
    return true;
  };
  readers.on_stderr = [&](std::span<const char> c) {
    captured.err.append(c.data(), c.size());
    return true;
  };
  auto read = read_outputs(*child, readers);
  if (!read) return std::unexpected(read.error());
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  captured.status = *status;
  return captured;
}

ProcessResult spawn_detached(std::filesystem::path program, std::vector<std::string> args) {
  auto child = Child::spawn(Command{std::move(program), std::move(args)});
  if (!child) return std::unexpected(child.error());
  // The reaper owns the child; its wait() returns once the program exits.
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  return {};
}

}  // namespace quillory::process

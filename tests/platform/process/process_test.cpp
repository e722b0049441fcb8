/*
 * Runs real system programs to test how children are started, fed, read and reaped, and how
 * programs are found on disk. The short tests go through run_and_capture, which returns output and
 * exit status together, while the others hold a Child and drive its pipes by hand. Anything that
 * may leave a process behind is checked against the process table, either at once or by polling.
 * The lookup tests change PATH for the whole test process, so a fixture restores it afterwards.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/waits.h"

namespace quillory::process {
namespace {

namespace fs = std::filesystem;

// Each argument comes back on its own line, byte for byte: no shell splits,
// expands or globs it.
TEST(Process, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {
      "-i.mp4", "a $(touch x).mp4", "it's \"quoted\"", "spaces  and\ttabs", "ünïcödé", "*"};
  // printf reuses its format until the arguments run out, so this one format prints a line for
  // each of them. The doubled backslash leaves the newline escape for printf to interpret.
  std::vector<std::string> argv = {"%s\\n"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto captured = run_and_capture("/usr/bin/printf", argv);
  ASSERT_TRUE(captured.has_value()) << captured.error();
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(captured->out, expected);
  EXPECT_TRUE(captured->status.success());
}

TEST(Process, ExitStatusAndSignalAreReported) {
  auto failed = run_and_capture("/bin/sh", {"-c", "echo oops >&2; exit 3"});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status.code, 3);
  EXPECT_EQ(failed->err, "oops\n");

  // $$ is the shell's own pid, so the shell dies of the signal instead of exiting with a code.
  auto killed = run_and_capture("/bin/sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->status.signal, SIGTERM);
  EXPECT_FALSE(killed->status.success());
}

TEST(Process, MissingProgramFailsToStart) {
  auto captured = run_and_capture("/nonexistent/ffmpeg", {"-version"});
  ASSERT_FALSE(captured.has_value());
  // This is the system's text for ENOENT: a program that cannot be started gives an error, not the
  // exit status of some child.
  EXPECT_EQ(captured.error(), "No such file or directory");
}

// Megabytes on both streams at once: reading one stream to its end before the
// other would deadlock on a full pipe.
TEST(Process, BothStreamsAreReadConcurrently) {
  // The background head fills stderr while the foreground one fills stdout. After the wait, stderr
  // gets another 200,000 bytes before stdout does, so each stream totals 3,000,000 + 200,000 =
  // 3,200,000.
  auto captured = run_and_capture(
      "/bin/sh", {"-c",
                  "head -c 3000000 /dev/zero >&2 & head -c 3000000 /dev/zero; wait; "
                  "head -c 200000 /dev/zero >&2; head -c 200000 /dev/zero"});
  ASSERT_TRUE(captured.has_value()) << captured.error();
  EXPECT_EQ(captured->out.size(), 3200000u);
  EXPECT_EQ(captured->err.size(), 3200000u);
}

// With WNOHANG, waitpid returns 0 for a running child and its pid for a zombie, so both give
// false; only -1 with ECHILD goes on to the signal 0 probe. Asking about a zombie also reaps it,
// so a second call could answer differently.
bool process_gone(pid_t pid) {
  // Reaped: no longer our child and no longer in the process table.
  return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD && ::kill(pid, 0) != 0;
}

TEST(Process, AbandonedChildIsKilledAndReaped) {
  pid_t pid = -1;
  {
    auto child = Child::spawn({"/bin/sleep", {"100"}, Stdio::pipe, Stdio::pipe, Stdio::pipe});
    ASSERT_TRUE(child.has_value());
    // Copied out because the handle dies with this block. The check after it does not poll, so the
    // destructor must have killed and reaped the sleeper before it returns.
    pid = child->pid();
  }
  EXPECT_TRUE(process_gone(pid));
}

TEST(Process, StoppingEarlyThenKillingLeavesNoZombie) {
  auto child = Child::spawn({"/usr/bin/yes", {}, Stdio::null, Stdio::pipe, Stdio::pipe});
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  std::size_t seen = 0;
  OutputReaders readers;
  readers.on_stdout = [&](std::span<const char> c) {
    seen += c.size();
    // yes never ends by itself, so returning false at 100,000 bytes is what ends the read;
    // read_outputs then reports false rather than an error.
    return seen < 100000;
  };
  auto done = read_outputs(*child, readers);
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(*done);
  child->kill();
  EXPECT_TRUE(process_gone(pid));
}

// We ignore SIGPIPE ourselves; the child must still die of it when its reader
// goes away, as it would from a terminal.
TEST(Process, ChildKeepsDefaultSigpipe) {
  auto child = Child::spawn({"/usr/bin/yes", {}, Stdio::null, Stdio::pipe, Stdio::null});
  ASSERT_TRUE(child.has_value());
  // With the only reader gone, the next write of yes raises SIGPIPE. Had the child inherited an
  // ignored SIGPIPE, the write would just fail with EPIPE and no signal would be reported.
  child->stdout_pipe().reset();
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGPIPE);
}

TEST(Process, StdinPipeFeedsTheChild) {
  auto child = Child::spawn({"/bin/cat", {}, Stdio::pipe, Stdio::pipe, Stdio::null});
  ASSERT_TRUE(child.has_value());
  ASSERT_EQ(::write(child->stdin_pipe().get(), "hello", 5), 5);
  // cat reads until end of file, so stdin must be closed before its output is read to the end;
  // otherwise both sides would wait for each other.
  child->stdin_pipe().reset();
  std::string out;
  OutputReaders readers;
  readers.on_stdout = [&](std::span<const char> c) {
    out.append(c.data(), c.size());
    return true;
  };
  ASSERT_TRUE(read_outputs(*child, readers).has_value());
  EXPECT_EQ(out, "hello");
  EXPECT_TRUE(child->wait()->success());
}

TEST(Process, DetachedChildIsReapedWhenItExits) {
  const fs::path marker = fs::temp_directory_path() / ("detached-" + std::to_string(::getpid()));
  // A marker left by an earlier process with the same pid would hand the poll below a stale
  // number.
  fs::remove(marker);
  // After the script, "sh" becomes $0 and the marker path $1, so the path needs no quoting into
  // the script text.
  ASSERT_TRUE(spawn_detached("/bin/sh", {"-c", "echo $$ > \"$1\"", "sh", marker.string()}));
  pid_t pid = -1;
  ASSERT_TRUE(test::eventually([&] {
    // A missing or empty file leaves pid at or below 0, and the poll goes on.
    std::ifstream(marker) >> pid;
    return pid > 0;
  })) << "the detached child never wrote its pid";
  // Signal 0 still succeeds on a zombie, so this turns true only once the child has been reaped.
  // Calling waitpid here could do the reaping that is under test.
  EXPECT_TRUE(test::eventually([&] { return ::kill(pid, 0) != 0; }))
      << "the detached child stayed a zombie";
  fs::remove(marker);
}

class ProgramLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lookup-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void make_file(const fs::path& p, fs::perms perms) {
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the mode changes.
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, perms);
  }
  fs::path dir_;
  std::string old_path_;
};

TEST_F(ProgramLookup, PathSkipsRelativeEntriesAndNonExecutables) {
  make_file(dir_ / "bin" / "tool", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir_ / "dir" / "tool");  // a directory of that name
  ::setenv("PATH", ("relative:" + (dir_ / "dir").string() + ":" + (dir_ / "bin").string()).c_str(),
           1);
  EXPECT_FALSE(find_in_path("tool").has_value());

  // Same path, now executable: the search must pass the relative entry and the directory called
  // tool to reach it.
  make_file(dir_ / "bin" / "tool", fs::perms::owner_all);
  auto found = find_in_path("tool");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, dir_ / "bin" / "tool");
  EXPECT_TRUE(found->is_absolute());
}

TEST_F(ProgramLookup, BesideExecutableComesFirst) {
  auto own = own_executable_dir();
  ASSERT_TRUE(own.has_value());
  const fs::path beside = *own / "quillory-lookup-probe";
  make_file(beside, fs::perms::owner_all);
  make_file(dir_ / "bin" / "quillory-lookup-probe", fs::perms::owner_all);
  ::setenv("PATH", (dir_ / "bin").string().c_str(), 1);
  EXPECT_EQ(find_program("quillory-lookup-probe"), beside);
  // The probe lies outside dir_, so TearDown would not remove it. Its removal also sends the next
  // lookup on to PATH.
  fs::remove(beside);
  EXPECT_EQ(find_program("quillory-lookup-probe"), dir_ / "bin" / "quillory-lookup-probe");
}

}  // namespace
}  // namespace quillory::process

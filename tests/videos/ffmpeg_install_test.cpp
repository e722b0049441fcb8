/*
 * Runs the ffmpeg installer against an HTTP server on loopback and checks what it leaves in the
 * target directory. A case builds an archive with a helper script, puts its URL and SHA-256 digest
 * into the settings, and calls the installer directly or lets read_video start it. PATH names a
 * directory that is not created, so a tool that is found comes from the target. The server's
 * request log tells how often a download was tried.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "video_test_support.h"
#include "videos/detail/ffmpeg_tools.h"
#include "videos/frames.h"

namespace quillory {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// A loopback HTTP server over a directory of release archives.
class ReleaseServer {
 public:
  // The script gets the directory and the log file, and the first line it prints becomes the port.
  // Reading up to the newline holds the constructor back until that line has come; end of file
  // ends the loop too.
  explicit ReleaseServer(const fs::path& root) : log_(root / "requests.log") {
    auto child = process::Child::spawn(
        {"/usr/bin/python3",
         {(test::fakes_dir() / "ffmpeg_release_server.py").string(), root.string(), log_.string()},
         process::Stdio::null,
         process::Stdio::pipe,
         process::Stdio::inherit});
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    std::string line;
    char c;
    while (::read(child_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
    port_ = line;
  }
  std::string url(std::string_view name) const {
    return "http://127.0.0.1:" + port_ + "/" + std::string(name);
  }
  // One line of the log counts as one request; a log that does not exist yet reads as 0.
  int requests() const {
    std::ifstream in(log_);
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }

 private:
  fs::path log_;
  std::string port_;
  std::optional<process::Child> child_;  // killed and reaped with the server
};

// sha256sum prints 64 hex digits before the file name, so only those are kept. The result is empty
// when the command could not be run.
std::string sha256_hex(const fs::path& file) {
  auto run = process::run_and_capture("/usr/bin/sha256sum", {file.string()});
  return run ? run->out.substr(0, 64) : std::string();
}

class FfmpegInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site_);
    fs::create_directories(target_);
    old_path_ = std::getenv("PATH");
    // No ffmpeg anywhere until the installer places one.
    ::setenv("PATH", (dir_ / "empty-path").c_str(), 1);
    set_ffmpeg_tools_dir(target_);
    // The program remembers its one attempt for the whole process, so a failed case would
    // otherwise keep the next one from installing.
    reset_install_attempt_for_testing();
  }
  // The environment belongs to the process and outlives the fixture, so the old value has to be
  // put back.
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  fs::path make_archive(const std::string& kind) {
    const fs::path out = site_ / ("ffmpeg-" + kind + ".tar.xz");
    auto run = process::run_and_capture(
        "/usr/bin/python3",
        {(test::fakes_dir() / "ffmpeg_archive.py").string(), out.string(), kind});
    EXPECT_TRUE(run && run->status.success()) << (run ? run->err : run.error());
    return out;
  }
  // Only the file name of the archive goes into the URL, so the archive need not exist.
  FfmpegInstallSettings settings_for(const fs::path& archive, std::string digest) {
    auto s = default_install_settings();
    s.url = server_.url(archive.filename().string());
    s.sha256 = std::move(digest);
    s.target = target_;
    return s;
  }
  // lstat does not follow links, so a symlink to an executable does not count; 0100 is the owner's
  // execute bit.
  bool is_executable_file(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0100);
  }

  // The order matters: the paths are built from dir_, and the server from site_. Destruction runs
  // backwards, so the server process ends before its directory is removed.
  TempDir dir_{"ffmpeg-install"};
  fs::path site_ = dir_ / "site";
  fs::path target_ = dir_ / "program";
  ReleaseServer server_{site_};
  std::string old_path_;
};

TEST_F(FfmpegInstall, VerifiedArchivePlacesBothTools) {
  auto archive = make_archive("good");
  auto installed = install_ffmpeg(settings_for(archive, sha256_hex(archive)));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(is_executable_file(target_ / "ffmpeg"));
  EXPECT_TRUE(is_executable_file(target_ / "ffprobe"));
  EXPECT_TRUE(is_ffmpeg_available());
  // Only the two tools remain: no archive, no readme, no temporary files.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(target_)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"ffmpeg", "ffprobe"}));
}

TEST_F(FfmpegInstall, DigestMismatchRunsNothingAndDeletesTheArchive) {
  auto archive = make_archive("good");
  std::string wrong = sha256_hex(archive);
  // Changing one digit is enough for a mismatch: a leading 0 becomes 1, and any other digit
  // becomes 0.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  for (const std::string& digest : {wrong, std::string()}) {
    auto installed = install_ffmpeg(settings_for(archive, digest));
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(fs::is_empty(target_)) << installed.error();
  }
  // The wrong digest accounts for the one request, as it can be compared only after the download.
  EXPECT_EQ(server_.requests(), 1) << "without a digest nothing is downloaded";
}

TEST_F(FfmpegInstall, NamesFromTheArchiveNeverBecomePaths) {
  auto archive = make_archive("traversal");
  auto installed = install_ffmpeg(settings_for(archive, sha256_hex(archive)));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(is_executable_file(target_ / "ffprobe")) << "the symlink member was skipped";
  // The places a member could reach if its name were used as a path: beside the target, beside the
  // test's directory, inside the target, and an absolute path.
  EXPECT_FALSE(fs::exists(dir_ / "escaped"));
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escaped2"));
  EXPECT_FALSE(fs::exists(target_ / "escaped"));
  EXPECT_FALSE(fs::exists("/tmp/quillory-installer-abs-escaped"));

  // Emptied so that the check below speaks of the second archive alone.
  fs::remove_all(target_);
  fs::create_directories(target_);
  auto evil = make_archive("evil-only");
  auto refused = install_ffmpeg(settings_for(evil, sha256_hex(evil)));
  EXPECT_FALSE(refused.has_value());
  EXPECT_TRUE(fs::is_empty(target_));
  EXPECT_FALSE(fs::exists(dir_ / "ffmpeg"));
}

TEST_F(FfmpegInstall, MissingArchiveFails) {
  // The digest has full length, so the absent archive is what makes this fail.
  auto s = settings_for(site_ / "absent.tar.xz", std::string(64, 'a'));
  EXPECT_FALSE(install_ffmpeg(s).has_value());
  EXPECT_TRUE(fs::is_empty(target_));
}

// A failed installation is logged under "setup" with an empty context, the
// same call still tries to start ffmpeg, and no later call downloads again.
TEST_F(FfmpegInstall, FailedInstallIsTriedOncePerRun) {
  auto archive = make_archive("good");
  set_install_settings(settings_for(archive, std::string(64, '0')));
  std::ofstream(dir_ / "v.mp4") << "x";
  for (int call = 0; call < 2; ++call) {
    // A new capture for each call, so the second text cannot contain the setup line of the first.
    test::LogCapture log;
    auto frames = read_video((dir_ / "v.mp4").string());
    ASSERT_FALSE(frames.has_value());
    EXPECT_EQ(frames.error().method_name, "read_video");
    const std::string text = log.text();
    EXPECT_NE(text.find("Failed to start video decoding"), std::string::npos) << text;
    const bool logged_setup =
        text.find("[setup] Failed to download ffmpeg: ") != std::string::npos &&
        text.find(". Metadata: {}") != std::string::npos;
    EXPECT_EQ(logged_setup, call == 0) << text;
  }
  EXPECT_EQ(server_.requests(), 1);
}

TEST_F(FfmpegInstall, MissingFfmpegIsInstalledBeforeDecoding) {
  auto archive = make_archive("good");
  set_install_settings(settings_for(archive, sha256_hex(archive)));
  std::ofstream(dir_ / "v.mp4") << "x";
  auto frames = read_video((dir_ / "v.mp4").string());
  ASSERT_TRUE(frames.has_value());
  // The input is no video; the single frame comes from the fake tool in the archive.
  EXPECT_EQ(frames->size(), 1u) << "decoded by the freshly installed (fake) ffmpeg";
  EXPECT_TRUE(is_executable_file(target_ / "ffmpeg"));
}

}  // namespace
}  // namespace quillory

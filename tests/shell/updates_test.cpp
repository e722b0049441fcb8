// The log-file and update commands through the command table, against a
// release server on 127.0.0.1 and a throwaway minisign key.
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/http/loopback_server.h"
#include "platform/minisign/test_signer.h"
#include "shell/detail/updater.h"
#include "shell/dispatch.h"
#include "support/command_answer.h"
#include "support/data_dir_test.h"

namespace quillory {
namespace {

using testing::base64;
using testing::read_text;
using testing::TestSigner;

constexpr const char* kRetry = "Please try again or restart the application";

// Builds the full text a failed command must answer: "err " and then the Error as JSON. It goes
// through the same dump_json as the manifests, so a comparison covers the method, the display text
// and the retry line at once.
std::string error_answer(const char* method, const char* display) {
  return std::string("err ") + dump_json(Json(Error{method, display, kRetry}));
}

std::string run(std::string_view command) { return test::command_answer(command); }

// The stream is a temporary, so it is flushed and closed when the statement ends, and the server
// or the signer can read the complete file right after the call. Existing content is replaced.
void write(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Gives each case its own key, server and installed program under the data directory. A case
// publishes a release or changes the settings, runs commands through the table, then looks at the
// answer, the log, the target file and the request count.
class UpdateCommands : public testing::TempDataDirTest {
 protected:
  void SetUp() override {
    TempDataDirTest::SetUp();
    for (const char* sub : {"served", "keys", "tmp", "install"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    signer_.emplace(dir_ / "keys", "release");
    server_.emplace(dir_ / "served");
    target_ = dir_ / "install" / "Quillory.AppImage";
    write(target_, "running build");
    ::chmod(target_.c_str(), 0755);
    // settings() dereferences both signer_ and server_, so the override has to come after the two
    // emplace calls.
    override_updater_settings_for_testing(settings());
    // The shared flag belongs to the process; every case starts with it clear.
    app_state().lock()->update_notification_hidden = false;
  }
  void TearDown() override {
    // The override and TMPDIR outlast the fixture object, so both are undone here, before the base
    // class tears down.
    override_updater_settings_for_testing(std::nullopt);
    ::unsetenv("TMPDIR");
    TempDataDirTest::TearDown();
  }

  // The baseline that cases copy and alter in one field. The running version is 0.7.2, which the
  // published versions are chosen to lie above, at or below.
  UpdaterSettings settings() const {
    return {{server_->url("/files/latest.json")}, signer_->public_key_base64(), "0.7.2", target_};
  }

  // Puts a release on the server: the package and a manifest naming it.
  void publish(const std::string& version, const std::string& content,
               const TestSigner* signer = nullptr, bool legacy = false) {
    const auto package = dir_ / "served" / "package.bin";
    write(package, content);
    // Signing reads the package from disk, so it must follow the write. Without an explicit signer
    // the fixture's own key is used, the one whose public half is in settings().
    const std::string signature = (signer ? signer : &*signer_)->sign(package, legacy);
    Json manifest = Json::object();
    manifest["version"] = version;
    manifest["notes"] = "notes";
    manifest["platforms"]["linux-x86_64"] = {{"url", server_->url("/files/package.bin")},
                                             {"signature", base64(signature)}};
    write(dir_ / "served" / "latest.json", dump_json(manifest));
  }

  // Cases expect 0 here, so the /count request must not count itself. If the fetch fails, the -1
  // cannot be mistaken for "no requests".
  int requests_so_far() {
    auto count = http::get(server_->url("/count"));
    EXPECT_TRUE(count);
    return count ? std::stoi(count->body) : -1;
  }

  // Nothing of an install may linger: no temporary directory, no temporary
  // file beside the program.
  void expect_no_leftovers() {
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
    // The one entry allowed is the program itself; a second would be a temporary file left beside
    // it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "install"), {}), 1);
  }

  // Optional because both need paths under dir_ and so are built in SetUp rather than with the
  // fixture.
  std::optional<TestSigner> signer_;
  std::optional<testing::LoopbackServer> server_;
  std::filesystem::path target_;
};

TEST_F(UpdateCommands, CheckAnswersWhetherTheReleaseIsNewer) {
  // The order is that of semantic versions, with a leading "v" accepted. A pre-release sorts
  // before its release: 0.7.2-rc.1 is older than the running 0.7.2, while 0.7.3-rc.1 is still
  // newer.
  const std::pair<const char*, const char*> cases[] = {
      {"0.7.3", "ok true"},      {"v0.8.0", "ok true"}, {"1.0.0", "ok true"},
      {"0.7.2", "ok false"},     {"0.7.1", "ok false"}, {"0.7.2-rc.1", "ok false"},
      {"0.7.3-rc.1", "ok true"},
  };
  for (const auto& [version, answer] : cases) {
    publish(version, "new build");
    EXPECT_EQ(run("check_for_app_updates"), answer) << version;
  }
}

TEST_F(UpdateCommands, CheckFailuresAnswerTheCheckError) {
  ::testing::internal::CaptureStdout();
  // One manifest per way to be unusable: not JSON, no version, no entry for this platform, and a
  // version that does not parse. All must end in the same answer.
  const std::string manifests[] = {"not json", R"({"notes":"no version"})",
                                   R"({"version":"0.8.0","platforms":{"windows-x86_64":{}}})",
                                   R"({"version":"eight"})"};
  for (const std::string& manifest : manifests) {
    write(dir_ / "served" / "latest.json", manifest);
    EXPECT_EQ(run("check_for_app_updates"),
              error_answer("check_for_app_updates", "Unable to check for updates"))
        << manifest;
  }
  std::filesystem::remove(dir_ / "served" / "latest.json");
  EXPECT_EQ(run("check_for_app_updates"),
            error_answer("check_for_app_updates", "Unable to check for updates"));
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[check_for_app_updates] Failed to check for updates: "), std::string::npos);
  // A failed check must not set the hidden flag, or later checks would answer false without asking
  // the server.
  EXPECT_FALSE(app_state().lock()->update_notification_hidden);
}

TEST_F(UpdateCommands, UnusableSettingsFailToGetTheUpdater) {
  auto plain_http = settings();
  plain_http.endpoints = {"http://releases.example/latest.json"};
  auto bad_key = settings();
  bad_key.pubkey = "not a key";
  ::testing::internal::CaptureStdout();
  for (const UpdaterSettings& s : {plain_http, bad_key}) {
    override_updater_settings_for_testing(s);
    EXPECT_EQ(run("check_for_app_updates"),
              error_answer("check_for_app_updates", "Unable to check for updates"));
    EXPECT_EQ(run("install_app_update"),
              error_answer("install_app_update", "Unable to install update"));
  }
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[install_app_update] Failed to get updater: "), std::string::npos);
  // The bad_key settings still point at the local server, so a count of zero shows that the key is
  // rejected before a request goes out.
  EXPECT_EQ(requests_so_far(), 0);
}

// A build without a release server: the page's check is answered "no update"
// at once, with nothing logged and no request, so no error dialog shows.
TEST_F(UpdateCommands, WithoutAnEndpointTheCheckAnswersFalseAtOnce) {
  // A newer release is on offer, so the false below can only come from the missing endpoint and
  // not from the version comparison.
  publish("0.9.0", "new build");
  auto no_endpoint = settings();
  no_endpoint.endpoints.clear();
  override_updater_settings_for_testing(no_endpoint);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run("check_for_app_updates"), "ok false");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // An install has no updater to work with and still says so.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run("install_app_update"),
            error_answer("install_app_update", "Unable to install update"));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(requests_so_far(), 0);
}

TEST_F(UpdateCommands, HiddenNoticeAnswersFalseWithoutAskingTheServer) {
  publish("0.9.0", "new build");
  EXPECT_EQ(run("hide_app_update_notification"), "ok null");
  EXPECT_EQ(run("check_for_app_updates"), "ok false");
  // The second check shows that the flag stays set after it has been read once.
  EXPECT_EQ(run("check_for_app_updates"), "ok false");
  EXPECT_EQ(run("hide_app_update_notification"), "ok null");
  // 0.9.0 would have answered true, and the zero count shows that the flag is consulted before the
  // server is.
  EXPECT_EQ(requests_so_far(), 0);
}

TEST_F(UpdateCommands, InstallReplacesTheProgramOnlyWithAVerifiedNewerRelease) {
  // The letter appended below makes the package 300001 bytes and different in each round, so the
  // second round cannot pass on the first round's file.
  const std::string release(300000, 'n');
  // A hidden notice does not stop an explicit install.
  EXPECT_EQ(run("hide_app_update_notification"), "ok null");
  for (bool legacy : {false, true}) {
    // The previous round replaced the program, so the old content is put back first. Truncating an
    // existing file keeps its mode.
    write(target_, "running build");
    publish("0.8.0", release + (legacy ? "l" : "p"), nullptr, legacy);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run("install_app_update"), "ok null");
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_text(target_), release + (legacy ? "l" : "p"));
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    // The new program must carry the mode 0755 that SetUp gave the old one. The mask also covers
    // the setuid, setgid and sticky bits, so none of them may appear.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    const std::string size = std::to_string(release.size() + 1);
    // The last progress line has the total equal to the announced length: "downloaded 300001 from
    // Some(300001)".
    EXPECT_NE(log.find("[client_lib][INFO] downloaded " + size + " from Some(" + size + ")\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[client_lib][INFO] download finished\n"), std::string::npos);
    expect_no_leftovers();
  }
}

TEST_F(UpdateCommands, InstallRefusesWhatIsNotSignedByTheKey) {
  const TestSigner other(dir_ / "keys", "other");
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"another key", [&] { publish("0.8.0", "evil build", &other); }},
      {"changed after signing",
       [&] {
         // The manifest keeps the signature of "good build" while the server hands out other
         // bytes. Version 0.8.0 is newer, so the install gets as far as the signature.
         publish("0.8.0", "good build");
         write(dir_ / "served" / "package.bin", "evil build");
       }},
  };
  for (const Case& c : cases) {
    c.prepare();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run("install_app_update"),
              error_answer("install_app_update", "Unable to install update"))
        << c.name;
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[install_app_update] Failed to install update: update signature"),
              std::string::npos)
        << log;
    EXPECT_EQ(read_text(target_), "running build") << c.name;
    expect_no_leftovers();
  }
}

TEST_F(UpdateCommands, InstallWithNothingNewerDoesNothing) {
  publish("0.7.2", "same version");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run("install_app_update"), "ok null");
  const std::string log = ::testing::internal::GetCapturedStdout();
  // No progress line means the package was not fetched; having nothing to install counts as
  // success, not as an error.
  EXPECT_EQ(log.find("downloaded"), std::string::npos);
  EXPECT_EQ(read_text(target_), "running build");
}

TEST_F(UpdateCommands, AnOlderOfferIsNeverInstalled) {
  publish("0.7.1", "old build");
  auto updater = Updater::create(settings());
  ASSERT_TRUE(updater) << updater.error();
  // The signature is valid for the package, so the refusal must come from the version alone. The
  // offer is passed straight to the updater because the check would not report an older release.
  const std::string signature = signer_->sign(dir_ / "served" / "package.bin");
  const AvailableUpdate older{"0.7.1", server_->url("/files/package.bin"), signature};
  auto installed = updater->download_and_install(older, {}, {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(read_text(target_), "running build");
  EXPECT_EQ(requests_so_far(), 0);
}

TEST(UpdaterSettings, TheBuildsOwnSettingsMakeAnUpdater) {
  UpdaterSettings configured = configured_updater_settings();
  EXPECT_EQ(configured.current_version, "0.7.2");
  EXPECT_FALSE(configured.install_target.empty());
  // A build without a release server names none; its key and the rest must
  // still make an updater once one is named.
  if (configured.endpoints.empty()) configured.endpoints = {"https://releases.example/latest.json"};
  auto updater = Updater::create(configured);
  EXPECT_TRUE(updater) << updater.error();
}

TEST(UpdateProgress, LinesCarryTheRunningTotalAndTheAnnouncedLength) {
  const std::tuple<std::uint64_t, std::optional<std::uint64_t>, const char*> cases[] = {
      {100, 350, "downloaded 100 from Some(350)"},
      {300, 350, "downloaded 300 from Some(350)"},
      {350, 350, "downloaded 350 from Some(350)"},
      {100, std::nullopt, "downloaded 100 from None"},
  };
  for (const auto& [total, announced, line] : cases) {
    // The first number is the running total, not the chunk size: chunks of 100, 200 and 50 bytes
    // give 100, 300 and 350. Without an announced length the line ends in None.
    EXPECT_EQ(download_progress_line(total, announced), line);
  }
}

// PATH holds only the empty bin_ directory during a case, so a launcher installed on the machine
// cannot be found and each case decides whether one exists.
class OpenLogFile : public testing::TempDataDirTest {
 protected:
  void SetUp() override {
    TempDataDirTest::SetUp();
    bin_ = dir_ / "bin";
    std::filesystem::create_directories(bin_);
    // getenv returns null when PATH is unset, and a std::string must not be built from null.
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    TempDataDirTest::TearDown();
  }
  std::filesystem::path bin_;
  std::string old_path_;
};

TEST_F(OpenLogFile, HandsTheLogPathToTheLauncherAndCreatesOnlyTheDirectory) {
  const auto launcher = bin_ / "xdg-open";
  // Writes one argument per line to a temporary name and then renames it, so the awaited file is
  // complete as soon as it exists. mv needs its full path because PATH names only bin_.
  write(launcher,
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && /bin/mv \"$0.args.tmp\" "
        "\"$0.args\"\n");
  ::chmod(launcher.c_str(), 0755);

  EXPECT_EQ(run("open_log_file"), "ok null");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "logs"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "logs" / "app.log"));
  const auto args = bin_ / "xdg-open.args";
  // The command may answer before the launcher has run, so the file is waited for.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(args); }));
  // The exact match also proves that the path was the only argument.
  EXPECT_EQ(read_text(args), (dir_ / "logs" / "app.log").string() + "\n");
}

TEST_F(OpenLogFile, WithoutALauncherAnswersTheError) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run("open_log_file"), error_answer("open_log_file", "Unable to open log file"));
  EXPECT_NE(
      ::testing::internal::GetCapturedStdout().find("[open_log_file] Failed to open log file"),
      std::string::npos);
}

}  // namespace
}  // namespace quillory

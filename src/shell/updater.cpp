/*
 * Finds a newer release of the program, downloads its package, checks the package's signature and
 * puts it in place of the installed executable. An Updater comes only from create, which refuses
 * settings it cannot work with. check then asks the endpoints for a manifest and returns a newer
 * release, if there is one. download_and_install takes such a release through a private temporary
 * directory and signature verification before install swaps the file. Failures travel back as text
 * in std::expected, and the settings come from the configuration unless a test has set an
 * override.
 */
#include "shell/detail/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include "core/json.h"

namespace quillory {
namespace {

// Bytes accepted for a manifest body, 1 MiB. Only check applies it; package downloads run without
// this limit.
constexpr std::size_t kManifestLimit = 1u << 20;

// Fixed at compile time by the target architecture. The string has to match a key under
// "platforms" in the manifest exactly, since read_manifest looks it up as it stands.
std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// A tampered manifest can name any address; the package is verified anyway,
// but an attacker on the path must not even see what we fetch.
bool allowed_address(const std::string& url) {
  const std::string scheme = http::url_scheme(url);
  return scheme == "https" || (scheme == "http" && is_loopback(http::url_host(url)));
}

// Request options for the release server and packages: redirects are
// followed, but never from https down to plain http.
http::Options release_options(const std::string& url) {
  http::Options options;
  options.follow_redirects = true;
  // Stays false for a loopback address that starts on http, which may then be redirected to http
  // again.
  options.https_redirects_only = http::url_scheme(url) == "https";
  return options;
}

std::expected<SemVer, std::string> parse_version(std::string_view text) {
  // Drops a single leading letter, so a tag such as "v1.4.0" is parsed as "1.4.0".
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  return parse_semver(text);
}

// Gives nullopt alike for a non-object, a missing key and a value that is not a string, so callers
// need only one test.
std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<AvailableUpdate, std::string> read_manifest(const std::string& body) {
  // With exceptions turned off, malformed text yields a discarded value, which the next test turns
  // into an ordinary error.
  const Json manifest = Json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return std::unexpected("the release manifest is not a JSON object");
  }
  AvailableUpdate update;
  const auto version = string_member(manifest, "version");
  if (!version) return std::unexpected("the release manifest has no version");
  update.version = *version;
  // Two layouts are read: url and signature at the top level, or one entry per platform under
  // "platforms". Once "platforms" is present the top level is no longer a fallback, and a missing
  // entry or a "platforms" that is not an object is an error.
  const Json* entry = &manifest;
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    const auto it = platforms->is_object() ? platforms->find(platform_key()) : platforms->end();
    if (it == platforms->end()) {
      return std::unexpected("the release manifest has no package for " + platform_key());
    }
    entry = &*it;
  }
  const auto url = string_member(*entry, "url");
  const auto signature = string_member(*entry, "signature");
  if (!url || !signature) return std::unexpected("the release manifest lacks url or signature");
  update.url = *url;
  update.signature = *signature;
  return update;
}

// A directory only we can enter, removed with everything in it.
class PrivateTempDir {
 public:
  static std::expected<PrivateTempDir, std::string> create() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected("no temporary directory: " + ec.message());
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string; afterwards it holds the real path.
    std::string pattern = (base / "quillory-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected("cannot create a temporary directory: " +
                             std::string(std::strerror(errno)));
    }
    return PrivateTempDir(pattern);
  }
  // Empties the source's path, so that the destructor of the moved-from object does not delete the
  // directory the new owner is using.
  PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  ~PrivateTempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Reads errno when called, so call it straight after the failing system call, before anything else
// can change errno.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Copies `from` into the open descriptor `fd` and flushes it to disk.
std::expected<void, std::string> copy_to_fd(const std::filesystem::path& from, int fd) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return std::unexpected("cannot read the verified package");
  std::vector<char> buffer(1 << 16);
  // The last read usually falls short and sets the fail state, so gcount decides whether there is
  // still a tail to write. A 150000-byte package goes through as 65536, 65536 and 18928 bytes.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    const char* data = buffer.data();
    std::size_t left = static_cast<std::size_t>(in.gcount());
    while (left > 0) {
      // write may take fewer bytes than asked or be interrupted by a signal; the loop goes on from
      // where it stopped until the block is out.
      const ssize_t w = ::write(fd, data, left);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(errno_text("cannot write the update"));
      data += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  // Tells a real read error from the normal end of file, so that a truncated copy is not taken for
  // a complete one.
  if (in.bad()) return std::unexpected("cannot read the verified package");
  // The data must reach the disk before install renames the file over the target, or a crash could
  // leave the new name on incomplete contents.
  if (::fsync(fd) != 0) return std::unexpected(errno_text("cannot write the update"));
  return {};
}

// Guards override_settings.
std::mutex override_mutex;
std::optional<UpdaterSettings> override_settings;

}  // namespace

std::expected<Updater, std::string> Updater::create(UpdaterSettings settings) {
  if (settings.endpoints.empty()) return std::unexpected("no update endpoint is configured");
  for (const std::string& endpoint : settings.endpoints) {
    if (!allowed_address(endpoint)) {
      return std::unexpected("update endpoint is not an https address: " + endpoint);
    }
  }
  auto key = minisign::parse_public_key(settings.pubkey);
  if (!key) return std::unexpected("update public key: " + key.error());
  auto current = parse_version(settings.current_version);
  if (!current) return std::unexpected("running version: " + current.error());
  if (settings.install_target.empty()) return std::unexpected("no install target");
  return Updater(std::move(settings), *key, std::move(*current));
}

std::expected<std::optional<AvailableUpdate>, std::string> Updater::check() const {
  std::string last_failure;
  // Endpoints are tried in order. Only a failed request or a non-success status moves on to the
  // next; the first successful answer is final, even if its manifest turns out unusable.
  for (const std::string& endpoint : settings_.endpoints) {
    http::Options options = release_options(endpoint);
    options.max_body_bytes = kManifestLimit;
    options.low_speed_time = std::chrono::seconds(30);
    auto response = http::get(endpoint, {}, options);
    if (!response) {
      last_failure = response.error().message;
      continue;
    }
    if (!response->ok()) {
      last_failure = "the release server answered " + std::to_string(response->status);
      continue;
    }
    auto update = read_manifest(response->body);
    if (!update) return std::unexpected(update.error());
    auto version = parse_version(update->version);
    if (!version) return std::unexpected("release version: " + version.error());
    // An empty optional means up to date, which is a success and not a failure.
    if (!(*version > current_)) return std::optional<AvailableUpdate>();
    if (!allowed_address(update->url)) {
      return std::unexpected("the package address is not an https address");
    }
    return std::optional<AvailableUpdate>(std::move(*update));
  }
  // Reached only when every endpoint failed; it carries the last one's reason. create has ensured
  // there is at least one endpoint.
  return std::unexpected(last_failure);
}

std::expected<void, std::string> Updater::download_and_install(
    const AvailableUpdate& update, const ChunkFn& on_chunk,
    const std::function<void()>& on_finish) const {
  // Whatever handed us this update, an older or equal version never goes in.
  auto version = parse_version(update.version);
  if (!version || !(*version > current_)) {
    return std::unexpected("the offered version is not newer than the running one");
  }
  if (!allowed_address(update.url)) return std::unexpected("the package address is not https");
  // Parsed before the download, so a malformed signature costs no transfer.
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) return std::unexpected("update signature: " + signature.error());

  // Has to live until install returns, because its destructor deletes the package; every early
  // return cleans up the same way.
  auto dir = PrivateTempDir::create();
  if (!dir) return std::unexpected(dir.error());
  const auto package = dir->path() / "package";
  auto downloaded = http::download_to_file(
      update.url, package,
      [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        if (on_chunk) on_chunk(chunk, total);
        return true;
      },
      {}, release_options(update.url));
  if (!downloaded) return std::unexpected("download failed: " + downloaded.error().message);
  // Signals the end of the transfer only. Verification and installation follow and can still fail.
  if (on_finish) on_finish();

  if (auto verified = minisign::verify_file(key_, *signature, package); !verified) {
    return std::unexpected("update signature: " + verified.error());
  }
  return install(package);
}

std::expected<void, std::string> Updater::install(const std::filesystem::path& package) const {
  std::error_code ec;
  // A symlinked AppImage is updated where it really lives.
  const auto target = std::filesystem::canonical(settings_.install_target, ec);
  if (ec) return std::unexpected("install target: " + ec.message());
  struct stat target_stat {};
  if (::stat(target.c_str(), &target_stat) != 0 || !S_ISREG(target_stat.st_mode)) {
    return std::unexpected("install target is not a regular file");
  }
  // The temporary file sits in the target's own directory because rename cannot cross file
  // systems. For /opt/App.AppImage it is named /opt/.App.AppImage. plus six random characters.
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("cannot write beside " + target.string()));
  auto copied = copy_to_fd(package, fd);
  // mkostemp creates the file with mode 0600, so the old file's permission bits are copied before
  // the rename; otherwise the new program would not be executable. The mask strips the file type:
  // 0100755 becomes 0755.
  if (copied && ::fchmod(fd, target_stat.st_mode & 07777) != 0) {
    copied = std::unexpected(errno_text("cannot set the update's permissions"));
  }
  ::close(fd);
  // rename replaces the target in one step, so its path holds either the old file or the complete
  // new one. A running process keeps the old file open undisturbed.
  if (copied && ::rename(temp.c_str(), target.c_str()) != 0) {
    copied = std::unexpected(errno_text("cannot replace " + target.string()));
  }
  if (!copied) ::unlink(temp.c_str());
  return copied;
}

// Gives, for example, "downloaded 4096 from Some(10000)", or "downloaded 4096 from None" when no
// total was announced.
std::string download_progress_line(std::uint64_t downloaded,
                                   std::optional<std::uint64_t> announced) {
  return "downloaded " + std::to_string(downloaded) + " from " +
         (announced ? "Some(" + std::to_string(*announced) + ")" : std::string("None"));
}

UpdaterSettings configured_updater_settings() {
  UpdaterSettings settings;
  const UpdaterConfig config = updater_config();
  settings.endpoints = config.endpoints;
  settings.pubkey = config.pubkey;
  if (auto context = build_app_context()) settings.current_version = context->config.version;
  // The AppImage runtime sets this to the image file itself, whereas /proc/self/exe would lead to
  // the program inside the mounted image. A relative value is ignored.
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage != nullptr && std::filesystem::path(appimage).is_absolute()) {
    settings.install_target = appimage;
  } else {
    std::error_code ec;
    // On failure the path is empty, which Updater::create rejects as "no install target".
    settings.install_target = std::filesystem::read_symlink("/proc/self/exe", ec);
  }
  return settings;
}

// Passing nullopt brings back the configured settings.
void override_updater_settings_for_testing(std::optional<UpdaterSettings> settings) {
  std::lock_guard lock(override_mutex);
  override_settings = std::move(settings);
}

UpdaterSettings current_updater_settings() {
  {
    // Held only while the override is looked at and copied; the configured settings are built
    // after the lock is released.
    std::lock_guard lock(override_mutex);
    if (override_settings) return *override_settings;
  }
  return configured_updater_settings();
}

}  // namespace quillory

// The self-updater: release manifest, version comparison, download and a
// signed, atomic install.
//
// The release manifest (latest.json at each configured endpoint, tried in
// order until one answers) is a JSON object:
//   {"version": "0.7.3", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}}}
// where `signature` is the minisign signature file of the package, as text or
// as its base64. A manifest without `platforms` may carry `url` and
// `signature` at the top level. A version with a leading "v" is accepted.
//
// On Linux the package is the program itself: the new AppImage when the
// program runs as one ($APPIMAGE), else the new executable. Installing
// downloads it into a private temporary directory, verifies its signature
// against the configured public key, and only then copies it beside the
// installed file and renames it over that file, keeping its permissions. A
// version that is not newer than the running one is never installed.
//
// Addresses (endpoints and package URLs) must be https; plain http is
// accepted for loopback hosts only.
//
// Thread-safety: an Updater is immutable; any number may run at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "platform/http/http.h"
#include "platform/minisign/minisign.h"

namespace quillory {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;                    // see minisign::parse_public_key
  std::string current_version;           // the running version
  std::filesystem::path install_target;  // the file an update replaces
};

struct AvailableUpdate {
  std::string version;
  std::string url;
  std::string signature;
};

class Updater {
 public:
  // Fails (with the reason) when the settings are unusable: no endpoint, an
  // address that is not https, a public key or version that does not parse.
  static std::expected<Updater, std::string> create(UpdaterSettings settings);

  // The update the manifest offers when its version is newer than the
  // running one; nullopt when it is not. Network and manifest problems fail.
  std::expected<std::optional<AvailableUpdate>, std::string> check() const;

  // Downloads `update` (calling on_chunk for every piece with its length and
  // the announced total, then on_finish once), verifies it and installs it.
  using ChunkFn = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;
  std::expected<void, std::string> download_and_install(
      const AvailableUpdate& update, const ChunkFn& on_chunk,
      const std::function<void()>& on_finish) const;

 private:
  Updater(UpdaterSettings settings, minisign::PublicKey key, SemVer current)
      : settings_(std::move(settings)), key_(key), current_(std::move(current)) {}

  std::expected<void, std::string> install(const std::filesystem::path& package) const;

  UpdaterSettings settings_;
  minisign::PublicKey key_;
  SemVer current_;
};

// The progress line of an install after each piece: the running total and
// the announced length, "downloaded 300 from Some(350)" or "... from None".
std::string download_progress_line(std::uint64_t downloaded,
                                   std::optional<std::uint64_t> announced);

// The settings of this build: the configured endpoints and key, the running
// version, and the program file as install target.
UpdaterSettings configured_updater_settings();

// Tests point the update commands at a local server and a throwaway key.
void override_updater_settings_for_testing(std::optional<UpdaterSettings> settings);
UpdaterSettings current_updater_settings();

}  // namespace quillory

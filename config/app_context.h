// The application context: everything the shell needs that is fixed when the
// program is built (names, version, the window, updater settings, icons, the
// embedded front end and the permission table). Nothing here is read from a
// file at run time.
//
// build_app_context() is called once at start-up, on a thread of its own;
// the result is immutable and may be read from any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "config/assets.h"
#include "platform/webview/page_types.h"

namespace quillory {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // release manifest URLs (".../latest.json")
  std::string pubkey;                  // base64 of the minisign public key file
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release text after "-", if any
  // A pre-release orders before its release; pre-releases compare as text.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer&) const = default;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  UpdaterConfig updater;
  std::string asset_protocol_scope;  // "**/*": narrowed at run time by the shell
  bool content_security_policy = false;
  std::string frontend_dist;
  std::vector<std::string> package_icons;
};

using IconPixels = std::span<const std::uint8_t>;  // kIconSize * kIconSize * 4 bytes

struct AppContext {
  AppConfig config;
  SemVer version;
  const AssetTable* assets = nullptr;
  IconPixels default_icon;  // 32x32 RGBA, rows top to bottom
  PackageInfo package;

  const WindowConfig* window(std::string_view label) const;
};

std::expected<AppContext, std::string> build_app_context();

// The updater's settings alone, for the update commands.
UpdaterConfig updater_config();

// "1.2.3" or "1.2.3-rc.1" (build metadata after "+" ignored); nullopt-like
// failure text otherwise.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace quillory

/*
 * Builds the application context from compiled-in constants, and parses and orders version
 * numbers. build_app_context parses its version literal first, so a malformed one fails the whole
 * call before any other field is filled. It then takes the updater settings from updater_config
 * and refers to the icon and asset data without copying them. parse_semver hands each of the three
 * numeric fields to parse_number, and the SemVer ordering ranks the results.
 */
#include "config/app_context.h"

#include <charconv>
#include <tuple>

#include "config/build_settings.h"

namespace quillory {
namespace {

constexpr std::uint8_t kDefaultIcon[kIconSize * kIconSize * 4] = {
#include "config/default_icon.inc"
};

// Stricter than from_chars alone: trailing characters ("3x") and leading zeros ("03") are refused,
// while a lone "0" passes. A value too large for 64 bits sets ec and fails as well.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() ||
      (part.size() > 1 && part.front() == '0')) {
    return std::unexpected("invalid version number \"" + std::string(part) + "\"");
  }
  return value;
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
      c != 0) {
    return c;
  }
  if (pre.empty() != other.pre.empty()) {
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Reached only when both texts are empty, which compares equal, or both are set.
  return pre <=> other.pre;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  // Build metadata goes first, so that a dash inside it, as in "1.2.3+a-b", is not taken for the
  // start of a pre-release.
  text = text.substr(0, text.find('+'));
  SemVer version;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    if (version.pre.empty()) return std::unexpected("empty pre-release in version");
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return std::unexpected("version is not major.minor.patch");
    }
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return version;
}

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : config.windows) {
    // The pointer refers into config.windows, so it is valid only while that vector is unchanged
    // and this context lives.
    if (w.label == label) return &w;
  }
  return nullptr;
}

UpdaterConfig updater_config() {
  // A build made without a release server (the default) has no endpoint at
  // all, rather than an empty address the updater would try and fail on.
  UpdaterConfig config{{}, std::string(kUpdatePubkey)};
  if (!kUpdateEndpoint.empty()) config.endpoints.emplace_back(kUpdateEndpoint);
  return config;
}

std::expected<AppContext, std::string> build_app_context() {
  constexpr std::string_view kProduct = "Quillory";
  constexpr std::string_view kVersion = "0.7.2";
  auto version = parse_semver(kVersion);
  if (!version) return std::unexpected(version.error());

  AppContext context;
  context.version = *version;
  context.config.product_name = kProduct;
  context.config.version = kVersion;
  context.config.identifier = "com.lumbrast.client.app";
  context.config.windows.push_back(
      {"main", "index.html", std::string(kProduct), 1100, 800, 1000, 700});
  context.config.updater = updater_config();
  context.config.asset_protocol_scope = "**/*";
  context.config.frontend_dist = "../dist";
  context.config.package_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns", "icons/icon.ico"};
  context.assets = &embedded_assets();
  // A view of the static array, so copies of the context can share it.
  context.default_icon = IconPixels(kDefaultIcon);
  context.package = {std::string(kProduct), std::string(kVersion), "Lumbrast",
                     std::string(kProduct), "vorn-client"};
  return context;
}

}  // namespace quillory

// The web front end, embedded in the program as Brotli-compressed files.
//
// The table is generated at build time from the front end's build directory
// (every file keyed by "/" + its relative path, sorted by key). get()
// decompresses anew on every call; nothing is cached. resolve() applies the
// page-request rules of the application scheme: query and fragment dropped,
// one trailing "/" removed, percent-decoding (invalid UTF-8 becomes U+FFFD),
// then the key, key + ".html", key + "/index.html" and finally "/index.html";
// a damaged entry counts as missing.
//
// Thread-safety: immutable; every member may be called from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/webview/mime_types.h"

namespace quillory {

struct AssetEntry {
  std::string_view key;
  std::span<const unsigned char> brotli;
};

struct ResolvedAsset {
  std::string key;    // the entry that answered
  std::string bytes;  // its uncompressed content
};

class AssetTable {
 public:
  // `entries` must be sorted by key and outlive the table.
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes)
      : entries_(entries), script_hashes_(script_hashes) {}

  std::optional<std::string> get(std::string_view key) const;
  std::optional<ResolvedAsset> resolve(std::string_view request_path) const;

  std::span<const AssetEntry> entries() const { return entries_; }
  // "'sha256-<base64>'" of every script, as a content security policy names them.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

 private:
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
};

// The table built into this program.
const AssetTable& embedded_assets();

// The first key tried for a request path (exposed for tests).
std::string asset_key_for_path(std::string_view request_path);

// MIME types from file names: mime_type_for of platform/webview/mime_types.h.

// Decoded %XX escapes; malformed escapes stay as they are and bytes that are
// not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace quillory

// The local path an asset:// request names, kept apart from the scheme
// handler so that it can be tested and fuzzed without a toolkit.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace quillory::webview {

// The path part of asset://localhost/<encoded path> (query and fragment
// already cut off), without its leading slashes, with %XX escapes decoded to
// raw bytes (file names need not be UTF-8).
std::string decode_asset_path(std::string_view encoded);

}  // namespace quillory::webview

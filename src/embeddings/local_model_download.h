// Fetching the local text encoder's two files into the models directory and
// loading them, with progress for the page.
//
// Both files are streamed (redirects followed, a final 2xx required) to
// ".part" files beside their targets and moved into place only when both
// arrived whole, so a broken download never leaves
// a half-written model where start-up would try to load it, and never mixes
// a new model with an old tokenizer. One download runs at a time; a second
// one is refused while the first runs.
//
// Thread-safety: may be called from any thread; blocks for the whole
// download.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace quillory {

struct LocalModelSource {
  std::string file_name;  // in the models directory
  std::string url;
};

// The model file, then the tokenizer, from the build settings
// QUILLORY_LOCAL_MODEL_URL and QUILLORY_LOCAL_TOKENIZER_URL.
std::vector<LocalModelSource> default_local_model_sources();

// Receives each "download-progress" payload; the caller sends it to the page
// and ignores a failure to send. `total` is the announced Content-Length, 0
// when the server gives none.
using DownloadProgressFn = std::function<void(const Json& payload)>;

// {"downloaded", "filename", "status", "total"}, in that order.
Json download_progress_payload(std::string_view file_name, std::string_view status,
                               std::uint64_t downloaded, std::uint64_t total);

// Downloads every source in order, then loads the encoder
// (initialize_local_embeddings, whose Error is returned unchanged).
Status download_local_model(
    const DownloadProgressFn& progress,
    const std::vector<LocalModelSource>& sources = default_local_model_sources());

}  // namespace quillory

/*
 * Downloads the local model's files, puts them in the models directory and loads them. Each file
 * is first streamed to a ".part" file beside its target; the renames start only after the last one
 * has arrived, and the encoder is initialised after the renames. One download runs at a time in
 * the process, and a second call is refused at once instead of waiting. Progress goes to the
 * caller's callback, while failures come back as the returned Status.
 */
#include "embeddings/local_model_download.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "core/log.h"
#include "embeddings/local_embeddings.h"
#include "platform/http/http.h"

#ifndef QUILLORY_LOCAL_MODEL_URL
// Applies only if the build has not already defined the macro.
#define QUILLORY_LOCAL_MODEL_URL ""
#endif
#ifndef QUILLORY_LOCAL_TOKENIZER_URL
#define QUILLORY_LOCAL_TOKENIZER_URL ""
#endif

namespace quillory {
namespace {

namespace fs = std::filesystem;

// The same source name as the encoder's own log lines, so download and load appear together in the
// log.
constexpr std::string_view kSource = "client_lib::local_embeddings";
constexpr std::string_view kMethod = "download_local_model";

Error download_error(std::string_view failure, std::string_view dev, std::string_view display,
                     std::string_view action) {
  return to_app_error(failure, kMethod, {}, dev, display, action);
}

// Shared by a failed write during the download and a failed rename after it.
Error write_error(std::string_view failure) {
  return download_error(failure, "Failed to write to file", "Could not save model file",
                        "Check disk space and try again");
}

// Cleared when the download that set it ends, however it ends.
class RunningGuard {
 public:
  // exchange sets the flag and returns its old value in one atomic step: false means this guard
  // now owns it, true means another download does. Two simultaneous calls cannot both acquire it.
  RunningGuard() : acquired_(!running().exchange(true)) {}
  ~RunningGuard() {
    // Only the owner clears the flag; otherwise a refused call would open the way for a third one
    // while the first still runs.
    if (acquired_) running().store(false);
  }
  bool acquired() const { return acquired_; }

 private:
  static std::atomic<bool>& running() {
    static std::atomic<bool> flag{false};
    return flag;
  }
  bool acquired_;
};

// The ".part" files of one run; those not moved into place are removed.
class PartFiles {
 public:
  // Runs on early returns too. The error code keeps remove from throwing out of the destructor,
  // and a path with no file is not an error.
  ~PartFiles() {
    std::error_code ec;
    for (const auto& p : parts_) fs::remove(p, ec);
  }
  void add(const fs::path& p) { parts_.push_back(p); }
  const std::vector<fs::path>& paths() const { return parts_; }
  void forget() { parts_.clear(); }

 private:
  std::vector<fs::path> parts_;
};

// Reads of the body are reported in steps of at most 8192 bytes, whatever
// sizes the transport delivers them in.
constexpr std::uint64_t kReportStep = 8192;

// Chooses the wording by where the download broke off; body_started separates a connection lost
// midway from one that delivered nothing.
Error fetch_error(const http::Failure& f, const std::string& name, bool body_started) {
  using Kind = http::Failure::Kind;
  if (f.kind == Kind::file) {
    // Relies on the wording of the HTTP layer's message: if that text changes, a failed creation
    // is reported as a failed write.
    if (f.message.starts_with("cannot create")) {
      return download_error(f.message, "Failed to create file " + name,
                            "Could not create model file", "Check disk space and permissions");
    }
    return write_error(f.message);
  }
  if (f.kind == Kind::transport && body_started) {
    return download_error(f.message, "Failed to read download stream", "Download interrupted",
                          "Check your internet connection and try again");
  }
  return download_error(f.message, "Failed to download " + name, "Could not download " + name,
                        "Check your internet connection and try again");
}

// Streams one source into `staged`; the payloads follow each step.
Status download_one(const LocalModelSource& source, const fs::path& staged,
                    const DownloadProgressFn& progress) {
  const std::string& name = source.file_name;
  log_info(kSource, "Downloading " + name + " from " + source.url);
  progress(download_progress_payload(name, "starting", 0, 0));

  std::uint64_t downloaded = 0, total = 0;
  bool body_started = false;
  const auto on_chunk = [&](std::uint64_t bytes, std::optional<std::uint64_t> announced) {
    body_started = true;
    // A total of 0 in the payloads means the size was not announced.
    total = announced.value_or(0);
    // A chunk of 20000 bytes gives three reports, of 8192, 8192 and 3616 bytes, with downloaded at
    // 8192, 16384 and 20000 if it is the first chunk.
    while (bytes > 0) {
      const std::uint64_t step = std::min(bytes, kReportStep);
      downloaded += step;
      bytes -= step;
      progress(download_progress_payload(name, "downloading", downloaded, total));
    }
    return true;
  };
  http::Options options;
  options.follow_redirects = true;
  const auto fetched = http::download_to_file(source.url, staged, on_chunk, {}, options);
  if (!fetched) return std::unexpected(fetch_error(fetched.error(), name, body_started));
  log_info(kSource, "Downloaded " + name + " (" + std::to_string(downloaded) + " bytes)");
  // Sent while the file still has its ".part" name; a later failure to rename or load reaches the
  // caller only through the Status.
  progress(download_progress_payload(name, "completed", downloaded, total));
  return {};
}

}  // namespace

std::vector<LocalModelSource> default_local_model_sources() {
  return {{std::string(kLocalModelFileName), QUILLORY_LOCAL_MODEL_URL},
          {std::string(kLocalTokenizerFileName), QUILLORY_LOCAL_TOKENIZER_URL}};
}

Json download_progress_payload(std::string_view file_name, std::string_view status,
                               std::uint64_t downloaded, std::uint64_t total) {
  Json payload = Json::object();
  payload["downloaded"] = downloaded;
  payload["filename"] = file_name;
  payload["status"] = status;
  payload["total"] = total;
  return payload;
}

Status download_local_model(const DownloadProgressFn& progress,
                            const std::vector<LocalModelSource>& sources) {
  // Kept until the function returns, so the flag also covers the renames and the load.
  RunningGuard guard;
  if (!guard.acquired()) {
    return std::unexpected(download_error("another download is running",
                                          "Model download already in progress",
                                          "The local search model is already downloading",
                                          "Wait for the current download to finish"));
  }
  const fs::path dir = get_models_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Test ec, not the return value: create_directories returns false without an error when the
  // directory already exists.
  if (ec) {
    return std::unexpected(download_error(ec.message(), "Failed to create models directory",
                                          "Could not create directory for model files",
                                          "Check disk space and permissions"));
  }
  // Declared after the guard and so destroyed before it: leftovers are removed while the flag
  // still keeps another download from writing the same names.
  PartFiles parts;
  for (const auto& source : sources) {
    const fs::path part = dir / (source.file_name + ".part");
    // Registered before the download starts, so a partly written file is removed as well.
    parts.add(part);
    if (auto s = download_one(source, part, progress); !s) return s;
  }
  // Every file arrived whole: only now do they replace what was there.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // Paths were added in the order of sources, so index i names the same file in both lists. The
    // rename stays within one directory and replaces an existing file.
    fs::rename(parts.paths()[i], dir / sources[i].file_name, ec);
    if (ec) return std::unexpected(write_error(ec.message()));
  }
  parts.forget();
  // If loading fails, the new files stay in place and the encoder held before, if there was one,
  // remains in use.
  if (auto s = initialize_local_embeddings(); !s) return s;
  log_info(kSource, "Local model download and initialization complete");
  return {};
}

}  // namespace quillory

#include "embeddings/local_model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "embeddings/local_embeddings.h"
#include "embeddings/local_model_fetch.h"

#ifndef QUILLORY_LOCAL_MODEL_URL
#define QUILLORY_LOCAL_MODEL_URL ""
#endif
#ifndef QUILLORY_LOCAL_TOKENIZER_URL
#define QUILLORY_LOCAL_TOKENIZER_URL ""
#endif

namespace quillory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSource = "client_lib::local_embeddings";
constexpr std::string_view kMethod = "download_local_model";

Error download_error(std::string_view failure, std::string_view dev, std::string_view display,
                     std::string_view action) {
  return to_app_error(failure, kMethod, {}, dev, display, action);
}

Error write_error(std::string_view failure) {
  return download_error(failure, "Failed to write to file", "Could not save model file",
                        "Check disk space and try again");
}

// Cleared when the download that set it ends, however it ends.
class RunningGuard {
 public:
  RunningGuard() : acquired_(!running().exchange(true)) {}
  ~RunningGuard() {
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

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Streams one source into its ".part" file; the payloads follow each step.
Status download_one(const LocalModelSource& source, const fs::path& part,
                    const DownloadProgressFn& progress) {
  const std::string& name = source.file_name;
  log_info(kSource, "Downloading " + name + " from " + source.url);
  progress(download_progress_payload(name, "starting", 0, 0));

  int fd = -1;
  std::uint64_t total = 0, downloaded = 0;
  std::optional<Error> handler_error;
  FetchHandlers handlers;
  handlers.on_head = [&](std::optional<std::string_view> content_length) {
    total = parse_content_length(content_length);
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      handler_error = download_error(std::strerror(errno), "Failed to create file " + name,
                                     "Could not create model file",
                                     "Check disk space and permissions");
      return false;
    }
    return true;
  };
  handlers.on_body = [&](std::string_view chunk) {
    if (!write_all(fd, chunk)) {
      handler_error = write_error(std::strerror(errno));
      return false;
    }
    downloaded += chunk.size();
    progress(download_progress_payload(name, "downloading", downloaded, total));
    return true;
  };
  const auto fetched = fetch_streamed(source.url, handlers);
  const bool closed = fd < 0 || ::close(fd) == 0;
  if (!fetched) {
    if (handler_error) return std::unexpected(*handler_error);
    if (fetched.error().kind == FetchFailure::Kind::read) {
      return std::unexpected(download_error(fetched.error().message,
                                            "Failed to read download stream",
                                            "Download interrupted",
                                            "Check your internet connection and try again"));
    }
    return std::unexpected(download_error(fetched.error().message, "Failed to download " + name,
                                          "Could not download " + name,
                                          "Check your internet connection and try again"));
  }
  if (!closed) return std::unexpected(write_error(std::strerror(errno)));
  log_info(kSource, "Downloaded " + name + " (" + std::to_string(downloaded) + " bytes)");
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

std::uint64_t parse_content_length(std::optional<std::string_view> value) {
  if (!value) return 0;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return out;
}

Status download_local_model(const DownloadProgressFn& progress,
                            const std::vector<LocalModelSource>& sources) {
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
  if (ec) {
    return std::unexpected(download_error(ec.message(), "Failed to create models directory",
                                          "Could not create directory for model files",
                                          "Check disk space and permissions"));
  }
  PartFiles parts;
  for (const auto& source : sources) {
    const fs::path part = dir / (source.file_name + ".part");
    parts.add(part);
    if (auto s = download_one(source, part, progress); !s) return s;
  }
  // Every file arrived whole: only now do they replace what was there.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    fs::rename(parts.paths()[i], dir / sources[i].file_name, ec);
    if (ec) return std::unexpected(write_error(ec.message()));
  }
  parts.forget();
  if (auto s = initialize_local_embeddings(); !s) return s;
  log_info(kSource, "Local model download and initialization complete");
  return {};
}

}  // namespace quillory

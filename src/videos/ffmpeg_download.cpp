// The installer's download and its build settings.
//
// The archive goes through the shared HTTP client: staged in a ".part" file
// renamed only when complete, with a connect timeout and a stall limit so a
// dead server cannot hang the decoding that triggered the installation.
// Redirects are followed (release hosts redirect to mirrors); what arrives
// is trusted only after its digest matched.
#include "platform/http/http.h"
#include "videos/detail/ffmpeg_tools.h"

#ifndef QUILLORY_FFMPEG_URL
#define QUILLORY_FFMPEG_URL ""
#endif
#ifndef QUILLORY_FFMPEG_SHA256
#define QUILLORY_FFMPEG_SHA256 ""
#endif

namespace quillory {
namespace {

std::expected<void, std::string> http_download(const std::string& url,
                                               const std::filesystem::path& destination) {
  http::Options options;
  options.follow_redirects = true;
  auto got = http::download_to_file(url, destination, {}, {}, options);
  if (!got) return std::unexpected(got.error().message);
  return {};
}

}  // namespace

FfmpegInstallSettings default_install_settings() {
  return FfmpegInstallSettings{QUILLORY_FFMPEG_URL, QUILLORY_FFMPEG_SHA256, ffmpeg_tools_dir(),
                               &http_download};
}

}  // namespace quillory

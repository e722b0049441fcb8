// The installer's download and its build settings.
//
// The archive is fetched with libcurl into a ".part" file that is renamed only
// once complete, with a connect timeout and a stall limit so a dead server
// cannot hang the decoding that triggered the installation.
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include "videos/ffmpeg_tools.h"

#ifndef QUILLORY_FFMPEG_URL
#define QUILLORY_FFMPEG_URL ""
#endif
#ifndef QUILLORY_FFMPEG_SHA256
#define QUILLORY_FFMPEG_SHA256 ""
#endif

namespace quillory {
namespace {

namespace fs = std::filesystem;

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

std::expected<void, std::string> curl_download(const std::string& url, const fs::path& destination) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const fs::path part = destination.string() + ".part";
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(part.c_str(), "wbe"), &std::fclose);
  if (!file) return std::unexpected("cannot create " + part.string());
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("cannot start an HTTP request"));
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &write_to_file);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file.get());
  const CURLcode code = curl_easy_perform(curl.get());
  const bool closed = std::fclose(file.release()) == 0;
  std::error_code ec;
  if (code != CURLE_OK || !closed) {
    fs::remove(part, ec);
    return std::unexpected(code != CURLE_OK ? std::string(error_text[0] ? error_text : curl_easy_strerror(code))
                                            : "cannot write " + part.string());
  }
  fs::rename(part, destination, ec);
  if (ec) {
    fs::remove(part, ec);
    return std::unexpected("cannot move " + part.string() + " into place");
  }
  return {};
}

}  // namespace

FfmpegInstallSettings default_install_settings() {
  return FfmpegInstallSettings{QUILLORY_FFMPEG_URL, QUILLORY_FFMPEG_SHA256, ffmpeg_tools_dir(),
                               &curl_download};
}

}  // namespace quillory

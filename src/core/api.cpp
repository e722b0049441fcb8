// Request bodies, the service base URL and the stored service key.
#include "core/api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/json_text.h"
#include "core/paths.h"
#include "platform/unique_fd/unique_fd.h"
#include "core/utf8.h"

namespace quillory {
namespace {

constexpr std::string_view kKeyFileName = "app_key.txt";

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json texts(const std::vector<std::string>& values) {
  Json array = Json::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

// Pictures (hex text) are almost all of a request body, written straight
// into a buffer (json_text keeps it the same byte for byte as dump_json).
using json_text::append_string;

// `"image_bytes":[...]` written straight into a buffer reserved once.
void append_pictures(std::string& out, const std::vector<std::string>& pictures) {
  out += "\"image_bytes\":[";
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (i > 0) out += ',';
    append_string(out, pictures[i]);
  }
  out += ']';
}

std::size_t pictures_size(const std::vector<std::string>& pictures) {
  std::size_t size = 0;
  for (const auto& picture : pictures) size += picture.size() + 3;
  return size;
}

std::filesystem::path key_file_path() { return app_data_dir() / kKeyFileName; }

Error key_save_error(std::string_view failure) {
  // The failure text names only the cause, never the key.
  return to_app_error(failure, "set_app_key", {}, "Failed to save app key",
                      "Failed to save app key", kActionRetryOrRestart);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

void to_json(Json& json, const GetEmbeddingBody& v) {
  json = Json::object();
  json["request_type"] = v.request_type;
  json["image_bytes"] = texts(v.image_bytes);
  json["text"] = optional_text(v.text);
}

void to_json(Json& json, const GetFaceEmbeddingBody& v) {
  json = Json::object();
  json["image_bytes"] = texts(v.image_bytes);
}

void to_json(Json& json, const GetReimagineBody& v) {
  json = Json::object();
  json["image_bytes"] = v.image_bytes;
  json["prompt"] = v.prompt;
  json["rewrite"] = v.rewrite;
  json["aspect_ratio"] = optional_text(v.aspect_ratio);
}

std::string write_body(const GetEmbeddingBody& value) {
  std::string out;
  out.reserve(pictures_size(value.image_bytes) + value.request_type.size() + 64 +
              (value.text ? value.text->size() : 0));
  out += "{\"request_type\":";
  append_string(out, value.request_type);
  out += ',';
  append_pictures(out, value.image_bytes);
  out += ",\"text\":";
  if (value.text) {
    append_string(out, *value.text);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::string write_body(const GetFaceEmbeddingBody& value) {
  std::string out;
  out.reserve(pictures_size(value.image_bytes) + 32);
  out += '{';
  append_pictures(out, value.image_bytes);
  out += '}';
  return out;
}
std::string write_body(const GetReimagineBody& value) { return dump_json(Json(value)); }

std::string get_server_url() {
  const char* value = std::getenv("SERVER_URL");
  if (value != nullptr && is_valid_utf8(value)) return value;
  return QUILLORY_DEFAULT_SERVER_URL;
}

std::string get_app_key() {
  // O_NONBLOCK: something other than a regular file at the path (a FIFO)
  // must not hang the caller; it reads as no key.
  UniqueFd fd(::open(key_file_path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string content;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(content)) return {};
  return content;
}

Status set_app_key(std::string_view app_key) {
  // A key copied from a mail or a web page often brings a line break or
  // spaces with it; no key has them at its ends.
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = app_key.find_first_not_of(kBlank);
  app_key = first == std::string_view::npos
                ? std::string_view()
                : app_key.substr(first, app_key.find_last_not_of(kBlank) - first + 1);
  // A line break inside would end the x-app-key header early and let the rest
  // of the key be read as further headers of every request; a NUL would cut
  // the header short, so the service would get another key than the one saved.
  if (app_key.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected(key_save_error("the key holds a line break"));
  }
  if (app_key.find('\0') != std::string_view::npos) {
    return std::unexpected(key_save_error("the key holds a NUL character"));
  }
  const auto target = key_file_path();
  std::string temp = (target.parent_path() / ".app_key.txt.XXXXXX").string();
  // mkostemp creates the file 0600: the key is never readable by others, not
  // even for a moment.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(key_save_error(std::strerror(errno)));

  auto fail = [&](int error) {
    ::unlink(temp.c_str());
    return std::unexpected(key_save_error(std::strerror(error)));
  };
  if (!write_all(fd.get(), app_key) || ::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace quillory

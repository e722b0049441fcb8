// Installing a static ffmpeg build beside the program.
//
// The archive is downloaded, and its SHA-256 digest must equal the configured
// one before a single byte of it is unpacked: nothing unverified ever runs.
// From the archive only the members "<top folder>/ffmpeg" and
// "<top folder>/ffprobe" are taken, and only when they are regular files;
// their names in the archive never become paths of ours (no "../", no
// symlink, no absolute name can place anything elsewhere). Each executable is
// written under a temporary name and renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "media/file_hash.h"
#include "platform/archive/tar_xz.h"
#include "platform/process/process.h"
#include "videos/detail/ffmpeg_tools.h"
#include "videos/detail/file_facts.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<void, std::string>;

std::string lowercase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "top/ffmpeg" -> "ffmpeg" when it is one of the two tools directly inside
// the single top-level folder; empty otherwise.
std::string tool_member(const std::string& name) {
  auto slash = name.find('/');
  if (slash == 0 || slash == std::string::npos) return {};
  std::string_view top(name.data(), slash);
  if (top == "." || top == "..") return {};
  std::string_view rest(name.data() + slash + 1, name.size() - slash - 1);
  if (rest == "ffmpeg" || rest == "ffprobe") return std::string(rest);
  return {};
}

// Writes the current entry's content to target via a temporary file.
Outcome write_executable(archive::TarXzReader& reader, const fs::path& target) {
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".part");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return std::unexpected("cannot create " + temp.string() + ": " + std::strerror(errno));
  process::UniqueFd out(fd);
  auto copied = reader.read_content([&](std::span<const char> chunk) -> Outcome {
    std::size_t done = 0;
    while (done < chunk.size()) {
      ssize_t n = ::write(out.get(), chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected("cannot write " + temp.string() + ": " + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    return {};
  });
  if (copied && ::fchmod(out.get(), 0755) != 0) copied = std::unexpected(std::string("chmod failed"));
  if (copied && ::close(out.release()) != 0) copied = std::unexpected(std::string("close failed"));
  std::error_code ec;
  if (copied) {
    fs::rename(temp, target, ec);
    if (ec) copied = std::unexpected("cannot move into place " + target.string() + ": " + ec.message());
  }
  if (!copied) fs::remove(temp, ec);
  return copied;
}

Outcome unpack_tools(const fs::path& archive_file, const fs::path& target_dir) {
  auto reader = archive::TarXzReader::open(archive_file);
  if (!reader) return std::unexpected(reader.error());
  bool have_ffmpeg = false;
  while (true) {
    auto entry = reader->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    const std::string tool = tool_member((*entry)->name);
    if (tool.empty() || (*entry)->type != archive::EntryType::regular) continue;
    if (auto written = write_executable(*reader, target_dir / tool); !written) return written;
    if (tool == "ffmpeg") have_ffmpeg = true;
  }
  if (!have_ffmpeg) return std::unexpected(std::string("the archive holds no ffmpeg executable"));
  return {};
}

std::string last_path_segment(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The name is ours to choose: never a hidden, relative or empty one.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return "ffmpeg-download.tar.xz";
  return name;
}

}  // namespace

std::expected<void, std::string> install_ffmpeg(const FfmpegInstallSettings& settings) {
  if (is_ffmpeg_available()) return {};
  if (settings.url.empty()) return std::unexpected(std::string("no download location configured"));
  if (settings.sha256.size() != 64)
    return std::unexpected(std::string("no valid SHA-256 digest configured"));
  if (!settings.download) return std::unexpected(std::string("no downloader"));

  const fs::path archive_file = settings.target / last_path_segment(settings.url);
  std::error_code ec;
  auto remove_archive = [&] { fs::remove(archive_file, ec); };
  if (auto got = settings.download(settings.url, archive_file); !got) {
    remove_archive();
    return std::unexpected("download failed: " + got.error());
  }
  auto digest = sha256_file_hex(archive_file);
  if (!digest || *digest != lowercase(settings.sha256)) {
    remove_archive();
    return std::unexpected(digest ? "digest mismatch: got " + *digest : digest.error().message);
  }
  auto unpacked = unpack_tools(archive_file, settings.target);
  remove_archive();
  if (!unpacked) return std::unexpected("unpacking failed: " + unpacked.error());
  if (!is_ffmpeg_available())
    return std::unexpected(std::string("the installed ffmpeg does not run"));
  return {};
}

}  // namespace quillory

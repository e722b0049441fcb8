// Reading xz-compressed tar archives, one entry at a time.
//
// A streaming reader: liblzma decompresses, and our own parser reads ustar
// headers, with the GNU long-name ('L') and pax ('x' path=) extensions and
// base-256 sizes. Entry names are reported exactly as stored and are never
// used as paths here: callers decide what, if anything, to write, and where.
// Nothing is extracted by this module.
//
// Thread-safety: one reader per thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quillory::archive {

enum class EntryType { regular, directory, symlink, hardlink, other };

struct TarEntry {
  std::string name;  // as stored, e.g. "ffmpeg-7.0-amd64-static/ffmpeg"
  EntryType type = EntryType::other;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;
};

using ArchiveResult = std::expected<void, std::string>;
using ContentSink = std::function<ArchiveResult(std::span<const char>)>;

class TarXzReader {
 public:
  static std::expected<TarXzReader, std::string> open(const std::filesystem::path& file);
  TarXzReader(TarXzReader&&) noexcept;
  TarXzReader& operator=(TarXzReader&&) noexcept;
  ~TarXzReader();

  // The next entry, or nullopt at the end of the archive. Any content of the
  // previous entry that was not read is skipped.
  std::expected<std::optional<TarEntry>, std::string> next();
  // Streams the current entry's content to `sink`.
  ArchiveResult read_content(const ContentSink& sink);

 private:
  struct State;
  explicit TarXzReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quillory::archive

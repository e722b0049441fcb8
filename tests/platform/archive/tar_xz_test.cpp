/*
 * Packs small .tar.xz archives, reads them back and checks that names, types and content survive
 * and that damage ends in an error. read_all drives the reader: open, then next until it gives an
 * empty entry, with read_content in between for some entries. An error from any of these steps
 * becomes the result of read_all, so a caller need not know which step failed.
 */
#include "platform/archive/tar_xz.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/process/process.h"

namespace quillory::archive {
namespace {

namespace fs = std::filesystem;

// Builds an archive with Python's tarfile in the given format; members are
// (name, content) with a trailing "/" for a directory and "->" for a symlink.
fs::path make_archive(const fs::path& out, const std::string& format) {
  // The deep path has 4 + 150 + 5 = 159 characters, more than the 100-byte name field of a tar
  // header. ustar splits it at a slash into a prefix and "deep", while GNU and pax put the long
  // name in an extra entry.
  const std::string script = R"(
import io, sys, tarfile
fmt = {"gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT, "ustar": tarfile.USTAR_FORMAT}
with tarfile.open(sys.argv[1], "w:xz", format=fmt[sys.argv[2]]) as t:
    d = tarfile.TarInfo("top"); d.type = tarfile.DIRTYPE; t.addfile(d)
    for name, data in [("top/small", b"abc"), ("top/" + "n" * 150 + "/deep", b"x" * 1000),
                       ("top/empty", b"")]:
        i = tarfile.TarInfo(name); i.size = len(data); i.mode = 0o750
        t.addfile(i, io.BytesIO(data))
    l = tarfile.TarInfo("top/link"); l.type = tarfile.SYMTYPE; l.linkname = "small"; t.addfile(l)
)";
  auto run = process::run_and_capture("/usr/bin/python3", {"-c", script, out.string(), format});
  // ASSERT cannot be used in a function that returns a value, so a failed run is recorded and the
  // path still returned.
  EXPECT_TRUE(run && run->status.success()) << (run ? run->err : run.error());
  return out;
}

struct Seen {
  std::string name;
  EntryType type;
  std::string content;
  bool operator==(const Seen&) const = default;
};

std::expected<std::vector<Seen>, std::string> read_all(const fs::path& file) {
  auto reader = TarXzReader::open(file);
  if (!reader) return std::unexpected(reader.error());
  std::vector<Seen> seen;
  while (true) {
    auto entry = reader->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return seen;
    Seen s{(*entry)->name, (*entry)->type, {}};
    // Read every other entry's content to cover skipping unread content too.
    if (seen.size() % 2 == 1) {
      auto r = reader->read_content([&](std::span<const char> c) -> ArchiveResult {
        s.content.append(c.data(), c.size());
        return {};
      });
      if (!r) return std::unexpected(r.error());
    }
    seen.push_back(std::move(s));
  }
}

class TarXz : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  // The process id keeps runs at the same time apart.
  fs::path dir_ = fs::temp_directory_path() / ("tar-xz-" + std::to_string(::getpid()));
};

TEST_F(TarXz, LongNamesInEveryFormat) {
  const std::string long_name = "top/" + std::string(150, 'n') + "/deep";
  for (const std::string format : {"gnu", "pax", "ustar"}) {
    auto entries = read_all(make_archive(dir_ / (format + ".tar.xz"), format));
    ASSERT_TRUE(entries.has_value()) << format << ": " << entries.error();
    // tarfile adds the slash to "top". The deep entry has index 2, which read_all does not read,
    // so its 1000 bytes show as empty here and must be skipped for "top/empty" to be found.
    const std::vector<Seen> expected = {{"top/", EntryType::directory, ""},
                                        {"top/small", EntryType::regular, "abc"},
                                        {long_name, EntryType::regular, ""},
                                        {"top/empty", EntryType::regular, ""},
                                        {"top/link", EntryType::symlink, ""}};
    EXPECT_EQ(*entries, expected) << format;
  }
}

TEST_F(TarXz, DamagedArchivesAreErrors) {
  auto good = make_archive(dir_ / "good.tar.xz", "gnu");
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::pair<std::string, std::string> damaged[] = {
      {"truncated", bytes.substr(0, bytes.size() / 2)},
      {"not-xz", std::string(600, 'z')},
  };
  for (const auto& [name, data] : damaged) {
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // read_all opens the file.
    std::ofstream(dir_ / name, std::ios::binary) << data;
    EXPECT_FALSE(read_all(dir_ / name).has_value()) << name;
  }
  EXPECT_FALSE(TarXzReader::open(dir_ / "absent").has_value());
}

}  // namespace
}  // namespace quillory::archive

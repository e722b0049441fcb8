// Saved pass states: one file per kind and folder, header then contents.
//
// Header: the format's mark and version, the kind (length and text), the
// folder id, the contents' length and their fingerprint. A file is taken
// only when all of these agree; anything else is one log line and no state.
// Files are created beside their final name with O_EXCL and renamed over
// it, and opened without following links, so nothing is ever written
// through a link this program did not make.
#include "embeddings/pass_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "embeddings/pass_memory.h"
#include "media/real_directory.h"

namespace quillory {
namespace {

constexpr std::string_view kLogSource = "client_lib::embeddings";
constexpr char kMark[8] = {'Q', 'P', 'A', 'S', 'S', 'S', 'T', '\n'};
constexpr std::uint32_t kVersion = 1;
constexpr std::string_view kFolderName = "pass_state";

std::filesystem::path state_dir() { return app_data_dir() / kFolderName; }

// Kind "people" and folder 12 give "people-12.state". is_state_file_of and remove_pass_states
// recognise files by this form, so the three must change together.
std::string file_name(std::string_view kind, std::int64_t folder_id) {
  return std::string(kind) + "-" + std::to_string(folder_id) + ".state";
}

std::string describe(std::string_view kind, std::int64_t folder_id) {
  return "Saved " + std::string(kind) + " state of folder " + std::to_string(folder_id);
}

// The state folder, made when missing; only a real directory will do.
bool ready_dir(std::string& why) {
  const std::string dir = state_dir().string();
  // An existing entry passes here whatever it is, which is why lstat follows: it describes a link
  // itself, not its target, so a link to a directory is refused. mkdir makes just the last
  // component, so the data directory must already exist.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = std::error_code(errno, std::generic_category()).message();
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = dir + " is not a directory";
    return false;
  }
  return true;
}

bool write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the span is advanced by what was taken and the
    // rest is tried again. A signal that interrupts it before any byte is no failure.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// load_pass_state reads these fields in the same order; a change to the order or the fields needs
// a new kVersion, or older files would be reported as damaged.
std::vector<std::byte> header(std::string_view kind, std::int64_t folder_id,
                              std::span<const std::byte> contents) {
  StateWriter w;
  w.put(kMark);
  w.put(kVersion);
  w.put_all(std::as_bytes(std::span(kind)));
  w.put(folder_id);
  w.put(static_cast<std::uint64_t>(contents.size()));
  w.put(fingerprint_bytes(contents));
  return {w.bytes().begin(), w.bytes().end()};
}

std::optional<std::vector<std::byte>> read_file(const std::string& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    why = errno == ENOENT ? "none saved" : std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  std::optional<std::vector<std::byte>> bytes;
  struct stat st {};
  // Asked of the open descriptor, so the answer is about the very file that is read below, even if
  // the name is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.emplace(static_cast<std::size_t>(st.st_size));
    std::size_t at = 0;
    while (at < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + at, bytes->size() - at);
      if (n < 0 && errno == EINTR) continue;
      // The end of the file or a read error leaves a shorter buffer, cut to size below; the length
      // check in load_pass_state then refuses it.
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    bytes->resize(at);
  } else {
    why = "not a regular file";
  }
  ::close(fd);
  return bytes;
}

bool all_digits(std::string_view text) {
  // all_of is true for empty text, so emptiness is tested separately; otherwise a temporary name
  // with a missing number would match.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is one that save_pass_state gives a state of the folder:
// "<kind>-<id>.state", or its temporary "<kind>-<id>.state.tmp.<pid>.<n>".
// Kinds are lower-case words joined by '-', so they hold no digit and the
// first "-<id>.state" is the folder's.
bool is_state_file_of(std::string_view name, std::int64_t folder_id) {
  // For folder 12, "people-12.state.tmp.345.6" matches at 6: the kind is "people", the rest is
  // ".tmp.345.6", and after the prefix "345" and "6" are both digits. "people-112.state" does not
  // match, because the marker starts with the dash.
  const std::string marker = "-" + std::to_string(folder_id) + ".state";
  const std::size_t at = name.find(marker);
  if (at == 0 || at == std::string_view::npos) return false;
  const std::string_view kind = name.substr(0, at);
  if (!std::ranges::all_of(kind, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; })) {
    return false;
  }
  std::string_view rest = name.substr(at + marker.size());
  if (rest.empty()) return true;
  constexpr std::string_view kTemporary = ".tmp.";
  if (!rest.starts_with(kTemporary)) return false;
  rest.remove_prefix(kTemporary.size());
  const std::size_t dot = rest.find('.');
  return dot != std::string_view::npos && all_digits(rest.substr(0, dot)) &&
         all_digits(rest.substr(dot + 1));
}

}  // namespace

std::string pass_state_path(std::string_view kind, std::int64_t folder_id) {
  return (state_dir() / file_name(kind, folder_id)).string();
}

bool save_pass_state(std::string_view kind, std::int64_t folder_id,
                     std::span<const std::byte> contents) {
  // Numbers the temporary files of this process, and the pid tells processes apart, so two saves
  // of the same state at once do not meet on one name, where O_EXCL would fail the second.
  static std::atomic<std::uint64_t> serial{0};
  std::string why;
  if (!ready_dir(why)) {
    log_warn(kLogSource, describe(kind, folder_id) + " not written: " + why);
    return false;
  }
  const std::string final_path = pass_state_path(kind, folder_id);
  const std::string temp_path = final_path + ".tmp." + std::to_string(::getpid()) + "." +
                                std::to_string(serial.fetch_add(1));
  const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        0600);
  if (fd < 0) {
    log_warn(kLogSource, describe(kind, folder_id) + " not written: " +
                             std::error_code(errno, std::generic_category()).message());
    return false;
  }
  // The header goes first, with the length and fingerprint already computed from contents, so
  // nothing has to be filled in afterwards.
  const bool written = write_all(fd, header(kind, folder_id, contents)) && write_all(fd, contents);
  // Closed whether or not the writes succeeded, and before the rename, because close can still
  // report a failed write.
  const bool closed = ::close(fd) == 0;
  // The rename replaces the old state in one step within the same directory; a failure before it
  // leaves the previous state as it was.
  if (!written || !closed || ::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    // The text is taken before unlink, which may set errno itself.
    const std::string error = std::error_code(errno, std::generic_category()).message();
    ::unlink(temp_path.c_str());
    log_warn(kLogSource, describe(kind, folder_id) + " not written: " + error);
    return false;
  }
  return true;
}

std::optional<std::vector<std::byte>> load_pass_state(std::string_view kind,
                                                      std::int64_t folder_id) {
  // All refusals below end here, so the caller sees a missing, foreign or damaged file alike as no
  // state.
  const auto ignored = [&](std::string_view why) {
    log_info(kLogSource, describe(kind, folder_id) + " not used (" + std::string(why) +
                             "): the pass starts over");
    return std::nullopt;
  };
  std::string why;
  auto file = read_file(pass_state_path(kind, folder_id), why);
  if (!file) return ignored(why);
  StateReader r(*file);
  char mark[sizeof kMark] = {};
  std::uint32_t version = 0;
  std::vector<char> stored_kind;
  std::int64_t stored_folder = 0;
  std::uint64_t length = 0;
  VectorFingerprint fingerprint;
  // Mark and version are read alone, before the fields whose layout may depend on the version.
  if (!r.get(mark) || std::memcmp(mark, kMark, sizeof kMark) != 0 || !r.get(version)) {
    return ignored("not a state file");
  }
  if (version != kVersion) return ignored("written by another version");
  if (!r.get_all(stored_kind) || !r.get(stored_folder) || !r.get(length) || !r.get(fingerprint)) {
    return ignored("damaged");
  }
  // The file states its own kind and folder, so one copied or renamed to another state's name is
  // refused.
  if (std::string_view(stored_kind.data(), stored_kind.size()) != kind ||
      stored_folder != folder_id) {
    return ignored("of another pass or folder");
  }
  // The stored length is not needed to find the contents: the kind is known to be equal here, and
  // the other fields have fixed sizes, so a header built for empty contents is as long as the one
  // in the file.
  const std::size_t start = header(kind, folder_id, {}).size();
  const auto contents = std::span<const std::byte>(*file).subspan(start);
  // The exact comparison refuses both a truncated file and one with bytes appended; the
  // fingerprint then catches changes that keep the length.
  if (contents.size() != length || !(fingerprint_bytes(contents) == fingerprint)) {
    return ignored("damaged");
  }
  return std::vector<std::byte>(contents.begin(), contents.end());
}

void remove_pass_states(std::string_view kind) {
  const std::string prefix = std::string(kind) + "-";
  std::error_code error;
  std::filesystem::directory_iterator it(state_dir(), error);
  // A missing state folder sets error at once, so the loop does not start and nothing is logged.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Matching by prefix also takes temporary files of this kind that an interrupted save left
    // behind.
    if (name.starts_with(prefix)) std::filesystem::remove(it->path(), error);
  }
}

void remove_folder_pass_states(std::int64_t folder_id) {
  // From here on files are reached through directory handles rather than full paths, so replacing
  // a directory's path during the work does not redirect the removal.
  auto data_dir = open_directory(app_data_dir());
  if (!data_dir) return;
  auto dir = open_real_subdirectory(data_dir->get(), kFolderName);
  if (!dir) {
    // A missing folder means that no state was saved, which needs no warning.
    if (dir.error().code != ENOENT) {
      log_warn(kLogSource, "Saved states of folder " + std::to_string(folder_id) +
                               " not removed: " + dir.error().message);
    }
    return;
  }
  // The names are collected first, so removing entries does not disturb the listing.
  auto names = entry_names(dir->get());
  if (!names) {
    log_warn(kLogSource, "Saved states of folder " + std::to_string(folder_id) +
                             " not removed: " + names.error().message);
    return;
  }
  for (const std::string& name : *names) {
    if (!is_state_file_of(name, folder_id)) continue;
    struct stat st {};
    // Links are not followed: a link or a directory with a matching name is left in place.
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    // A file that vanished since the listing counts as removed. Any other failure is logged and
    // the loop goes on to the remaining names.
    if (::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      log_warn(kLogSource, "Saved state " + name + " not removed: " +
                               std::error_code(errno, std::generic_category()).message());
    }
  }
}

}  // namespace quillory

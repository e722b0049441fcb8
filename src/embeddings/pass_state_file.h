// What the derived-data passes (duplicates, groups, people) leave on disk so
// that the first pass after a start resumes instead of recomputing a whole
// folder.
//
// A state file is a cache, never a source of truth: one file per pass kind
// and folder under the data directory's "pass_state" folder, written to a
// temporary name and renamed into place after each pass. Its header names
// the format, the kind and the folder, and carries the length and a
// fingerprint of the contents, so a file that is missing, cut short,
// damaged, of another format or of another kind or folder reads as absent.
// Whether the contents still describe the database is for the pass to
// check: every state holds the fingerprints of the inputs it summarises, and
// a pass takes nothing from it that its current inputs do not match, so a
// state left over from an earlier database or from before the rows changed
// costs computing, never a wrong row.
//
// StateWriter and StateReader hold the contents: fixed-width values in the
// machine's own byte order (a file is read only where it was written).
//
// Thread-safety: any thread. Two passes of one kind and folder do not run at
// once (folder post-processing runs one at a time); if they did, each file
// written is still whole, the last rename winning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quillory {

class StateWriter {
 public:
  template <class T>
  requires std::is_trivially_copyable_v<T>
  void put(const T& value) {
    const auto* bytes = reinterpret_cast<const std::byte*>(&value);
    bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
  }
  template <class T>
  requires std::is_trivially_copyable_v<T>
  void put_all(std::span<const T> values) {
    put(static_cast<std::uint64_t>(values.size()));
    const auto bytes = std::as_bytes(values);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  std::span<const std::byte> bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

// Every read past the end fails, and the reader stays failed.
class StateReader {
 public:
  explicit StateReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  template <class T>
  requires std::is_trivially_copyable_v<T>
  bool get(T& value) {
    if (!ok_ || bytes_.size() - at_ < sizeof(T)) return ok_ = false;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  template <class T>
  requires std::is_trivially_copyable_v<T>
  bool get_all(std::vector<T>& values) {
    std::uint64_t count = 0;
    if (!get(count) || count > (bytes_.size() - at_) / sizeof(T)) return ok_ = false;
    values.resize(static_cast<std::size_t>(count));
    if (count > 0) std::memcpy(values.data(), bytes_.data() + at_, values.size() * sizeof(T));
    at_ += values.size() * sizeof(T);
    return true;
  }
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && at_ == bytes_.size(); }

 private:
  std::span<const std::byte> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Writes the contents of a kind's state for the folder in place of the last
// one; false (and one log line) when it could not be written, which only
// costs the next start a full pass.
bool save_pass_state(std::string_view kind, std::int64_t folder_id,
                     std::span<const std::byte> contents);

// The contents last saved, when a whole file of this format, kind and
// folder is there; otherwise nothing, with one log line saying why.
std::optional<std::vector<std::byte>> load_pass_state(std::string_view kind,
                                                      std::int64_t folder_id);

// Removes every saved state of a kind (all folders).
void remove_pass_states(std::string_view kind);

// Removes every saved state of a folder, of every kind, with any temporary
// file a save left behind: the folder is gone and nothing will read them.
// Only regular files under the names this module gives are removed, and
// only in a "pass_state" that is a real directory: a link at its name or at
// a file's name is left alone, never followed.
void remove_folder_pass_states(std::int64_t folder_id);

// The file a kind's state of a folder is saved in (tests damage it).
std::string pass_state_path(std::string_view kind, std::int64_t folder_id);

}  // namespace quillory

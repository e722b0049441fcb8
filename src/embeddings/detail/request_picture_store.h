// Request pictures made ahead of the vector fill (internal).
//
// When the scan decodes a new image, the same decode is turned into the
// image's request picture (Lanczos3 + PNG) at once and kept here, so the
// fill that follows does not decode the file again. An entry is handed out
// once, and only for the same image id, path, content hash and request
// short side, and only while the file still carries the stamp it had when
// it was read; anything else is a miss, and the fill decodes as before (so
// an evicted entry, a changed file, a changed short side or a restarted app
// cost one more decode, never a wrong picture).
//
// Memory is bounded by a byte budget and a picture count, whatever the
// folder's size. The scan asks has_room before it makes a picture, so a
// folder larger than the store has its first pictures kept (the fill goes in
// id order, the order they were added in) and the rest decoded by the fill,
// and no picture is made only to be pushed out again; a put beyond the
// limits pushes the oldest out. A fill forgets, when it ends, what was kept
// for its folder before it started and not taken (a fill that stopped
// early, say with the service unreachable, decodes again next time), and
// entries older than kMaxAge (a scan whose fill never came) make room.
//
// Thread-safety: every member may be called from many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/types.h"
#include "media/file_stamp.h"
#include "platform/image_codec/image_codec.h"

namespace quillory::embeddings_detail {

struct StoreLimits {
  std::size_t bytes = 0;
  std::size_t pictures = 0;
};

// What a store has done since it was made or cleared.
struct StoreCounts {
  std::uint64_t kept = 0;     // pictures put in
  std::uint64_t taken = 0;    // handed out: a decode saved
  std::uint64_t missed = 0;   // asked for, none kept
  std::uint64_t stale = 0;    // kept, but the file, hash or path changed
  std::uint64_t evicted = 0;  // pushed out by the limits, or forgotten
  std::size_t held = 0;
  std::size_t held_bytes = 0;
  std::size_t peak_bytes = 0;  // the most held at once
};

class RequestPictureStore {
 public:
  // About two hundred 512-short-side photos.
  static constexpr StoreLimits kDefaultLimits{96u << 20, 1024};

  static constexpr std::chrono::minutes kMaxAge{10};

  explicit RequestPictureStore(StoreLimits limits = kDefaultLimits) : limits_(limits) {}

  // Whether another picture fits without pushing one out (entries older
  // than kMaxAge are dropped first).
  bool has_room();

  // Keeps `png`, made from image's file as `stamp` describes it, replacing
  // an older picture of the same image and short side.
  void put(const Image& image, std::uint32_t short_side, const FileStamp& stamp,
           std::vector<std::uint8_t> png);
  // The kept picture of `image` at `short_side` when it still matches (see
  // above); the entry is gone afterwards either way.
  std::optional<std::vector<std::uint8_t>> take(const Image& image, std::uint32_t short_side);

  // A mark to pass to forget_folder: entries kept from now on survive it.
  std::uint64_t mark();
  // Drops the folder's entries kept before `mark`.
  void forget_folder(std::int64_t folder_id, std::uint64_t mark);

  StoreCounts counts();
  void clear();

 private:
  struct Entry {
    std::int64_t image_id = 0;
    std::uint32_t short_side = 0;
    std::int64_t folder_id = 0;
    std::string path;
    std::string hash;
    FileStamp stamp;
    std::vector<std::uint8_t> png;
    std::uint64_t sequence = 0;
    std::chrono::steady_clock::time_point kept_at;
  };
  using Key = std::pair<std::int64_t, std::uint32_t>;
  using Entries = std::list<Entry>;

  void drop(Entries::iterator entry);  // mutex_ held

  const StoreLimits limits_;
  std::mutex mutex_;
  Entries entries_;                         // oldest first; guarded by mutex_
  std::map<Key, Entries::iterator> index_;  // guarded by mutex_
  std::size_t bytes_ = 0;                   // guarded by mutex_
  std::uint64_t next_sequence_ = 0;         // guarded by mutex_
  StoreCounts counts_;                      // guarded by mutex_
};

// The process's one store, which the scan fills and the fill empties.
RequestPictureStore& request_picture_store();

// The decode a request picture at `short_side` is made from: both sides at
// least twice the request size (a JPEG at the smallest DCT scale that keeps
// that).
codec::DecodeOptions request_decode_options(std::uint32_t short_side);

// The request picture's PNG, and its hex text as sent.
codec::CodecResult<std::vector<std::uint8_t>> encode_request_png(const codec::RasterImage& picture,
                                                                 std::uint32_t short_side);
std::string request_hex_text(const std::vector<std::uint8_t>& png);

}  // namespace quillory::embeddings_detail

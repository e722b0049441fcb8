// The request pictures of a list of images, made on all cores ahead of the
// requests that send them (internal).
//
// Workers take the images in list order and make each picture (decode,
// Lanczos3, PNG, hex) on their own; next() hands out the pictures batch by
// batch, in list order, waiting only for what is not made yet. So the next
// batch is being made while the caller's request for the previous one is in
// flight. Memory is bounded: the workers never run more than kBatchesAhead
// batches beyond the one handed out last, and each holds one decoded picture.
//
// What is made, logged and handed out is what making the pictures one after
// another would give: an image that cannot be decoded (logged by read_image)
// or encoded (logged under `method`, with the batch's context keys) is left
// out of its batch; a batch with no picture at all is a failure of its own.
// Only the order of those log lines may differ.
//
// Thread-safety: one caller thread; the workers are joined on destruction.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "platform/image_codec/image_codec.h"

namespace quillory::embeddings_detail {

struct EncodedImages;

class PictureBatches {
 public:
  static constexpr std::size_t kBatchesAhead = 2;

  PictureBatches(std::vector<Image> images, std::uint32_t short_side, std::string_view method,
                 std::size_t batch_size);
  ~PictureBatches();
  PictureBatches(const PictureBatches&) = delete;
  PictureBatches& operator=(const PictureBatches&) = delete;

  // The next batch's images whose picture could be made and their pictures,
  // with the batch's keys added to `context`; a failure when none could be
  // made. Called at most once per batch.
  Result<EncodedImages> next(ContextMap& context);

 private:
  void work();
  // The picture of one image, or nullopt when it could not be made (logged).
  std::optional<std::string> make_picture(std::size_t index,
                                          const codec::DecodeOptions& options) const;
  std::size_t batch_start(std::size_t index) const { return index / batch_size_ * batch_size_; }
  ContextMap batch_context(std::size_t start) const;

  const std::vector<Image> images_;
  const std::uint32_t short_side_;
  const std::string method_;
  const std::size_t batch_size_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<std::string>> pictures_;  // guarded by mutex_
  std::vector<bool> finished_;                        // guarded by mutex_
  std::size_t next_image_ = 0;                        // guarded by mutex_
  std::size_t handed_out_ = 0;                        // batches; guarded by mutex_
  bool stopping_ = false;                             // guarded by mutex_
  std::vector<std::jthread> workers_;
};

}  // namespace quillory::embeddings_detail

/*
 * Prepares request pictures for a list of images on worker threads and hands them out in list
 * order, one batch at a time. Workers claim an index under the mutex, make the picture without it,
 * then store the result and its finished flag under it again. next waits for the coming batch to
 * be finished, collects what could be made and moves the window on, which lets waiting workers
 * continue. Workers and consumer wait on the same condition variable, so notifications go to all
 * waiters.
 */
#include "embeddings/detail/picture_batches.h"

#include <algorithm>

#include "core/file_gone.h"
#include "embeddings/detail/request_picture_store.h"
#include "embeddings/detail/service_internal.h"
#include "images/decode.h"

namespace quillory::embeddings_detail {

PictureBatches::PictureBatches(std::vector<Image> images, std::uint32_t short_side,
                               std::string_view method, std::size_t batch_size)
    : images_(std::move(images)),
      short_side_(short_side),
      method_(method),
      batch_size_(std::max<std::size_t>(batch_size, 1)),
      pictures_(images_.size()),
      finished_(images_.size(), false) {
  // hardware_concurrency may return 0, hence the floor of one. There are never more workers than
  // images, and an empty list starts none.
  const std::size_t threads =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), images_.size());
  workers_.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
}

PictureBatches::~PictureBatches() {
  {
    // The flag is set under the mutex so that a worker between testing its wait condition and
    // going to sleep cannot miss the notification that follows.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // A worker in the middle of a picture finishes it first. Joining here keeps the mutex and the
  // vectors alive for as long as a worker may touch them.
  workers_.clear();  // joins
}

ContextMap PictureBatches::batch_context(std::size_t start) const {
  const std::size_t end = std::min(start + batch_size_, images_.size());
  ContextMap context;
  context["image_count"] = std::to_string(end - start);
  if (end > start) context["first_image_path"] = images_[start].path;
  if (end - start >= 2) context["last_image_path"] = images_[end - 1].path;
  return context;
}

// Runs without the mutex, reading only members that stay as the constructor set them. Nothing
// returned means this one image is left out of its batch; the others go on.
std::optional<std::string> PictureBatches::make_picture(std::size_t index,
                                                        const codec::DecodeOptions& options) const {
  std::string failure;
  try {
    // Made by the scan from its own decode of the same file, when it still fits.
    if (auto kept = request_picture_store().take(images_[index], short_side_)) {
      return request_hex_text(*kept);
    }
    // read_image has logged why, naming the file.
    auto decoded = read_image(images_[index].path, options);
    if (!decoded) return std::nullopt;
    auto hex = encode_request_image(*decoded, short_side_);
    if (hex) return std::move(*hex);
    failure = hex.error();
  } catch (const std::exception& e) {
    // Out of memory on one huge picture costs that picture, not the process.
    failure = e.what();
  }
  const std::size_t start = batch_start(index);
  ContextMap context = batch_context(start);
  context["current_image_id"] = std::to_string(images_[index].id);
  context["current_image_path"] = images_[index].path;
  context["current_index"] = std::to_string(index - start);
  log_encode_failure(failure, method_, context);
  return std::nullopt;
}

void PictureBatches::work() {
  // The size itself always comes from the stored picture.
  const codec::DecodeOptions options = request_decode_options(short_side_);
  while (true) {
    std::size_t index = 0;
    {
      std::unique_lock lock(mutex_);
      // Bounds how many finished pictures pile up. If kBatchesAhead were 2 with batches of 8,
      // workers would stop before index 16 until the first batch is handed out, and then before
      // index 24.
      changed_.wait(lock, [&] {
        return stopping_ || next_image_ >= images_.size() ||
               next_image_ < (handed_out_ + kBatchesAhead) * batch_size_;
      });
      if (stopping_ || next_image_ >= images_.size()) return;
      index = next_image_++;
    }
    std::optional<std::string> picture = make_picture(index, options);
    {
      std::lock_guard lock(mutex_);
      // The finished flag is separate from the picture because an empty picture is also a final
      // result: it marks a failure, and next must not wait for it any longer.
      pictures_[index] = std::move(picture);
      finished_[index] = true;
    }
    changed_.notify_all();
  }
}

// Meant for one caller at a time, and no further than the last batch: the position is read before
// the wait, which releases the mutex, so two callers could pick the same batch. An empty image
// list gives the "No images could be processed" error at once.
Result<EncodedImages> PictureBatches::next(ContextMap& context) {
  std::unique_lock lock(mutex_);
  const std::size_t start = handed_out_ * batch_size_;
  const std::size_t end = std::min(start + batch_size_, images_.size());
  changed_.wait(lock, [&] {
    return std::all_of(finished_.begin() + static_cast<std::ptrdiff_t>(start),
                       finished_.begin() + static_cast<std::ptrdiff_t>(end),
                       [](bool finished) { return finished; });
  });
  EncodedImages batch;
  for (std::size_t i = start; i < end; ++i) {
    // Failed images are skipped in both lists, so pictures and sent stay parallel: entry i of one
    // belongs to entry i of the other.
    if (!pictures_[i]) continue;
    batch.pictures.push_back(std::move(*pictures_[i]));
    batch.sent.push_back(images_[i]);
    pictures_[i].reset();
  }
  ++handed_out_;
  lock.unlock();
  changed_.notify_all();

  for (auto& [key, value] : batch_context(start)) context[key] = value;
  if (end > start) {
    // The keys a one-by-one loop leaves behind: those of its last image.
    context["current_image_id"] = std::to_string(images_[end - 1].id);
    context["current_image_path"] = images_[end - 1].path;
    // The index counts within the batch: with start 16 and end 20 it is 3.
    context["current_index"] = std::to_string(end - 1 - start);
  }
  const std::size_t failed = (end - start) - batch.sent.size();
  context["successful_count"] = std::to_string(batch.sent.size());
  context["failed_count"] = std::to_string(failed);
  // Runs after the mutex is released, so these file checks hold up no worker. A single file still
  // present makes this the ordinary failure below.
  if (batch.sent.empty() && end > start &&
      std::all_of(images_.begin() + static_cast<std::ptrdiff_t>(start),
                  images_.begin() + static_cast<std::ptrdiff_t>(end),
                  [](const Image& image) { return file_is_gone(image.path); })) {
    // Each read noted its own file; a batch with nothing left is no error.
    return std::unexpected(
        vanished_file_error("All " + std::to_string(end - start) +
                                " images of the batch vanished before they could be read",
                            method_, "Could not analyze any images in this batch",
                            "The images may be corrupted or in unsupported formats"));
  }
  if (batch.sent.empty()) {
    return std::unexpected(to_app_error("No images could be processed", method_, context,
                                        "All images in the batch failed to process",
                                        "Could not analyze any images in this batch",
                                        "The images may be corrupted or in unsupported formats"));
  }
  return batch;
}

}  // namespace quillory::embeddings_detail

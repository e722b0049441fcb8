// Video thumbnails from the first frame that read_video returns.
#include <sys/stat.h>

#include "core/file_gone.h"
#include "core/paths.h"
#include "media/sizes.h"
#include "media/staged_file.h"
#include "platform/image_codec/image_codec.h"
#include "videos/detail/thumbnail_names.h"
#include "videos/detail/video_tables.h"
#include "videos/frames.h"
#include "videos/indexing.h"

namespace quillory {
namespace {

constexpr int kThumbnailQuality = 75;

// lstat does not follow links, so a symbolic link counts as present even when its target is
// missing.
bool anything_at(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Shared by the resize, encode, write and publish steps; only the failure text tells them apart.
Error save_error(const ContextMap& context, std::string_view failure) {
  return to_app_error(failure, "make_video_thumbnail", context, "Failed to save image",
                      "Could not save image", kActionRetryOrRestart);
}

}  // namespace

std::string video_thumbnails_dir() { return app_data_dir().string() + "/thumbnails"; }

// The name depends on the id alone, so it survives a move of the video: id 42 gives
// "video_42.jpg".
std::string video_thumbnail_file_name(std::int64_t video_id) {
  return std::string(video_tables().thumbnail_prefix) + std::to_string(video_id) + ".jpg";
}

std::string get_video_thumbnail_path(const Video& video) {
  return video_thumbnails_dir() + "/" + video_thumbnail_file_name(video.id);
}

namespace {

// Decodes, scales and encodes first and touches the target name only in the last step, so a
// failure on the way leaves whatever was there before. With replace set, an existing file gives
// way to the new one; without it, the existing file stays and its path is returned.
Result<std::string> write_thumbnail(const Video& video, const std::string& target, bool replace) {
  const ContextMap context{{"video_id", std::to_string(video.id)}, {"video_path", video.path}};

  auto frames = read_video(video.path);
  if (!frames) return std::unexpected(frames.error());
  // read_video reports a missing or non-regular file as an empty list, not as an error, so that
  // case has to become an error here.
  if (frames->empty())
    return std::unexpected(file_read_error(
        video.path, "Failed to read video", "make_video_thumbnail", context, "Failed to read video",
        "Could not read video", "Please check if the file exists and try again"));
  // first refers into frames and gives up its pixel buffer to picture, so it must not be used once
  // frames is cleared. The 3 channels of 8 bits match the rgb24 output that read_video requests
  // from ffmpeg.
  VideoFrame& first = frames->front();
  codec::RasterImage picture{first.width,          first.height, 3,           8,
                             std::move(first.rgb), first.width,  first.height};
  frames->clear();  // the other frames are not needed while resizing

  const codec::Size size = thumbnail_size({picture.width, picture.height});
  auto resized = codec::resize_lanczos3(picture, size.width, size.height);
  if (!resized) return std::unexpected(save_error(context, resized.error()));
  auto jpeg = codec::encode_jpeg(*resized, kThumbnailQuality);
  if (!jpeg) return std::unexpected(save_error(context, jpeg.error()));

  const std::filesystem::path target_path(target);
  // Staging in the target's own folder keeps both names on one file system, which an atomic rename
  // or hard link requires.
  auto staged = StagedFile::create(target_path.parent_path());
  if (!staged)
    return std::unexpected(
        to_app_error(staged.error(), "make_video_thumbnail", context,
                     "Failed to create thumbnail file", "Could not create thumbnail image",
                     "Please check if you have write permissions and try again"));
  if (auto written = staged->write_all(*jpeg); !written)
    return std::unexpected(save_error(context, written.error()));
  if (replace) {
    // A link at the name is replaced itself, never written through.
    if (auto placed = staged->publish_replacing(target_path.filename().string()); !placed)
      return std::unexpected(save_error(context, placed.error()));
    return target;
  }
  // Someone else finishing the same thumbnail first is success too.
  if (auto placed = staged->publish(target_path);
      !placed && placed.error().kind != PlaceFailure::exists)
    return std::unexpected(save_error(context, placed.error().text()));
  return target;
}

}  // namespace

// Returns at once when something is already at the name, without decoding the video. The check is
// only a shortcut: a file that appears after it is dealt with by the publish step of
// write_thumbnail, which accepts "exists" as success.
Result<std::string> make_video_thumbnail(const Video& video) {
  const std::string target = get_video_thumbnail_path(video);
  if (anything_at(target)) return target;
  return write_thumbnail(video, target, false);
}

// Skips the existence check, so the video is decoded again on each call.
Result<std::string> remake_video_thumbnail(const Video& video) {
  return write_thumbnail(video, get_video_thumbnail_path(video), true);
}

}  // namespace quillory

// Real media for the scan and watcher tests: a small JPEG, PNG and MP4 made
// once per test program with the ffmpeg tool, copied where a test needs them.
#pragma once

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "embeddings/changed_vectors.h"
#include "folder_fixture.h"
#include "platform/image_codec/image_codec.h"
#include "support/temp_dir.h"

namespace quillory::testing_folders {

class Media {
 public:
  static const Media& get() {
    static const Media media;
    return media;
  }
  const fs::path& jpg() const { return jpg_; }
  const fs::path& png() const { return png_; }
  const fs::path& mp4() const { return mp4_; }
  // JPEGs whose contents differ from jpg() and from each other.
  const fs::path& other_jpg(std::size_t i) const { return others_.at(i); }

  static void copy(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }

 private:
  Media() {
    jpg_ = dir_ / "a.jpg";
    png_ = dir_ / "a.png";
    mp4_ = dir_ / "a.mp4";
    make("-f lavfi -i testsrc=size=96x64 -frames:v 1", jpg_);
    make("-f lavfi -i testsrc=size=96x64 -frames:v 1", png_);
    make("-f lavfi -i testsrc=duration=2:size=96x64:rate=5 -pix_fmt yuv420p", mp4_);
    const char* patterns[] = {"rgbtestsrc", "smptebars", "testsrc2", "smptehdbars"};
    for (std::size_t i = 0; i < others_.size(); ++i) {
      others_[i] = dir_ / ("other" + std::to_string(i) + ".jpg");
      make(std::string("-f lavfi -i ") + patterns[i] + "=size=96x64 -frames:v 1", others_[i]);
    }
  }
  static void make(const std::string& input, const fs::path& out) {
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y " + input + " '" + out.string() + "'";
    if (std::system(command.c_str()) != 0 || !fs::exists(out)) {
      ADD_FAILURE() << "could not make " << out;
    }
  }
  test::TempDir dir_{"media"};
  fs::path jpg_, png_, mp4_;
  std::array<fs::path, 4> others_;
};

// A picture of one colour (ffmpeg's name for it: "red", "blue", ...) of
// `size`, as a JPEG, or as an MP4 clip of a second when `path` ends so.
inline void write_colour(const fs::path& path, const std::string& colour,
                         const std::string& size = "96x64") {
  fs::create_directories(path.parent_path());
  const bool clip = path.extension() == ".mp4";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=" + colour +
                              ":s=" + size + (clip ? ":d=1 -pix_fmt yuv420p" : " -frames:v 1") +
                              " '" + path.string() + "'";
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not make " << path;
}

// The colour at the middle of a JPEG (a thumbnail): "red", "green", "blue"
// by its strongest channel, or "" when it cannot be read.
inline std::string colour_of(const fs::path& jpeg) {
  auto bytes = codec::read_regular_file(jpeg, 1 << 24);
  if (!bytes) return "";
  auto picture = codec::decode_image(*bytes, codec::ImageFormat::jpeg);
  if (!picture || picture->channels < 3) return "";
  const std::size_t at =
      (std::size_t{picture->height / 2} * picture->width + picture->width / 2) * picture->channels;
  const std::array<int, 3> rgb{picture->samples[at], picture->samples[at + 1],
                               picture->samples[at + 2]};
  static constexpr const char* kNames[] = {"red", "green", "blue"};
  int best = 0;
  for (int c = 1; c < 3; ++c) {
    if (rgb[c] > rgb[best]) best = c;
  }
  return kNames[best];
}

// Stands in for the AI service while it lives: a changed image's or video's
// new vector is filled with the number of requests so far, so a test sees
// which request a stored vector came from.
class FakeChangedVectors {
 public:
  FakeChangedVectors() {
    set_changed_image_vector_source([count = count_](const Image&) {
      return Result<std::optional<std::vector<float>>>(
          std::vector<float>(1152, static_cast<float>(++*count)));
    });
    set_changed_video_vector_source([count = count_](const Video&) {
      return Result<std::optional<std::vector<std::vector<float>>>>(
          std::vector<std::vector<float>>{std::vector<float>(1152, static_cast<float>(++*count))});
    });
  }
  ~FakeChangedVectors() {
    set_changed_image_vector_source({});
    set_changed_video_vector_source({});
  }
  int requests() const { return *count_; }

 private:
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace quillory::testing_folders

// Real media for the scan and watcher tests: a small JPEG, PNG and MP4 made
// once per test program with the ffmpeg tool, copied where a test needs them.
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "folder_fixture.h"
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

}  // namespace quillory::testing_folders

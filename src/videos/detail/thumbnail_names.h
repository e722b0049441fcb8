// Where a video's thumbnail lives: the shared thumbnails folder of the data
// directory, under a name of its own, so listings can look it up by bare name
// in a folder opened once (media/thumbnail_folder.h).
#pragma once

#include <cstdint>
#include <string>

namespace quillory {

std::string video_thumbnails_dir();
std::string video_thumbnail_file_name(std::int64_t video_id);

}  // namespace quillory

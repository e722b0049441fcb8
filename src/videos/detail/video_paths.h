// Paths of video files as handed to ffmpeg and ffprobe.
#pragma once

#include <string>
#include <string_view>

namespace quillory {

// The path made absolute against the current directory (unchanged when it is
// already absolute), so that a tool never reads a file name as an option.
std::string absolute_media_path(std::string_view path);

}  // namespace quillory

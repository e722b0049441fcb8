// Process-wide locations.
//
// APP_DATA_DIR is set once by start-up; until then it reads as the relative
// directory "app_data". executable_dir() is where the program's own files
// (vec0.so, ONNX Runtime, ffmpeg) are looked for.
//
// Thread-safety: set_app_data_dir is called once before other threads start
// using the directory; the readers may run on any thread.
#pragma once

#include <filesystem>

namespace quillory {

// The first call stores the directory; later calls do nothing.
void set_app_data_dir(const std::filesystem::path& dir);
// The data directory, or "app_data" while none is set.
std::filesystem::path app_data_dir();

// Tests point each case at a fresh directory; the program never calls this.
void replace_app_data_dir_for_testing(const std::filesystem::path& dir);

// The directory holding the running executable (/proc/self/exe).
std::filesystem::path executable_dir();

}  // namespace quillory

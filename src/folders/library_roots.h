// Which directories are library roots right now, for code that keeps its own
// copy of them (the page's local-file scope).
//
// The generation changes after every write that can add, remove or move a
// root (add_folder, update_folder_settings, delete_folder), whether or not the
// write succeeded. A cache reads the generation before it reads the folders
// table, so a change that lands between the two only costs one more re-read.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>

namespace quillory {

std::uint64_t library_roots_generation();
void note_library_roots_changed();

}  // namespace quillory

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
#include <functional>

namespace quillory {

std::uint64_t library_roots_generation();
// Moves the generation on, then calls the listener, if one is set, on the
// calling thread.
void note_library_roots_changed();

// For code that must act on a change rather than notice it on its next use
// (the page's file:// limits); an empty function removes it.
void set_library_roots_listener(std::function<void()> listener);

}  // namespace quillory

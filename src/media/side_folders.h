// Side folders inside a library folder, recognised by path component.
//
// A folder whose own path contains "_groups" still has its images indexed:
// only the part below the folder counts, and only whole components, so
// "the_original.jpg" or "my_groups" are ordinary names.
#pragma once

#include <string_view>

namespace quillory {

inline constexpr std::string_view kOriginalFolder = "_original";
// Where exports and re-imagined variants are written: never catalogued.
inline constexpr std::string_view kExportFolders[] = {"_collections", "_reimagines", "_groups"};

// Whether one component of `path` below `root` is exactly `name`. A path
// outside `root` is judged on all its components.
bool has_component_below(std::string_view path, std::string_view root, std::string_view name);

// Whether `path` lies in one of the export folders below `root`.
bool in_export_folder(std::string_view path, std::string_view root);

}  // namespace quillory

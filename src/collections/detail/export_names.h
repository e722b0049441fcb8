// The file names the members of one export are written under.
//
// A member keeps its own file name unless a member before it (in the order
// given) already holds that name; it then takes the first numbered name,
// "IMG_0001 (2).jpg", "IMG_0001 (3).jpg", ..., that no member holds as its
// own name and no earlier member took. So members whose names do not clash
// keep exactly their names, a clash never makes one file replace another,
// and the same members in the same order always get the same names. Names
// are compared byte for byte: "IMG.jpg" and "img.jpg" are two names.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <vector>

namespace quillory::collections_detail {

std::vector<std::string> export_file_names(const std::vector<std::string>& own_names);

}  // namespace quillory::collections_detail

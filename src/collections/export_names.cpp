// Free names for export members whose file names clash.
#include "collections/detail/export_names.h"

#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "media/staged_file.h"

namespace quillory::collections_detail {

std::vector<std::string> export_file_names(const std::vector<std::string>& own_names) {
  // Every member's own name is reserved first, so a later member named
  // "IMG (2).jpg" keeps its name even when an earlier clash could have
  // taken it.
  const std::unordered_set<std::string> reserved(own_names.begin(), own_names.end());
  std::unordered_set<std::string> taken;
  // The next number to try per clashing name: many members of one name cost
  // one step each, not a search from 2 every time.
  std::unordered_map<std::string, int> next_number;
  std::vector<std::string> names;
  names.reserve(own_names.size());
  for (const std::string& own : own_names) {
    if (taken.insert(own).second) {
      names.push_back(own);
      continue;
    }
    int& n = next_number.try_emplace(own, 2).first->second;
    std::string candidate;
    do {
      candidate = numbered_name(std::filesystem::path(own), n++).string();
    } while (reserved.contains(candidate) || taken.contains(candidate));
    taken.insert(candidate);
    names.push_back(std::move(candidate));
  }
  return names;
}

}  // namespace quillory::collections_detail

/*
 * Carries a pass's decisions from one run to the next, through memory first and a state file
 * second. take_decisions reads the file only when memory has nothing for the folder;
 * keep_decisions writes the file, then stores the decisions in memory. encode and decode must
 * agree on the order and types of the fields, since the bytes carry no field names.
 */
#include "embeddings/saved_decisions.h"

#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "embeddings/pass_state_file.h"

namespace quillory {
namespace {

// The layout is criteria, item count, then for each item its id, the two key parts and a
// length-prefixed list of values.
std::vector<std::byte> encode(const RememberedDecisions& decisions) {
  StateWriter w;
  w.put(decisions.criteria);
  w.put(static_cast<std::uint64_t>(decisions.items.size()));
  decisions.items.for_each(
      [&](std::int64_t item, const ItemDecisions::Key& key, std::span<const std::int64_t> values) {
        w.put(item);
        w.put(key.vector);
        w.put(key.beside);
        w.put_all(values);
      });
  return {w.bytes().begin(), w.bytes().end()};
}

// Gives back either everything or nothing: one failed read discards the whole state. The count is
// checked before the reserve, so a damaged one cannot ask for a huge allocation.
std::optional<RememberedDecisions> decode(std::span<const std::byte> contents) {
  StateReader r(contents);
  RememberedDecisions decisions;
  std::uint64_t count = 0;
  if (!r.get(decisions.criteria) || !r.get(count)) return std::nullopt;
  // Each item takes at least 40 bytes: a count beyond that is damage.
  if (count > contents.size() / 40) return std::nullopt;
  decisions.items.reserve(static_cast<std::size_t>(count));
  std::vector<std::int64_t> values;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::int64_t item = 0;
    ItemDecisions::Key key;
    if (!r.get(item) || !r.get(key.vector) || !r.get(key.beside) || !r.get_all(values)) {
      return std::nullopt;
    }
    decisions.items.add(item, key, values);
  }
  // Bytes left over, or fewer entries held than the count announced, also mean the contents are
  // not what encode wrote.
  if (!r.at_end() || decisions.items.size() != count) return std::nullopt;
  decisions.saved = true;
  return decisions;
}

}  // namespace

std::optional<RememberedDecisions> take_decisions(FolderPassMemory<RememberedDecisions>& memory,
                                                  std::string_view kind, std::int64_t folder_id) {
  if (auto kept = memory.take(folder_id)) return kept;
  auto contents = load_pass_state(kind, folder_id);
  if (!contents) return std::nullopt;
  auto decisions = decode(*contents);
  if (!decisions) {
    // Whole as a file, yet not decisions this pass could have left.
    log_info("client_lib::embeddings", "Saved " + std::string(kind) + " state of folder " +
                                           std::to_string(folder_id) +
                                           " not used (inconsistent): the pass starts over");
  }
  return decisions;
}

void keep_decisions(FolderPassMemory<RememberedDecisions>& memory, std::string_view kind,
                    std::int64_t folder_id, RememberedDecisions decisions, bool unchanged) {
  // When unchanged is true nothing is encoded or written. A failed save leaves saved false, so the
  // decisions are not taken for ones on disk. This has to come before the move below, which gives
  // the decisions away.
  decisions.saved = unchanged || save_pass_state(kind, folder_id, encode(decisions));
  memory.keep(folder_id, std::move(decisions));
}

void forget_decisions(FolderPassMemory<RememberedDecisions>& memory, std::string_view kind,
                      Forgetting what) {
  // Memory is cleared in either case; the files go only when asked for, and for all folders of the
  // kind.
  memory.clear();
  if (what == Forgetting::memory_and_files) remove_pass_states(kind);
}

}  // namespace quillory

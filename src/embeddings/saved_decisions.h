// The decisions of the group and people passes, kept in memory while the
// app runs (embeddings/pass_memory.h) and saved after each pass
// (embeddings/pass_state_file.h), so the first pass after a start scores
// only what changed while the app was closed.
//
// A saved decision is used on the same terms as one in memory: only for the
// same criteria fingerprint, and only for an item whose key (vector
// fingerprint and the value beside it) is unchanged. A state left from
// another database or from before the rows changed therefore costs
// computing, never a wrong row.
//
// Thread-safety: any thread; one pass of a kind and folder at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "embeddings/pass_memory.h"

namespace quillory {

// The folder's decisions: those in memory, or else those saved, or nothing.
std::optional<RememberedDecisions> take_decisions(FolderPassMemory<RememberedDecisions>& memory,
                                                  std::string_view kind, std::int64_t folder_id);

// Keeps the pass's decisions in memory and saves them, unless `unchanged`
// says they are those of a state already saved.
void keep_decisions(FolderPassMemory<RememberedDecisions>& memory, std::string_view kind,
                    std::int64_t folder_id, RememberedDecisions decisions, bool unchanged);

void forget_decisions(FolderPassMemory<RememberedDecisions>& memory, std::string_view kind,
                      Forgetting what);

}  // namespace quillory

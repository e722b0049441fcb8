#include "folders/library_roots.h"

#include <atomic>

namespace quillory {
namespace {

std::atomic<std::uint64_t> generation{0};

}  // namespace

std::uint64_t library_roots_generation() { return generation.load(std::memory_order_acquire); }

void note_library_roots_changed() { generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace quillory

// The room of the symbols that a link builds: measured in one pass, taken from the program heap at once, and handed
// out in the next.

#include "cpom/device.h"
#include "cpom/link/link.h"
#include "cutils/bits.h"

namespace quor {
namespace {

constexpr size_t kArenaGranule = sizeof(uint32_t);

}  // namespace

void gles_link_arena_init(gles_link_arena& arena) { arena = {}; }

void gles_link_arena_reserve(gles_link_arena& arena, size_t size) {
  arena.measured_size += align_up(size, kArenaGranule);
}

void* gles_link_arena_alloc(gles_link_arena& arena, size_t size) {
  size = align_up(size, kArenaGranule);
  if (arena.pass != LinkArenaPass::Building || size > static_cast<size_t>(arena.end - arena.current)) return nullptr;
  return std::exchange(arena.current, arena.current + size);
}

Result gles_link_arena_commit(cctx_context& device, gles_link_arena& arena, gles_symbol_block& block) {
  arena.pass = LinkArenaPass::Building;
  if (!arena.measured_size) return Result::Ok;
  arena.start = static_cast<uint8_t*>(cmem_heap_alloc(device.cpom->heap, arena.measured_size));
  if (!arena.start) return Result::OutOfMemory;
  arena.current = arena.start;
  arena.end = arena.start + arena.measured_size;
  block.memory = arena.start;
  return Result::Ok;
}

// The symbols follow one another from the start of the block, which the heap aligns for them.
static_assert(alignof(gles_symbol) <= kHeapAlignment && sizeof(gles_symbol) % kArenaGranule == 0);

gles_symbol_block::~gles_symbol_block() {
  for (size_t i = 0; i < count; ++i) std::destroy_at(static_cast<gles_symbol*>(memory) + i);
  if (memory) cmem_heap_free(memory);
}

}  // namespace quor

/*
 * Hands out growable GPU memory and caches it between uses, matched by reserved size and chosen by
 * committed size. A chunk set fetches a chunk for its first user and puts it back after its last,
 * remembering how much was committed so that the next fetch asks for as much. Where both locks are
 * needed, the set's mutex is taken before the module's chunk mutex.
 */
#include "cframe/jobs/heap_chunk.h"

#include "cframe/jobs/frame_module.h"

namespace quor {
namespace {

constexpr unsigned kMaxCachedChunks = 30;
constexpr uint64_t kGrowthPages = 128;
constexpr uint64_t kShrinkDivisor = 16;
constexpr Flags<MemFlag> kChunkMemory{MemFlag::ReadWrite, MemFlag::GrowOnFault, MemFlag::CoherentLocal};

cframe_heap_chunk* take_cached(cframe_module& module, uint64_t commit_pages, uint64_t virtual_pages) {
  auto distance = [&](const cframe_heap_chunk& chunk) {
    return std::max(chunk.committed_pages, commit_pages) - std::min(chunk.committed_pages, commit_pages);
  };
  std::scoped_lock lock(module.chunk_mutex);
  cframe_heap_chunk* best = nullptr;
  for (cframe_heap_chunk& chunk : module.cached_chunks) {
    // The reserved size must match exactly. For a request of 300 pages, a chunk with 200 committed
    // beats one with 600; on a tie the most recently cached one wins.
    if (chunk.virtual_pages == virtual_pages && (!best || distance(chunk) < distance(*best))) best = &chunk;
  }
  if (!best) return nullptr;
  module.cached_chunks.remove(*best);
  --module.cached_chunk_count;
  return best;
}

void free_chunk(cframe_heap_chunk* chunk) {
  base_mem_free(*chunk->context, chunk->memory, chunk->virtual_pages);
  cmem_delete(chunk);
}

}  // namespace

cframe_heap_chunk* cframe_heap_chunk_get(cctx_context& context, uint64_t commit_pages, uint64_t virtual_pages) {
  if (cframe_heap_chunk* cached = take_cached(*context.cframe, commit_pages, virtual_pages)) return cached;
  cmem_ptr<cframe_heap_chunk> chunk = cmem_make<cframe_heap_chunk>(cframe_module_heap(context));
  if (!chunk) return nullptr;
  chunk->context = &context;
  chunk->virtual_pages = virtual_pages;
  chunk->memory = base_mem_alloc(context, virtual_pages, commit_pages, kGrowthPages, kChunkMemory);
  return chunk->memory ? chunk.release() : nullptr;
}

uint64_t cframe_heap_chunk_used(const cframe_heap_chunk& chunk) {
  uint64_t pages = 0;
  return failed(base_mem_query_commit(*chunk.context, chunk.memory, pages)) ? 0 : pages;
}

// Takes off a sixteenth or 128 pages, whichever is more, but does not shrink below 128: 4096
// becomes 3840, 1000 becomes 872, 200 becomes 128, and 100 stays 100.
uint64_t cframe_shrunk_page_count(uint64_t committed_pages) {
  uint64_t spare = committed_pages - std::min(committed_pages, kGrowthPages);
  return committed_pages - std::min(spare, std::max(committed_pages / kShrinkDivisor, kGrowthPages));
}

void cframe_heap_chunk_put(cframe_heap_chunk* chunk) {
  uint64_t used = cframe_heap_chunk_used(*chunk);
  chunk->committed_pages = cframe_shrunk_page_count(used);
  if (chunk->committed_pages != used) base_mem_commit(*chunk->context, chunk->memory, chunk->committed_pages);

  cframe_module& module = *chunk->context->cframe;
  std::scoped_lock lock(module.chunk_mutex);
  if (module.cached_chunk_count == kMaxCachedChunks) return free_chunk(chunk);
  module.cached_chunks.push_front(*chunk);
  ++module.cached_chunk_count;
}

// Takes no lock, as the module's term calls it after all users have released.
void cframe_chunk_cache_term(cctx_context& context) {
  while (cframe_heap_chunk* chunk = context.cframe->cached_chunks.pop_front()) free_chunk(chunk);
  context.cframe->cached_chunk_count = 0;
}

void ref_release(cframe_chunk_set* set) {
  if (set->references.release()) cmem_delete(set);
}

cframe_heap_chunk* cframe_chunk_set_use(cframe_chunk_set& set, cctx_context& context) {
  std::scoped_lock lock(set.mutex);
  if (!set.chunk)
    set.chunk = cframe_heap_chunk_get(context, std::min(set.commit_hint, set.virtual_pages), set.virtual_pages);
  // A failed fetch adds no user, so it needs no give-back.
  if (set.chunk) ++set.users;
  return set.chunk;
}

void cframe_chunk_set_give_back(cframe_chunk_set& set) {
  std::scoped_lock lock(set.mutex);
  // Measured while the set still has the chunk. A failed query reads as 0, hence the floor of 1.
  set.commit_hint = std::max<uint64_t>(cframe_heap_chunk_used(*set.chunk), 1);
  if (--set.users == 0) cframe_heap_chunk_put(std::exchange(set.chunk, nullptr));
}

}  // namespace quor

// The growable GPU memory that the tiler writes its primitive lists to.
#pragma once

#include <mutex>

#include "base/base.h"
#include "cmar/event.h"
#include "cutils/list.h"

namespace quor {

struct cframe_heap_chunk {
  cctx_context* context = nullptr;
  base_mem_handle memory;
  uint64_t virtual_pages = 0;
  uint64_t committed_pages = 0;  // When it was last looked at.
  ListLink<cframe_heap_chunk> link;
};

// The cached chunk of this size whose commitment is nearest, or a new one. Null when memory ran out.
cframe_heap_chunk* cframe_heap_chunk_get(cctx_context& context, uint64_t commit_pages, uint64_t virtual_pages);
// How many pages the kernel has committed by now.
uint64_t cframe_heap_chunk_used(const cframe_heap_chunk& chunk);
// Shrinks the chunk a little and caches it, or frees it when the cache is full.
void cframe_heap_chunk_put(cframe_heap_chunk* chunk);
void cframe_chunk_cache_term(cctx_context& context);

// What a chunk with this many pages committed is shrunk to.
uint64_t cframe_shrunk_page_count(uint64_t committed_pages);

// One of the tiler heaps that a frame's passes take turns with. It holds memory only while passes use it.
struct cframe_chunk_set {
  RefCount references;
  uint64_t virtual_pages = 0;
  RefPtr<cmar_event> last_user;  // What the next pass must wait for. Only for the frame's thread.

  std::mutex mutex;  // Guards what follows.
  unsigned users = 0;
  cframe_heap_chunk* chunk = nullptr;
  uint64_t commit_hint = 1;
};
inline void ref_retain(cframe_chunk_set* set) { set->references.retain(); }
void ref_release(cframe_chunk_set* set);

// The set's memory, until the matching give-back, which any thread may make. Null when memory ran out.
cframe_heap_chunk* cframe_chunk_set_use(cframe_chunk_set& set, cctx_context& context);
void cframe_chunk_set_give_back(cframe_chunk_set& set);

}  // namespace quor

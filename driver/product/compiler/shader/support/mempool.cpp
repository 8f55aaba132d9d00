// The arenas of a compile.
#include "compiler/shader/support/mempool.h"

#include <cstdlib>

namespace quor {

namespace {

using Block = essl_mempool::Block;

Block* obtain_block(essl_mempool_tracker& tracker, size_t capacity, Block* next) {
  // The allocator takes a 32-bit size, so header and payload together must fit one. A larger
  // request counts as running out of memory.
  bool fits_request = capacity <= UINT32_MAX - sizeof(Block);
  void* memory = fits_request ? tracker.alloc(sizeof(Block) + capacity) : nullptr;
  if (memory) return new (memory) Block{next, capacity, 0};
  tracker.out_of_memory = true;
  return nullptr;
}

}  // namespace

void* contextPoolMalloc(uint32_t bytes) { return std::malloc(bytes); }

void contextPoolFree(void* memory) { std::free(memory); }

void _essl_mempool_tracker_init(essl_mempool_tracker& tracker, essl_alloc_function alloc, essl_free_function free) {
  tracker = {alloc, free};
}

bool _essl_mempool_init(essl_mempool& pool, size_t block_size, essl_mempool_tracker& tracker) {
  pool.block_size = block_size ? block_size : essl_mempool::kDefaultBlockSize;
  pool.tracker = &tracker;
  pool.current = obtain_block(tracker, pool.block_size, nullptr);
  return pool.current != nullptr;
}

void* _essl_mempool_alloc_new_block(essl_mempool& pool, size_t size) {
  Block* current = pool.current;
  if (!current || pool.tracker->out_of_memory) return nullptr;

  // A large request gets a block of its own, so that the rest of the current one is not lost.
  bool dedicated = size > pool.block_size || size > current->used;
  // A dedicated block goes behind the current one, which stays in use. With 1000 of 4096 bytes
  // used, a request for 3500 does this; with 4000 used, one for 200 starts a new current block and
  // gives up 96 bytes.
  Block*& link = dedicated ? current->next : pool.current;
  Block* block = obtain_block(*pool.tracker, dedicated ? size : pool.block_size, link);
  if (!block) return nullptr;
  link = block;
  return block->take(size);
}

bool _essl_mempool_clear(essl_mempool& pool) {
  _essl_mempool_destroy(&pool);
  // Keeps the block size and the tracker. An out-of-memory flag already set stays set, so
  // allocations go on failing.
  return _essl_mempool_init(pool, pool.block_size, *pool.tracker);
}

// Each block is unlinked before it is freed, as its header holds the link to the next. `current`
// ends null, which makes a second call harmless.
void _essl_mempool_destroy(essl_mempool* pool) {
  while (pool && pool->current) pool->tracker->free(std::exchange(pool->current, pool->current->next));
}

std::string_view _essl_string_dup(essl_mempool& arena, std::string_view text) {
  // The extra byte comes zero-filled and serves as the NUL; the returned view leaves it out.
  char* copy = static_cast<char*>(arena.allocate(text.size() + 1));
  text.copy(copy, text.size());
  return {copy, text.size()};
}

}  // namespace quor

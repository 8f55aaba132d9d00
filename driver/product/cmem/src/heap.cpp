// Host heaps and pools. Each allocation is preceded by the address of its record, which leads to the allocator.

#include "cmem/heap.h"

#include "cmem/src/allocator.h"

namespace quor {
namespace {

constexpr size_t kHeaderSize = sizeof(void*);

template <typename Record>
void* write_header(uint64_t address, Record* record) {
  *reinterpret_cast<Record**>(address) = record;
  return reinterpret_cast<void*>(address + kHeaderSize);
}

template <typename Record>
Record& read_header(void* memory) {
  // Index -1 steps back one pointer from the caller's memory, to the slot that write_header
  // filled.
  return *static_cast<Record**>(memory)[-1];
}

}  // namespace

cmem_heap::~cmem_heap() { cmem_heap_term(*this); }

Result cmem_heap_init(cmem_heap& heap, cctx_context& context, unsigned region_size_log2, cmem_flags flags) {
  TRY(cmem_allocator_connect(heap, context, BackingKind::Host, flags));
  heap.init(*heap.bookkeeping, *heap.memory, flags, region_size_log2);
  return Result::Ok;
}

void cmem_heap_term(cmem_heap& heap) {
  // The regions go back while the clients they came from are still connected.
  heap.term();
  cmem_allocator_disconnect(heap);
}

cmem_heap_block* cmem_heap_take_block(cmem_heap& heap, uint64_t size, unsigned alignment_log2, uint64_t offset) {
  // The spare is tried before the lock is taken. It still counts as live and is on no free list,
  // so reusing it changes nothing in its region.
  cmem_heap_block* spare = heap.take_aside();
  if (spare && heap.serves(*spare, size, alignment_log2, offset)) return spare;
  std::lock_guard lock(heap.mutex);
  // take_aside has emptied the slot, so a spare that does not fit must be released here or its
  // memory would be lost to the heap.
  if (spare) heap.release(*spare);
  return heap.allocate(size, alignment_log2, offset);
}

void cmem_heap_give_block(cmem_heap_block& block) {
  cmem_heap& heap = heap_of(block);
  if (heap.set_aside(block)) return;
  std::lock_guard lock(heap.mutex);
  heap.free(block);
}

void* cmem_heap_alloc(cmem_heap& heap, size_t size, size_t alignment) {
  // Without this check the sum below could wrap to a tiny block for a huge request.
  if (size > SIZE_MAX - kHeaderSize) return nullptr;
  // The offset aligns the address after the header, not the block. With 8-byte pointers and
  // alignment 16, the block's address is 8 past a multiple of 16 and the caller gets the next
  // multiple.
  cmem_heap_block* block =
      cmem_heap_take_block(heap, size + kHeaderSize, floor_log2(std::max(alignment, kHeapAlignment)), kHeaderSize);
  return block ? write_header(block->address(), block) : nullptr;
}

void cmem_heap_free(void* memory) {
  if (memory) cmem_heap_give_block(read_header<cmem_heap_block>(memory));
}

cutils_allocator cmem_heap_allocator(cmem_heap& heap) {
  auto allocate = [](void* owner, size_t size) { return cmem_heap_alloc(*static_cast<cmem_heap*>(owner), size); };
  return {&heap, allocate, cmem_heap_free};
}

cmem_pool::~cmem_pool() { cmem_pool_term(*this); }

Result cmem_pool_init(cmem_pool& pool, cctx_context& context, size_t object_size, cmem_flags flags) {
  TRY(cmem_allocator_connect(pool, context, BackingKind::Host, flags));
  // With 8-byte pointers, a 24-byte object takes a 32-byte slot.
  pool.init(*pool.bookkeeping, *pool.memory, flags.keeps(), object_size + kHeaderSize, kHeaderSize);
  pool.keep_one_empty();
  return Result::Ok;
}

void cmem_pool_term(cmem_pool& pool) {
  pool.term();
  cmem_allocator_disconnect(pool);
}

void* cmem_pool_alloc(cmem_pool& pool) {
  std::lock_guard lock(pool.mutex);
  cmem_slab_core::Slot slot = pool.allocate();
  return slot.slab ? write_header(slot.address, slot.slab) : nullptr;
}

void cmem_pool_free(void* object) {
  if (!object) return;
  // The pool, and so its mutex, is found through the header, which is why the header is read
  // before the lock is taken.
  auto& slab = read_header<cmem_slab>(object);
  auto& pool = static_cast<cmem_pool&>(*slab.core);
  std::lock_guard lock(pool.mutex);
  pool.free({reinterpret_cast<uint64_t>(object) - kHeaderSize, &slab});
}

}  // namespace quor

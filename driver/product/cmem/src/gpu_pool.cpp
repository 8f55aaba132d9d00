/*
 * Hands out GPU memory in two ways: fixed-size slots cut from slabs, and blocks that own one
 * region apiece. Neither kind writes a header into the memory, so the caller keeps a handle that
 * names the slab or the block record, and freeing starts from that. Both allocators connect to a
 * same-address backing at init and hold their mutex while slots, records or lists change. Syncing,
 * mapping and size queries go straight to the region without that mutex.
 */
#include "cmem/gpu_pool.h"

#include "cmem/src/allocator.h"

namespace quor {
namespace {

void release_block(cmem_gpu_block& block) {
  // The caller holds the allocator's mutex. The record is destroyed last, because the region
  // pointer and the allocator are read from it.
  block.allocator->blocks.remove(block);
  cmem_region_put(*block.region);
  block.allocator->records.destroy(block);
}

}  // namespace

Result cmem_gpu_pool_init(cmem_gpu_pool& pool, cctx_context& context, size_t object_size, cmem_flags flags) {
  TRY(cmem_allocator_connect(pool, context, BackingKind::SameAddress, cmem_as_same_address(flags)));
  // The final 0 means no header space: the slot address is what the caller gets, unlike host
  // pools, which pass kHeaderSize.
  pool.init(*pool.bookkeeping, *pool.memory, flags.keeps(), object_size, 0);
  return Result::Ok;
}

void cmem_gpu_pool_term(cmem_gpu_pool& pool) { cmem_pool_term(pool); }

Result cmem_gpu_pool_alloc(cmem_gpu_pool& pool, cmem_gpu_pool_handle& handle) {
  std::lock_guard lock(pool.mutex);
  cmem_slab_core::Slot slot = pool.allocate();
  handle = {slot.address, slot.slab};
  return handle ? Result::Ok : Result::Failure;
}

void cmem_gpu_pool_free(cmem_gpu_pool_handle& handle) {
  if (!handle) return;
  auto& pool = static_cast<cmem_pool&>(*handle.slab->core);
  std::lock_guard lock(pool.mutex);
  pool.free({handle.address, std::exchange(handle.slab, nullptr)});
}

void cmem_gpu_pool_free_all(cmem_gpu_pool& pool) {
  std::lock_guard lock(pool.mutex);
  pool.reset();
}

void cmem_gpu_sync_to_gpu(const cmem_gpu_pool_handle& handle, const void* start, uint64_t size) {
  cmem_region_sync_to_gpu(*handle.slab->slot_region, start, size);
}

void cmem_gpu_sync_to_cpu(const cmem_gpu_pool_handle& handle, const void* start, uint64_t size) {
  cmem_region_sync_to_cpu(*handle.slab->slot_region, start, size);
}

cmem_gpu_block_allocator::~cmem_gpu_block_allocator() { cmem_gpu_block_term(*this); }

Result cmem_gpu_block_init(cmem_gpu_block_allocator& allocator, cctx_context& context, cmem_flags flags) {
  flags.memory.set(MemFlag::CpuRead | MemFlag::GrowOnFault);
  TRY(cmem_allocator_connect(allocator, context, BackingKind::SameAddress, cmem_as_same_address(flags)));
  // The records are read and written by the CPU, so their slabs come from the bookkeeping client
  // too, not from the client for GPU memory.
  allocator.records.init(*allocator.bookkeeping, *allocator.bookkeeping, flags.keeps(), sizeof(cmem_gpu_block), 0);
  return Result::Ok;
}

void cmem_gpu_block_term(cmem_gpu_block_allocator& allocator) {
  // Blocks go first, since release_block still needs the records that the next call takes down.
  cmem_gpu_block_free_all(allocator);
  allocator.records.term();
  cmem_allocator_disconnect(allocator);
}

Result cmem_gpu_block_alloc(cmem_gpu_block_allocator& allocator, cmem_gpu_block_handle& handle, uint64_t size,
                            uint64_t initial_commit) {
  handle = {};
  std::lock_guard lock(allocator.mutex);
  auto* block = allocator.records.create<cmem_gpu_block>();
  if (!block) return Result::Failure;
  // The commit is capped at the size: asking for 1 MiB up front in a 256 KiB block commits 256
  // KiB.
  block->region = cmem_region_get(*allocator.memory, std::min(initial_commit, size), size);
  if (!block->region) {
    allocator.records.destroy(*block);
    return Result::Failure;
  }
  block->allocator = &allocator;
  block->size = size;
  allocator.blocks.push_front(*block);
  handle = {block->region->address, block};
  return Result::Ok;
}

void cmem_gpu_block_free(cmem_gpu_block_handle& handle) {
  if (!handle) return;
  std::lock_guard lock(handle.block->allocator->mutex);
  release_block(*std::exchange(handle.block, nullptr));
}

void cmem_gpu_block_free_all(cmem_gpu_block_allocator& allocator) {
  std::lock_guard lock(allocator.mutex);
  while (cmem_gpu_block* block = allocator.blocks.front()) release_block(*block);
}

Result cmem_gpu_block_get_size(const cmem_gpu_block_handle& handle, uint64_t& size) {
  Result result = cmem_region_refresh(*handle.block->region, size);
  // A cached region of up to twice the reserve can serve a block, so the result is capped at the
  // requested size. A failed query reports 0, not the last known value.
  size = failed(result) ? 0 : std::min(size, handle.block->size);
  return result;
}

Result cmem_gpu_block_map(const cmem_gpu_block_handle& handle, cmem_mapping& mapping, uint64_t offset, uint64_t size) {
  return cmem_map_region(*handle.block->region, mapping, offset, size);
}

}  // namespace quor

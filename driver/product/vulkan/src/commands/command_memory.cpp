/*
 * Supplies the memory that recording a command buffer needs: host and GPU regions that hand out
 * space from linear chunks, a GPU heap, shared chunks and sticky pages. Space in a region is first
 * reserved, then written, then committed up to the end of what was used, so an unused tail goes to
 * the next reservation. Finishing makes the GPU writes visible to the device and closes the
 * regions; a reset gives the memory back for new recording, and a release also tears the
 * allocators down.
 */
#include "vulkan/src/commands/command_memory.h"

#include <algorithm>
#include <cstring>

#include "cctx/memory_report.h"
#include "cutils/scope_guard.h"
#include "vulkan/src/resources/descriptor_pool_memory.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/job_state.h"

namespace quor::vulkan {
namespace {

// These are powers of two: 3 stands for 8 bytes, 12 for 4096 and 16 for 65536.
constexpr unsigned kHostAlignmentLog2 = 3;
constexpr unsigned kGpuChunkAlignmentLog2 = 12;
constexpr unsigned kAllocatorChunkLog2 = 16;  // Of the linear allocators and the heap's regions.
constexpr uint64_t kStickyPageBytes = 4096;

constexpr Flags<MemFlag> kGpuLinearMemory = MemFlag::ReadWrite | MemFlag::CpuCached;
constexpr Flags<MemFlag> kGpuHeapMemory = MemFlag::ReadWrite;
constexpr Flags<MemFlag> kStickyPageMemory = MemFlag::GpuReadWrite | MemFlag::Protected;

// The allocators take alignments as exponents: 4096 becomes 12, while 0 and 1 both mean no
// alignment and become 0.
unsigned alignment_log2_of(uint64_t alignment) { return alignment < 2 ? 0 : ceil_log2(alignment); }

// Adds to or takes from the usage count of command memory. The channel can be absent, in which
// case only the report is requested.
void charge(cctx_context& context, uint64_t bytes, bool add) {
  if (cutils_memusage_channel* usage = context.channel(MemChannel::GfxCommandAllocator))
    add ? cutils_memusage_add(*usage, bytes) : cutils_memusage_sub(*usage, bytes);
  cctx_memreport_request(context);
}

// Takes the cursor to the alignment if the current chunk can still hold `bytes` after it; a chunk whose rest is too
// small to align into is given up.
bool fits_current_chunk(command_region& region, uint64_t bytes, uint64_t alignment) {
  // With the cursor at 0x1004, 100 bytes left and alignment 16, the cursor moves to 0x1010 and 88
  // bytes remain. A request for 80 then fits, but one for 90 passes the first test and fails the
  // last, so the caller opens a new chunk.
  if (region.remaining >= bytes) {
    const uint64_t aligned = align_up(region.cursor, std::max<uint64_t>(alignment, 1));
    const uint64_t gap = aligned - region.cursor;
    if (gap < region.remaining) {
      region.cursor = aligned;
      region.remaining -= gap;
    } else {
      region.remaining = 0;
    }
  }
  return region.remaining >= bytes && region.is_open();
}

void open_chunk(command_region& region, uint64_t base, uint64_t bytes) {
  region.cursor = base;
  region.remaining = bytes;
  // The slots form a ring, so once there are more chunks than slots the oldest entry is
  // overwritten. The count keeps rising, which is how the finish can tell that entries were lost.
  const unsigned slot = region.chunk_count % command_region::kRingSlots;
  region.chunk_base[slot] = base;
  region.high_water[slot] = 0;
  ++region.chunk_count;
}

// The reservation does not move the cursor: the commit does.
Result reserve_host(command_memory& memory, uint64_t bytes, uint64_t alignment, uint8_t*& start) {
  command_region& region = memory.host_region;
  if (fits_current_chunk(region, bytes, alignment)) {
    region.raise_high_water(region.cursor);
  } else {
    // A request larger than the usual chunk gets a chunk of its own size.
    const uint64_t chunk_bytes = std::max<uint64_t>(bytes, memory.host_chunk_bytes);
    void* chunk = cmem_linear_alloc(memory.host_linear, chunk_bytes, kHostAlignmentLog2);
    if (!chunk) return Result::OutOfMemory;
    open_chunk(region, gpu_address_of(chunk), chunk_bytes);
  }
  start = reinterpret_cast<uint8_t*>(region.cursor);
  return Result::Ok;
}

// Zero-fills the first `filled` of the bytes.
Result reserve_gpu(command_memory& memory, uint64_t bytes, uint64_t alignment, gpu_reservation& reservation,
                   uint64_t filled) {
  command_region& region = memory.gpu_region;
  if (!fits_current_chunk(region, bytes, alignment)) {
    const uint64_t chunk_bytes = std::max<uint64_t>(bytes, memory.gpu_chunk_bytes);
    void* chunk = cmem_batch_alloc(memory.gpu_linear, chunk_bytes, kGpuChunkAlignmentLog2);
    if (!chunk) return Result::OutOfMemory;
    open_chunk(region, gpu_address_of(chunk), chunk_bytes);
  }
  reservation.pointer = reinterpret_cast<uint8_t*>(region.cursor);
  reservation.chunk = memory.gpu_linear.current->chunks.front();
  // Only the leading part is cleared; the rest keeps whatever the memory held, and the caller must
  // write it before the GPU reads it.
  std::memset(reservation.pointer, 0, filled);
  // The mark covers the whole reservation right away, so the finish syncs it, zeroed bytes
  // included, even if less is committed.
  region.raise_high_water(region.cursor + bytes);
  return Result::Ok;
}

void free_sticky_pages(command_memory& memory) {
  cctx_context& context = *memory.device->context;
  for (sticky_pages* range = memory.sticky_first; range;) {
    // The record is destroyed at the end of this pass, so its link is read first.
    sticky_pages* next = range->next;
    // Pages that the kernel may still map are left to it.
    if (range->address != 0 && sticky_unmap_range(context, *range) == Result::Ok) {
      base_mem_free(context, range->memory, range->pages);
      charge(context, range->pages * kStickyPageBytes, false);
    }
    destroy(memory.device->command_callbacks, range);
    range = next;
  }
  memory.sticky_first = memory.sticky_last = nullptr;
}

// Gives at least 8-byte alignment, even when the caller asks for less.
void* command_memory_callback_alloc(void* user_data, size_t size, size_t alignment, VkSystemAllocationScope) {
  auto& memory = *static_cast<command_memory*>(user_data);
  return cmem_linear_alloc(memory.host_linear, size, std::max(alignment_log2_of(alignment), kHostAlignmentLog2));
}

// Records live until the memory is reset.
void command_memory_callback_free(void*, void*) {}

}  // namespace

void command_region::raise_high_water(uint64_t end) {
  uint64_t& mark = high_water[current_slot()];
  // The mark is an offset from the chunk's base and only grows: an end at base + 256 after one at
  // base + 512 leaves it at 512.
  mark = std::max(mark, end - chunk_base[current_slot()]);
}

void command_region::close() {
  // With no chunk open, the next reservation has to take a fresh one, and the ring starts again at
  // slot 0.
  cursor = 0;
  remaining = 0;
  chunk_count = 0;
}

Result command_memory_init(command_memory& memory, device_backend& device, uint32_t gpu_chunk_bytes) {
  cctx_context& context = *device.context;
  memory.device = &device;
  memory.chunks = device.command_chunks;
  memory.gpu_chunk_bytes = gpu_chunk_bytes;
  memory.host_chunk_bytes = kHostChunkBytes;
  const Flags<MemFlag> coherency = device_coherency_flags(context);
  TRY(cmem_gpu_batch_init(memory.gpu_linear, context, kAllocatorChunkLog2,
                          {MemChannel::GfxCommandAllocator, kGpuLinearMemory | coherency}));
  // Each flag is set only after its allocator is up, so a release after a failed init takes down
  // just the parts that exist.
  memory.gpu_linear_ready = true;
  TRY(cmem_linear_init(memory.host_linear, context, kAllocatorChunkLog2, {MemChannel::GfxCommandAllocatorHost, {}}));
  memory.host_linear_ready = true;
  TRY(cmem_gpu_heap_init(memory.gpu_heap, context, kAllocatorChunkLog2,
                         {MemChannel::GfxCommandAllocator, kGpuHeapMemory}));
  memory.gpu_heap_ready = true;
  return Result::Ok;
}

void command_memory_release(command_memory& memory) {
  // Reading and clearing the flag in one step keeps a second release from terminating the same
  // allocator twice.
  if (std::exchange(memory.gpu_heap_ready, false)) {
    cmem_gpu_heap_free_all(memory.gpu_heap);
    cmem_gpu_heap_term(memory.gpu_heap);
  }
  if (std::exchange(memory.gpu_linear_ready, false)) {
    cmem_gpu_batch_reset(memory.gpu_linear);
    cmem_gpu_batch_term(memory.gpu_linear);
  }
  if (std::exchange(memory.host_linear_ready, false)) {
    cmem_linear_reset(memory.host_linear);
    cmem_linear_term(memory.host_linear);
  }
  if (memory.chunks) memory.chunks->release(memory.chunk_range);
  if (memory.device) free_sticky_pages(memory);
}

void command_memory_reset(command_memory& memory, bool) {
  // Without a device the memory was never initialized, and there is nothing to reset.
  if (!memory.device) return;
  if (memory.host_linear_ready) cmem_linear_reset(memory.host_linear);
  if (memory.gpu_linear_ready) cmem_gpu_batch_reset(memory.gpu_linear);
  if (memory.gpu_heap_ready) cmem_gpu_heap_free_all(memory.gpu_heap);
  // The cursors point into chunks that the linear allocators have just taken back, so both regions
  // must be closed before anything is reserved again.
  memory.host_region.close();
  memory.gpu_region.close();
  free_sticky_pages(memory);
  if (memory.chunks) memory.chunks->release(memory.chunk_range);
}

Result command_memory_finish(command_memory& memory) {
  command_region& region = memory.gpu_region;
  // The ring describes every GPU byte in use only if each chunk still has its slot and nothing was
  // allocated around the region. Otherwise the whole allocator is synced.
  if (memory.direct_allocations != 0 || region.chunk_count > command_region::kRingSlots) {
    cmem_gpu_batch_sync_to_gpu(memory.gpu_linear);
  } else {
    for (unsigned slot = 0; slot < region.chunk_count; ++slot) {
      // Syncs just the used front of each chunk, so a large chunk with 300 bytes in use costs 300
      // bytes of sync.
      cmem_gpu_batch_sync_range_to_gpu(*memory.gpu_linear.current, reinterpret_cast<void*>(region.chunk_base[slot]),
                                       region.high_water[slot]);
    }
  }
  gpu_chunk_allocator::flush(memory.chunk_range);
  memory.host_region.close();
  // The ring entries are read above, so closing has to come after the sync.
  region.close();
  return Result::Ok;
}

// Serves each kind of memory with a nonzero size in the request and stops at the first failure.
// Parts obtained before that are not undone here: region cursors have not moved past them, and the
// rest goes back with the reset.
Result command_memory_allocate(command_allocation& allocation, const command_memory_request& request) {
  command_memory& memory = *allocation.memory;
  device_backend& device = *memory.device;
  if (request.host_bytes != 0) TRY(reserve_host(memory, request.host_bytes, request.host_alignment, allocation.host));
  if (request.gpu_bytes != 0 || request.gpu_unfilled_bytes != 0) {
    gpu_reservation reservation;
    // One reservation covers both GPU parts, the zeroed one first, so they are contiguous. With 64
    // filled and 32 unfilled bytes, the second pointer is 64 past the first. The sum is taken in
    // 64 bits so that it cannot wrap.
    TRY(reserve_gpu(memory, uint64_t{request.gpu_bytes} + request.gpu_unfilled_bytes, request.gpu_alignment,
                    reservation, request.gpu_bytes));
    allocation.gpu = reservation.pointer;
    allocation.gpu_chunk = reservation.chunk;
    if (request.gpu_unfilled_bytes != 0) allocation.gpu_unfilled = reservation.pointer + request.gpu_bytes;
  }
  if (request.size_class_mask != 0) TRY(device.job_state->reserve_size_classes(request.size_class_mask));
  if (request.heap_bytes != 0) {
    TRY(cmem_gpu_alloc(memory.gpu_heap, allocation.heap_block, request.heap_bytes,
                       alignment_log2_of(request.heap_alignment)));
  }
  if (request.sticky_bytes != 0) {
    TRY(command_memory_add_sticky_pages(memory, request.sticky_bytes));
    // The range just added is the last in the list.
    if (memory.sticky_last) allocation.sticky_address = memory.sticky_last->address;
  }
  if (request.chunk_bytes != 0) {
    allocation.chunk_address =
        memory.chunks->alloc(request.chunk_bytes, std::max<uint32_t>(request.chunk_alignment, 1), memory.chunk_range);
    if (allocation.chunk_address == 0) return Result::OutOfMemory;
  }
  return Result::Ok;
}

// `end` is an address in the newest chunk, not before the cursor. With the cursor at 0x1000 and
// 256 bytes left, an end of 0x1040 leaves 192. It has to come before the next reservation in the
// region, which could move the cursor or open another chunk.
void command_memory_commit(command_region& region, uint64_t end) {
  if (end == 0) return;
  region.remaining -= end - region.cursor;
  region.cursor = end;
  region.raise_high_water(end);
}

void command_memory_commit_allocation(const command_allocation& allocation) {
  command_memory& memory = *allocation.memory;
  // The allocation's pointers serve as write cursors: whoever fills the memory advances them, and
  // the furthest one marks the end. Pointers left at their start commit nothing beyond that point,
  // and null pointers give an end of 0, which the commit ignores.
  if (memory.gpu_region.is_open())
    command_memory_commit(memory.gpu_region, gpu_address_of(std::max(allocation.gpu, allocation.gpu_unfilled)));
  if (memory.host_region.is_open()) command_memory_commit(memory.host_region, gpu_address_of(allocation.host));
}

Result command_memory_reserve_gpu(gpu_reservation& reservation, command_memory& memory, uint64_t size,
                                  uint64_t alignment) {
  if (size == 0) return Result::Ok;
  // Asks for the full size to be zeroed. For a size of 0 the reservation is left as it was.
  return reserve_gpu(memory, size, alignment, reservation, size);
}

void* command_memory_alloc_gpu_direct(command_memory& memory, uint64_t size, uint64_t alignment) {
  void* block = cmem_batch_alloc(memory.gpu_linear, size, alignment_log2_of(alignment));
  // These blocks lie outside the region, so its marks do not cover them; the count makes the
  // finish sync the whole allocator.
  if (block) ++memory.direct_allocations;
  return block;
}

void* command_memory_alloc_host_direct(command_memory& memory, uint64_t size) {
  return cmem_linear_alloc(memory.host_linear, size, kHostAlignmentLog2);
}

// Lets code that expects allocation callbacks draw from the host allocator. The callbacks keep a
// pointer to the memory object, so it must outlive them and stay at its address; their free does
// nothing.
allocation_callbacks command_memory_callbacks(command_memory& memory) {
  return {.allocate = command_memory_callback_alloc,
          .free = command_memory_callback_free,
          .user_data = &memory,
          .scope = kInternalScope};
}

Result command_memory_add_sticky_pages(command_memory& memory, uint64_t bytes) {
  // Whole pages only: 5000 bytes take 2 pages.
  const uint64_t pages = div_round_up(bytes, kStickyPageBytes);
  if (pages == 0) return Result::Ok;
  cctx_context& context = *memory.device->context;
  sticky_pages* range = create<sticky_pages>(memory.device->command_callbacks);
  if (!range) return Result::OutOfMemory;
  // Destroys the record on each failure below, until it is linked into the list.
  ScopeGuard free_range([&] { destroy(memory.device->command_callbacks, range); });
  range->memory = base_mem_alloc(context, pages, pages, 0, kStickyPageMemory);
  if (!range->memory) return Result::OutOfMemory;
  range->pages = pages;
  range->address = range->memory.address();
  charge(context, pages * kStickyPageBytes, true);
  // The pages are charged before the mapping, so a failed mapping has to free them and take the
  // charge back.
  if (Result mapped = sticky_map_range(context, *range); failed(mapped)) {
    base_mem_free(context, range->memory, pages);
    charge(context, pages * kStickyPageBytes, false);
    return mapped;
  }
  // From here the list owns the record, and the guard must not destroy it.
  free_range.dismiss();
  (memory.sticky_last ? memory.sticky_last->next : memory.sticky_first) = range;
  memory.sticky_last = range;
  return Result::Ok;
}

Result sticky_map_range(cctx_context& context, const sticky_pages& range) {
  // The mapping is by page, so the address is taken down to its page start; the unmap does the
  // same and so names the same page.
  const uint64_t address = align_down(range.address, kStickyPageBytes);
  return base_sticky_resource_map(context, {&address, 1});
}

Result sticky_unmap_range(cctx_context& context, const sticky_pages& range) {
  const uint64_t address = align_down(range.address, kStickyPageBytes);
  return base_sticky_resource_unmap(context, {&address, 1});
}

command_memory* make_command_memory(device_backend& device, const allocation_callbacks& callbacks) {
  command_memory* memory = create<command_memory>(callbacks);
  if (!memory) return nullptr;
  // Stored before the init, because the failure path frees the object through them.
  memory->callbacks = callbacks;
  if (failed(command_memory_init(*memory, device, kCommandChunkBytes))) {
    free_command_memory(*memory);
    return nullptr;
  }
  return memory;
}

void free_command_memory(command_memory& memory) {
  command_memory_release(memory);
  // Copied out first, since the originals lie inside the object that is being destroyed.
  const allocation_callbacks callbacks = memory.callbacks;
  destroy(callbacks, &memory);
}

void finish_command_memory(command_memory& memory) { command_memory_finish(memory); }

}  // namespace quor::vulkan

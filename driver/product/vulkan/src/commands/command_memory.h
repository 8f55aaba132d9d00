// The memory that a command buffer records into: host records (the job batches that submission walks, copies of draw
// parameters), GPU data bumped out of chunks (job descriptors, descriptor tables, constants), GPU buffers placed one by
// one, page ranges that the kernel keeps mapped, and space in the device's command chunks.
//
// One command asks for everything it needs in one request, writes through the pointers it got, and then commits what
// it wrote: a command reserves the most it can need and gives back the tail it did not use. Nothing is freed on its
// own; a command pool resets or releases a memory as a whole. A memory has no lock: Vulkan's external synchronisation
// of command pools keeps it on one thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "cmem/batch.h"
#include "cmem/gpu_heap.h"
#include "cmem/linear.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/commands/backend.h"
#include "vulkan/src/resources/gpu_chunk_allocator.h"

namespace quor::vulkan {

// A bump region over the chunks of one linear allocator. The last four chunks opened are kept as a ring, with how far
// each was written, so that the end of recording can make exactly that visible to the GPU.
struct command_region {
  static constexpr unsigned kRingSlots = 4;

  uint64_t cursor = 0;  // Where the next reservation starts; 0 when no chunk is open.
  uint64_t remaining = 0;
  std::array<uint64_t, kRingSlots> chunk_base{};
  std::array<uint64_t, kRingSlots> high_water{};  // Bytes written from each chunk's base.
  uint32_t chunk_count = 0;                       // Opened since the last reset or finish.

  bool is_open() const { return cursor != 0; }
  unsigned current_slot() const { return (chunk_count - 1) % kRingSlots; }
  // Raises the current chunk's high-water mark to `end`.
  void raise_high_water(uint64_t end);
  void close();
};

// A page range that the kernel keeps mapped.
struct sticky_pages {
  uint64_t address = 0;
  uint64_t pages = 0;
  base_mem_handle memory;
  sticky_pages* next = nullptr;
};

inline constexpr uint32_t kHostChunkBytes = 1024;
inline constexpr uint32_t kCommandChunkBytes = 65536;  // The GPU chunk size that command pools give.

struct command_memory {
  command_memory* spare_next = nullptr;  // The pool's spare list.
  device_backend* device = nullptr;
  allocation_callbacks callbacks;  // That the record itself was allocated with.
  sticky_pages* sticky_first = nullptr;
  sticky_pages* sticky_last = nullptr;
  gpu_chunk_allocator* chunks = nullptr;
  gpu_chunk_range chunk_range;
  command_region host_region;
  uint32_t host_chunk_bytes = kHostChunkBytes;
  cmem_linear host_linear;
  bool host_linear_ready = false;
  command_region gpu_region;
  uint64_t direct_allocations = 0;  // Never cleared: once one is made, every finish makes all chunks visible.
  cmem_gpu_batch gpu_linear;
  bool gpu_linear_ready = false;
  uint32_t gpu_chunk_bytes = 0;
  cmem_gpu_heap gpu_heap;
  bool gpu_heap_ready = false;
};

// What one command needs. Requests of the parts of a command combine word by word (`combine`).
struct command_memory_request {
  uint32_t host_bytes = 0;
  uint32_t host_alignment = 0;  // A power of two, as are the other alignments.
  uint32_t gpu_bytes = 0;
  uint32_t gpu_alignment = 0;
  // GPU bytes behind the zero-filled ones, left as they are: the requester writes each before anything reads it.
  uint32_t gpu_unfilled_bytes = 0;
  uint32_t heap_bytes = 0;
  uint32_t heap_alignment = 0;
  uint32_t size_class_mask = 0;  // Bit k asks for the device's thread storage of size class k.
  uint32_t sticky_bytes = 0;     // Whole pages are mapped.
  uint32_t sticky_alignment = 0;
  uint32_t second_mask = 0;
  uint32_t chunk_bytes = 0;  // From the device's command chunks.
  uint32_t chunk_alignment = 0;

  // Sizes add, alignments take the larger value, masks join. Inline, so that a draw's constant parts fold.
  command_memory_request& combine(const command_memory_request& other) {
    host_bytes += other.host_bytes;
    host_alignment = std::max(host_alignment, other.host_alignment);
    gpu_bytes += other.gpu_bytes;
    gpu_alignment = std::max(gpu_alignment, other.gpu_alignment);
    gpu_unfilled_bytes += other.gpu_unfilled_bytes;
    heap_bytes += other.heap_bytes;
    heap_alignment = std::max(heap_alignment, other.heap_alignment);
    size_class_mask |= other.size_class_mask;
    sticky_bytes += other.sticky_bytes;
    sticky_alignment = std::max(sticky_alignment, other.sticky_alignment);
    second_mask |= other.second_mask;
    chunk_bytes += other.chunk_bytes;
    chunk_alignment = std::max(chunk_alignment, other.chunk_alignment);
    return *this;
  }
};

// The GPU chunk that GPU data lies in: whoever writes into it later makes the writes visible through it.
using gpu_chunk_handle = const cmem_chunk*;

// The result of one request. The caller sets `memory` and leaves the rest empty.
struct command_allocation {
  uint8_t* host = nullptr;  // The emitter advances both pointers as it writes.
  gpu_chunk_handle gpu_chunk = nullptr;
  uint8_t* gpu = nullptr;  // GPU memory has one address for the CPU and the GPU.
  // The request's unfilled GPU bytes, behind the filled ones; null without them. The emitter advances it as it places
  // bytes there, and the commit then ends behind them.
  uint8_t* gpu_unfilled = nullptr;
  cmem_gpu_handle heap_block;
  uint64_t sticky_address = 0;
  uint64_t chunk_address = 0;
  command_memory* memory = nullptr;
};

// GPU bytes reserved in the GPU region alone.
struct gpu_reservation {
  gpu_chunk_handle chunk = nullptr;
  uint8_t* pointer = nullptr;
};

// Sets up the allocators of a zero-filled record (GPU linear, host linear, GPU heap), stopping at the first failure,
// whose code it returns; release undoes what was made.
Result command_memory_init(command_memory& memory, device_backend& device, uint32_t gpu_chunk_bytes);
void command_memory_release(command_memory& memory);
// Gives every chunk and allocation back and closes both regions. `release` is the pool's: it changes nothing here.
void command_memory_reset(command_memory& memory, bool release);
// Makes the recording's GPU writes visible and closes both regions; the chunks stay until a reset. The result of
// making the chunk range visible.
Result command_memory_finish(command_memory& memory);
// `pointer`, moved up to a multiple of `alignment`, a power of two.
inline uint8_t* align_pointer(const void* pointer, uint64_t alignment) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uint64_t>(pointer) + alignment - 1) & ~(alignment - 1));
}
// Zero-filled bytes at the allocation's GPU pointer, aligned, which moves past them. The reservation must hold them:
// it was zero-filled when it was made, and each of its bytes is placed once, so they are not filled again here.
inline uint8_t* place_gpu_bytes(command_allocation& allocation, uint64_t alignment, uint64_t bytes) {
  uint8_t* start = align_pointer(allocation.gpu, alignment);
  allocation.gpu = start + bytes;
  return start;
}
// Bytes of the allocation's unfilled GPU part, aligned, which it moves past; the caller writes each before the GPU
// reads it. The request must hold them.
inline uint8_t* place_unfilled_gpu_bytes(command_allocation& allocation, uint64_t alignment, uint64_t bytes) {
  uint8_t* start = align_pointer(allocation.gpu_unfilled, alignment);
  allocation.gpu_unfilled = start + bytes;
  return start;
}
// A value-initialised record there.
template <typename T>
T& place_gpu_record(command_allocation& allocation, uint64_t alignment) {
  return *new (place_gpu_bytes(allocation, alignment, sizeof(T))) T{};
}
// A value-initialised record at the allocation's host pointer, aligned for it, which moves past it. The request must
// hold it.
template <typename T>
T& place_host_record(command_allocation& allocation) {
  uint8_t* at = align_pointer(allocation.host, alignof(T));
  allocation.host = at + sizeof(T);
  return *new (at) T{};
}

// Reserves every part that the request asks for, in the order host, GPU, size classes, heap, sticky pages, command
// chunks. The GPU part holds the unfilled bytes behind the zero-filled ones. The first failure ends it with its code;
// what was reserved stays until the next reset.
Result command_memory_allocate(command_allocation& allocation, const command_memory_request& request);
// Moves the region's cursor to the end of what was written; nothing for an end of 0.
void command_memory_commit(command_region& region, uint64_t end);
// Commits both regions of one command, whether its writing succeeded or not: the GPU region behind the unfilled bytes
// placed, where the request had them.
void command_memory_commit_allocation(const command_allocation& allocation);
// Zero-filled GPU bytes in the GPU region. The caller commits the region afterwards.
Result command_memory_reserve_gpu(gpu_reservation& reservation, command_memory& memory, uint64_t size,
                                  uint64_t alignment);
// GPU bytes straight from the GPU linear allocator; null when it ran out.
void* command_memory_alloc_gpu_direct(command_memory& memory, uint64_t size, uint64_t alignment);
// 8-byte aligned bytes straight from the host linear allocator; null when it ran out.
void* command_memory_alloc_host_direct(command_memory& memory, uint64_t size);
// Callbacks over the host linear allocator, whose free does nothing: for records that live until the next reset.
allocation_callbacks command_memory_callbacks(command_memory& memory);
// Allocates pages for `bytes` that the kernel keeps mapped, at the end of the list.
Result command_memory_add_sticky_pages(command_memory& memory, uint64_t bytes);
Result sticky_map_range(cctx_context& context, const sticky_pages& range);
Result sticky_unmap_range(cctx_context& context, const sticky_pages& range);

// The back-end operations over command memory.
// A record made with the callbacks and initialised with the command pools' chunk size; null when memory ran out.
command_memory* make_command_memory(device_backend& device, const allocation_callbacks& callbacks);
// Releases the record and frees it through its callbacks.
void free_command_memory(command_memory& memory);
void finish_command_memory(command_memory& memory);

}  // namespace quor::vulkan

// The GPU memory that a descriptor pool's sets live in. Sets take blocks of it; resetting the pool, or freeing its last
// set, gives all of them back at once. The CPU address of a byte is its GPU address.
#pragma once

#include <cstdint>

#include "cmem/batch.h"
#include "vulkan/src/resources/binding_table.h"

namespace quor::vulkan {

struct device_backend;
struct descriptor_set_layout;
struct descriptor_pool_memory;

// The block of one set. It stays with the set's record after a free, for the next set of the same shape.
struct descriptor_set_memory {
  uint8_t* address = nullptr;  // Null when the layout needs no memory.
  const descriptor_set_layout* layout = nullptr;
  descriptor_pool_memory* pool = nullptr;
  uint32_t size = 0;
  uint32_t alignment = 0;
  const cmem_chunk* chunk = nullptr;  // The chunk that holds the block.
};

struct descriptor_pool_memory {
  bool initialised = false;
  uint32_t allocation_count = 0;
  uint32_t live_blocks = 0;
  cmem_gpu_batch blocks;
};

// The chunks are the power of two at or below the pool's size, from 4 KiB to 4 MiB.
unsigned descriptor_pool_chunk_log2(uint64_t total_bytes);
// The coherency that the device's CPU-written GPU memory asks for: the system's where it keeps caches coherent.
Flags<MemFlag> device_coherency_flags(const cctx_context& context);
// The allocator's result.
Result descriptor_pool_init(descriptor_pool_memory& pool, device_backend& device, uint64_t total_bytes);
void descriptor_pool_term(descriptor_pool_memory& pool);
// Gives the set a block of the table's size: the one that it holds when that has the same size and alignment
// (`reused`), else a new one, whose inline block headers are then written. Failure leaves the set as it was.
Result descriptor_pool_allocate_set(descriptor_pool_memory& pool, const descriptor_set_layout& layout,
                                    descriptor_set_memory& set, bool& reused);
// The set's block is given up; once no set holds one, the pool's memory starts again from empty.
// True when that happened: the records' kept blocks are then to be forgotten.
bool descriptor_pool_release_block(descriptor_pool_memory& pool);
// Gives back every block at once.
void descriptor_pool_rewind(descriptor_pool_memory& pool);
// Makes the CPU's writes to `size` bytes at `start`, which lie in one chunk, visible to the GPU.
void descriptor_pool_sync(const descriptor_pool_memory& pool, const void* start, uint64_t size);

// The 64-bit descriptor of a uniform buffer: address / 16 above bit 12, the size in 16-byte units minus one below.
uint64_t uniform_buffer_descriptor(uint64_t address, uint64_t size);

}  // namespace quor::vulkan

/*
 * Hands out the memory blocks behind descriptor sets from a batch of GPU chunks. Blocks are not
 * freed one by one: the pool counts the live ones and rewinds the whole batch when the last is
 * released. A set keeps its address, size and alignment, so a later allocation of the same shape
 * can take its old block again.
 */
#include "vulkan/src/resources/descriptor_pool_memory.h"

#include <algorithm>
#include <cstring>

#include "cutils/bit_field.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/device_backend.h"

namespace quor::vulkan {
namespace {

// Chunks range from 4 KiB to 4 MiB.
constexpr unsigned kSmallestChunkLog2 = 12;
constexpr unsigned kLargestChunkLog2 = 22;
constexpr uint64_t kUniformUnit = 16;

struct UniformBufferWord : BitWord<UniformBufferWord, uint64_t> {
  static constexpr BitField<uint32_t> kUnitsMinus1{0, 12};
  static constexpr BitField<uint64_t> kAddressUnits{12, 52};
};

cmem_flags pool_memory_flags(const cctx_context& context) {
  const Flags<MemFlag> flags{MemFlag::CpuRead,   MemFlag::CpuWrite,    MemFlag::GpuRead,
                             MemFlag::CpuCached, MemFlag::SameAddress, MemFlag::Keep};
  return {MemChannel::GfxDescriptorPool, flags | device_coherency_flags(context)};
}

// The header of an inline uniform block describes the binding's data, which follows it.
void write_inline_headers(const descriptor_set_layout& layout, uint8_t* block) {
  for (const binding_entry& entry : layout.binding_entries()) {
    if (entry.cls != descriptor_class::inline_block || entry.count == 0) continue;
    uint8_t* header = block + layout.table.inline_offset(entry);
    // The entry's count is in bytes and includes the header's own unit, which is taken off to get
    // the data's size.
    uint64_t word =
        uniform_buffer_descriptor(gpu_address_of(header) + kInlineUnitBytes, entry.count - kInlineUnitBytes);
    std::memcpy(header, &word, sizeof(word));
  }
}

}  // namespace

Flags<MemFlag> device_coherency_flags(const cctx_context& context) {
  // Where the system keeps caches coherent, in full or for the GPU's reads, it is asked to.
  if (context.gpu_properties.coherency_mode != gpu::CoherencyMode::None)
    return MemFlag::CoherentSystem | MemFlag::CoherentSystemRequired;
  return MemFlag::CoherentLocal;
}

// The address must be a multiple of 16, as its low bits are dropped, and the size must be 1 to
// 65536 bytes to fit the 12-bit field. A size of 100 rounds up to 7 units and is stored as 6.
uint64_t uniform_buffer_descriptor(uint64_t address, uint64_t size) {
  return UniformBufferWord()
      .set(UniformBufferWord::kUnitsMinus1, uint32_t(div_round_up(size, kUniformUnit) - 1))
      .set(UniformBufferWord::kAddressUnits, address / kUniformUnit)
      .bits;
}

// Rounds down to a power of two: 100000 bytes gives order 16, 64 KiB chunks. An unknown total of 0
// gets the largest chunks.
unsigned descriptor_pool_chunk_log2(uint64_t total_bytes) {
  unsigned order = std::max(floor_log2(total_bytes), kSmallestChunkLog2);
  return total_bytes == 0 || order > kLargestChunkLog2 ? kLargestChunkLog2 : order;
}

Result descriptor_pool_init(descriptor_pool_memory& pool, device_backend& device, uint64_t total_bytes) {
  pool.allocation_count = pool.live_blocks = 0;
  TRY(cmem_gpu_batch_init(pool.blocks, *device.context, descriptor_pool_chunk_log2(total_bytes),
                          pool_memory_flags(*device.context)));
  // Set only after success, so terminating a pool whose initialisation failed does nothing.
  pool.initialised = true;
  return Result::Ok;
}

void descriptor_pool_term(descriptor_pool_memory& pool) {
  if (pool.initialised) cmem_gpu_batch_term(pool.blocks);
  pool.initialised = false;
}

Result descriptor_pool_allocate_set(descriptor_pool_memory& pool, const descriptor_set_layout& layout,
                                    descriptor_set_memory& set, bool& reused) {
  reused = false;
  const uint32_t size = layout.table.size;
  const uint32_t alignment = layout.table.alignment;
  // An empty set takes no block and is not counted as live.
  if (size == 0) {
    set = {};
    return Result::Ok;
  }
  // A reused block keeps its old contents; only a new one is zeroed. The caller learns which from
  // the flag.
  if (set.address && set.size == size && set.alignment == alignment) {
    reused = true;
  } else {
    void* block = cmem_batch_alloc(pool.blocks, size, ceil_log2(std::max(alignment, 1u)));
    if (!block) return Result::OutOfMemory;
    set.address = static_cast<uint8_t*>(block);
    set.size = size;
    set.alignment = alignment;
    set.chunk = pool.blocks.current->chunks.front();
    std::memset(block, 0, size);
  }
  set.layout = &layout;
  set.pool = &pool;
  ++pool.allocation_count;
  ++pool.live_blocks;
  // Done for reused blocks too, since another layout can have the same size and alignment.
  if (layout.inline_bindings) write_inline_headers(layout, set.address);
  return Result::Ok;
}

// Returns true only when this release emptied the pool and rewound it. A count already at zero
// stays there.
bool descriptor_pool_release_block(descriptor_pool_memory& pool) {
  if (pool.live_blocks == 0 || --pool.live_blocks != 0) return false;
  descriptor_pool_rewind(pool);
  return true;
}

void descriptor_pool_rewind(descriptor_pool_memory& pool) {
  if (pool.initialised) cmem_gpu_batch_reset(pool.blocks);
  pool.allocation_count = pool.live_blocks = 0;
}

void descriptor_pool_sync(const descriptor_pool_memory& pool, const void* start, uint64_t size) {
  cmem_gpu_batch_sync_range_to_gpu(*pool.blocks.current, start, size);
}

}  // namespace quor::vulkan

/*
 * Builds a device's tessellation pattern tables in GPU memory, with the descriptors through which
 * programs read them. Starting the service creates only the host record; the first
 * tessellation_tables_get allocates and fills the GPU memory under the record's mutex, and later
 * calls return at once. The patterns must be allocated before the descriptors, which embed their
 * address. A failed build frees everything and leaves built false, so the next call tries again.
 */
#include "vulkan/src/resources/tessellation_tables.h"

#include <algorithm>
#include <cstring>

#include "cutils/bits.h"
#include "gpu/descriptors/attribute.h"
#include "gpu/programs/tess_patterns.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/format_table.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kMemoryAlignmentLog2 = 6;
constexpr uint64_t kBlockBytes = 64;
// The allocation is aligned to 16 bytes and the block to 32, so aligning up skips at most 16
// bytes, and 16 + 192 still fits in 272.
constexpr uint64_t kDescriptorAllocation = 272;
constexpr uint64_t kDescriptorAlignment = 32;
constexpr unsigned kDescriptorAllocationAlignmentLog2 = 4;
constexpr uint32_t kPatternStride = 4;
constexpr size_t kLateAttributesOffset = 160;
constexpr unsigned kFloatSizeLog2 = 5;
// Ties the four late attributes to the end of the block: 160 + 4 * 8 = 192. A change to either
// constant or to the attribute's size stops the build here.
static_assert(kLateAttributesOffset + 4 * sizeof(gpu::Attribute) == kTessellationDescriptorBytes);

struct attribute_row {
  uint8_t buffer;
  uint32_t format;
  uint32_t offset;
};

// Returns early on failure without freeing; tessellation_tables_get cleans up for both build
// functions.
Result build_descriptors(tessellation_tables& tables, cmem_gpu_heap& heap) {
  TRY(cmem_gpu_alloc(heap, tables.descriptors, kDescriptorAllocation, kDescriptorAllocationAlignmentLog2));
  cmem_mapping mapping;
  TRY(cmem_gpu_map(tables.descriptors, mapping));
  tables.descriptor_address = align_up(tables.descriptors.address, kDescriptorAlignment);
  tessellation_descriptors_write(
      std::span<uint8_t, kTessellationDescriptorBytes>(
          mapping.data + (tables.descriptor_address - tables.descriptors.address), kTessellationDescriptorBytes),
      tables.patterns.address);
  cmem_mapping_sync_to_gpu(mapping);
  return Result::Ok;
}

Result build(tessellation_tables& tables, cmem_gpu_heap& heap) {
  TRY(cmem_gpu_alloc(heap, tables.patterns, sizeof(tess_patterns::StripTable), kMemoryAlignmentLog2));
  TRY(cmem_gpu_alloc(heap, tables.counts, sizeof(tess_patterns::CountTable), kMemoryAlignmentLog2));
  cmem_mapping patterns, counts;
  TRY(cmem_gpu_map(tables.patterns, patterns));
  TRY(cmem_gpu_map(tables.counts, counts));
  // Clears the whole mapping first, so bytes that the encoder does not write are zero.
  std::memset(patterns.data, 0, patterns.size);
  std::memset(counts.data, 0, counts.size);
  tess_patterns::build({*reinterpret_cast<tess_patterns::StripTable*>(patterns.data),
                        *reinterpret_cast<tess_patterns::CountTable*>(counts.data)});
  // The sync must follow the last CPU write, or the GPU could read stale memory.
  cmem_mapping_sync_to_gpu(patterns);
  cmem_mapping_sync_to_gpu(counts);
  return build_descriptors(tables, heap);
}

}  // namespace

// The descriptor holds the address in units of 64 bytes, so the remainder has to go elsewhere. For
// patterns at 0x1010 the high part is 0x40 and the remainder 16: the size grows by 16 here, and
// the first attribute of the descriptor block starts at offset 16.
gpu::AttributeBuffer tessellation_pattern_buffer(uint64_t patterns) {
  const uint32_t in_block = static_cast<uint32_t>(patterns % kBlockBytes);
  gpu::AttributeBuffer buffer;
  buffer.set(gpu::AttributeBuffer::kType, gpu::AttributeBufferType::Linear);
  buffer.set(gpu::AttributeBuffer::kAddressHigh, patterns / kBlockBytes);
  buffer.set(gpu::AttributeBuffer::kStride, kPatternStride);
  buffer.set(gpu::AttributeBuffer::kSize,
             static_cast<uint32_t>(in_block + kTessellationEntries * kTessellationEntryBytes));
  return buffer;
}

void tessellation_descriptors_write(std::span<uint8_t, kTessellationDescriptorBytes> out_block, uint64_t patterns) {
  uint8_t* block = out_block.data();
  const uint32_t in_block = static_cast<uint32_t>(patterns % kBlockBytes);
  const gpu::AttributeBuffer buffer = tessellation_pattern_buffer(patterns);
  std::memcpy(block, &buffer, sizeof(buffer));
  const uint32_t bytes4 = format_view_word(format_id_of(VK_FORMAT_R8G8B8A8_UINT));
  const uint32_t float4 = format_float_word(kFloatSizeLog2, 4), float2 = format_float_word(kFloatSizeLog2, 2);
  const uint32_t uint4 = uint32_view_word(4), uint2 = uint32_view_word(2), uint1 = uint32_view_word(1);
  // The order of the rows is the order of the attributes in memory, so a row cannot move without
  // changing which attribute a program reads. Buffers 12 to 14 appear twice, first as single words
  // and later with other formats.
  const attribute_row rows[] = {
      {0, bytes4, in_block}, {1, float4, 0}, {1, float2, 16}, {3, float4, 0}, {3, float4, 16}, {5, uint2, 0},
      {6, uint4, 0},         {7, uint4, 0},  {8, uint4, 0},   {9, uint4, 0},  {10, uint4, 0},  {11, uint4, 0},
      {12, uint1, 0},        {13, uint1, 0}, {14, uint1, 0},  {12, uint4, 0}, {13, uint2, 0},  {14, uint4, 0},
  };
  uint8_t* out = block + sizeof(buffer);
  for (const attribute_row& row : rows) {
    const gpu::Attribute attribute = gpu::Attribute::make(row.buffer, row.format, static_cast<int32_t>(row.offset));
    std::memcpy(out, &attribute, sizeof(attribute));
    out += sizeof(attribute);
  }
  // Jumps to a fixed offset instead of continuing after the rows, so a new row must still end
  // before byte 160.
  out = block + kLateAttributesOffset;
  for (uint8_t late = 0; late < 4; ++late) {
    const gpu::Attribute attribute = gpu::Attribute::make(late, uint1, 0);
    std::memcpy(out, &attribute, sizeof(attribute));
    out += sizeof(attribute);
  }
}

bool tessellation_tables_init(tessellation_tables& tables) {
  tables.built = false;
  tables.mutex_ready = true;
  return true;
}

// Takes no lock, so no other thread may be inside tessellation_tables_get. Afterwards that
// function returns OutOfMemory until the record is initialised again.
void tessellation_tables_term(tessellation_tables& tables) {
  for (cmem_gpu_handle* handle : {&tables.patterns, &tables.counts, &tables.descriptors}) cmem_gpu_free(*handle);
  tables.built = false;
  tables.mutex_ready = false;
}

Result tessellation_tables_get(tessellation_tables& tables, cmem_gpu_heap& heap) {
  if (!tables.mutex_ready) return Result::OutOfMemory;
  // Held through the whole build, so threads that arrive during the first one wait and then find
  // built set.
  std::scoped_lock lock(tables.mutex);
  if (tables.built) return Result::Ok;
  if (Result result = build(tables, heap); failed(result)) {
    // The build may have stopped at any step, so all three handles are released, not only the
    // last.
    for (cmem_gpu_handle* handle : {&tables.patterns, &tables.counts, &tables.descriptors}) cmem_gpu_free(*handle);
    return result;
  }
  tables.built = true;
  return Result::Ok;
}

Result tessellation_tables_start(device_backend& device) {
  device.tessellation = create<tessellation_tables>(device.device_callbacks);
  if (!device.tessellation) return Result::OutOfMemory;
  tessellation_tables_init(*device.tessellation);
  return Result::Ok;
}

// Does nothing when the service never started or was already stopped. The GPU memory goes first,
// while the record that holds its handles still exists.
void tessellation_tables_stop(device_backend& device) {
  if (!device.tessellation) return;
  tessellation_tables_term(*device.tessellation);
  destroy(device.device_callbacks, device.tessellation);
  device.tessellation = nullptr;
}

}  // namespace quor::vulkan

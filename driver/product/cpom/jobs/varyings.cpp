// Finds memory for the varyings of one draw.

#include "cpom/jobs/builder.h"

namespace quor {
namespace {

using gpu::AttributeBuffer;

// Turns a linked varying layout into the descriptor tables of a draw and finds an address for each
// buffer in them. gles_draw_state_build_varyings carves the buffer, output and input tables out of
// one allocation, then picks the memory of each buffer by its kind.
// gles_draw_state_repeat_varyings needs tables filled that way: it copies the buffer table alone
// and gives the copy fresh data, while both attribute tables stay shared.
constexpr uint32_t kMaxViews = 8;

// 0, 1, 2 and so on: each view reads its own number.
gpu::Address view_ids(gles_draw_state& state) {
  static constexpr std::array<uint32_t, kMaxViews> kIds = {0, 1, 2, 3, 4, 5, 6, 7};
  // The first call copies the numbers to the general pool and later calls reuse the address. A
  // zero address counts as not made yet, so the next call tries again.
  if (!state.cache.view_ids)
    state.cache.view_ids = gpu_address_of(gles_pool_copy<uint32_t>(*state.pools->general, kIds));
  return state.cache.view_ids;
}

// A buffer starts at a multiple of 64; what is left of its address goes into the offsets of the attributes in it.
void place_in_capture_buffer(gles_capture_buffer& target, uint32_t index, uint64_t size,
                             std::span<gpu::Attribute> attributes, AttributeBuffer& buffer) {
  // At address 4144 the misalignment is 48: a size of 100 becomes 148, and attribute offsets 0 and
  // 8 become 48 and 56.
  gpu::Address address = target.range.address + target.write_offset;
  uint32_t misalignment = address % AttributeBuffer::kAlignment;
  buffer.set_address(address).set(AttributeBuffer::kSize, misalignment + size);
  // Moves on by the bare size, so the next draw's data follows without a gap. The address has to
  // be taken before this.
  target.write_offset += size;
  for (gpu::Attribute& attribute : attributes) {
    if (!attribute.is_disabled() && attribute.get(gpu::Attribute::kBuffer) == index)
      attribute.set(gpu::Attribute::kOffset, attribute.get(gpu::Attribute::kOffset) + misalignment);
  }
}

// Whether the draw finds memory for the buffer in the frame, rather than in a capture buffer or a table of its own.
bool takes_frame_memory(const gles_varying_buffer& source, uint64_t size, bool captures_directly) {
  if (source.kind == VaryingKind::ViewId || source.kind == VaryingKind::IndexBuffer) return false;
  return size && !(source.kind == VaryingKind::Captured && captures_directly);
}

}  // namespace

Result gles_draw_state_repeat_varyings(gles_draw_state& state, const gles_varying_layout& layout,
                                       uint64_t element_count, gles_varying_tables& tables) {
  cmem_gpu_batch& pool = *state.pools->second;
  const std::vector<gles_varying_buffer>& sources = layout.buffers().entries;
  auto* buffers = gles_pool_copy<AttributeBuffer>(pool, {tables.buffers, sources.size() + 1});
  if (!buffers) return Result::Failure;
  tables.buffers = buffers;
  for (uint32_t i = 0; i < sources.size(); ++i) {
    const gles_varying_buffer& source = sources[i];
    const uint64_t size = element_count * source.stride;
    // Passing false gives a Captured buffer frame memory here, so a repeat neither writes to the
    // capture buffer nor moves its write offset.
    if (!takes_frame_memory(source, size, false)) continue;
    auto* data = gles_pool_alloc<uint8_t>(pool, size);
    if (!data) return Result::Failure;
    // The stride and size are those of the copied table, so element_count has to agree with the
    // count that the table was built for.
    buffers[i].set_address(gpu_address_of(data));
  }
  return Result::Ok;
}

Result gles_draw_state_build_varyings(gles_draw_state& state, const gles_draw_params& params,
                                      const gles_varying_layout& layout, uint64_t element_count,
                                      gles_varying_tables& tables) {
  cmem_gpu_batch& pool = *state.pools->second;
  const std::vector<gles_varying_buffer>& sources = layout.buffers().entries;
  const size_t attribute_count = layout.outputs.descriptors.size() + layout.inputs.descriptors.size();
  auto* memory = gles_pool_alloc<uint8_t>(
      pool, (sources.size() + 1) * sizeof(AttributeBuffer) + attribute_count * sizeof(gpu::Attribute));
  if (!memory) return Result::Failure;
  tables.buffers = reinterpret_cast<AttributeBuffer*>(memory);
  tables.outputs = reinterpret_cast<gpu::Attribute*>(tables.buffers + sources.size() + 1);
  // The inputs start where the copy of the outputs ends, so the two tables form one run of
  // attribute_count entries.
  tables.inputs = std::ranges::copy(layout.outputs.descriptors, tables.outputs).out;
  std::ranges::copy(layout.inputs.descriptors, tables.inputs);
  tables.buffers[sources.size()] = {};  // For disabled attributes of a layout without buffers.

  const bool captures_directly = params.capture && state.capture_buffers && !gles_draw_state_xfb_emulation(state);
  for (uint32_t i = 0; i < sources.size(); ++i) {
    const gles_varying_buffer& source = sources[i];
    AttributeBuffer& buffer = tables.buffers[i];
    uint64_t size = element_count * source.stride;
    if (size > AttributeBuffer::kSize.max()) return Result::Failure;
    // The address stays 0 for a buffer that no branch below takes, such as an IndexBuffer or one
    // of size 0.
    buffer = AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0, source.stride, size);

    if (source.kind == VaryingKind::ViewId) {
      if (!view_ids(state)) return Result::Failure;
      buffer.set_address(view_ids(state)).set(AttributeBuffer::kSize, kMaxViews * sizeof(uint32_t));
    } else if (source.kind == VaryingKind::Captured && captures_directly) {
      // The span starts at the outputs but runs through the inputs too, so the stage that writes
      // and the stage that reads get the same shift.
      place_in_capture_buffer((*state.capture_buffers)[source.index], i, size, {tables.outputs, attribute_count},
                              buffer);
    } else if (takes_frame_memory(source, size, captures_directly)) {
      auto* data = gles_pool_alloc<uint8_t>(pool, size);
      if (!data) return Result::Failure;
      buffer.set_address(gpu_address_of(data));
    }
  }
  return Result::Ok;
}

}  // namespace quor

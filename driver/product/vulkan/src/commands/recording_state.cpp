/*
 * Stores what the state-setting commands say as plain values that later draws and dispatches read.
 * Setters of dynamic values store the value and set its dirty bit; binding a pipeline or a
 * descriptor set marks resource tables of the bind point. A graphics pipeline's static viewport
 * and scissor pass through the same setters as the dynamic commands. Dynamic offsets and push
 * constants go to command memory, which is reserved before any state changes, so that a failed
 * reservation leaves the old state bound.
 */
#include "vulkan/src/commands/recording_state.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/pipeline.h"

namespace quor::vulkan {
namespace {

// What the 32-bit size fields can say of a range.
uint32_t size_field(uint64_t bytes) {
  // Saturates instead of truncating: a 5 GiB range gives 0xffffffff, where a plain cast would
  // leave 1 GiB.
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
}

index_type_code index_type_of(uint32_t index_size) {
  switch (index_size) {
    case 1: return index_type_code::uint8;
    case 2: return index_type_code::uint16;
    case 4: return index_type_code::uint32;
  }
  return index_type_code::none;
}

constexpr uint32_t kStencilByte = 0xff;
constexpr uint32_t kDynamicOffsetAlignment = 4;
// Room behind the two arrays, which start at a 4-byte boundary.
constexpr uint32_t kDynamicOffsetSlack = 8;

struct buffer_descriptor_counts {
  uint32_t uniform = 0;
  uint32_t storage = 0;
};

// Counts each uniform and storage buffer descriptor, dynamic or not, because the offset arrays are
// indexed by a descriptor's place in its class.
buffer_descriptor_counts buffer_descriptors_of(const descriptor_set_layout& layout) {
  buffer_descriptor_counts counts;
  for (const binding_entry& entry : layout.binding_entries()) {
    if (entry.cls == descriptor_class::uniform_buffer) counts.uniform += entry.count;
    if (entry.cls == descriptor_class::storage_buffer) counts.storage += entry.count;
  }
  return counts;
}

}  // namespace

bound_sets bound_sets_of(const bind_point_state& point) {
  bound_sets sets;
  for (unsigned set = 0; set < kSetRecords; ++set) {
    sets.sets[set] = from_handle<descriptor_set>(point.sets[set].set);
    sets.dynamic_uniform_offsets[set] = point.sets[set].dynamic_uniform_offsets;
    sets.dynamic_storage_offsets[set] = point.sets[set].dynamic_storage_offsets;
  }
  return sets;
}

void draw_state::reset() {
  bindings = {};
  occlusion = {};
  feedback = {};
  capture = {};
  push_block = nullptr;
  push_block_consumed = false;
  viewport_record = nullptr;
  dirty = 0;
}

// The pipeline already bound is not compared: binding the same one twice still marks every table.
void draw_state::bind_pipeline_state(bind_point_state& point, VkPipeline pipeline) {
  point.pipeline = pipeline;
  point.rebind = true;
  point.resources.mark_all();
  viewport_record = nullptr;
}

void draw_state::bind_pipeline(const bind_pipeline_desc& desc) {
  bind_pipeline_state(bindings[desc.compute ? 1 : 0], desc.pipeline);
  const pipeline* bound = from_handle<pipeline>(desc.pipeline);
  if (desc.compute || !bound) return;
  // The draws read the viewport and the scissor from the recording state, and the other static state from the
  // pipeline.
  const captured_graphics_state& graphics = bound->graphics;
  // A clear bit means that the state is static, so the pipeline's value replaces what was set
  // before. A set bit leaves the last recorded value in force.
  if (!(graphics.dynamic_mask & static_cast<uint8_t>(dynamic_state::viewport))) {
    const VkViewport& v = graphics.viewport;
    set_viewport({v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth});
  }
  if (!(graphics.dynamic_mask & static_cast<uint8_t>(dynamic_state::scissor)))
    set_scissor(scissor_of(graphics.scissor));
}

void draw_state::bind_vertex_buffers(const bind_vertex_buffers_desc& desc) {
  for (uint32_t i = 0; i < desc.binding_count; ++i) {
    const buffer_binding& binding = desc.bindings[i];
    const buffer* bound = from_handle<buffer>(binding.buffer);
    vertex_binding& entry = vertex_buffers[desc.first_binding + i];
    const uint64_t address = bound ? bound->address : 0;
    const uint64_t size = bound ? bound->size : 0;
    // An aligned start takes the offset into the address, where the GPU reads the buffer from.
    if ((address + binding.offset) % kVertexBufferAlignment == 0) {
      // With the buffer at 0x1000, offset 0x40 gives address 0x1040, a size 0x40 smaller and a
      // leftover offset of 0.
      entry = {address + binding.offset, size_field(size - binding.offset), 0};
    } else {
      // Offset 0x10 on the same buffer stays apart: address 0x1000, the full size, offset 16. The
      // size then counts from the buffer's start.
      entry = {address, size_field(size), static_cast<uint32_t>(binding.offset)};
    }
  }
}

void draw_state::bind_index_buffer(const bind_index_buffer_desc& desc) {
  const buffer* bound = from_handle<buffer>(desc.buffer.buffer);
  const uint64_t start = (bound ? bound->address : 0) + desc.buffer.offset;
  // A start of 0x1050 splits into base 0x1040 and offset 0x10. The remainder is below 64, so the
  // narrowing loses nothing.
  index_base = align_down(start, kIndexBufferAlignment);
  index_offset = static_cast<uint32_t>(start - index_base);
  index_buffer_size = size_field((bound ? bound->size : 0) - desc.buffer.offset);
  index_size = static_cast<uint8_t>(desc.index_size);
  index_type = index_type_of(desc.index_size);
}

void draw_state::set_viewport(const viewport_desc& desc) {
  viewport_record = nullptr;
  viewport = desc;
  mark(dirty_state::viewport);
}

void draw_state::set_scissor(const scissor_desc& desc) {
  // The viewport record holds the scissor box too.
  viewport_record = nullptr;
  scissor = {desc.x, desc.y, desc.width, desc.height};
  mark(dirty_state::scissor);
}

void draw_state::set_depth_bias(const depth_bias_desc& desc) {
  depth_bias = desc;
  mark(dirty_state::depth_bias);
}

void draw_state::set_blend_constants(const blend_constants_desc& desc) {
  blend_constants = desc.constants;
  // Dropped as for a new viewport or scissor, so that the next draw cannot reuse the record; depth
  // bias and stencil values leave it alone.
  viewport_record = nullptr;
  mark(dirty_state::blend_constants);
}

void draw_state::set_stencil(const stencil_desc& desc) {
  struct stencil_field {
    std::array<uint8_t, 2> draw_state::*bytes;
    dirty_state bit;
  };
  // Indexed by desc.which, so the rows must keep the order of that enumeration.
  static constexpr stencil_field kFields[] = {
      {&draw_state::stencil_compare_mask, dirty_state::stencil_compare_mask},
      {&draw_state::stencil_write_mask, dirty_state::stencil_write_mask},
      {&draw_state::stencil_reference, dirty_state::stencil_reference},
  };
  const stencil_field& field = kFields[static_cast<unsigned>(desc.which)];
  (this->*field.bytes)[static_cast<unsigned>(desc.face)] = static_cast<uint8_t>(desc.value & kStencilByte);
  mark(field.bit);
}

Result draw_state::bind_descriptor_sets(command_memory& memory, const bind_descriptor_set_desc& desc) {
  if (desc.set_number >= kBindableSets) return Result::BadInput;
  const auto* set = from_handle<descriptor_set>(desc.set);
  const std::span<const uint32_t> offsets = desc.dynamic_offsets.span();
  uint32_t* uniform_offsets = nullptr;
  uint32_t* storage_offsets = nullptr;
  if (!offsets.empty() && set && set->layout) {
    // Two plain uniform buffers, one dynamic uniform buffer and one dynamic storage buffer reserve
    // 4 * (3 + 1) + 8 = 24 bytes. In that layout order, offsets {256, 512} put 256 in
    // uniform_offsets[2] and 512 in storage_offsets[0].
    const buffer_descriptor_counts counts = buffer_descriptors_of(*set->layout);
    gpu_reservation reservation;
    TRY(command_memory_reserve_gpu(reservation, memory,
                                   kDynamicOffsetAlignment * (counts.uniform + counts.storage) + kDynamicOffsetSlack,
                                   kDynamicOffsetAlignment));
    uniform_offsets =
        reinterpret_cast<uint32_t*>(align_up(gpu_address_of(reservation.pointer), kDynamicOffsetAlignment));
    storage_offsets = uniform_offsets + counts.uniform;
    uint32_t uniform_position = 0, storage_position = 0, taken = 0;
    for (const binding_entry& entry : set->layout->binding_entries()) {
      const bool uniform = entry.cls == descriptor_class::uniform_buffer;
      if (!uniform && entry.cls != descriptor_class::storage_buffer) continue;
      uint32_t& position = uniform ? uniform_position : storage_position;
      if (entry.dynamic) {
        // Offsets are taken in the order of the layout's entries, both classes drawing on one
        // list. The minimum ends the copy at the last offset given when the layout has room for
        // more.
        const uint32_t count = std::min<uint32_t>(entry.count, uint32_t(offsets.size()) - taken);
        std::copy_n(offsets.begin() + taken, count, (uniform ? uniform_offsets : storage_offsets) + position);
        taken += count;
      }
      // Plain descriptors move the position too, which keeps each offset at its descriptor's
      // index.
      position += entry.count;
    }
    command_memory_commit(memory.gpu_region, gpu_address_of(storage_offsets + counts.storage));
  }
  bind_point_state& point = bindings[desc.bind_point == bind_point::compute ? 1 : 0];
  set_binding& binding = point.sets[desc.set_number];
  // Must come before the assignment below, which overwrites the old set that this call is given.
  stage_resources_mark_bound(point.resources, set, from_handle<descriptor_set>(binding.set), desc.set_number);
  binding = {desc.set, uniform_offsets, storage_offsets};
  return Result::Ok;
}

Result draw_state::push_constants(command_memory& memory, const push_constants_desc& desc) {
  // Testing the offset first keeps the subtraction from wrapping. Offset 240 with 32 bytes fails,
  // as 32 > 16; offset 256 passes only with no data.
  if (desc.offset > kPushConstantBytes || desc.data.count > kPushConstantBytes - desc.offset) return Result::BadInput;
  if (!push_block || push_block_consumed) {
    // A job reads the block that it was built with: later pushes go to a copy.
    gpu_reservation reservation;
    TRY(command_memory_reserve_gpu(reservation, memory, kPushConstantBytes + kPushConstantAlignment,
                                   kPushConstantAlignment));
    auto* block = reinterpret_cast<uint8_t*>(align_up(gpu_address_of(reservation.pointer), kPushConstantAlignment));
    // Bytes outside the push keep their earlier values, so the old block is copied unless all 256
    // bytes are replaced.
    const bool covers_all = desc.offset == 0 && desc.data.count == kPushConstantBytes;
    if (push_block && !covers_all) std::memcpy(block, push_block, kPushConstantBytes);
    push_block = block;
    push_block_consumed = false;
    command_memory_commit(memory.gpu_region, gpu_address_of(block + kPushConstantBytes));
  }
  // An empty push may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (desc.data.count != 0) std::memcpy(push_block + desc.offset, desc.data.data, desc.data.count);
  return Result::Ok;
}

}  // namespace quor::vulkan

// The resources that a draw's or dispatch's stage reads: per descriptor class a table, either the memory of the one
// bound set that supplies the class or a table merged from several sets in command memory, and the uniform-buffer
// table whose first slots expose the driver's own tables and records to the shader.
//
//   bound: set 0 { 2 storage buffers }, set 1 { 1 storage buffer }
//   =>  storage buffers: merged table [set 0's two, set 1's one] in command memory, uniform slot 0 over its addresses
//   bound: set 0 { 1 sampled image }
//   =>  textures: set 0's own memory
//
// Binding marks the classes that a set brings dirty; the next draw or dispatch rebuilds just those.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/descriptors/draw.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/resources/pipeline_binding_table.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {

struct bind_point_state;
struct descriptor_set;

// What slots 0 to 13 of every uniform-buffer table hold.
namespace uniform_slot {
inline constexpr unsigned kStorageBufferAddresses = 0;
inline constexpr unsigned kStorageBufferSizes = 1;
inline constexpr unsigned kStorageImageViews = 2;
inline constexpr unsigned kTextureViews = 3;
inline constexpr unsigned kInternal = 4;
inline constexpr unsigned kYcbcrMatrices = 5;
inline constexpr unsigned kSubpassRecord = 6;  // The compiler keeps slot 10 for push constants.
inline constexpr unsigned kParameters = 7;     // Of the draw or dispatch.
inline constexpr unsigned kPerView = 8;
inline constexpr unsigned kSystemValues = 9;
inline constexpr unsigned kPushConstants = 10;
inline constexpr unsigned kTextureWords = 11;
inline constexpr unsigned kSamplerKinds = 12;  // For the driver's own programs: their inline arguments.
}  // namespace uniform_slot
// The record that the per-view slot exposes: the view's number in its first 16 bits.
inline constexpr uint64_t kPerViewBytes = 16;

// A stage's tables, in the recording state. Addresses are GPU addresses, which are also the CPU's.
struct stage_resource_table {
  enum built_flag : uint32_t { uniform_table_built = 1 << 0 };
  static constexpr uint32_t push_table_built(table_slot slot) { return 1u << (1 + to_underlying(slot)); }

  uint64_t textures = 0;
  uint64_t texture_input_flags = 0;
  uint64_t samplers = 0;
  uint64_t storage_image_attributes = 0;
  uint64_t storage_images = 0;
  uint64_t uniform_descriptors = 0;  // Of the class table, whose first kInternalUniformSlots entries are not used.
  uint32_t uniform_count = 0;
  uint64_t attribute_buffers = 0;
  uint64_t attributes = 0;
  uint64_t varying_buffers = 0;
  uint64_t varyings = 0;
  uint64_t uniform_table = 0;
  uint32_t uniform_table_slots = 0;
  uint32_t built = 0;  // built_flag bits, and push_table_built of each slot.
  uint64_t storage_buffers = 0;
  uint64_t storage_buffer_sizes = 0;
  uint64_t storage_image_views = 0;
  std::array<uint64_t, 3> texture_tables{};  // View records, view words, YCbCr matrices.
  uint64_t internal = 0;
  uint64_t parameters = 0;  // The draw's or dispatch's record.
  uint64_t sampler_kinds = 0;
  std::array<gpu::UniformBuffer, kInternalUniformSlots> internal_slots{};
  std::array<uint64_t, kStageSlots> push_tables{};
  uint16_t dirty_classes = 0;
  uint16_t used_sets = 0;

  // A pipeline bound, or the state reset: every class is built again.
  void mark_all() {
    dirty_classes = (1u << kDescriptorClassCount) - 1;
    used_sets = 0;
  }
};

// Marks dirty the classes that the set bound at `set_number` brings, and those that the set it replaces brought.
void stage_resources_mark_bound(stage_resource_table& record, const descriptor_set* bound,
                                const descriptor_set* replaced, uint32_t set_number);

// The sets bound at a bind point, and their dynamic offsets.
struct bound_sets {
  std::array<const descriptor_set*, kSetRecords> sets{};
  std::array<const uint32_t*, kSetRecords> dynamic_uniform_offsets{};
  std::array<const uint32_t*, kSetRecords> dynamic_storage_offsets{};
};

// The GPU bytes that merging the dirty classes of `table` needs.
command_memory_request stage_resources_request(const stage_resource_table& record, const pipeline_binding_table& table);
// Rebuilds the dirty classes from the bound sets, with merged tables from the allocation that
// stage_resources_request asked for. `default_samplers` is a one-entry sampler table for a stage that has none.
void stage_resources_merge(stage_resource_table& record, const pipeline_binding_table& table,
                           command_allocation& allocation, const bound_sets& sets, uint64_t default_samplers);
// Points the class's fields at `count` descriptors laid out as a set lays them out, at `address`.
void stage_resources_set_class(stage_resource_table& record, descriptor_class cls, uint32_t count, uint64_t address);

// The bytes of the program's uniform-buffer table and its push-value table.
command_memory_request uniform_table_request(const stage_program& program);
// Assembles the uniform-buffer table, once until a class or an internal slot changes: the internal slots, then the
// class's uniform buffers.
void uniform_table_build(stage_resource_table& record, command_allocation& allocation, const stage_program& program);
// Fills the program's push-value table and points the stage descriptor at its tables.
void stage_descriptor_set_resources(stage_resource_table& record, command_allocation& allocation,
                                    const stage_program& program, gpu::DrawDescriptor& descriptor);

// A copy of the record's uniform-buffer table, as built last, whose per-view slot is `view_record` (16 bytes): the
// table of one view's copies of a multiview draw's jobs. The allocation holds uniform_table_view_request's bytes.
uint64_t uniform_table_copy_for_view(const stage_resource_table& record, command_allocation& allocation,
                                     uint64_t view_record);
// Points a stage descriptor of a view's copy of a job at the view's uniform-buffer table, and at a push-value table
// filled from that table; a program of baked push values keeps the record's.
void uniform_table_for_view(const stage_resource_table& record, command_allocation& allocation,
                            const stage_program& program, gpu::DrawDescriptor& descriptor, uint64_t view_table);
// The bytes of one view's copies for the program's stages, one table each.
command_memory_request uniform_table_view_request(const stage_program& widest, const stage_program& program);

// Sets an internal slot over `bytes` at `address`, and clears the built flags when the slot changes.
void stage_resources_set_slot(stage_resource_table& record, unsigned slot, uint64_t address, uint64_t bytes);

}  // namespace quor::vulkan

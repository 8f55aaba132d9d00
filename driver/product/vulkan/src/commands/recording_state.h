// What a command buffer keeps between commands for the draws and dispatches that follow: the bound pipelines, vertex
// and index buffers, push constants and the dynamic state. The state-setting commands only write this record; draws
// and dispatches read it and clear the dirty bits that they consumed.
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/commands/backend.h"
#include "vulkan/src/commands/capture_tables.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/stage_resources.h"
#include "vulkan/src/resources/capture_program_records.h"

namespace quor::vulkan {

class query_slot;

enum class dirty_state : uint8_t {
  viewport = 1 << 0,
  scissor = 1 << 1,
  depth_bias = 1 << 2,
  stencil_compare_mask = 1 << 3,
  stencil_write_mask = 1 << 4,
  stencil_reference = 1 << 5,
  blend_constants = 1 << 6,
};

// The index type as the draws encode it.
enum class index_type_code : uint8_t { none = 0, uint8 = 1, uint16 = 2, uint32 = 3 };

inline constexpr uint32_t kPushConstantBytes = 256;
inline constexpr uint32_t kPushConstantAlignment = 16;
inline constexpr uint64_t kIndexBufferAlignment = 64;
inline constexpr uint64_t kVertexBufferAlignment = 64;

struct set_binding {
  VkDescriptorSet set = VK_NULL_HANDLE;
  const uint32_t* dynamic_uniform_offsets = nullptr;  // Null when the set has none.
  const uint32_t* dynamic_storage_offsets = nullptr;
};

struct bind_point_state {
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::array<set_binding, kSetRecords> sets{};
  bool rebind = true;  // A pipeline was bound, or the state reset: the next draw or dispatch builds everything.
  stage_resource_table resources;  // Of the bind point's stages.

  bind_point_state() { resources.mark_all(); }
};

// The sets bound at the bind point, as merging the stage's tables reads them.
bound_sets bound_sets_of(const bind_point_state& point);

struct vertex_binding {
  uint64_t address = 0;
  uint32_t size = 0;
  uint32_t offset = 0;  // Left over where the address could not take it.
};

// The occlusion query that counts the samples of the draws recorded now.
struct occlusion_state {
  query_slot* slot = nullptr;  // Null when no query counts.
  uint64_t counters = 0;       // GPU address of its per-core counters.
  uint32_t views = 0;
  gpu::OcclusionMode mode = gpu::OcclusionMode::Off;
  bool changed = false;  // Since the last draw read it.
};

// The running transform-feedback-stream query, to whose values the capture of each draw adds its primitives.
struct feedback_state {
  query_slot* query = nullptr;                   // Null when none runs.
  uint64_t query_target = kAbsentCaptureTarget;  // GPU address of its values.
};

// The capture between vkCmdBeginTransformFeedbackEXT and vkCmdEndTransformFeedbackEXT.
struct capture_state {
  bool active = false;
  std::array<capture_buffer, kCaptureBuffers> buffers{};  // The bindings; the strides are each pipeline's.
  uint64_t progress = 0;                                  // GPU address of its capture_progress.
  // Where the first draw's setup job finds the bytes from which each buffer's capture starts: the counter values
  // that begin named, 0 for none. Cleared once a draw has taken them.
  std::array<uint64_t, kCaptureBuffers> counters{};
  bool counters_pending = false;
  // Of the last draw that captured: where its setup job leaves the bytes written, for end to point at its counters.
  std::array<uint64_t, kCaptureBuffers>* counter_targets = nullptr;
};

struct draw_state {
  std::array<bind_point_state, 2> bindings{};  // By bind_point: graphics, compute.
  occlusion_state occlusion;
  feedback_state feedback;
  capture_state capture;
  uint8_t* push_block = nullptr;          // The current push-constant block, in command memory.
  bool push_block_consumed = false;       // A job refers to the block: a push writes a new one.
  const void* viewport_record = nullptr;  // The last one that a draw wrote.
  viewport_desc viewport;
  std::array<uint32_t, 4> scissor{};  // x, y, width, height, 16 bits each.
  depth_bias_desc depth_bias;
  std::array<float, 4> blend_constants{};
  std::array<uint8_t, 2> stencil_compare_mask{};  // By stencil_side.
  std::array<uint8_t, 2> stencil_write_mask{};
  std::array<uint8_t, 2> stencil_reference{};
  uint8_t dirty = 0;  // dirty_state bits.
  index_type_code index_type = index_type_code::none;
  uint8_t index_size = 0;  // Bytes.
  std::array<vertex_binding, kMaxVertexBindings> vertex_buffers{};
  uint64_t index_base = 0;  // 64-byte aligned.
  uint32_t index_buffer_size = 0;
  uint32_t index_offset = 0;  // Within the aligned block.

  void mark(dirty_state bit) { dirty |= static_cast<uint8_t>(bit); }
  // At each command-buffer reset: bindings, push constants and what draws cached go; the dynamic values and the
  // vertex and index buffers stay, but are not dirty.
  void reset();

  // The state-setting commands. Only descriptor sets with dynamic offsets and push constants take memory, and can fail:
  // out of memory, with the state as it was.
  void bind_pipeline(const bind_pipeline_desc& desc);
  // What binding any pipeline does at its bind point: the next draw or dispatch builds every table again.
  void bind_pipeline_state(bind_point_state& point, VkPipeline pipeline);
  void bind_vertex_buffers(const bind_vertex_buffers_desc& desc);
  void bind_index_buffer(const bind_index_buffer_desc& desc);
  void set_viewport(const viewport_desc& desc);
  void set_scissor(const scissor_desc& desc);
  void set_depth_bias(const depth_bias_desc& desc);
  void set_blend_constants(const blend_constants_desc& desc);
  void set_stencil(const stencil_desc& desc);
  // Binds one set. Its dynamic offsets are copied into command memory, each into the array of its class (uniform or
  // storage buffers) at the place of its descriptor in that class. BadInput for a set number that cannot be bound
  // (kBindableSets and above), with nothing bound.
  Result bind_descriptor_sets(command_memory& memory, const bind_descriptor_set_desc& desc);
  // Writes the values into the current block. BadInput for a range that leaves the block's kPushConstantBytes, with
  // nothing written.
  Result push_constants(command_memory& memory, const push_constants_desc& desc);
};

}  // namespace quor::vulkan

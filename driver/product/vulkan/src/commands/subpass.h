// Recording a render pass instance as its hardware passes.
//
// Beginning a hardware pass makes a vertex-and-tiler batch and a fragment batch for each view and writes the view's
// framebuffer descriptor; draws go into the first. Ending it appends to each fragment batch the fragment job that
// renders the view's tiles of the render area and writes back what the pass stores.
//
//   vkCmdBeginRenderPass   begin_subpass(hardware pass 0)
//   vkCmdNextSubpass       nothing when the next subpass shares the hardware pass; else end_subpass, begin_subpass
//   vkCmdEndRenderPass     end_subpass
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/commands/frame_state.h"
#include "vulkan/src/commands/job_batch.h"
#include "vulkan/src/resources/internal_program_records.h"

namespace quor::vulkan {

struct command_buffer_backend;
struct image_view_backend;
struct render_pass;
struct subpass_record;

// The record of a subpass that the programs completing its draws read.
struct alignas(64) subpass_sync_record {
  varying_memory_record varyings;
  uint8_t unused_front[16] = {};
  uint8_t started = 1;
  uint8_t unused[7] = {};
  gpu_chunk_handle chunk = nullptr;
};
static_assert(sizeof(subpass_sync_record) == 64 && offsetof(subpass_sync_record, chunk) == 40);
inline constexpr uint32_t kSubpassSyncRecordBytes = 48;

// What a command buffer keeps of the render pass instance that it records.
struct pass_instance {
  const vulkan::render_pass* render_pass = nullptr;
  const image_view_backend* const* views = nullptr;  // By attachment, in command memory.
  uint32_t view_count = 0;
  uint32_t width = 0, height = 0, layers = 0;
  vulkan::render_area area;
  const VkClearValue* clear_values = nullptr;  // By attachment, in command memory.
  uint32_t clear_value_count = 0;
  uint32_t subpass = 0;
  std::array<job_batch*, kMaxViews> main_batches{};
  std::array<job_batch*, kMaxViews> fragment_batches{};
  std::array<frame_result, kMaxViews> frames{};
  uint32_t frame_count = 0;
  uint64_t subpass_record = 0;  // The subpass's record that the draw-group programs read.
  uint64_t system_values = 0;   // The draws' system-values record, with the viewport record.
  bool draws_begun = false;     // The subpass has its varying memory, tiler heaps and start jobs.
  // The instance is empty: it has no hardware pass, but its subpasses still give queries their views.
  bool draws_nothing = false;
};

// The subpass record of the current subpass, also in an instance that draws nothing; null outside a render pass.
const subpass_record* current_subpass_record(const command_buffer_backend& backend);

// Begins the render pass instance, with its first hardware pass.
Result begin_render_pass(command_buffer_backend& backend, const render_pass_desc& desc);
// Moves to the next subpass, ending the hardware pass and beginning the next when the subpass starts one; in an
// instance that draws nothing, only the subpass changes.
Result next_subpass(command_buffer_backend& backend, const next_subpass_desc& desc);
Result end_render_pass(command_buffer_backend& backend);

// The steps of one hardware pass. End clears the current subpass whatever happens.
Result begin_subpass(command_buffer_backend& backend, const subpass_record& record);
Result end_subpass(command_buffer_backend& backend);

}  // namespace quor::vulkan

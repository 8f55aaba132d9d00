// Render passes, clears of attachments, barriers, waits for events and secondary command buffers.
//
// A render pass whose area or framebuffer is empty, or that a device group leaves to no device, draws nothing: begin
// issues one full barrier in place of the pass, and what the pass would draw, clear or wait on inside it is dropped
// until its end. The back-end still hears of its begin and end, as the end takes the attachments to their final
// layouts, and of its subpasses, whose views a query inside them takes.
#include <algorithm>

#include "vulkan/src/commands/command_buffer.h"
#include "vulkan/src/commands/command_entries.h"
#include "vulkan/src/commands/layer_transitions.h"
#include "vulkan/src/objects/framebuffer.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

// The full barrier that stands for a render pass that draws nothing.
barrier_desc full_barrier() {
  // Both flushes are asked for because nothing is known here about what earlier work wrote: host
  // writes and GPU writes each have their own bit.
  const uint8_t caches = uint8_t(cache_flush::host_to_gpu) | uint8_t(cache_flush::gpu_to_gpu);
  return {.source = kAllStageClasses, .destination = kAllStageClasses, .access = {caches, true}};
}

// The area that the pass draws, and false when it draws nothing at all.
bool area_of(const VkRenderPassBeginInfo& info, VkRect2D& area) {
  // The area is written even when the result is false, so a caller must test the result before
  // using it. A null framebuffer is passed over without being read.
  area = info.renderArea;
  if (info.framebuffer && from_handle<framebuffer>(info.framebuffer)->layers == 0) return false;
  if (auto* group = find_in_chain<VkDeviceGroupRenderPassBeginInfo>(
          &info, VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO)) {
    if (group->deviceMask == 0) return false;
    // A device area replaces the pass's own area entirely; only the first is read, and with a
    // count of zero the pass's area stands.
    if (group->deviceRenderAreaCount != 0) area = group->pDeviceRenderAreas[0];
  }
  // Also guards the inclusive bounds computed from this area, where a width of zero would put the
  // right edge one pixel left of the left edge.
  return area.extent.width != 0 && area.extent.height != 0;
}

// Declared ahead because the deferred form below replays by calling it, and it in turn calls the
// deferred form.
void command_buffer_begin_render_pass(command_buffer_state& state, const VkRenderPassBeginInfo& info,
                                      VkSubpassContents contents);

// Vulkan lets the caller free its structures once the command returns, so the extension chain and
// the clear values are copied into the list's keeping. The structure itself travels by value
// inside the recorded command, with its two pointers turned to the copies.
void record_render_pass_begin(command_buffer_state& state, const VkRenderPassBeginInfo& info,
                              VkSubpassContents contents) {
  bool failed = false;
  const void* chain = command_list_copy_chain(*state.list, info.pNext, failed);
  const VkClearValue* clear_values = info.pClearValues;
  if (failed || !keep_copy(state, clear_values, info.clearValueCount)) {
    return keep_error(state, VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  VkRenderPassBeginInfo kept = info;
  kept.pNext = chain;
  kept.pClearValues = clear_values;
  record(state,
         [kept, contents](command_buffer_state& target) { command_buffer_begin_render_pass(target, kept, contents); });
}

void command_buffer_begin_render_pass(command_buffer_state& state, const VkRenderPassBeginInfo& info,
                                      VkSubpassContents contents) {
  if (state.error != VK_SUCCESS) return;
  // Set before the split between deferred and immediate recording, so the state names the
  // framebuffer in both cases.
  state.framebuffer = info.framebuffer;
  // While a list is being recorded, nothing below runs, so whether the pass is empty is decided
  // only at replay, when this function runs again on a state without a list.
  if (state.list) return record_render_pass_begin(state, info, contents);
  state.pass_skipped = false;
  state.subpass = 0;
  render_pass_desc desc{.render_pass = info.renderPass, .framebuffer = info.framebuffer, .contents = contents};
  // Attachments given at begin, as an imageless framebuffer requires, are attached before the
  // emptiness test so that an empty pass hands them to the back-end too.
  if (auto* views =
          find_in_chain<VkRenderPassAttachmentBeginInfo>(&info, VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO)) {
    desc.attachments = {views->pAttachments, views->attachmentCount};
  }
  VkRect2D area;
  if (!area_of(info, area)) {
    // Only the flag marks an empty pass: render_pass is left unset on this path, and the later
    // commands that are to be dropped test pass_skipped instead.
    state.pass_skipped = true;
    call_backend(state, full_barrier(), "Beginning an empty render pass");
    desc.draws_nothing = true;
    return call_backend(state, desc, "Beginning an empty render pass");
  }
  state.render_pass = info.renderPass;
  // Bounds are inclusive: an offset of 16 with a width of 64 ends at 16 + 64 - 1 = 79. The extent
  // is known to be nonzero here.
  state.render_area = {area.offset.x, area.offset.y, area.offset.x + int32_t(area.extent.width) - 1,
                       area.offset.y + int32_t(area.extent.height) - 1};
  desc.area = state.render_area;
  desc.clear_values = {info.pClearValues, info.clearValueCount};
  call_backend(state, desc, "Beginning a render pass");
}

void command_buffer_next_subpass(command_buffer_state& state, VkSubpassContents contents) {
  if (state.error != VK_SUCCESS) return;
  if (state.list)
    return record(state, [contents](command_buffer_state& target) { command_buffer_next_subpass(target, contents); });
  // Begin sets the index to 0, so the first call announces subpass 1. The count also advances in
  // an empty pass, keeping it in step with the back-end.
  ++state.subpass;
  call_backend(state, next_subpass_desc{state.subpass, contents}, "Beginning the next subpass");
}

// Puts back what begin set. Clearing pass_skipped lets commands after the pass run again, and
// clearing render_pass makes later barriers collect layer transitions again.
void leave_render_pass(command_buffer_state& state) {
  state.pass_skipped = false;
  state.render_pass = VK_NULL_HANDLE;
  state.framebuffer = VK_NULL_HANDLE;
  state.render_area = {};
  state.subpass = 0;
}

void command_buffer_end_render_pass(command_buffer_state& state) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) return record(state, [](command_buffer_state& target) { command_buffer_end_render_pass(target); });
  // The back-end is told first, while the state still describes the pass; only then is it reset.
  call_backend(state, end_render_pass_desc{}, "Ending a render pass");
  leave_render_pass(state);
}

void command_buffer_clear_attachments(command_buffer_state& state, uint32_t attachment_count,
                                      const VkClearAttachment* attachments, uint32_t rect_count,
                                      const VkClearRect* rects) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) {
    // Both arrays belong to the caller, so the list needs copies; the lambda captures the pointers
    // by value after they have been turned to those copies.
    if (!keep_copy(state, attachments, attachment_count) || !keep_copy(state, rects, rect_count)) return;
    return record(state, [=](command_buffer_state& target) {
      command_buffer_clear_attachments(target, attachment_count, attachments, rect_count, rects);
    });
  }
  // Tested after the deferred branch because a list under recording does not know yet whether its
  // pass is empty; the replayed call comes through here and finds out.
  if (state.pass_skipped || attachment_count == 0) return;
  scratch_array<clear_rectangle> rectangles(state, rect_count);
  if (!rectangles.data()) return;
  for (uint32_t index = 0; index < rect_count; ++index) {
    const VkClearRect& rect = rects[index];
    // Offsets and extents become inclusive bounds, for layers as well: x offset 8 with width 32
    // ends at 39, and base layer 2 with 3 layers ends at layer 4.
    rectangles.data()[index] = {rect.rect.offset.x,
                                rect.rect.offset.y,
                                rect.rect.offset.x + int32_t(rect.rect.extent.width) - 1,
                                rect.rect.offset.y + int32_t(rect.rect.extent.height) - 1,
                                rect.baseArrayLayer,
                                rect.baseArrayLayer + rect.layerCount - 1};
  }
  call_backend(state, clear_attachments_desc{{attachments, attachment_count}, {rectangles.data(), rect_count}},
               "Clearing attachments");
}

// The caller's barrier arrays, kept for a replay.
bool keep_barriers(command_buffer_state& state, barrier_desc& desc) {
  // Stops at the first array that cannot be copied. The callers then give up the command, so a
  // partly copied description is not recorded.
  return keep_copy(state, desc.memory.data, desc.memory.count) &&
         keep_copy(state, desc.buffers.data, desc.buffers.count) &&
         keep_copy(state, desc.images.data, desc.images.count);
}

// Hands the back-end `desc`, whose barrier (`barrier_in(desc)`) names the image layers that leave the tile buffer's
// form; inside a render pass, images change no layers.
template <typename Desc, typename BarrierIn>
void call_with_layers(command_buffer_state& state, Desc desc, BarrierIn barrier_in, const char* what) {
  // A reference into this function's own copy of the description: what is filled in below reaches
  // the back-end through desc and leaves the caller's description alone.
  barrier_desc& barrier = barrier_in(desc);
  barrier.access = barrier_access_summary(barrier.memory.count, barrier.memory.data, barrier.images.count,
                                          barrier.images.data, barrier.buffers.count, barrier.buffers.data);
  // An empty pass leaves render_pass null, so a wait inside one counts as outside a pass and goes
  // on to collect layers.
  barrier.in_render_pass = state.render_pass != VK_NULL_HANDLE;
  if (barrier.in_render_pass) return call_backend(state, desc, what);
  // The first call, without an output array, only counts; the second fills an array of that size.
  // Both must see the same image barriers, or the count would not fit.
  const uint32_t count = collect_layer_transitions(barrier.images.count, barrier.images.data, nullptr);
  scratch_array<layer_pair> layers(state, count);
  if (!layers.data()) return;
  collect_layer_transitions(barrier.images.count, barrier.images.data, layers.data());
  // The barrier borrows the scratch array, so the back-end has to be called here, while the array
  // is still in scope.
  barrier.layers = {layers.data(), count};
  call_backend(state, desc, what);
}

// Stage masks are those of the two sides. Inside an empty render pass a barrier has nothing to order.
void command_buffer_pipeline_barrier(command_buffer_state& state, barrier_desc desc) {
  if (state.error != VK_SUCCESS || state.pass_skipped) return;
  if (state.list) {
    // The arrays are copied before the capture, so the recorded description points at the list's
    // copies and not at the caller's memory.
    if (!keep_barriers(state, desc)) return;
    return record(state, [desc](command_buffer_state& target) { command_buffer_pipeline_barrier(target, desc); });
  }
  // The barrier is the whole description here, so the accessor hands back its argument; the
  // explicit reference return type keeps it from returning a copy.
  call_with_layers(
      state, desc, [](barrier_desc& barrier) -> barrier_desc& { return barrier; }, "Recording a pipeline barrier");
}

// Inside an empty render pass nothing that the wait would order runs: the wait holds back all that follows.
void command_buffer_wait_events(command_buffer_state& state, wait_desc desc, VkPipelineStageFlags destination) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) {
    if (!keep_copy(state, desc.events.data, desc.events.count) || !keep_barriers(state, desc.barrier)) return;
    // The destination stages are recorded as the raw Vulkan mask. Whether the pass is empty is
    // known only at replay, and the mask may have to be widened then, before it is converted.
    return record(state, [desc, destination](command_buffer_state& target) {
      command_buffer_wait_events(target, desc, destination);
    });
  }
  // Widening comes before the conversion below, which is what carries the added stages into the
  // barrier.
  if (state.pass_skipped) destination |= VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  desc.barrier.destination = stage_mask_of(destination, dependency_side::destination);
  call_with_layers(
      state, desc, [](wait_desc& wait) -> barrier_desc& { return wait.barrier; }, "Waiting for events");
}

// Does nothing for an empty batch, and sets the caller's count back to zero so that the same array
// is filled from its start again.
void flush_batch(command_buffer_state& state, command_buffer_backend** batch, uint32_t& count) {
  if (count == 0) return;
  call_backend(state, execute_commands_desc{{batch, count}}, "Executing secondary command buffers");
  count = 0;
}

// Secondaries that record deferred become commands of this command buffer, in their place among the others.
void command_buffer_execute_commands(command_buffer_state& state, uint32_t count, const VkCommandBuffer* secondaries) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) {
    if (!keep_copy(state, secondaries, count)) return;
    return record(state, [count, secondaries](command_buffer_state& target) {
      command_buffer_execute_commands(target, count, secondaries);
    });
  }
  // Sized for the case where no secondary is deferred and all of them land in one batch.
  scratch_array<command_buffer_backend*> batch(state, count);
  if (!batch.data()) return;
  uint32_t batched = 0;
  // The error is checked on each turn because a flush or a replay can set it, and the remaining
  // secondaries must then not run.
  for (uint32_t index = 0; index < count && state.error == VK_SUCCESS; ++index) {
    const command_buffer_state& secondary = state_of(secondaries[index]);
    if (!secondary.list) {
      batch.data()[batched++] = secondary.backend;
      continue;
    }
    // Secondaries gathered so far go out before the replay, which keeps the order. With A and B
    // immediate, C deferred and D immediate, the back-end executes A and B together, then C's
    // commands are replayed, then D is executed by the last flush.
    flush_batch(state, batch.data(), batched);
    command_list_replay(*secondary.list, state);
  }
  if (state.error == VK_SUCCESS) flush_batch(state, batch.data(), batched);
}

// Only pairs the caller's pointers with their counts and copies nothing. Stages, access and layers
// are left for later steps to fill in.
barrier_desc barrier_of(uint32_t memory_count, const VkMemoryBarrier* memory, uint32_t buffer_count,
                        const VkBufferMemoryBarrier* buffers, uint32_t image_count,
                        const VkImageMemoryBarrier* images) {
  return {.memory = {memory, memory_count}, .buffers = {buffers, buffer_count}, .images = {images, image_count}};
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdBeginRenderPass(VkCommandBuffer commandBuffer,
                                                const VkRenderPassBeginInfo* pRenderPassBegin,
                                                VkSubpassContents contents) {
  command_buffer_begin_render_pass(state_of(commandBuffer), *pRenderPassBegin, contents);
}

VKAPI_ATTR void VKAPI_CALL vkCmdBeginRenderPass2(VkCommandBuffer commandBuffer,
                                                 const VkRenderPassBeginInfo* pRenderPassBegin,
                                                 const VkSubpassBeginInfo* pSubpassBeginInfo) {
  // From here on the two forms of the command are one; of the second structure only the contents
  // are read.
  command_buffer_begin_render_pass(state_of(commandBuffer), *pRenderPassBegin, pSubpassBeginInfo->contents);
}

VKAPI_ATTR void VKAPI_CALL vkCmdNextSubpass(VkCommandBuffer commandBuffer, VkSubpassContents contents) {
  command_buffer_next_subpass(state_of(commandBuffer), contents);
}

VKAPI_ATTR void VKAPI_CALL vkCmdNextSubpass2(VkCommandBuffer commandBuffer, const VkSubpassBeginInfo* pSubpassBeginInfo,
                                             const VkSubpassEndInfo*) {
  // The end info is ignored, so extensions chained to it have no effect.
  command_buffer_next_subpass(state_of(commandBuffer), pSubpassBeginInfo->contents);
}

VKAPI_ATTR void VKAPI_CALL vkCmdEndRenderPass(VkCommandBuffer commandBuffer) {
  command_buffer_end_render_pass(state_of(commandBuffer));
}

VKAPI_ATTR void VKAPI_CALL vkCmdEndRenderPass2(VkCommandBuffer commandBuffer, const VkSubpassEndInfo*) {
  command_buffer_end_render_pass(state_of(commandBuffer));
}

VKAPI_ATTR void VKAPI_CALL vkCmdClearAttachments(VkCommandBuffer commandBuffer, uint32_t attachmentCount,
                                                 const VkClearAttachment* pAttachments, uint32_t rectCount,
                                                 const VkClearRect* pRects) {
  command_buffer_clear_attachments(state_of(commandBuffer), attachmentCount, pAttachments, rectCount, pRects);
}

// The dependency flags change nothing on a device without views or regions of its own.
VKAPI_ATTR void VKAPI_CALL vkCmdPipelineBarrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStageMask,
                                                VkPipelineStageFlags dstStageMask, VkDependencyFlags,
                                                uint32_t memoryBarrierCount, const VkMemoryBarrier* pMemoryBarriers,
                                                uint32_t bufferMemoryBarrierCount,
                                                const VkBufferMemoryBarrier* pBufferMemoryBarriers,
                                                uint32_t imageMemoryBarrierCount,
                                                const VkImageMemoryBarrier* pImageMemoryBarriers) {
  barrier_desc desc = barrier_of(memoryBarrierCount, pMemoryBarriers, bufferMemoryBarrierCount, pBufferMemoryBarriers,
                                 imageMemoryBarrierCount, pImageMemoryBarriers);
  // The same Vulkan mask can mean different classes on the two sides, so each conversion names its
  // side.
  desc.source = stage_mask_of(srcStageMask, dependency_side::source);
  desc.destination = stage_mask_of(dstStageMask, dependency_side::destination);
  command_buffer_pipeline_barrier(state_of(commandBuffer), desc);
}

VKAPI_ATTR void VKAPI_CALL vkCmdWaitEvents(VkCommandBuffer commandBuffer, uint32_t eventCount, const VkEvent* pEvents,
                                           VkPipelineStageFlags srcStageMask, VkPipelineStageFlags dstStageMask,
                                           uint32_t memoryBarrierCount, const VkMemoryBarrier* pMemoryBarriers,
                                           uint32_t bufferMemoryBarrierCount,
                                           const VkBufferMemoryBarrier* pBufferMemoryBarriers,
                                           uint32_t imageMemoryBarrierCount,
                                           const VkImageMemoryBarrier* pImageMemoryBarriers) {
  // Host waits are noted from the raw mask, before it is reduced to stage classes below.
  wait_desc desc{.events = {pEvents, eventCount},
                 .barrier = barrier_of(memoryBarrierCount, pMemoryBarriers, bufferMemoryBarrierCount,
                                       pBufferMemoryBarriers, imageMemoryBarrierCount, pImageMemoryBarriers),
                 .from_host = (srcStageMask & VK_PIPELINE_STAGE_HOST_BIT) != 0};
  // Only the source is converted here; the destination is passed on raw because
  // command_buffer_wait_events may still widen it.
  desc.barrier.source = stage_mask_of(srcStageMask, dependency_side::source);
  command_buffer_wait_events(state_of(commandBuffer), desc, dstStageMask);
}

VKAPI_ATTR void VKAPI_CALL vkCmdExecuteCommands(VkCommandBuffer commandBuffer, uint32_t commandBufferCount,
                                                const VkCommandBuffer* pCommandBuffers) {
  command_buffer_execute_commands(state_of(commandBuffer), commandBufferCount, pCommandBuffers);
}

}  // namespace quor::vulkan

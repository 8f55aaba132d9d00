// Copies, blits, clears of images, queries, events and transform feedback. The twins follow the pattern of the draw
// commands; a deferred command buffer keeps a copy of every array that it is given.
#include <algorithm>

#include "vulkan/src/commands/command_buffer.h"
#include "vulkan/src/commands/command_entries.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/resources/query_pool.h"

namespace quor::vulkan {
namespace {

VkDeviceSize buffer_size(VkBuffer handle) { return from_handle<buffer>(handle)->size; }

// What is left of the buffer from `offset` on, for VK_WHOLE_SIZE.
VkDeviceSize resolve_size(VkBuffer handle, VkDeviceSize offset, VkDeviceSize size) {
  if (size != VK_WHOLE_SIZE) return size;
  const VkDeviceSize whole = buffer_size(handle);
  // An offset at or past the end gives 0, which keeps the unsigned subtraction from wrapping round
  // to a huge size. A 1000-byte buffer with offset 256 has 744 bytes left.
  return whole > offset ? whole - offset : 0;
}

// A command whose descriptor holds no array of the caller's.
template <typename Desc>
void send(command_buffer_state& state, const Desc& desc, const char* what) {
  // An error already held by the command buffer drops the command, both while recording and when
  // it is replayed into a target that has failed.
  if (state.error != VK_SUCCESS) return;
  // With a list the command is deferred. The lambda holds the descriptor by value and calls this
  // function again on the command buffer that it is replayed into, where the same tests run
  // afresh, so it reaches the back-end once the target has no list. The text is held as a bare
  // pointer and must outlive the list, which the string literals passed by the callers do.
  if (state.list) return record(state, [desc, what](command_buffer_state& target) { send(target, desc, what); });
  call_backend(state, desc, what);
}

// A command whose descriptor holds one array of the caller's, at `member`.
template <typename Desc, typename T>
void send_with_array(command_buffer_state& state, Desc desc, array_view<T> Desc::*member, const char* what) {
  // The descriptor is taken by value, unlike in send, because the deferred path works on its array
  // view and must not touch the caller's descriptor.
  if (state.error != VK_SUCCESS) return;
  if (state.list) {
    array_view<T>& array = desc.*member;
    // The copy is made before the lambda captures the descriptor, so that the replay does not
    // depend on the caller's array, which Vulkan lets the caller reuse as soon as the command
    // returns. If the copy fails, nothing is recorded.
    if (!keep_copy(state, array.data, array.count)) return;
    return record(state,
                  [desc, member, what](command_buffer_state& target) { send_with_array(target, desc, member, what); });
  }
  call_backend(state, desc, what);
}

// Narrowing the aspect mask loses nothing for the colour, depth, stencil and plane aspects, whose
// bits go no higher than 0x40.
blit_subresource blit_subresource_of(const VkImageSubresourceLayers& layers) {
  return {static_cast<uint8_t>(layers.aspectMask), layers.mipLevel, layers.baseArrayLayer, layers.layerCount};
}

// Both corners are passed on in the order given, without sorting them, because Vulkan mirrors a
// blit whose corners run backwards: a source x from 64 to 0 stays 64, 0. Source corners become
// floats, while destination corners stay whole pixels.
blit_region blit_region_of(const VkImageBlit& blit) {
  const VkOffset3D* source = blit.srcOffsets;
  const VkOffset3D* destination = blit.dstOffsets;
  return {blit_subresource_of(blit.srcSubresource),
          {float(source[0].x), float(source[0].y), float(source[0].z), float(source[1].x), float(source[1].y),
           float(source[1].z)},
          blit_subresource_of(blit.dstSubresource),
          {destination[0].x, destination[0].y, destination[0].z, destination[1].x, destination[1].y, destination[1].z}};
}

// A resolve has one extent for both sides, so each second corner is the offset plus that extent.
// With a width of 32, a source x of 16 gives the corners 16 and 48, and a destination x of 0 gives
// 0 and 32. The two boxes have the same size, so a resolve is never scaled.
blit_region blit_region_of(const VkImageResolve& resolve) {
  const VkOffset3D& source = resolve.srcOffset;
  const VkOffset3D& destination = resolve.dstOffset;
  const VkExtent3D& extent = resolve.extent;
  return {blit_subresource_of(resolve.srcSubresource),
          {float(source.x), float(source.y), float(source.z), float(uint32_t(source.x) + extent.width),
           float(uint32_t(source.y) + extent.height), float(uint32_t(source.z) + extent.depth)},
          blit_subresource_of(resolve.dstSubresource),
          {destination.x, destination.y, destination.z, int32_t(destination.x + extent.width),
           int32_t(destination.y + extent.height), int32_t(destination.z + extent.depth)}};
}

blit_filter blit_filter_of(VkFilter filter) {
  switch (filter) {
    case VK_FILTER_NEAREST: return blit_filter::nearest;
    case VK_FILTER_LINEAR: return blit_filter::linear;
    // A filter from an extension, such as cubic, is not refused here but reaches the back-end as a
    // value of its own.
    default: return blit_filter::other;
  }
}

// Blits and resolves: each region becomes the back-end's form, on the stack for a few, else from the command
// buffer's callbacks.
template <typename Region>
void blit(command_buffer_state& state, VkImage source, VkImage destination, uint32_t count, const Region* regions,
          blit_filter filter) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) {
    // As with the other arrays, the copy has to come before the capture below, which takes the
    // regions pointer by value. The regions are kept in their Vulkan form, and the conversion
    // waits for the replay.
    if (!keep_copy(state, regions, count)) return;
    return record(state,
                  [=](command_buffer_state& target) { blit(target, source, destination, count, regions, filter); });
  }
  scratch_array<blit_region> converted(state, count);
  // Without storage for the converted regions the command ends here, before the loop writes
  // through the pointer.
  if (!converted.data()) return;
  for (uint32_t index = 0; index < count; ++index) converted.data()[index] = blit_region_of(regions[index]);
  // The region type alone tells a resolve from a blit, so the replayed call, which is made with
  // the same type, makes the same choice without a flag in the capture.
  constexpr bool resolve = std::is_same_v<Region, VkImageResolve>;
  call_backend(state, blit_image_desc{source, destination, {converted.data(), count}, filter, resolve},
               resolve ? "Resolving images" : "Blitting images");
}

void clear_image(command_buffer_state& state, const clear_image_desc& desc) {
  // The ranges are the one array that needs keeping. The clear values lie in the descriptor itself
  // and travel with it.
  send_with_array(state, desc, &clear_image_desc::ranges, "Clearing images");
}

// Pools of the queries that count between a begin and an end: timestamps and pipeline statistics do nothing here.
void count_query(command_buffer_state& state, query_desc desc, const char* what) {
  if (state.error != VK_SUCCESS) return;
  // The pool's type is looked up only past this point, so a deferred query is sorted by kind at
  // replay, and one that does nothing still takes a place in the list.
  if (state.list) return record(state, [desc, what](command_buffer_state& target) { count_query(target, desc, what); });
  // The callers leave the kind unset and it is filled in here. A begin and an end on the same pool
  // both come through this switch, so they get the same kind, or are both dropped without an
  // error.
  switch (from_handle<query_pool>(desc.pool)->type) {
    case query_type::occlusion: desc.kind = counted_query::occlusion; break;
    case query_type::transform_feedback_stream: desc.kind = counted_query::stream; break;
    default: return;
  }
  call_backend(state, desc, what);
}

// The first `count` counter buffers from `first` on; the others stay null.
std::array<buffer_binding, kTransformFeedbackBindings> counters_of(uint32_t first, uint32_t count,
                                                                   const VkBuffer* buffers,
                                                                   const VkDeviceSize* offsets) {
  std::array<buffer_binding, kTransformFeedbackBindings> counters{};
  // The bound drops buffers that would land past the last slot: with four slots, a first of 2 and
  // a count of 4, only the first two buffers are kept, in slots 2 and 3.
  for (uint32_t index = 0; index < count && first + index < kTransformFeedbackBindings; ++index) {
    // Vulkan allows the whole array to be null as well as single entries. Either way the slot
    // keeps its null binding, and the slots after it are still filled.
    if (!buffers || !buffers[index]) continue;
    // A missing offset array means that each counter lies at the start of its buffer.
    counters[first + index] = {buffers[index], offsets ? offsets[index] : 0};
  }
  return counters;
}

// The bindings are state of the command buffer, which begin hands to the back-end; nothing goes to it now.
void bind_transform_feedback_buffer(command_buffer_state& state, uint32_t slot,
                                    const transform_feedback_binding& binding) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) {
    // The binding is replayed in its place among the other commands, because it is the target's
    // state that a replayed begin reads. Storing it in the recording command buffer instead would
    // leave the target without it.
    return record(state, [slot, binding](command_buffer_state& target) {
      bind_transform_feedback_buffer(target, slot, binding);
    });
  }
  // The slot is not checked here: it must be below kTransformFeedbackBindings, which the loop in
  // the entry point makes sure of.
  state.transform_feedback[slot] = binding;
}

void transform_feedback(command_buffer_state& state, bool begin,
                        const std::array<buffer_binding, kTransformFeedbackBindings>& counters) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) {
    return record(state,
                  [begin, counters](command_buffer_state& target) { transform_feedback(target, begin, counters); });
  }
  // Reached only when the command is carried out, so a deferring command buffer does not change
  // its own flag while it records. The flag is set before the back-end call, which therefore
  // already sees the new value in the state.
  state.transform_feedback_active = begin;
  // Begin and end both pass the bindings as they stand at this call, so a buffer has to be bound
  // before the begin that is to use it.
  call_backend(state, transform_feedback_desc{begin, state.transform_feedback, counters}, "Transform feedback");
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdCopyBuffer(VkCommandBuffer commandBuffer, VkBuffer srcBuffer, VkBuffer dstBuffer,
                                           uint32_t regionCount, const VkBufferCopy* pRegions) {
  // The member pointer tells the helper which field of the descriptor is the caller's array. The
  // buffer handles beside it are plain values and need no copy.
  send_with_array(state_of(commandBuffer), copy_buffer_desc{srcBuffer, dstBuffer, {pRegions, regionCount}},
                  &copy_buffer_desc::regions, "Copying buffers");
}

VKAPI_ATTR void VKAPI_CALL vkCmdUpdateBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer, VkDeviceSize dstOffset,
                                             VkDeviceSize dataSize, const void* pData) {
  // The data is treated as an array of bytes, so a deferred update keeps its contents just as a
  // copy keeps its regions. Vulkan limits one update to 65536 bytes, which the 32-bit count holds
  // with room to spare.
  const update_buffer_desc desc{{dstBuffer, dstOffset},
                                {static_cast<const uint8_t*>(pData), static_cast<uint32_t>(dataSize)}};
  send_with_array(state_of(commandBuffer), desc, &update_buffer_desc::data, "Updating a buffer");
}

VKAPI_ATTR void VKAPI_CALL vkCmdFillBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer, VkDeviceSize dstOffset,
                                           VkDeviceSize size, uint32_t data) {
  // The size is resolved before the command can be deferred, so the list and the back-end see a
  // number of bytes and not VK_WHOLE_SIZE.
  send(state_of(commandBuffer),
       fill_buffer_desc{{dstBuffer, dstOffset}, resolve_size(dstBuffer, dstOffset, size), data}, "Filling a buffer");
}

// Image layouts change nothing in how the device copies.
VKAPI_ATTR void VKAPI_CALL vkCmdCopyBufferToImage(VkCommandBuffer commandBuffer, VkBuffer srcBuffer, VkImage dstImage,
                                                  VkImageLayout, uint32_t regionCount,
                                                  const VkBufferImageCopy* pRegions) {
  // One descriptor serves both directions. The buffer comes first and the image second whichever
  // is the source, and the flag is true when the copy goes to the image.
  send_with_array(state_of(commandBuffer), copy_buffer_image_desc{srcBuffer, dstImage, true, {pRegions, regionCount}},
                  &copy_buffer_image_desc::regions, "Copying a buffer to an image");
}

VKAPI_ATTR void VKAPI_CALL vkCmdCopyImageToBuffer(VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout,
                                                  VkBuffer dstBuffer, uint32_t regionCount,
                                                  const VkBufferImageCopy* pRegions) {
  // The buffer is the destination here but still takes the first place, with the flag false.
  // Swapping the handles to follow the copy's direction would break the descriptor's order.
  send_with_array(state_of(commandBuffer), copy_buffer_image_desc{dstBuffer, srcImage, false, {pRegions, regionCount}},
                  &copy_buffer_image_desc::regions, "Copying an image to a buffer");
}

VKAPI_ATTR void VKAPI_CALL vkCmdCopyImage(VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout,
                                          VkImage dstImage, VkImageLayout, uint32_t regionCount,
                                          const VkImageCopy* pRegions) {
  send_with_array(state_of(commandBuffer), copy_image_desc{srcImage, dstImage, {pRegions, regionCount}},
                  &copy_image_desc::regions, "Copying images");
}

VKAPI_ATTR void VKAPI_CALL vkCmdBlitImage(VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout,
                                          VkImage dstImage, VkImageLayout, uint32_t regionCount,
                                          const VkImageBlit* pRegions, VkFilter filter) {
  blit(state_of(commandBuffer), srcImage, dstImage, regionCount, pRegions, blit_filter_of(filter));
}

VKAPI_ATTR void VKAPI_CALL vkCmdResolveImage(VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout,
                                             VkImage dstImage, VkImageLayout, uint32_t regionCount,
                                             const VkImageResolve* pRegions) {
  // A resolve has no filter of its own, and its source and destination boxes are of equal size, so
  // nearest is passed to fill the field.
  blit(state_of(commandBuffer), srcImage, dstImage, regionCount, pRegions, blit_filter::nearest);
}

VKAPI_ATTR void VKAPI_CALL vkCmdClearColorImage(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout,
                                                const VkClearColorValue* pColor, uint32_t rangeCount,
                                                const VkImageSubresourceRange* pRanges) {
  clear_image_desc desc{.image = image, .ranges = {pRanges, rangeCount}};
  // The colour is converted into the descriptor at once, so the caller's value is not needed at
  // replay. An image clear has a single colour, which goes in the first slot.
  desc.values.colours[0] = clear_colour_of(*pColor);
  clear_image(state_of(commandBuffer), desc);
}

VKAPI_ATTR void VKAPI_CALL vkCmdClearDepthStencilImage(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout,
                                                       const VkClearDepthStencilValue* pDepthStencil,
                                                       uint32_t rangeCount, const VkImageSubresourceRange* pRanges) {
  // Both values are filled in whatever is to be cleared. The aspect mask of each range says
  // whether depth, stencil or both are meant.
  clear_image_desc desc{.image = image, .depth_stencil = true, .ranges = {pRanges, rangeCount}};
  desc.values.depth = pDepthStencil->depth;
  desc.values.stencil = pDepthStencil->stencil;
  clear_image(state_of(commandBuffer), desc);
}

VKAPI_ATTR void VKAPI_CALL vkCmdBeginQuery(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t query,
                                           VkQueryControlFlags flags) {
  query_desc desc{.step = query_step::begin, .pool = queryPool, .query = query};
  // In Vulkan a precise query must give the exact number of samples, where an ordinary occlusion
  // query may give any non-zero value once a sample has passed.
  desc.precise = (flags & VK_QUERY_CONTROL_PRECISE_BIT) != 0;
  count_query(state_of(commandBuffer), desc, "Beginning a query");
}

// The device has one vertex stream: the index changes nothing.
VKAPI_ATTR void VKAPI_CALL vkCmdBeginQueryIndexedEXT(VkCommandBuffer commandBuffer, VkQueryPool queryPool,
                                                     uint32_t query, VkQueryControlFlags flags, uint32_t) {
  vkCmdBeginQuery(commandBuffer, queryPool, query, flags);
}

VKAPI_ATTR void VKAPI_CALL vkCmdEndQuery(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t query) {
  count_query(state_of(commandBuffer), query_desc{.step = query_step::end, .pool = queryPool, .query = query},
              "Ending a query");
}

VKAPI_ATTR void VKAPI_CALL vkCmdEndQueryIndexedEXT(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t query,
                                                   uint32_t) {
  // The index is dropped here just as at the begin, so an indexed begin and a plain end, or the
  // reverse, act on the same query.
  vkCmdEndQuery(commandBuffer, queryPool, query);
}

VKAPI_ATTR void VKAPI_CALL vkCmdResetQueryPool(VkCommandBuffer commandBuffer, VkQueryPool queryPool,
                                               uint32_t firstQuery, uint32_t queryCount) {
  // A reset bypasses count_query, so it is sent for pools of each type, including the timestamp
  // and statistics pools whose begin and end do nothing.
  send(state_of(commandBuffer), reset_query_pool_desc{queryPool, firstQuery, queryCount}, "Resetting queries");
}

VKAPI_ATTR void VKAPI_CALL vkCmdWriteTimestamp(VkCommandBuffer commandBuffer, VkPipelineStageFlagBits pipelineStage,
                                               VkQueryPool queryPool, uint32_t query) {
  // The stage is taken as the source side of a dependency, because the timestamp stands for the
  // moment when earlier work has passed that stage.
  send(state_of(commandBuffer),
       write_timestamp_desc{stage_mask_of(pipelineStage, dependency_side::source), queryPool, query},
       "Writing a timestamp");
}

VKAPI_ATTR void VKAPI_CALL vkCmdCopyQueryPoolResults(VkCommandBuffer commandBuffer, VkQueryPool queryPool,
                                                     uint32_t firstQuery, uint32_t queryCount, VkBuffer dstBuffer,
                                                     VkDeviceSize dstOffset, VkDeviceSize stride,
                                                     VkQueryResultFlags flags) {
  // The width flag is turned round: Vulkan marks 64-bit results, while the descriptor marks 32-bit
  // ones. Flags of 0 therefore mean 32-bit results with no availability word, no partial values
  // and no waiting, and VK_QUERY_RESULT_64_BIT with VK_QUERY_RESULT_WAIT_BIT clears results_32_bit
  // and sets wait.
  const copy_query_results_desc desc{.pool = queryPool,
                                     .destination = {dstBuffer, dstOffset},
                                     .first = firstQuery,
                                     .count = queryCount,
                                     .stride = stride,
                                     .results_32_bit = (flags & VK_QUERY_RESULT_64_BIT) == 0,
                                     .with_availability = (flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT) != 0,
                                     .partial = (flags & VK_QUERY_RESULT_PARTIAL_BIT) != 0,
                                     .wait = (flags & VK_QUERY_RESULT_WAIT_BIT) != 0};
  send(state_of(commandBuffer), desc, "Copying query results");
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetEvent(VkCommandBuffer commandBuffer, VkEvent event, VkPipelineStageFlags stageMask) {
  // Setting and resetting share one descriptor and differ in its last field. The stages are the
  // source side, since the event changes once earlier work has finished them.
  send(state_of(commandBuffer), set_event_desc{stage_mask_of(stageMask, dependency_side::source), event, true},
       "Setting an event");
}

VKAPI_ATTR void VKAPI_CALL vkCmdResetEvent(VkCommandBuffer commandBuffer, VkEvent event,
                                           VkPipelineStageFlags stageMask) {
  send(state_of(commandBuffer), set_event_desc{stage_mask_of(stageMask, dependency_side::source), event, false},
       "Resetting an event");
}

// Offsets are 32-bit on the device. Bindings beyond the four that it has are not kept.
VKAPI_ATTR void VKAPI_CALL vkCmdBindTransformFeedbackBuffersEXT(VkCommandBuffer commandBuffer, uint32_t firstBinding,
                                                                uint32_t bindingCount, const VkBuffer* pBuffers,
                                                                const VkDeviceSize* pOffsets,
                                                                const VkDeviceSize* pSizes) {
  command_buffer_state& state = state_of(commandBuffer);
  // Each binding is stored or recorded as a command of its own. With four slots, a first binding
  // of 3 and a count of 2, only the first of the two is kept.
  for (uint32_t index = 0; index < bindingCount && firstBinding + index < kTransformFeedbackBindings; ++index) {
    // A null size array means the rest of each buffer, and so does VK_WHOLE_SIZE in a single
    // entry. Both end as a number of bytes below, so the stored binding never needs to look up the
    // buffer's size.
    const VkDeviceSize size = pSizes ? pSizes[index] : VK_WHOLE_SIZE;
    const auto offset = static_cast<uint32_t>(pOffsets[index]);
    bind_transform_feedback_buffer(state, firstBinding + index,
                                   {pBuffers[index], offset, resolve_size(pBuffers[index], offset, size)});
  }
}

VKAPI_ATTR void VKAPI_CALL vkCmdBeginTransformFeedbackEXT(VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer,
                                                          uint32_t counterBufferCount, const VkBuffer* pCounterBuffers,
                                                          const VkDeviceSize* pCounterBufferOffsets) {
  // The counters are gathered into a fixed array that the deferred command holds by value, so the
  // caller's arrays need no separate copy. At a begin, Vulkan resumes from the counters held in
  // these buffers.
  transform_feedback(state_of(commandBuffer), true,
                     counters_of(firstCounterBuffer, counterBufferCount, pCounterBuffers, pCounterBufferOffsets));
}

VKAPI_ATTR void VKAPI_CALL vkCmdEndTransformFeedbackEXT(VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer,
                                                        uint32_t counterBufferCount, const VkBuffer* pCounterBuffers,
                                                        const VkDeviceSize* pCounterBufferOffsets) {
  // At an end, Vulkan writes the counters to these buffers, from which a later begin can resume.
  // Slots left null have none saved.
  transform_feedback(state_of(commandBuffer), false,
                     counters_of(firstCounterBuffer, counterBufferCount, pCounterBuffers, pCounterBufferOffsets));
}

}  // namespace quor::vulkan

// Draws, dispatches, the bound pipelines, buffers and sets, and the dynamic state.
//
// Each command is a twin on the command buffer state, which the entry point and a replayed record both call:
//
//   if (state.error) return;                 // A failed command buffer records nothing more.
//   if (state.list) return record(...);      // Deferred: a record that calls the twin again on replay.
//   if (state.pass_skipped) return;          // Only the commands that draw.
//   call_backend(state, descriptor, ...);
#include <algorithm>
#include <limits>

#include "vulkan/src/commands/command_buffer.h"
#include "vulkan/src/commands/command_entries.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/objects/descriptor_set.h"

namespace quor::vulkan {
namespace {

// Serves the direct, indexed, indirect and byte-count draws alike: the descriptor's flags tell
// them apart, so a new kind of draw needs a new field rather than another path here. Zero counts
// are not filtered at this point; the entry points that want that do it before calling.
void draw(command_buffer_state& state, const draw_desc& desc) {
  if (state.error != VK_SUCCESS) return;
  // The descriptor is captured by value because the replay runs long after the entry point's
  // temporary is gone. This test has to stay ahead of the one for a skipped pass: whether the pass
  // is skipped is a matter of the state that replays the draw, which the replayed call checks on
  // its own target.
  if (state.list) return record(state, [desc](command_buffer_state& target) { draw(target, desc); });
  if (state.pass_skipped) return;
  call_backend(state, desc, "Drawing");
}

// Unlike a draw, a dispatch does not look at pass_skipped, so it reaches the back-end even when
// that flag is set.
void dispatch(command_buffer_state& state, const dispatch_desc& desc) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) return record(state, [desc](command_buffer_state& target) { dispatch(target, desc); });
  // The text is chosen from the same flag that marks the descriptor, so a message about an
  // indirect dispatch does not read like one about a direct dispatch.
  call_backend(state, desc, desc.is_indirect ? "Indirect dispatching" : "Dispatching");
}

// Direct dispatches, with or without a base, come through here. The base plays no part in the test
// for empty work: groups {8, 0, 1} dispatch nothing whatever the base is.
void dispatch_groups(command_buffer_state& state, std::array<uint32_t, 3> base, std::array<uint32_t, 3> groups) {
  // One zero among the three counts makes the product zero, so the command ends before it is
  // either recorded or sent to the back-end. An indirect dispatch cannot be tested this way, as
  // its counts lie in a buffer.
  if (std::ranges::find(groups, 0u) != groups.end()) return;
  dispatch(state, {.groups = groups, .base = base});
}

// Builds the descriptor that the indirect entry points share. The count is exact here, and the
// fields for a count buffer keep their defaults; indirect_count_draw fills those in on top.
draw_desc indirect_draw(VkBuffer buffer, VkDeviceSize offset, uint32_t draw_count, uint32_t stride, bool indexed) {
  // C++20 takes designated initialisers only in the order in which the fields are declared, so a
  // field added to draw_desc has to be named here at its declared place.
  return {.indirect = {buffer, offset},
          .draw_count = draw_count,
          .stride = stride,
          .indexed = indexed,
          .is_indirect = true};
}

// With a count buffer, draw_count changes meaning from the exact number of draws to their upper
// limit. With a limit of 10 and a 3 in the count buffer, 3 draws are wanted; with a 50 there, 10.
draw_desc indirect_count_draw(VkBuffer buffer, VkDeviceSize offset, VkBuffer count_buffer, VkDeviceSize count_offset,
                              uint32_t max_draw_count, uint32_t stride, bool indexed) {
  draw_desc desc = indirect_draw(buffer, offset, max_draw_count, stride, indexed);
  desc.count_buffer = {count_buffer, count_offset};
  // Marks draw_count as a limit. It is set apart from by_byte_count, which also uses the
  // count_buffer field but for a byte counter instead of a number of draws.
  desc.has_count = true;
  return desc;
}

// Gives the bytes of one index. A type outside the three listed gives 0, which is passed on to the
// back-end as it is and raises no error here.
uint32_t index_size_of(VkIndexType type) {
  switch (type) {
    case VK_INDEX_TYPE_UINT8_EXT: return 1;
    case VK_INDEX_TYPE_UINT16: return 2;
    case VK_INDEX_TYPE_UINT32: return 4;
    default: return 0;
  }
}

// Picks the slot in bound_pipelines. Compute has its own, and every other bind point shares the
// graphics slot, whereas binding descriptor sets keeps a third value for other points.
uint32_t bind_point_index(VkPipelineBindPoint point) {
  return point == VK_PIPELINE_BIND_POINT_COMPUTE ? static_cast<uint32_t>(bind_point::compute)
                                                 : static_cast<uint32_t>(bind_point::graphics);
}

// Binding the pipeline that is bound already changes nothing.
void bind_pipeline(command_buffer_state& state, VkPipelineBindPoint point, VkPipeline pipeline) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) {
    return record(state, [point, pipeline](command_buffer_state& target) { bind_pipeline(target, point, pipeline); });
  }
  // A reference, so that the assignment below updates the state itself. Graphics and compute keep
  // separate entries: binding a compute pipeline leaves the remembered graphics pipeline alone.
  VkPipeline& bound = state.bound_pipelines[bind_point_index(point)];
  // The comparison comes after the deferred case on purpose. While a list is being recorded,
  // nobody knows what will be bound when it is replayed, so each bind is kept and the replay
  // compares it with the pipeline bound in its target.
  if (bound == pipeline) return;
  bound = pipeline;
  call_backend(state, bind_pipeline_desc{pipeline, point == VK_PIPELINE_BIND_POINT_COMPUTE}, "Binding a pipeline");
}

// The list keeps the Vulkan index type, and the replayed call turns it into a size. There is no
// check for a repeated binding as there is for pipelines.
void bind_index_buffer(command_buffer_state& state, VkBuffer buffer, VkDeviceSize offset, VkIndexType type) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) {
    return record(state, [buffer, offset, type](command_buffer_state& target) {
      bind_index_buffer(target, buffer, offset, type);
    });
  }
  call_backend(state, bind_index_buffer_desc{{buffer, offset}, index_size_of(type)}, "Binding an index buffer");
}

void bind_vertex_buffers(command_buffer_state& state, const bind_vertex_buffers_desc& desc) {
  if (state.error != VK_SUCCESS) return;
  // The descriptor carries the bindings themselves, not the application's arrays, so capturing it
  // by value is enough and no keep_copy is needed.
  if (state.list) return record(state, [desc](command_buffer_state& target) { bind_vertex_buffers(target, desc); });
  call_backend(state, desc, "Binding vertex buffers");
}

// Each set takes as many dynamic offsets as it has dynamic descriptors, in the order of the sets.
void command_buffer_bind_descriptor_sets(command_buffer_state& state, VkPipelineBindPoint point,
                                         VkPipelineLayout layout, uint32_t first_set, uint32_t set_count,
                                         const VkDescriptorSet* sets, uint32_t dynamic_count,
                                         const uint32_t* dynamic_offsets) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) {
    // The application may reuse its arrays as soon as the Vulkan command returns, so the list
    // needs its own copies. They have to be made before the lambda below captures the pointers; if
    // either copy fails, nothing is recorded.
    if (!keep_copy(state, sets, set_count) || !keep_copy(state, dynamic_offsets, dynamic_count)) return;
    return record(state, [=](command_buffer_state& target) {
      command_buffer_bind_descriptor_sets(target, point, layout, first_set, set_count, sets, dynamic_count,
                                          dynamic_offsets);
    });
  }
  // One descriptor serves the whole loop. The layout and the bind point hold for all the sets,
  // while the set number, the set and its offsets are written afresh each time round.
  bind_descriptor_set_desc desc{.layout = layout};
  switch (point) {
    case VK_PIPELINE_BIND_POINT_GRAPHICS: desc.bind_point = bind_point::graphics; break;
    case VK_PIPELINE_BIND_POINT_COMPUTE: desc.bind_point = bind_point::compute; break;
    default: desc.bind_point = bind_point::other; break;
  }
  // Index of the first dynamic offset that no set has taken yet. It runs on across the sets, since
  // the application passes the offsets of all sets in one flat array.
  uint32_t next_offset = 0;
  // The error is tested again on each turn, so a failure stops the remaining sets from being sent.
  // Sets sent before it are not undone.
  for (uint32_t index = 0; index < set_count && state.error == VK_SUCCESS; ++index) {
    // Read from the set object when the command is carried out, which for a deferred command
    // buffer means at replay. The handle must therefore still be valid then.
    const uint32_t dynamic = from_handle<descriptor_set>(sets[index])->dynamic_count;
    desc.set_number = first_set + index;
    desc.set = sets[index];
    // Cleared on each turn, or a set without dynamic descriptors would inherit the offsets of the
    // set before it.
    desc.dynamic_offsets = {};
    // A set never takes offsets beyond those given.
    if (dynamic_offsets && dynamic > 0 && next_offset + dynamic <= dynamic_count) {
      // With first_set 1, three sets of 2, 0 and 1 dynamic descriptors and 3 offsets, set 1 takes
      // offsets 0 and 1, set 2 takes none, and set 3 takes offset 2, as 2 + 1 <= 3. Were only 2
      // offsets given, set 3 would be bound with an empty span.
      desc.dynamic_offsets = {dynamic_offsets + next_offset, dynamic};
      next_offset += dynamic;
    }
    call_backend(state, desc, "Binding descriptor sets");
  }
}

// The offset and size are in bytes. Only the deferred path copies the values.
void push_constants(command_buffer_state& state, uint32_t offset, uint32_t size, const void* values) {
  if (state.error != VK_SUCCESS) return;
  auto bytes = static_cast<const uint8_t*>(values);
  if (state.list) {
    // The record holds only a pointer, so the bytes must first move to storage that lasts until
    // the replay. Without a copy the command is dropped here.
    if (!keep_copy(state, bytes, size)) return;
    return record(state,
                  [offset, size, bytes](command_buffer_state& target) { push_constants(target, offset, size, bytes); });
  }
  // The span refers to the application's memory on a direct call and to the list's copy on a
  // replay. The former is good only until the Vulkan command returns, so the back-end has to take
  // the values during this call.
  call_backend(state, push_constants_desc{offset, {bytes, size}}, "Setting push constants");
}

// The dynamic state that goes to the back-end as it stands.
template <typename Desc>
void set_state(command_buffer_state& state, const Desc& desc, const char* what) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) {
    // The descriptor is copied, so a type used with this template must hold its values and not
    // point at the application's. The text is captured as a bare pointer, which works because the
    // callers pass string literals.
    return record(state, [desc, what](command_buffer_state& target) { set_state(target, desc, what); });
  }
  call_backend(state, desc, what);
}

// The back-end takes one side at a time, so a mask with both face bits becomes two calls, front
// first, with the same value. A mask with neither bit changes nothing. The whole mask is recorded
// as one entry and split only on replay.
void set_stencil(command_buffer_state& state, stencil_value which, VkStencilFaceFlags faces, uint32_t value) {
  if (state.error != VK_SUCCESS) return;
  if (state.list) {
    return record(state,
                  [which, faces, value](command_buffer_state& target) { set_stencil(target, which, faces, value); });
  }
  if (faces & VK_STENCIL_FACE_FRONT_BIT) {
    call_backend(state, stencil_desc{which, stencil_side::front, value}, "Setting stencil state");
  }
  if (faces & VK_STENCIL_FACE_BACK_BIT) {
    call_backend(state, stencil_desc{which, stencil_side::back, value}, "Setting stencil state");
  }
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdDraw(VkCommandBuffer commandBuffer, uint32_t vertexCount, uint32_t instanceCount,
                                     uint32_t firstVertex, uint32_t firstInstance) {
  draw(state_of(commandBuffer),
       {.count = vertexCount, .instance_count = instanceCount, .first = firstVertex, .first_instance = firstInstance});
}

VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndexed(VkCommandBuffer commandBuffer, uint32_t indexCount, uint32_t instanceCount,
                                            uint32_t firstIndex, int32_t vertexOffset, uint32_t firstInstance) {
  // Here first counts indices into the index buffer, and vertex_offset is the signed number added
  // to each index that is read. In a draw without indices, first is the first vertex itself.
  draw(state_of(commandBuffer), {.count = indexCount,
                                 .instance_count = instanceCount,
                                 .first = firstIndex,
                                 .vertex_offset = vertexOffset,
                                 .first_instance = firstInstance,
                                 .indexed = true});
}

VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                                             uint32_t drawCount, uint32_t stride) {
  // An empty draw leaves before the command buffer's state is looked up, so it takes no room in a
  // deferred list.
  if (drawCount == 0) return;
  draw(state_of(commandBuffer), indirect_draw(buffer, offset, drawCount, stride, false));
}

VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndexedIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                                                    uint32_t drawCount, uint32_t stride) {
  if (drawCount == 0) return;
  draw(state_of(commandBuffer), indirect_draw(buffer, offset, drawCount, stride, true));
}

VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndirectCount(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                                                  VkBuffer countBuffer, VkDeviceSize countBufferOffset,
                                                  uint32_t maxDrawCount, uint32_t stride) {
  // Only the limit is known on the CPU. A zero in the count buffer cannot be seen here, and such a
  // draw goes on to the back-end.
  if (maxDrawCount == 0) return;
  draw(state_of(commandBuffer),
       indirect_count_draw(buffer, offset, countBuffer, countBufferOffset, maxDrawCount, stride, false));
}

VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndexedIndirectCount(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                         VkDeviceSize offset, VkBuffer countBuffer,
                                                         VkDeviceSize countBufferOffset, uint32_t maxDrawCount,
                                                         uint32_t stride) {
  if (maxDrawCount == 0) return;
  draw(state_of(commandBuffer),
       indirect_count_draw(buffer, offset, countBuffer, countBufferOffset, maxDrawCount, stride, true));
}

VKAPI_ATTR void VKAPI_CALL vkCmdDispatch(VkCommandBuffer commandBuffer, uint32_t groupCountX, uint32_t groupCountY,
                                         uint32_t groupCountZ) {
  // The empty braces give a base of {0, 0, 0}, which makes this the same as vkCmdDispatchBase with
  // zero bases.
  dispatch_groups(state_of(commandBuffer), {}, {groupCountX, groupCountY, groupCountZ});
}

VKAPI_ATTR void VKAPI_CALL vkCmdDispatchBase(VkCommandBuffer commandBuffer, uint32_t baseGroupX, uint32_t baseGroupY,
                                             uint32_t baseGroupZ, uint32_t groupCountX, uint32_t groupCountY,
                                             uint32_t groupCountZ) {
  dispatch_groups(state_of(commandBuffer), {baseGroupX, baseGroupY, baseGroupZ},
                  {groupCountX, groupCountY, groupCountZ});
}

VKAPI_ATTR void VKAPI_CALL vkCmdDispatchIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset) {
  dispatch(state_of(commandBuffer), {.indirect = {buffer, offset}, .is_indirect = true});
}

VKAPI_ATTR void VKAPI_CALL vkCmdBindPipeline(VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint,
                                             VkPipeline pipeline) {
  bind_pipeline(state_of(commandBuffer), pipelineBindPoint, pipeline);
}

VKAPI_ATTR void VKAPI_CALL vkCmdBindIndexBuffer(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                                                VkIndexType indexType) {
  bind_index_buffer(state_of(commandBuffer), buffer, offset, indexType);
}

// Bindings beyond what the back-end holds are not kept.
VKAPI_ATTR void VKAPI_CALL vkCmdBindVertexBuffers(VkCommandBuffer commandBuffer, uint32_t firstBinding,
                                                  uint32_t bindingCount, const VkBuffer* pBuffers,
                                                  const VkDeviceSize* pOffsets) {
  // The test guards an unsigned subtraction, which would wrap to a huge number for a firstBinding
  // past the limit. With firstBinding two below kMaxVertexBindings and 5 bindings given, held is 2
  // and the last three are dropped.
  const uint32_t held = firstBinding < kMaxVertexBindings ? kMaxVertexBindings - firstBinding : 0;
  bind_vertex_buffers_desc desc{.first_binding = firstBinding, .binding_count = std::min(bindingCount, held)};
  // The array counts from the start of this command, not from binding 0: bindings[0] belongs to
  // firstBinding. The clamped count keeps the writes inside it.
  for (uint32_t index = 0; index < desc.binding_count; ++index)
    desc.bindings[index] = {pBuffers[index], pOffsets[index]};
  bind_vertex_buffers(state_of(commandBuffer), desc);
}

VKAPI_ATTR void VKAPI_CALL vkCmdBindDescriptorSets(VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint,
                                                   VkPipelineLayout layout, uint32_t firstSet,
                                                   uint32_t descriptorSetCount, const VkDescriptorSet* pDescriptorSets,
                                                   uint32_t dynamicOffsetCount, const uint32_t* pDynamicOffsets) {
  command_buffer_bind_descriptor_sets(state_of(commandBuffer), pipelineBindPoint, layout, firstSet, descriptorSetCount,
                                      pDescriptorSets, dynamicOffsetCount, pDynamicOffsets);
}

// The layout and the stages do not change where the constants go.
VKAPI_ATTR void VKAPI_CALL vkCmdPushConstants(VkCommandBuffer commandBuffer, VkPipelineLayout, VkShaderStageFlags,
                                              uint32_t offset, uint32_t size, const void* pValues) {
  push_constants(state_of(commandBuffer), offset, size, pValues);
}

// The device has one viewport and one scissor: only the first of each is used.
VKAPI_ATTR void VKAPI_CALL vkCmdSetViewport(VkCommandBuffer commandBuffer, uint32_t, uint32_t viewportCount,
                                            const VkViewport* pViewports) {
  // Returning here also keeps the read of the first element below from touching an empty array.
  if (viewportCount == 0) return;
  const VkViewport& v = pViewports[0];
  // The six values are copied into the descriptor before anything is recorded, so no pointer to
  // the application's array survives the call. They pass unchanged, a negative height included.
  set_state(state_of(commandBuffer), viewport_desc{v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth},
            "Setting the viewport");
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetScissor(VkCommandBuffer commandBuffer, uint32_t, uint32_t scissorCount,
                                           const VkRect2D* pScissors) {
  if (scissorCount == 0) return;
  // The conversion happens before the deferral, so a list keeps the converted scissor and not the
  // application's rectangle.
  set_state(state_of(commandBuffer), scissor_of(pScissors[0]), "Setting the scissor");
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetDepthBias(VkCommandBuffer commandBuffer, float depthBiasConstantFactor,
                                             float depthBiasClamp, float depthBiasSlopeFactor) {
  // The descriptor is filled by position in Vulkan's own order, with the clamp between the two
  // factors. Three floats swapped by mistake would still compile.
  set_state(state_of(commandBuffer), depth_bias_desc{depthBiasConstantFactor, depthBiasClamp, depthBiasSlopeFactor},
            "Setting the depth bias");
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetBlendConstants(VkCommandBuffer commandBuffer, const float blendConstants[4]) {
  // An array parameter is only a pointer in C++, so the four floats are copied one by one into the
  // descriptor, which a deferred list can then keep.
  set_state(state_of(commandBuffer),
            blend_constants_desc{{blendConstants[0], blendConstants[1], blendConstants[2], blendConstants[3]}},
            "Setting the blend constants");
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetStencilCompareMask(VkCommandBuffer commandBuffer, VkStencilFaceFlags faceMask,
                                                      uint32_t compareMask) {
  set_stencil(state_of(commandBuffer), stencil_value::compare_mask, faceMask, compareMask);
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetStencilWriteMask(VkCommandBuffer commandBuffer, VkStencilFaceFlags faceMask,
                                                    uint32_t writeMask) {
  set_stencil(state_of(commandBuffer), stencil_value::write_mask, faceMask, writeMask);
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetStencilReference(VkCommandBuffer commandBuffer, VkStencilFaceFlags faceMask,
                                                    uint32_t reference) {
  set_stencil(state_of(commandBuffer), stencil_value::reference, faceMask, reference);
}

// The device reports no depth bounds test, wide or stippled lines or second device: these change nothing, in a
// deferred command buffer too.
VKAPI_ATTR void VKAPI_CALL vkCmdSetDepthBounds(VkCommandBuffer, float, float) {}
VKAPI_ATTR void VKAPI_CALL vkCmdSetLineWidth(VkCommandBuffer, float) {}
VKAPI_ATTR void VKAPI_CALL vkCmdSetDeviceMask(VkCommandBuffer, uint32_t) {}
VKAPI_ATTR void VKAPI_CALL vkCmdSetLineStippleEXT(VkCommandBuffer, uint32_t, uint16_t) {}

VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndirectByteCountEXT(VkCommandBuffer commandBuffer, uint32_t instanceCount,
                                                         uint32_t firstInstance, VkBuffer counterBuffer,
                                                         VkDeviceSize counterBufferOffset, uint32_t counterOffset,
                                                         uint32_t vertexStride) {
  // The counter buffer travels in count_buffer, and by_byte_count says that it holds bytes
  // written, not a number of draws. The field first carries a byte offset here, not a vertex. By
  // the extension's rule, a counter of 112 with an offset of 16 and a stride of 12 means (112 -
  // 16) / 12 = 8 vertices, in one draw.
  draw(state_of(commandBuffer), {.instance_count = instanceCount,
                                 .first = counterOffset,
                                 .first_instance = firstInstance,
                                 .count_buffer = {counterBuffer, counterBufferOffset},
                                 .draw_count = 1,
                                 .stride = vertexStride,
                                 .is_indirect = true,
                                 .by_byte_count = true});
}

}  // namespace quor::vulkan

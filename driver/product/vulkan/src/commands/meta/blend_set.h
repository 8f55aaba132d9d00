// The blend set of a draw's render targets: a blend state for each attachment, kept from one build to the next, and
// the 16-byte blend descriptors packed from them. Internal draws write each target that they write with the shader's
// value as it is, in the register format of the shader's output for the target's class, and leave the others alone;
// a command buffer keeps the sets of the blend shaders that its draws' constants took (blend_constants.h).
#pragma once

#include <array>
#include <cstdint>

#include "cblend/blend_state.h"
#include "gpu/descriptors/blend.h"
#include "gpu/descriptors/renderer_state.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/meta/internal_pipelines.h"

struct cctx_context;

namespace quor::vulkan {

struct blend_set_attachment {
  cblend_state state;
  bool created = false;  // The state is made on the attachment's first use.
  // What the state was last built with; a change of either packs the descriptor again.
  uint8_t samples = 0;
  BlendFormatClass format_class = {};
  uint8_t logic_op = 0;  // The logic operation, with kLogicOpEnabled when it applies.
  bool dirty = true;

  static constexpr uint8_t kLogicOpEnabled = 0x80;
};

struct blend_set {
  uint8_t attachment_count = 1;  // Of the descriptors that follow the renderer state, at least one.
  uint8_t colour_write_mask = 0;
  uint32_t largest_shader_bytes = 0;  // Of the blend shaders that any build of the set took.
  std::array<gpu::BlendDescriptor, kInternalShaderSlots> packed{};
  std::array<blend_set_attachment, kInternalShaderSlots> attachments;
  blend_set* next = nullptr;  // Of the sets that a command buffer keeps.

  uint32_t bytes() const { return attachment_count * uint32_t(sizeof(gpu::BlendDescriptor)); }
};

struct blend_set_params {
  colour_formats formats{};  // 0 for no attachment.
  uint8_t attachment_count = 0;
  uint8_t colour_write_mask = 0;  // The attachments that the draw writes.
  uint8_t samples = 1;
  bool logic_op_enabled = false;
  LogicOp logic_op = LogicOp::Copy;
};

// Brings the set up to date with the attachments: each attachment's state is made on first use, built again where a
// setting changed, and packed again where its descriptor did. A set without attachments has one descriptor, which
// writes nothing. A failure of the blend library is returned, and the set keeps its states for release. What the
// attachments imply for the renderer state is blend_set_analyze's.
Result blend_set_build(blend_set& set, cctx_context& context, const blend_set_params& params);
// The same for the internal draws, which use neither logic operations nor several samples per shader invocation.
Result blend_set_build(blend_set& set, cctx_context& context, const colour_formats& formats, unsigned count,
                       uint8_t written);
// The blend library's analysis of the attachments with colour writes; the renderer state's register allocation is
// widened, where need be, to what their blend shaders need.
cblend_analysis blend_set_analyze(const blend_set& set, gpu::RendererState& target);
// Drops every state that the set made, and the blend shaders that they hold.
void command_buffer_release_blend_states(blend_set& set);

// Copies the renderer state and the blend descriptors behind it into the allocation, 64-byte aligned; their address.
uint64_t internal_state_place(command_allocation& allocation, const gpu::RendererState& state, const blend_set& blend);
inline constexpr uint32_t kInternalStateAlignment = 64;
// What internal_state_place takes of a request.
command_memory_request internal_state_request(const blend_set& blend);

}  // namespace quor::vulkan

// The blend descriptors of an internal draw: each target that the draw writes takes the shader's value as it is, in
// the register format of the shader's output for the target's class; the others are left alone.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/descriptors/blend.h"
#include "gpu/descriptors/renderer_state.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/meta/internal_pipelines.h"

struct cctx_context;

namespace quor::vulkan {

struct internal_blend {
  std::array<gpu::BlendDescriptor, kInternalShaderSlots> descriptors{};
  uint8_t count = 1;  // Of the descriptors that follow the renderer state, at least one.

  uint32_t bytes() const { return count * uint32_t(sizeof(gpu::BlendDescriptor)); }
};

// For `count` targets of the formats (0 for none), of which the draw writes those in `written`. A draw without colour
// output has one descriptor, which writes nothing. A failure of the blend library is returned.
Result internal_blend_build(internal_blend& blend, cctx_context& context, const colour_formats& formats, unsigned count,
                            uint8_t written);

// Copies the renderer state and the blend descriptors behind it into the allocation, 64-byte aligned; their address.
uint64_t internal_state_place(command_allocation& allocation, const gpu::RendererState& state,
                              const internal_blend& blend);
inline constexpr uint32_t kInternalStateAlignment = 64;
// What internal_state_place takes of a request.
command_memory_request internal_state_request(const internal_blend& blend);

}  // namespace quor::vulkan

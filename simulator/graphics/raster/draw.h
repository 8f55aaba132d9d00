#pragma once

#include "gpu/descriptors/renderer_state.h"
#include "simulator/core/shader_core.h"
#include "simulator/graphics/raster/framebuffer.h"

namespace quor::sim {

// When the depth and stencil tests of a draw happen.
enum class TestSchedule : uint8_t {
  Never,  // They would pass everything and change nothing.
  Early,
  Late,
  PreviewAndLate,  // Fragments that are going to fail are dropped before the shader.
};

// The fragment side of a draw or of a frame shader: its descriptors, and what follows from them.
struct Draw {
  Draw(GpuMemory& memory, const Framebuffer& framebuffer, const gpu::DrawDescriptor& descriptor);

  gpu::DrawDescriptor descriptor;
  gpu::RendererState state;
  gpu::Viewport viewport;
  std::array<gpu::BlendDescriptor, gpu::kMaxRenderTargets> blends;
  ShaderProgram program;

  // Left empty for a frame shader.
  gpu::Primitive primitive;
  gpu::PrimitiveSize primitive_size;

  PixelBox scissor;
  TestSchedule tests;
  bool multisamples;  // Samples are covered one by one.
  bool shades_samples;
  bool needs_helpers;
  // Samples are counted for occlusion as they pass the tests before the shader runs, so a discard does not undo it.
  bool counts_before_shading;
};

// The half of a BlendDescriptor that a shader is given, and back.
uint64_t shader_half_of(const gpu::BlendDescriptor& blend);
gpu::BlendDescriptor from_shader_half(uint64_t half);

}  // namespace quor::sim

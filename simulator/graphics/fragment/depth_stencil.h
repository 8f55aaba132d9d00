#pragma once

#include <optional>

#include "simulator/graphics/fragment/tile_buffer.h"
#include "simulator/graphics/raster/primitive.h"
#include "simulator/memory/gpu_memory.h"

namespace quor::sim {

// The part of a primitive in one pixel.
struct Fragment {
  int x = 0, y = 0;
  Coverage coverage = 0;  // What the tests and the shader have left of it so far.
  // What the shader has given in place of the interpolated depth and of the stencil reference.
  std::optional<float> depth;
  std::optional<uint8_t> stencil;
};

// The depth and stencil tests of one primitive.
class DepthStencilTest {
 public:
  // The tile's samples change through `memory`, which in strict mode holds them back until the message that runs the
  // tests completes.
  DepthStencilTest(const Framebuffer& framebuffer, const RasterPrimitive& primitive, TileBuffer& tile,
                   GpuMemory& memory);

  // The samples that pass. The tile's depth and stencil values are updated.
  Coverage run(const Fragment& fragment) const;
  // The samples that pass the depth test alone. Nothing is changed.
  Coverage preview(const Fragment& fragment) const;

 private:
  // As the tile buffer holds it; empty for a sample that is discarded for its depth.
  std::optional<uint32_t> depth_of(const Fragment& fragment, unsigned sample) const;
  // Returns whether the sample passes both tests.
  bool test_stencil(uint8_t& held, uint8_t reference, bool depth_passes) const;

  const Framebuffer& framebuffer_;
  const RasterPrimitive& primitive_;
  const gpu::RendererState& state_;
  TileBuffer& tile_;
  GpuMemory& memory_;
  gpu::StencilFace face_;
  double min_depth_, max_depth_;
};

}  // namespace quor::sim

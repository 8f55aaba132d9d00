#pragma once

#include "simulator/graphics/raster/primitive.h"

namespace quor::sim {

// False only if the primitive covers nothing in the box.
bool may_cover(const RasterPrimitive& primitive, const PixelBox& box);

// Finds the samples that a primitive covers within one tile.
class CoverageTest {
 public:
  CoverageTest(const Framebuffer& framebuffer, const RasterPrimitive& primitive, const PixelBox& tile);

  // Nothing outside is covered.
  const PixelBox& box() const { return box_; }

  Coverage at(int x, int y) const {
    if (!box_.contains(x, y)) return 0;
    Coverage covered = allowed_;
    for (unsigned i = 0; i < crossing_count_; ++i) {
      const CrossingEdge& crossing = crossing_[i];
      int64_t at_corner = crossing.edge.at(x * kSubpixels, y * kSubpixels);
      if (at_corner + crossing.least >= 0) continue;
      if (at_corner + crossing.most < 0) return 0;
      for (unsigned sample : set_bits(covered))
        covered &= ~(Coverage{at_corner + crossing.to_sample[sample] < 0} << sample);
    }
    return covered;
  }

 private:
  struct CrossingEdge {
    Edge edge;
    // From a pixel's corner.
    std::array<int64_t, gpu::kMaxSamples> to_sample;
    int64_t least, most;
  };

  PixelBox box_;
  Coverage allowed_;
  unsigned crossing_count_ = 0;
  std::array<CrossingEdge, 4> crossing_;
};

}  // namespace quor::sim

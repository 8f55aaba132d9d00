/*
 * Tests a convex shape against boxes of pixels through the signs of its linear edge functions.
 * `may_cover` rejects a box that lies outside some edge, while a CoverageTest keeps just the edges
 * that cross its tile, with an offset for each sample, for `at` to evaluate.
 */
#include "simulator/graphics/raster/coverage.h"

namespace quor::sim {
namespace {

// A linear function is extreme at a corner, picked by the signs of its slopes; for a slope of zero
// either side serves.
int64_t extreme_in(const Edge& edge, const PixelBox& box, bool greatest) {
  return edge.at(((edge.per_x > 0) == greatest ? box.x1 : box.x0) * kSubpixels,
                 ((edge.per_y > 0) == greatest ? box.y1 : box.y0) * kSubpixels);
}

}  // namespace

bool may_cover(const RasterPrimitive& primitive, const PixelBox& box) {
  PixelBox shared = primitive.bounds & box;
  if (shared.empty()) return false;
  for (unsigned i = 0; i < primitive.edge_count; ++i) {
    if (extreme_in(primitive.edges[i], shared, true) < 0) return false;
  }
  return true;
}

CoverageTest::CoverageTest(const Framebuffer& framebuffer, const RasterPrimitive& primitive, const PixelBox& tile)
    : box_(primitive.bounds & tile),
      allowed_(framebuffer.all_samples() & primitive.draw->state.get(gpu::RendererState::kSampleMask)) {
  for (unsigned i = 0; i < primitive.edge_count; ++i) {
    const Edge& edge = primitive.edges[i];
    // Not negative even at its least corner, such an edge excludes no sample of the tile.
    if (extreme_in(edge, box_, false) >= 0) continue;
    CrossingEdge& crossing = crossing_[crossing_count_++];
    crossing.edge = edge;
    auto to_position = [&](gpu::SamplePosition position) { return edge.at(position.x, position.y) - edge.at_origin; };
    if (primitive.covers_whole_pixels) {
      // With `least` equal to `most`, `at` settles the pixel before it would read `to_sample`,
      // which stays unset here.
      crossing.least = crossing.most = to_position(framebuffer.sample_position(gpu::SamplePositionTable::kCenter));
      continue;
    }
    for (unsigned sample = 0; sample < framebuffer.sample_count; ++sample) {
      crossing.to_sample[sample] = to_position(framebuffer.sample_position(sample));
    }
    auto [least, most] =
        std::minmax_element(crossing.to_sample.begin(), crossing.to_sample.begin() + framebuffer.sample_count);
    crossing.least = *least;
    crossing.most = *most;
  }
}

}  // namespace quor::sim

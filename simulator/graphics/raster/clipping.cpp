/*
 * Bounds window x, y and depth by two planes each, and cuts lines and polygons against them. The
 * constructor sets the bounds; both `clip` functions ask `distance` how far a homogeneous point
 * lies within a plane and work out where an edge crosses it. `contains` compares window
 * coordinates directly, so that a shape wholly inside can do without cutting.
 */
#include "simulator/graphics/raster/clipping.h"

#include <cmath>

#include "simulator/graphics/formats/texel.h"

namespace quor::sim {

ClipVolume::ClipVolume(const gpu::Viewport& viewport, const gpu::Primitive& primitive, bool to_viewport_bounds)
    : low_{-kGuardBand, -kGuardBand, -INFINITY}, high_{kGuardBand, kGuardBand, INFINITY} {
  auto guarded = [](double bound) { return clamp_number(bound, -kGuardBand, kGuardBand); };
  if (to_viewport_bounds) {
    low_ = {guarded(viewport.min_x), guarded(viewport.min_y), -INFINITY};
    high_ = {guarded(viewport.max_x), guarded(viewport.max_y), INFINITY};
  }
  // A depth bound whose clip flag is clear stays infinite, which `distance` takes as no bound.
  if (primitive.get(gpu::Primitive::kClipMinDepth)) low_[2] = viewport.min_depth - kDepthTolerance;
  if (primitive.get(gpu::Primitive::kClipMaxDepth)) high_[2] = viewport.max_depth + kDepthTolerance;
}

bool ClipVolume::contains(const gpu::Position& position) const {
  return position.inverse_w > 0 && position.x >= low_[0] && position.x <= high_[0] && position.y >= low_[1] &&
         position.y <= high_[1] && position.z >= low_[2] && position.z <= high_[2];
}

double ClipVolume::distance(const Homogeneous& point, unsigned side) const {
  unsigned axis = side / 2;
  double coordinate = axis == 0 ? point.x : axis == 1 ? point.y : point.z;
  double bound = side % 2 ? high_[axis] : low_[axis];
  // Zero puts each point inside an unbounded side; infinity times a w of zero would be NaN.
  if (!std::isfinite(bound)) return 0;
  return side % 2 ? bound * point.w - coordinate : coordinate - bound * point.w;
}

std::optional<std::array<double, 2>> ClipVolume::clip(const Homogeneous& start, const Homogeneous& end) const {
  double first = 0, last = 1;
  for (unsigned side = 0; side < kSideCount; ++side) {
    double from = distance(start, side), to = distance(end, side);
    if (from < 0 && to < 0) return std::nullopt;
    if (from < 0) first = std::max(first, from / (from - to));
    // Distance is linear along the line: falling from 3 to -1, it reaches zero at 3 / (3 + 1) =
    // 0.75.
    if (to < 0) last = std::min(last, from / (from - to));
  }
  if (first >= last) return std::nullopt;
  return std::array{first, last};
}

std::vector<Homogeneous> ClipVolume::clip(std::vector<Homogeneous> polygon) const {
  std::vector<Homogeneous> kept;
  for (unsigned side = kSideCount; side-- > 0;) {
    kept.clear();
    for (size_t i = 0; i < polygon.size(); ++i) {
      const Homogeneous &vertex = polygon[i], &next = polygon[(i + 1) % polygon.size()];
      double here = distance(vertex, side), there = distance(next, side);
      if (here >= 0) kept.push_back(vertex);
      // Both crossings are measured from the inner vertex, so a neighbour that walks the edge the
      // other way computes identical numbers. A vertex on the plane is kept above and adds no
      // second one here.
      if (here > 0 && there < 0) kept.push_back(vertex.towards(next, here / (here - there)));
      if (here < 0 && there > 0) kept.push_back(next.towards(vertex, there / (there - here)));
    }
    polygon.swap(kept);
  }
  return polygon;
}

}  // namespace quor::sim

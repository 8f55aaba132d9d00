// Positions come in window coordinates. They are clipped as homogeneous ones, in which the view volume is convex.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "gpu/descriptors/job.h"

namespace quor::sim {

// What rounding in the vertex shader may add to a depth that lies on the near or the far plane.
inline constexpr double kDepthTolerance = 0x1p-21;

struct Homogeneous {
  double x, y, z, w;

  static Homogeneous of(const gpu::Position& position) {
    double w = 1.0 / position.inverse_w;
    return {position.x * w, position.y * w, position.z * w, w};
  }
  Homogeneous towards(const Homogeneous& other, double fraction) const {
    return {x + (other.x - x) * fraction, y + (other.y - y) * fraction, z + (other.z - z) * fraction,
            w + (other.w - w) * fraction};
  }
};

class ClipVolume {
 public:
  // Far beyond any frame, and near enough for the edge functions to be exact in 64 bits.
  static constexpr double kGuardBand = 1 << 19;

  // Triangles are left to the scissor at the sides; points and lines are clipped to the viewport's bounds.
  ClipVolume(const gpu::Viewport& viewport, const gpu::Primitive& primitive, bool to_viewport_bounds);

  bool contains(const gpu::Position& position) const;
  // The part of a line that is inside, as fractions of the way from `start` to `end`.
  std::optional<std::array<double, 2>> clip(const Homogeneous& start, const Homogeneous& end) const;
  // Polygons that share an edge get the same new vertices on it.
  std::vector<Homogeneous> clip(std::vector<Homogeneous> polygon) const;

 private:
  static constexpr unsigned kSideCount = 6;
  // Not negative inside.
  double distance(const Homogeneous& point, unsigned side) const;

  std::array<double, 3> low_, high_;
};

}  // namespace quor::sim

// The faces of a cube map are +x, -x, +y, -y, +z and -z.
#pragma once

#include <array>
#include <cmath>

namespace quor::sim {

inline constexpr unsigned kCubeFaceCount = 6;

using Direction = std::array<double, 3>;

// A point in the plane of a face. The face itself has the coordinates from 0 to 1.
struct FacePoint {
  unsigned face;
  double s, t;

  // On the face that the direction points to.
  static FacePoint of(const Direction& direction) {
    double x = std::abs(direction[0]), y = std::abs(direction[1]), z = std::abs(direction[2]);
    unsigned axis = z >= x && z >= y ? 2 : y >= x ? 1 : 0;
    return on(2 * axis + (direction[axis] < 0), direction);
  }

  static FacePoint on(unsigned face, const Direction& direction) {
    const Axes& axes = kAxes[face];
    double scale = 0.5 / std::abs(direction[face / 2]);
    return {face, axes.s_sign * direction[axes.s] * scale + 0.5, axes.t_sign * direction[axes.t] * scale + 0.5};
  }

  Direction direction() const {
    const Axes& axes = kAxes[face];
    Direction result;
    result[face / 2] = face % 2 ? -1 : 1;
    result[axes.s] = axes.s_sign * (2 * s - 1);
    result[axes.t] = axes.t_sign * (2 * t - 1);
    return result;
  }

 private:
  struct Axes {
    unsigned s, t;
    int s_sign, t_sign;
  };
  static constexpr Axes kAxes[kCubeFaceCount] = {{2, 1, -1, -1}, {2, 1, 1, -1}, {0, 2, 1, 1},
                                                 {0, 2, 1, -1},  {0, 1, 1, -1}, {0, 1, -1, -1}};
};

}  // namespace quor::sim

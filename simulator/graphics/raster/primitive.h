// A primitive that is ready to be rasterised: a convex shape, and the planes that interpolate over it.
#pragma once

#include "simulator/graphics/geometry/primitive_list.h"
#include "simulator/graphics/raster/draw.h"

namespace quor::sim {

// Shapes are snapped to the grid of the sample positions.
inline constexpr int kSubpixelBits = 8;
inline constexpr int64_t kSubpixels = 1 << kSubpixelBits;
static_assert(kSubpixels == gpu::SamplePositionTable::kPixelSize);

// A linear function of the position in pixels.
struct Plane {
  double per_x = 0, per_y = 0, at_origin = 0;

  double at(double x, double y) const { return per_x * x + per_y * y + at_origin; }
  Plane operator+(const Plane& other) const {
    return {per_x + other.per_x, per_y + other.per_y, at_origin + other.at_origin};
  }
  Plane operator*(double factor) const { return {per_x * factor, per_y * factor, at_origin * factor}; }
};

// A linear function of the position in subpixels, which is not negative on the inner side of an edge.
struct Edge {
  int64_t per_x, per_y, at_origin;

  int64_t at(int64_t x, int64_t y) const { return per_x * x + per_y * y + at_origin; }
};

struct RasterPrimitive {
  const Draw* draw = nullptr;
  ListedPrimitive source{};
  bool back_facing = false;
  bool covers_whole_pixels = false;  // A pixel's centre decides for all its samples.
  uint8_t edge_count = 0;
  PixelBox bounds;  // Nothing outside is covered, whatever the edges say.
  std::array<Edge, 4> edges;

  Plane depth;
  Plane inverse_w;
  // Divided by `inverse_w`, these are the weights of vertices 1 and 2. For a point they are the point coordinates.
  std::array<Plane, 2> weights;
};

// Clips, culls and sets up one primitive of a draw, and appends the shapes that are left.
void set_up_primitive(GpuMemory& memory, const Framebuffer& framebuffer, const Draw& draw,
                      const ListedPrimitive& source, std::vector<RasterPrimitive>& shapes);

// What a frame shader is drawn as.
RasterPrimitive whole_frame_primitive(const Framebuffer& framebuffer, const Draw& draw);

}  // namespace quor::sim

// The rules of OpenGL ES for points, lines and triangles, each put as a convex shape.
#include <cmath>
#include <span>

#include "simulator/graphics/formats/texel.h"
#include "simulator/graphics/raster/clipping.h"
#include "simulator/graphics/raster/primitive.h"

namespace quor::sim {
namespace {

using namespace gpu;

constexpr int64_t kHalfPixel = kSubpixels / 2;
constexpr float kLargestSize = 4096;  // Of a point, or the width of a line.

// In subpixels.
struct Point {
  int64_t x, y;

  // The clamp bounds a coordinate by 2^28 subpixels, so that cross products of two differences
  // stay within 2^59 and fit in 64 bits. A position of 1.5 pixels becomes 384.
  static Point snapped(double x, double y) {
    auto snap = [](double pixels) {
      return std::llrint(clamp_number(pixels, -2 * ClipVolume::kGuardBand, 2 * ClipVolume::kGuardBand) * kSubpixels);
    };
    return {snap(x), snap(y)};
  }
  static Point projected(const Homogeneous& point) { return snapped(point.x / point.w, point.y / point.w); }

  Point operator+(Point other) const { return {x + other.x, y + other.y}; }
  Point operator-(Point other) const { return {x - other.x, y - other.y}; }
  Point transposed() const { return {y, x}; }
};

int64_t cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double to_pixels(int64_t subpixels) { return double(subpixels) / kSubpixels; }
Plane constant(double value) { return {0, 0, value}; }

// The inner side is to the left. A sample on the edge counts as lying a little towards greater x, and much less towards
// greater y, so that exactly one of two shapes that share the edge has it.
Edge edge_between(Point from, Point to) {
  // At a point p this equals cross(to - from, p - from). From (0, 0) to (256, 0) the slopes are 0
  // and 256, so (128, 128) gives 32768, which is inside.
  Edge edge{from.y - to.y, to.x - from.x, cross(from, to)};
  bool owns_its_samples = edge.per_x > 0 || (edge.per_x == 0 && edge.per_y > 0);
  // Values are whole numbers, so taking one away moves just the zeros outside. A neighbour walks
  // the edge backwards, with negated slopes, so one of the two keeps its zeros.
  if (!owns_its_samples) --edge.at_origin;
  return edge;
}

PixelBox pixels_under(std::span<const Point> corners, bool centers_only) {
  Point low = corners[0], high = corners[0];
  for (Point corner : corners) {
    low = {std::min(low.x, corner.x), std::min(low.y, corner.y)};
    high = {std::max(high.x, corner.x), std::max(high.y, corner.y)};
  }
  // Picks the pixels whose centres lie in the closed range, or else all that it touches. For
  // centres, a low of 128 gives column 0 and 129 gives column 1; a high of 128 ends the range at
  // 1, and 127 at 0.
  int64_t before = centers_only ? kHalfPixel - 1 : 0, after = centers_only ? kHalfPixel : kSubpixels;
  return {int((low.x + before) >> kSubpixelBits), int((low.y + before) >> kSubpixelBits),
          int((high.x + after) >> kSubpixelBits), int((high.y + after) >> kSubpixelBits)};
}

// For a line that runs towards greater x, the first column whose diamond it has not left at `point`. Ends count as
// lying a little towards smaller x. `is_transposed` says that x is the window's y.
int first_column_ahead(Point point, bool forwards, bool is_transposed) {
  int64_t column = (point.x - 1) >> kSubpixelBits, row = (point.y - 1) >> kSubpixelBits;
  Point from_center = point - Point{column * kSubpixels + kHalfPixel, row * kSubpixels + kHalfPixel};
  int64_t distance = std::abs(from_center.x) + std::abs(from_center.y);
  // The nudge is along the window's x, which a transposed point holds in y. Forwards, (100, 128)
  // is inside the diamond of column 0 and gives 0, while (200, 30) is outside and past its centre,
  // and gives 1.
  bool in_diamond =
      distance < kHalfPixel || (distance == kHalfPixel && (is_transposed ? from_center.y : from_center.x) > 0);
  // Backwards, the answer is one beyond that column, as the end of a range is.
  return column + (in_diamond ? !forwards : from_center.x > 0);
}

// Sets up a single primitive. `run` reads the positions and picks a path by the number of
// vertices; the path fills the planes of `shape_`, then its edges and bounds, and appends a copy.
// The pieces of a clipped triangle share their planes.
class PrimitiveSetup {
 public:
  // `volume_` is initialised from `vertex_count_`, so it has to stay declared after it.
  PrimitiveSetup(GpuMemory& memory, const Framebuffer& framebuffer, const Draw& draw, const ListedPrimitive& source,
                 std::vector<RasterPrimitive>& shapes)
      : memory_(memory),
        framebuffer_(framebuffer),
        draw_(draw),
        shapes_(shapes),
        vertex_count_(vertices_per_primitive(draw.primitive.get(Primitive::kMode))),
        volume_(draw.viewport, draw.primitive, vertex_count_ < 3) {
    shape_.draw = &draw;
    shape_.source = source;
    shape_.covers_whole_pixels = !draw.multisamples;
  }

  void run() {
    if (!read_positions()) return;
    if (vertex_count_ == 1) return set_up_point();
    if (vertex_count_ == 2) return set_up_line();
    // Inside, each vertex has a positive inverse_w, and its window position can be used as it is.
    // Otherwise one may lie behind the viewer, which takes homogeneous coordinates.
    bool is_inside =
        std::ranges::all_of(positions_, [&](const Position& position) { return volume_.contains(position); });
    return is_inside ? set_up_whole_triangle() : set_up_clipped_triangle();
  }

 private:
  bool read_positions() {
    for (unsigned i = 0; i < vertex_count_; ++i) {
      Address address =
          draw_.descriptor.get(DrawDescriptor::kPositions) + Address{shape_.source.vertices[i]} * sizeof(Position);
      const Position& position = positions_[i] = memory_.read<Position>(address, "position");
      // One infinity or NaN makes the sum non-finite, and finite floats cannot overflow a double.
      // A zero would be a divisor in `Homogeneous::of`; a negative inverse_w passes and is left to
      // clipping.
      double sum = double{position.x} + position.y + position.z + position.inverse_w;
      if (!std::isfinite(sum) || position.inverse_w == 0) return false;
    }
    return true;
  }

  // The corners run anticlockwise, with y upwards.
  void emit(std::span<const Point> corners, const PixelBox& limit) {
    shape_.bounds = pixels_under(corners, shape_.covers_whole_pixels) & limit;
    if (shape_.bounds.empty()) return;
    shape_.edge_count = corners.size();
    for (size_t i = 0; i < corners.size(); ++i)
      shape_.edges[i] = edge_between(corners[i], corners[(i + 1) % corners.size()]);
    shapes_.push_back(shape_);
  }

  // ---- Triangles

  bool is_culled(bool positive_area) {
    // Also stores the facing, by which `set_triangle_planes` chooses the depth bias, so this has
    // to run before it.
    shape_.back_facing = positive_area == draw_.descriptor.get(DrawDescriptor::kFrontFaceNegative);
    return draw_.descriptor.get(shape_.back_facing ? DrawDescriptor::kCullBack : DrawDescriptor::kCullFront);
  }

  void emit_triangle(Point a, Point b, Point c, bool positive_area) {
    emit(positive_area ? std::array{a, b, c} : std::array{a, c, b}, draw_.scissor);
  }

  // `screen_weights` are those of vertices 1 and 2, without perspective.
  void set_triangle_planes(const std::array<Plane, 2>& screen_weights) {
    auto interpolate = [&](float Position::*member) {
      double first = positions_[0].*member;
      return constant(first) + screen_weights[0] * (positions_[1].*member - first) +
             screen_weights[1] * (positions_[2].*member - first);
    };
    shape_.depth = interpolate(&Position::z);
    shape_.inverse_w = interpolate(&Position::inverse_w);
    // Divided by the interpolated inverse_w, these give weights with perspective. Halfway between
    // an inverse_w of 1 and one of 0.5, the plane holds 0.5 * 0.5 = 0.25 and inverse_w is 0.75, so
    // vertex 1 weighs 1/3.
    shape_.weights = {screen_weights[0] * positions_[1].inverse_w, screen_weights[1] * positions_[2].inverse_w};
    if (draw_.state.get(shape_.back_facing ? RendererState::kBackDepthBias : RendererState::kFrontDepthBias)) {
      // Added last, as the bias is computed from the slopes of the finished depth plane.
      shape_.depth.at_origin += depth_bias();
    }
  }

  double depth_bias() const {
    float deepest = clamp_number(std::max({positions_[0].z, positions_[1].z, positions_[2].z}),
                                 std::numeric_limits<float>::min(), 1.0f);
    // One step of the depth format: 1/65535 for 16 bits, or the spacing of floats near the deepest
    // vertex. The lower bound above keeps zero, which has no exponent, away from `ilogb`.
    double step = framebuffer_.depth_steps ? 1 / framebuffer_.depth_steps
                                           : std::ldexp(1.0, std::ilogb(deepest) - int{kFloatFractionBits});
    double slope = std::max(std::abs(shape_.depth.per_x), std::abs(shape_.depth.per_y));
    double bias = slope * draw_.state.get(RendererState::kDepthBiasFactor) +
                  step * draw_.state.get(RendererState::kDepthBiasUnits);
    double limit = draw_.state.get(RendererState::kDepthBiasClamp);
    // The sign of the limit says which way it caps: with 0.01, a bias of 0.02 becomes 0.01 while
    // -0.02 passes.
    return limit > 0 ? std::min(bias, limit) : limit < 0 ? std::max(bias, limit) : bias;
  }

  void set_up_whole_triangle() {
    std::array<Point, 3> corners;
    for (size_t i = 0; i < corners.size(); ++i) corners[i] = Point::snapped(positions_[i].x, positions_[i].y);
    int64_t area = cross(corners[1] - corners[0], corners[2] - corners[0]);
    // Zero is rejected first, as the weights divide by the area.
    if (area == 0 || is_culled(area > 0)) return;
    auto weight_opposite = [&](Point from, Point to) {
      // An edge function over the area is 1 at the opposite vertex and 0 on the edge. Planes take
      // pixels, so the slopes are scaled: for (0, 0), (256, 0), (0, 256) the weight of vertex 1
      // grows by 256 * 256 / 65536 = 1 per pixel.
      return Plane{double(from.y - to.y) * kSubpixels, double(to.x - from.x) * kSubpixels, double(cross(from, to))} *
             (1.0 / area);
    };
    set_triangle_planes({weight_opposite(corners[2], corners[0]), weight_opposite(corners[0], corners[1])});
    emit_triangle(corners[0], corners[1], corners[2], area > 0);
  }

  // The planes are those of the whole triangle, so the new vertices need no values.
  void set_up_clipped_triangle() {
    std::vector vertices{Homogeneous::of(positions_[0]), Homogeneous::of(positions_[1]),
                         Homogeneous::of(positions_[2])};
    auto line_through = [](const Homogeneous& a, const Homogeneous& b) {
      // The cross product of (x, y, w) is zero at both points and needs no division by w, which
      // may be negative.
      return Plane{a.y * b.w - a.w * b.y, a.w * b.x - a.x * b.w, a.x * b.y - a.y * b.x};
    };
    Plane second = line_through(vertices[2], vertices[0]), third = line_through(vertices[0], vertices[1]);
    double determinant = third.per_x * vertices[2].x + third.per_y * vertices[2].y + third.at_origin * vertices[2].w;
    if (determinant == 0 || is_culled(determinant > 0)) return;
    // `second` equals the determinant at vertex 1, thus determinant / w in window coordinates, and
    // the factor brings that to 1. The same holds for `third` at vertex 2.
    set_triangle_planes({second * (vertices[1].w / determinant), third * (vertices[2].w / determinant)});

    std::vector<Point> corners;
    for (const Homogeneous& vertex : volume_.clip(std::move(vertices))) {
      if (vertex.w > 0) corners.push_back(Point::projected(vertex));
    }
    // The convex polygon is split as a fan: four corners give (0, 1, 2) and (0, 2, 3).
    for (size_t i = 2; i < corners.size(); ++i) {
      int64_t area = cross(corners[i - 1] - corners[0], corners[i] - corners[0]);
      // Snapping may flatten a sliver or turn it over; such a piece is dropped.
      if (area != 0 && (area > 0) == (determinant > 0)) emit_triangle(corners[0], corners[i - 1], corners[i], area > 0);
    }
  }

  // ---- Lines

  void set_up_line() {
    Homogeneous first = Homogeneous::of(positions_[0]), second = Homogeneous::of(positions_[1]);
    std::optional<std::array<double, 2>> part = volume_.clip(first, second);
    if (!part) return;
    auto [from, to] = *part;
    // Each end is built from its own vertex, so an end that was not clipped keeps that vertex's
    // exact values.
    Homogeneous start = first.towards(second, from), end = second.towards(first, 1 - to);
    if (start.w <= 0 || end.w <= 0) return;
    Point a = Point::projected(start), b = Point::projected(end);
    double dx = to_pixels(b.x - a.x), dy = to_pixels(b.y - a.y), length_squared = dx * dx + dy * dy;
    if (length_squared == 0) return;

    // This is 0 at a and 1 at b: from x = 0 to x = 4 it grows by 0.25 per pixel.
    Plane along = Plane{dx, dy, -dx * to_pixels(a.x) - dy * to_pixels(a.y)} * (1 / length_squared);
    auto interpolate = [&](double at_start, double at_end) { return constant(at_start) + along * (at_end - at_start); };
    shape_.depth = interpolate(float(start.z / start.w), float(end.z / end.w));
    shape_.inverse_w = interpolate(1 / start.w, 1 / end.w);
    // The fraction along the line is the weight of vertex 1, and over w it is linear in the
    // window. A line has no vertex 2.
    shape_.weights = {interpolate(from / start.w, to / end.w), Plane{}};

    float width = clamp_number(draw_.primitive_size.get(PrimitiveSize::kConstant), 0.0f, kLargestSize);
    if (!draw_.multisamples || draw_.state.get(RendererState::kSingleSampledLines))
      return emit_diamond_line(a, b, width);
    double scale = width / 2 / std::sqrt(length_squared);
    Point left = Point::snapped(-dy * scale, dx * scale);
    emit(std::array{a - left, b - left, b + left, a + left}, draw_.scissor);
  }

  // A line leaves the diamond of one pixel in each column that it crosses: the one whose centre is nearest.
  void emit_diamond_line(Point a, Point b, float width) {
    bool steep = std::abs(b.y - a.y) > std::abs(b.x - a.x);
    if (steep) a = a.transposed(), b = b.transposed();
    // The width is rounded to whole pixels, at least one: 2.4 gives 2, and a half width of 256
    // subpixels.
    Point half_width{0, std::max<int64_t>(std::lround(width), 1) * kHalfPixel};
    // The diamonds tested are those of a wide line's lowest row: one pixel below the middle for a
    // width of 3.
    Point to_lowest_row{0, half_width.y - kHalfPixel};
    bool forwards = a.x < b.x;
    int first = first_column_ahead(a - to_lowest_row, forwards, steep),
        last = first_column_ahead(b - to_lowest_row, forwards, steep);
    // Backwards, both answers are one beyond, so exchanging them gives a rising range. From the
    // diamond of column 5 into that of column 2 they are 6 and 3, which leaves columns 3 to 5.
    if (!forwards) std::swap(first, last), std::swap(a, b);

    // The columns end the shape, so it only has its two long edges.
    std::array corners{a - half_width, b - half_width, b + half_width, a + half_width};
    PixelBox rows = pixels_under(corners, false);
    // The centre of the first column may lie up to half a pixel before the start, where a sloping
    // edge can reach past the corners' rows.
    PixelBox box{first, rows.y0 - 1, last, rows.y1 + 1};
    if (steep) {
      // Transposing mirrors the shape, so the corners are exchanged in pairs to keep the inner
      // side on the left. The long edges stay between corners 0 and 1, and 2 and 3.
      corners = {corners[1].transposed(), corners[0].transposed(), corners[3].transposed(), corners[2].transposed()};
      box = {box.y0, box.x0, box.y1, box.x1};
    }
    shape_.covers_whole_pixels = true;
    shape_.edge_count = 2;
    shape_.edges = {edge_between(corners[0], corners[1]), edge_between(corners[2], corners[3])};
    shape_.bounds = box & draw_.scissor;
    if (!shape_.bounds.empty()) shapes_.push_back(shape_);
  }

  // ---- Points

  float point_size() {
    Address sizes = draw_.primitive_size.get(PrimitiveSize::kArray), vertex = shape_.source.vertices[0];
    switch (draw_.primitive.get(Primitive::kPointSizeSource)) {
      case PointSizeSource::HalfArray:
        return half_to_float(memory_.read<uint16_t>(sizes + vertex * sizeof(uint16_t), "point size"));
      case PointSizeSource::FloatArray: return memory_.read<float>(sizes + vertex * sizeof(float), "point size");
      default: return draw_.primitive_size.get(PrimitiveSize::kConstant);
    }
  }

  void set_up_point() {
    const Position& position = positions_[0];
    // The centre decides for the whole point, which is not cut at the volume's sides.
    if (!volume_.contains(position)) return;
    double size = clamp_number(point_size(), 0.0f, kLargestSize);
    Point center = Point::snapped(position.x, position.y), reach = Point::snapped(size / 2, size / 2);
    // This also stops a size of zero before the divisions below.
    if (reach.x == 0) return;
    shape_.depth = constant(position.z);
    shape_.inverse_w = constant(position.inverse_w);
    // For a size of 4 around x = 10, s is x / 4 - 2, which runs from 0 at 8 to 1 at 12. The other
    // coordinate falls as y grows.
    Plane s{1 / size, 0, 0.5 - to_pixels(center.x) / size}, t{0, -1 / size, 0.5 + to_pixels(center.y) / size};
    shape_.weights = {s * position.inverse_w, t * position.inverse_w};
    Point across{reach.x, -reach.y};
    emit(std::array{center - reach, center + across, center + reach, center - across}, draw_.scissor);
  }

  GpuMemory& memory_;
  const Framebuffer& framebuffer_;
  const Draw& draw_;
  std::vector<RasterPrimitive>& shapes_;
  unsigned vertex_count_;
  ClipVolume volume_;
  std::array<Position, 3> positions_{};
  RasterPrimitive shape_;
};

}  // namespace

// The appended shapes point to `draw`, which has to outlive them.
void set_up_primitive(GpuMemory& memory, const Framebuffer& framebuffer, const Draw& draw,
                      const ListedPrimitive& source, std::vector<RasterPrimitive>& shapes) {
  PrimitiveSetup(memory, framebuffer, draw, source, shapes).run();
}

RasterPrimitive whole_frame_primitive(const Framebuffer& framebuffer, const Draw& draw) {
  // With no edges set, the bounds alone decide coverage. The weights run from 0 to 1 across the
  // frame: in one 1920 pixels wide, x = 960 gives 0.5.
  RasterPrimitive shape;
  shape.draw = &draw;
  shape.source.vertices = {0, 1, 2};
  shape.bounds = draw.scissor;
  shape.inverse_w = constant(1);
  shape.weights = {Plane{1.0 / framebuffer.frame.x1, 0, 0}, Plane{0, 1.0 / framebuffer.frame.y1, 0}};
  return shape;
}

}  // namespace quor::sim

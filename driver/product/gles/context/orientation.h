// A window's buffer may be stored turned by quarters, and upside down. This takes GL's window coordinates to its own.
#pragma once

#include <algorithm>
#include <cstdint>

#include "cframe/buffers.h"

namespace quor {

// From (x0, y0) up to, but without, (x1, y1). Wide enough that no sum of GL's arguments overflows.
struct gles_rect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  static constexpr gles_rect at(int64_t x, int64_t y, int64_t width, int64_t height) {
    return {x, y, x + width, y + height};
  }
  static constexpr gles_rect between(int64_t xa, int64_t ya, int64_t xb, int64_t yb) {
    return {std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)};
  }
  constexpr int64_t width() const { return x1 - x0; }
  constexpr int64_t height() const { return y1 - y0; }
  constexpr bool empty() const { return x0 >= x1 || y0 >= y1; }
  constexpr gles_rect intersected(const gles_rect& other) const {
    return {std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
  }
  // For a rectangle that lies within a surface.
  constexpr cframe_box box() const {
    return {static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), static_cast<uint32_t>(x1), static_cast<uint32_t>(y1)};
  }
  constexpr bool operator==(const gles_rect&) const = default;
};

// The part of a read rectangle that lies within a surface of that size, at the origin; empty when none of it does.
constexpr gles_rect gles_clip_read_rect(const gles_rect& rect, int64_t width, int64_t height) {
  return rect.intersected(gles_rect::at(0, 0, width, height));
}

enum class Rotation : uint8_t { None, Quarter, Half, ThreeQuarters };

struct gles_orientation {
  uint32_t width = 0;  // Of the stored surface.
  uint32_t height = 0;
  Rotation rotation = Rotation::None;
  bool y_inverted = false;

  constexpr bool is_transposed() const { return rotation == Rotation::Quarter || rotation == Rotation::ThreeQuarters; }
  constexpr gles_rect stored_bounds() const { return gles_rect::at(0, 0, width, height); }
  constexpr gles_rect window_bounds() const {
    return is_transposed() ? gles_rect::at(0, 0, height, width) : stored_bounds();
  }

  // Of a point between pixels, such as a corner.
  template <typename T>
  constexpr std::array<T, 2> to_stored(T x, T y) const {
    T across = is_transposed() ? y : x;
    T up = is_transposed() ? x : y;
    bool mirrors_x = rotation == Rotation::Quarter || rotation == Rotation::Half;
    bool mirrors_y = (rotation == Rotation::Half || rotation == Rotation::ThreeQuarters) != y_inverted;
    return {mirrors_x ? static_cast<T>(width) - across : across, mirrors_y ? static_cast<T>(height) - up : up};
  }

  template <typename T>
  constexpr std::array<T, 2> to_window(T x, T y) const {
    auto [origin_x, origin_y] = to_stored<T>(0, 0);
    T across = origin_x != 0 ? origin_x - x : x;
    T up = origin_y != 0 ? origin_y - y : y;
    return {is_transposed() ? up : across, is_transposed() ? across : up};
  }

  constexpr bool operator==(const gles_orientation&) const = default;
};

constexpr gles_rect gles_rect_apply_surface_transform(const gles_rect& rect, const gles_orientation& orientation) {
  auto [xa, ya] = orientation.to_stored(rect.x0, rect.y0);
  auto [xb, yb] = orientation.to_stored(rect.x1, rect.y1);
  return gles_rect::between(xa, ya, xb, yb);
}

}  // namespace quor

// How a frame's targets, and areas of them, are named.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "cutils/bit_field.h"

namespace quor {

inline constexpr unsigned kColorTargetCount = 4;

enum class TargetKind : uint8_t { Stencil = 0, Depth = 1, Color = 2, DepthStencil = 3 };

// Selects buffers: four channels for each colour target, the eight stencil planes, and depth.
using BufferMask = uint32_t;
inline constexpr BitField<uint8_t> kStencilPlanes{16, 8};
constexpr BitField<uint8_t> color_channels(unsigned index) { return {4 * index, 4}; }
constexpr BufferMask color_buffer(unsigned index) { return color_channels(index).mask(); }
inline constexpr BufferMask kColorBuffers = 0xffff;
inline constexpr BufferMask kStencilBuffer = kStencilPlanes.mask();
inline constexpr BufferMask kDepthBuffer = 1 << 24;
inline constexpr BufferMask kDepthStencilBuffers = kDepthBuffer | kStencilBuffer;
inline constexpr BufferMask kAllBuffers = kColorBuffers | kDepthStencilBuffers;

// In the mask of a clear: dithering is on, so the colours are not rounded to the targets' precision.
inline constexpr BufferMask kClearUnquantized = 1 << 26;
// In the written mask of a draw. The first is also for cframe_frame_invalidate_mask.
inline constexpr BufferMask kPixelLocalStorage = 1 << 27;
inline constexpr BufferMask kDrawHasGeometryOutput = 1 << 28;  // Transform feedback, or a primitive count.
inline constexpr BufferMask kDrawWritesMemory = 1 << 29;
inline constexpr BufferMask kDrawCountsSamples = 1 << 30;

constexpr BufferMask target_buffers(TargetKind kind, unsigned color_index) {
  if (kind == TargetKind::Color) return color_buffer(color_index);
  return kind == TargetKind::Stencil ? kStencilBuffer : kind == TargetKind::Depth ? kDepthBuffer : kDepthStencilBuffers;
}

// Pixels from (x0, y0) up to, but without, (x1, y1).
struct cframe_box {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  static constexpr cframe_box at(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    return {x, y, x + width, y + height};
  }
  constexpr uint32_t width() const { return x1 - x0; }
  constexpr uint32_t height() const { return y1 - y0; }
  constexpr bool empty() const { return x0 >= x1 || y0 >= y1; }
  constexpr cframe_box intersected(const cframe_box& other) const {
    return {std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
  }
  constexpr cframe_box united(const cframe_box& other) const {
    if (empty() || other.empty()) return empty() ? other : *this;
    return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
  }
  constexpr bool operator==(const cframe_box&) const = default;
};

// The bits of four floats, or four integers for an integer format.
using cframe_color = std::array<uint32_t, 4>;

struct cframe_clear_values {
  std::array<cframe_color, kColorTargetCount> colors = {};
  float depth = 1;
  uint8_t stencil = 0;
};

// The source position, in texels, of a destination's corners (x0, y0), (x0, y1), (x1, y0) and (x1, y1).
struct cframe_point {
  float x, y;
};
using cframe_corners = std::array<cframe_point, 4>;

constexpr cframe_corners cframe_rect_corners(const cframe_box& box) {
  float x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
  return {{{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}}};
}

}  // namespace quor

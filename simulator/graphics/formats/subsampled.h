// The formats whose pixels share components or bytes with their neighbours: YUV above all.
#pragma once

#include <functional>

#include "gpu/formats/format_table.h"
#include "simulator/graphics/formats/pixel_box.h"
#include "simulator/graphics/formats/pixel_codec.h"
#include "simulator/graphics/formats/surface.h"

namespace quor::sim {

inline constexpr unsigned kMaxPlanes = 3;

// Colour spaces are the shaders' matter: Y, U and V pass as they are stored.
class SubsampledImage {
 public:
  static bool can_hold(gpu::FormatIndex index);

  SubsampledImage(cobj_pixel_format format, const std::array<Surface, kMaxPlanes>& planes);

  // The components of a pixel, before the format's order. It has the chroma of the block that it lies in.
  Texel read(GpuMemory& memory, uint32_t x, uint32_t y, ValueType type) const;
  // Stores the channels that `channels_at(x, y)` gives, with the chroma averaged. The box holds whole blocks of chroma.
  void write(GpuMemory& memory, const PixelBox& box, const std::function<Color(int x, int y)>& channels_at) const;

  struct Packing;

 private:
  struct Place;

  gpu::PixelPair shift_of(unsigned component) const;
  Place place_of(unsigned component, uint32_t x, uint32_t y) const;
  void write_sample(GpuMemory& memory, unsigned component, uint32_t x, uint32_t y, float value) const;

  const gpu::cobj_format_descriptor* row_;
  const Packing* packing_;
  gpu::ChannelSelection selection_;
  std::array<Surface, kMaxPlanes> planes_;
};

}  // namespace quor::sim

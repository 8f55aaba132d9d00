#pragma once

#include "gpu/descriptors/blend.h"
#include "simulator/graphics/fragment/tile_buffer.h"

namespace quor::sim {

// How values of a type get into the samples of a target, and out again. The tile formats that are not raw say
// themselves how they hold floats; all else goes by the conversion word.
PixelCodec tile_codec(const ColorTarget& target, gpu::TileConversion conversion, ValueType type);

// Writes fragments' colours to a target, as a descriptor of the mode WriteOnly or FixedFunction says.
class Blender {
 public:
  Blender(const ColorTarget& target, const gpu::BlendDescriptor& blend, ValueType type);
  // Only writes.
  Blender(const ColorTarget& target, gpu::TileConversion conversion, ValueType type);

  void write(Texel source, TileBuffer::Bytes* samples, Coverage coverage) const;

 private:
  Texel combine(Texel source, Texel destination) const;

  PixelCodec codec_;
  ValueType type_;
  bool saturates_integers_;
  bool reads_destination_ = false;
  bool clamps_source_ = false;
  uint8_t write_mask_ = gpu::BlendDescriptor::kAllChannels;
  gpu::BlendFunction color_function_, alpha_function_;
  float constant_ = 0;
};

}  // namespace quor::sim

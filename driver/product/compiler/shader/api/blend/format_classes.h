// What a blend shader must know of a render target's format.
#pragma once

#include "compiler/shader/lir/builder.h"
#include "gpu/blend_key.h"
#include "gpu/descriptors/blend.h"

namespace quor {

struct BlendTargetFormat {
  enum class Values : uint8_t { Unorm, Snorm, Float, Signed, Unsigned };
  static constexpr unsigned kLanes = 4;

  Values values;
  uint8_t channels;
  lir::Size precision;  // Of the arithmetic.
  uint8_t pixel_words;
  gpu::FormatIndex index;
  gpu::FormatIndex undithered = index;
  bool is_srgb = false;
  uint32_t value_bits = UINT32_MAX;  // Of each word of a pixel; the others are kept for dithering.

  static const BlendTargetFormat& of(BlendFormatClass format_class);

  bool is_integer() const { return values == Values::Signed || values == Values::Unsigned; }
  lir::Type type() const {
    return cmpbe_make_type(is_integer() ? lir::Kind::Int : lir::Kind::Float, precision, kLanes);
  }
  // Between values of type() and the pixel.
  gpu::TileConversion conversion(const lir::Context& context, bool dithers = true) const;
  // The same pixel as `pixel_words` unsigned words.
  BlendTargetFormat raw() const;
};

}  // namespace quor

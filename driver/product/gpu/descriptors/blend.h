// How a fragment's colour meets a render target.
#pragma once

#include "gpu/descriptors/common.h"
#include "gpu/formats/pixel_format.h"

namespace quor::gpu {

// Converts between a shader's registers and the tile buffer: the word of a tile load or store, and the last word of a
// fixed-function blend descriptor.
struct TileConversion : BitWord<TileConversion> {
  static constexpr BitField<uint32_t> kFormat{0, 22};  // A format code: how the tile buffer holds a pixel.
  static constexpr BitField<ChannelOrder> kOrder{0, 8};
  static constexpr BitField<uint16_t> kSwizzle{0, 12};  // In place of kOrder on GPUs without ordered formats.
  static constexpr BitField<FormatIndex> kIndex{12, 8};
  static constexpr BitField<bool> kSrgb{20};
  static constexpr BitField<bool> kRaw{22};  // Integers are cut to their width, not saturated.
  static constexpr BitField<RegisterFormat> kRegisterFormat{24, 3};

  static constexpr TileConversion make(uint32_t format, RegisterFormat registers) {
    return TileConversion().set(kFormat, format).set(kRegisterFormat, registers);
  }
  // 128 bits moved as they are; also what a draw without a target has.
  static constexpr TileConversion raw128() {
    return make(format_code(FormatIndex::Rgba32Uint), RegisterFormat::U32).set(kRaw, true);
  }
  constexpr cobj_pixel_format format() const { return cobj_pixel_format::from_bits(get(kFormat)); }
};

// A + B * C, for the three colour channels or for alpha.
struct BlendFunction : BitWord<BlendFunction, uint16_t> {
  enum class A : uint8_t { Zero = 1, Source, Destination };
  enum class B : uint8_t { SourceMinusDestination, SourcePlusDestination, Source, Destination };
  enum class C : uint8_t { Zero = 1, Source, Destination, TwiceSource, SourceAlpha, DestinationAlpha, Constant };

  static constexpr BitField<A> kA{0, 2};
  static constexpr BitField<bool> kNegateA{3};
  static constexpr BitField<B> kB{4, 2};
  static constexpr BitField<bool> kNegateB{7};
  static constexpr BitField<C> kC{8, 3};
  static constexpr BitField<bool> kInvertC{11};  // 1 - C

  static constexpr BlendFunction make(A a, B b, C c) { return BlendFunction().set(kA, a).set(kB, b).set(kC, c); }
  static constexpr BlendFunction replace() { return make(A::Source, B::Source, C::Zero); }
  static constexpr BlendFunction keep() { return make(A::Zero, B::Destination, C::Zero).set(kInvertC, true); }
};

enum class BlendMode : uint8_t { Shader, WriteOnly, FixedFunction, Off };

// One for each render target, right behind the fragment stage's RendererState.
struct BlendDescriptor : BitRecord<BlendDescriptor, 16> {
  static constexpr BitField<bool> kReadsDestination{0};
  static constexpr BitField<bool> kEnable{9};
  static constexpr BitField<bool> kSrgb{10};
  static constexpr BitField<bool> kDitherOff{11};
  // An UNORM number as wide as the tile format's channels (see blend_constant_bits), in the top bits.
  static constexpr BitField<uint16_t> kConstant{16, 16};
  static constexpr BitField<uint16_t> kColorFunction{at_word(1, 0), 12};  // A BlendFunction.
  static constexpr BitField<uint16_t> kAlphaFunction{at_word(1, 12), 12};
  static constexpr BitField<uint8_t> kWriteMask{at_word(1, 28), 4};  // Red in the lowest bit.
  static constexpr BitField<BlendMode> kMode{at_word(2, 0), 2};

  // In the modes WriteOnly and FixedFunction.
  static constexpr BitField<uint8_t> kChannelsMinus1{at_word(2, 3), 2};
  static constexpr BitField<uint8_t> kTarget{at_word(2, 16), 4};
  static constexpr BitField<uint32_t> kConversion{at_word(3), 32};  // A TileConversion.

  // In the mode Shader: the low halves of two code addresses, whose high halves are the fragment shader's.
  static constexpr BitField<uint32_t> kReturnAddressDiv8{at_word(2, 3), 29};  // 0: the thread ends with the blend.
  static constexpr BitField<uint32_t> kShaderAddressDiv16{at_word(3, 4), 28};

  static constexpr uint8_t kAllChannels = 0xf;

  static constexpr BlendDescriptor off() { return BlendDescriptor().set(kMode, BlendMode::Off); }
  // Writes all four channels. It is not enabled yet, and has no conversion.
  static constexpr BlendDescriptor replace() {
    BlendDescriptor blend = BlendDescriptor().set(kMode, BlendMode::WriteOnly).set(kWriteMask, kAllChannels);
    blend.set(kColorFunction, BlendFunction::replace().bits).set(kAlphaFunction, BlendFunction::replace().bits);
    return blend.set(kChannelsMinus1, kChannelsMinus1.max());
  }

  constexpr TileConversion conversion() const { return TileConversion::from_bits(get(kConversion)); }
  constexpr uint32_t return_address() const { return get(kReturnAddressDiv8) * 8; }
  constexpr uint32_t shader_address() const { return get(kShaderAddressDiv16) * 16; }
};

// The width of the blend constant for a conversion's format; 0 when the format cannot be blended in fixed function.
constexpr unsigned blend_constant_bits(FormatIndex tile_format) {
  using enum FormatIndex;
  if (tile_format == TileRgba8) return 8;
  if (tile_format == TileRgba4 || tile_format == TileRgba4Dithered) return 4;
  return tile_format >= TileRgb5A1Dithered ? 10 : 0;
}

}  // namespace quor::gpu

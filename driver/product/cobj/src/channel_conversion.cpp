/*
 * Picks, for one channel, a function that turns the source's bit pattern into the destination's,
 * and works out the numbers it needs. choose_channel_conversion runs once per channel and fills in
 * the conversion; its operation then runs per pixel and reads scale, factor, constant and the
 * widths from that struct. Integer rescaling goes through cobj_scale_setup, and float channels
 * pass through single precision. A null operation together with Ok means that the value passes
 * unchanged, so the result code must be checked before the conversion is used.
 */
#include "cobj/src/channel_conversion.h"

#include <algorithm>
#include <cmath>

#include "cutils/small_float.h"

namespace quor {
namespace {

using enum gpu::ChannelKind;
using Conversion = ChannelConversion;

constexpr unsigned kSingleWidth = 32;

constexpr struct {
  unsigned width;
  float (*widen)(uint16_t);
  uint16_t (*narrow)(float);
} kSmallFloats[] = {{10, cutils_f10_to_f32, cutils_f32_to_uf10},
                    {11, cutils_f11_to_f32, cutils_f32_to_uf11},
                    {16, cutils_f16_to_f32, cutils_f32_to_f16}};

// Goes by way of a single: widen, clamp if asked, then narrow. NaN skips the clamp and stays NaN,
// and negative input, including -0.0, becomes +0. If `to` is not 10, 11, 16 or 32, the input bits
// come back untouched.
uint32_t cobj_convert_float_width(uint32_t bits, unsigned from, unsigned to, bool saturate) {
  float value = from == kSingleWidth ? std::bit_cast<float>(bits) : 0;
  for (const auto& small : kSmallFloats) {
    if (small.width == from) value = small.widen(bits);
  }
  if (saturate && !cutils_float_is_nan(value)) value = std::signbit(value) ? 0 : std::min(value, 1.0f);
  for (const auto& small : kSmallFloats) {
    if (small.width == to) return small.narrow(value);
  }
  return to == kSingleWidth ? std::bit_cast<uint32_t>(value) : bits;
}

// The multiplier is rounded up, so that the largest value maps exactly although the product is truncated.
cobj_scale cobj_scale_setup(unsigned source_width, unsigned source_extra, unsigned width, unsigned extra) {
  if (source_width == width && source_extra == extra) return {};
  unsigned source_bits = source_width - source_extra;
  uint64_t source_max = low_mask(source_bits);
  uint64_t max = low_mask(width - extra);
  unsigned remainder = (width - extra) % source_bits;
  // When the source's bits divide the destination's evenly, the ratio is a whole number and needs
  // no fraction: from 4 to 8 bits it is 255 / 15 = 17.
  unsigned precision = remainder == 0 ? 0 : 2 * source_bits - remainder;
  // The shifted maximum takes up width + precision bits. From 24 to 32 bits that is 32 + 40 = 72,
  // too many for the 64-bit product, so a double is used instead.
  if (width + precision >= 64) return {.factor = double(max << extra) / double(source_max << source_extra)};
  return {div_round_up(max << (extra + precision), source_max), source_extra + precision};
}

// The most negative code counts as the one above it.
std::pair<uint32_t, bool> cobj_snorm_magnitude(uint32_t value, unsigned width) {
  int64_t number = sign_extend(value, width);
  return {std::min<uint64_t>(std::abs(number), low_mask(width - 1)), number < 0};
}

// Scaling the magnitude keeps the result symmetric about zero. A negative result is a 32-bit two's
// complement number, so its sign bits also fill the part above the destination's width: 0x81 from
// 8 to 16 bits gives 0xFFFF8001.
uint32_t cobj_snorm_scale_int(uint32_t value, const Conversion& conversion) {
  auto [magnitude, negative] = cobj_snorm_magnitude(value, conversion.source_width);
  uint32_t scaled = conversion.scale.apply(magnitude);
  return negative ? -scaled : scaled;
}

// Clamps in 64 bits, so that the limits of a 32-bit destination fit too. For 8 bits, 300 becomes
// 127 and -300 becomes -128.
uint32_t cobj_sint_clamp(uint32_t value, const Conversion& conversion) {
  int64_t largest = low_mask(conversion.destination_width - 1);
  return std::clamp(sign_extend(value, conversion.source_width), -largest - 1, largest);
}

uint32_t clamp_unsigned(uint32_t value, const Conversion& conversion) { return std::min(value, conversion.constant); }
uint32_t give_constant(uint32_t, const Conversion& conversion) { return conversion.constant; }
uint32_t scale_unorm(uint32_t value, const Conversion& conversion) { return conversion.scale.apply(value); }

// The insignificant low bits can lift a value above its nominal one, hence the limit. With 8 bits
// of which 2 are extra, one is 252; a raw 255 scaled to 8-bit Unorm comes to 258 and is cut to
// 255.
uint32_t scale_tile_value(uint32_t value, const Conversion& conversion) {
  return std::min(conversion.scale.apply(value, true), conversion.constant);
}

uint32_t unorm_to_float(uint32_t value, const Conversion& conversion) {
  auto single = std::bit_cast<uint32_t>(static_cast<float>(value * conversion.factor));
  return cobj_convert_float_width(single, kSingleWidth, conversion.destination_width, true);
}

uint32_t float_to_unorm(uint32_t value, const Conversion& conversion) {
  auto single = std::bit_cast<float>(cobj_convert_float_width(value, conversion.source_width, kSingleWidth, true));
  // NaN survives the clamp above, and converting it to an integer would be undefined. The factor
  // is a double, so a 32-bit maximum plus 0.5 is still held exactly.
  return std::isnan(single) ? 0 : static_cast<uint32_t>(single * conversion.factor + 0.5);
}

uint32_t float_to_float(uint32_t value, const Conversion& conversion) {
  return cobj_convert_float_width(value, conversion.source_width, conversion.destination_width, conversion.saturate);
}

Conversion::Operation choose_from_unorm(Conversion& conversion, const cobj_channel_info& to,
                                        const cobj_channel_info& from) {
  if (to.kind == Float) {
    conversion.factor = 1.0 / cobj_channel_one_value(from.kind, from.width, from.extra_bits);
    return unorm_to_float;
  }
  if (to.kind != Unorm && to.kind != TileDithered && to.kind != Snorm) return nullptr;
  // An Snorm destination gives up one bit for the sign, which stays clear because the source has
  // no negative values.
  conversion.scale = cobj_scale_setup(from.width, from.extra_bits, to.width - (to.kind == Snorm), to.extra_bits);
  return from.kind == Unorm ? scale_unorm : scale_tile_value;
}

Conversion::Operation choose_operation(Conversion& conversion, const cobj_channel_info& to,
                                       const cobj_channel_info& from) {
  // Set before the switch because several cases need it as it is: One returns it, scale_tile_value
  // limits by it and Float multiplies by it. Zero and Uint replace it.
  conversion.constant = cobj_channel_one_value(to.kind, to.width, to.extra_bits);
  switch (from.kind) {
    case Zero: conversion.constant = 0; return give_constant;
    case One: return give_constant;
    case Uint: conversion.constant = low_mask(to.width); return to.kind == Uint ? clamp_unsigned : nullptr;
    case Sint: return to.kind == Sint ? cobj_sint_clamp : nullptr;
    case Snorm:
      conversion.scale = cobj_scale_setup(from.width - 1, from.extra_bits, to.width - 1, to.extra_bits);
      return to.kind == Snorm ? cobj_snorm_scale_int : nullptr;
    case Unorm:
    case TileDithered: return choose_from_unorm(conversion, to, from);
    case Float:
      conversion.factor = conversion.constant;
      return to.kind == Float ? float_to_float : to.kind == Unorm || to.kind == TileDithered ? float_to_unorm : nullptr;
    default: return nullptr;
  }
}

}  // namespace

uint32_t cobj_channel_one_value(gpu::ChannelKind kind, unsigned width, unsigned extra_bits) {
  switch (kind) {
    case Snorm: return low_mask(width - 1);
    case Uint:
    case Sint: return 1;
    case Unorm: return low_mask(width);
    case Float: return cobj_convert_float_width(std::bit_cast<uint32_t>(1.0f), kSingleWidth, width, false);
    case TileDithered:
    case TileUndithered: return low_mask(width) & ~low_mask(extra_bits);
    default: return UINT32_MAX;
  }
}

CopyResult choose_channel_conversion(Conversion& conversion, const cobj_channel_info& to, const cobj_channel_info& from,
                                     bool saturate) {
  auto is_one_bit_snorm = [](const cobj_channel_info& channel) { return channel.kind == Snorm && channel.width == 1; };
  if (is_one_bit_snorm(to) || is_one_bit_snorm(from)) return CopyResult::OneBitSnorm;
  // A normalised channel whose bits are all insignificant has no largest value to scale by.
  auto has_no_value_bits = [](const cobj_channel_info& channel) {
    bool is_normalized = channel.kind == Snorm || channel.kind == Unorm || channel.kind == TileDithered ||
                         channel.kind == TileUndithered;
    return is_normalized && channel.width != 0 && channel.extra_bits + (channel.kind == Snorm) >= channel.width;
  };
  if (has_no_value_bits(to) || has_no_value_bits(from)) return CopyResult::Unsupported;

  conversion = {nullptr, from.width, to.width, saturate};
  // Saturated floats need an operation even when the encoding stays, or values outside [0, 1]
  // would pass.
  bool is_unchanged = to.kind == from.kind && to.width == from.width && !(to.kind == Float && saturate);
  if (to.width == 0 || is_unchanged) return CopyResult::Ok;
  // A source channel without bits has nothing to convert, so a default channel info stands in for
  // it. One is kept, as its result does not depend on the value read.
  cobj_channel_info source = from.width == 0 && from.kind != One ? cobj_channel_info() : from;
  conversion.operation = choose_operation(conversion, to, source);
  return conversion.operation ? CopyResult::Ok : CopyResult::Unsupported;
}

}  // namespace quor

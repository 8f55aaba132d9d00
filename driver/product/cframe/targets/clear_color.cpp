// Packs a clear colour as the tile buffer holds it.
#include <cmath>

#include "cframe/targets/target_format.h"
#include "cutils/small_float.h"
#include "gpu/formats/format_table.h"

namespace quor {
namespace {

using gpu::ChannelKind;

constexpr unsigned kAlpha = 3;
constexpr unsigned kWordBits = 32;

// To the nearest integer, ties to even, whatever the rounding mode of the application's thread.
int64_t cframe_round_nearest(double value) {
  double below = std::floor(value);
  double excess = value - below;
  return static_cast<int64_t>(below) + (excess > 0.5 || (excess == 0.5 && std::fmod(below, 2) != 0));
}

float clamped(float value, float lowest) {
  return value > lowest ? std::min(value, 1.0f) : std::isnan(value) ? 0 : lowest;
}

float encode_srgb(float linear) {
  return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 0.41666f) - 0.055f;
}

uint32_t pack_float(float value, unsigned width) {
  switch (width) {
    case 10: return cutils_f32_to_uf10(value);
    case 11: return cutils_f32_to_uf11(value);
    case 16: return stdlibp_vexa_hard_f32_to_f16(value);
    default: return std::bit_cast<uint32_t>(value);
  }
}

uint32_t pack_channel(uint32_t bits, const cobj_channel_info& channel, bool srgb) {
  float value = std::bit_cast<float>(bits);
  int64_t largest = low_mask(channel.width);
  switch (channel.kind) {
    case ChannelKind::Uint: return std::min<int64_t>(bits, largest);
    case ChannelKind::Sint:
      return std::clamp<int64_t>(static_cast<int32_t>(bits), -largest / 2 - 1, largest / 2) & largest;
    case ChannelKind::Snorm: return cframe_round_nearest(clamped(value, -1) * double(largest / 2)) & largest;
    case ChannelKind::Float: return pack_float(value, channel.width);
    default:
      value = srgb ? encode_srgb(clamped(value, 0)) : clamped(value, 0);
      return cframe_round_nearest(value * double(largest - low_mask(channel.extra_bits)));
  }
}

}  // namespace

cframe_color cframe_pack_clear_colour(const cframe_color& color, cobj_pixel_format format) {
  cframe_target_format target;
  cframe_target_format_set(format, target);
  cobj_pixel_format held = is_raw(target.tile_format) ? format.with(cobj_pixel_format::kLayout, gpu::LayoutKind::Linear)
                                                      : cobj_pixel_format::make(format_row(target.tile_format));
  cobj_format_info stored = cobj_format_get_info(format);
  cobj_format_info info = cobj_format_get_info(held);

  cframe_color words = {};
  for (unsigned i = 0; i < color.size(); ++i) {
    const cobj_channel_info& channel = info.channels[i];
    if (channel.width == 0 || (stored.channels[i].width == 0 && !target.is_yuv)) continue;
    unsigned first_bit = (channel.unit << info.log2_unit_bits) + channel.offset;
    bool srgb = i != kAlpha && cobj_format_is_alternate_special(format);
    words[first_bit / kWordBits] |= pack_channel(color[i], channel, srgb) << first_bit % kWordBits;
  }
  size_t used_words = div_round_up<size_t>(cframe_target_bytes_per_pixel(target), sizeof(uint32_t));
  for (size_t i = used_words; i < words.size(); ++i) words[i] = words[i - used_words];
  return words;
}

cframe_color cframe_quantize_clear_colour(const cframe_color& color, cobj_pixel_format format) {
  if (cobj_format_is_alternate_special(format) || cobj_format_is_yuv(format)) return color;
  cobj_format_info info = cobj_format_get_info(format);
  cframe_color rounded = color;
  for (unsigned i = 0; i < color.size(); ++i) {
    if (info.channels[i].kind != ChannelKind::Unorm) continue;
    float steps = pack_channel(color[i], info.channels[i], false);
    rounded[i] = std::bit_cast<uint32_t>(steps / low_mask(info.channels[i].width));
  }
  return rounded;
}

}  // namespace quor

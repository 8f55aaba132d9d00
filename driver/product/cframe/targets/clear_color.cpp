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

// The largest value of an unsigned normalised channel: its bits, above the extra ones that the tile buffer keeps for
// dithering, all set.
uint32_t unorm_maximum(const cobj_channel_info& channel) {
  return low_mask(channel.width) - low_mask(channel.extra_bits);
}

uint32_t pack_channel(uint32_t bits, const cobj_channel_info& channel) {
  float value = std::bit_cast<float>(bits);
  int64_t largest = low_mask(channel.width);
  switch (channel.kind) {
    case ChannelKind::Uint: return std::min<int64_t>(bits, largest);
    case ChannelKind::Sint:
      return std::clamp<int64_t>(static_cast<int32_t>(bits), -largest / 2 - 1, largest / 2) & largest;
    case ChannelKind::Snorm: return cframe_round_nearest(clamped(value, -1) * double(largest / 2)) & largest;
    case ChannelKind::Float: return pack_float(value, channel.width);
    default: return cframe_round_nearest(clamped(value, 0) * double(unorm_maximum(channel)));
  }
}

// Whether the clear writes the channel: one that the tile buffer holds and the format stores. A YUV target has all of
// its channels, whatever their names.
bool is_cleared(const cframe_target_format& target, const cobj_format_info& stored, const cobj_format_info& held,
                unsigned channel) {
  return held.channels[channel].width != 0 && (stored.channels[channel].width != 0 || target.is_yuv);
}

// The formats that the tile buffer holds as they are: each channel where its stored bits lie, over as many words as a
// pixel takes, repeated to fill four.
cframe_color pack_raw(const cframe_color& color, const cframe_target_format& target, const cobj_format_info& stored) {
  cobj_format_info info = cobj_format_get_info(target.format.with(cobj_pixel_format::kLayout, gpu::LayoutKind::Linear));
  cframe_color words = {};
  for (unsigned i = 0; i < color.size(); ++i) {
    if (!is_cleared(target, stored, info, i)) continue;
    const cobj_channel_info& channel = info.channels[i];
    unsigned first_bit = (channel.unit << info.log2_unit_bits) + channel.offset;
    words[first_bit / kWordBits] |= pack_channel(color[i], channel) << first_bit % kWordBits;
  }
  size_t used_words = div_round_up<size_t>(cframe_target_bytes_per_pixel(target), sizeof(uint32_t));
  for (size_t i = used_words; i < words.size(); ++i) words[i] = words[i - used_words];
  return words;
}

}  // namespace

uint32_t cframe_pack_unorm_lanes(const cframe_color& color, std::span<const uint32_t, 4> maxima,
                                 std::span<const uint8_t, 4> shifts) {
  uint32_t word = 0;
  for (unsigned i = 0; i < color.size(); ++i) {
    float value = clamped(std::bit_cast<float>(color[i]), 0);
    word |= static_cast<uint32_t>(cframe_round_nearest(value * double(maxima[i]))) << shifts[i];
  }
  return word;
}

cframe_color cframe_pack_clear_colour(const cframe_color& color, cobj_pixel_format format) {
  cframe_target_format target;
  cframe_target_format_set(format, target);
  cobj_format_info stored = cobj_format_get_info(format);
  if (is_raw(target.tile_format)) return pack_raw(color, target, stored);

  // Every other form of the tile buffer is one word of unsigned normalised lanes.
  cobj_format_info held = cobj_format_get_info(cobj_pixel_format::make(format_row(target.tile_format)));
  cframe_color values = color;
  std::array<uint32_t, 4> maxima = {};
  std::array<uint8_t, 4> shifts = {};
  for (unsigned i = 0; i < color.size(); ++i) {
    if (!is_cleared(target, stored, held, i)) continue;
    maxima[i] = unorm_maximum(held.channels[i]);
    shifts[i] = held.channels[i].offset;
    if (i != kAlpha && cobj_format_is_alternate_special(format))
      values[i] = std::bit_cast<uint32_t>(encode_srgb(clamped(std::bit_cast<float>(color[i]), 0)));
  }
  uint32_t word = cframe_pack_unorm_lanes(values, maxima, shifts);
  return {word, word, word, word};
}

cframe_color cframe_quantize_clear_colour(const cframe_color& color, cobj_pixel_format format) {
  if (cobj_format_is_alternate_special(format) || cobj_format_is_yuv(format)) return color;
  cobj_format_info info = cobj_format_get_info(format);
  cframe_color rounded = color;
  for (unsigned i = 0; i < color.size(); ++i) {
    if (info.channels[i].kind != ChannelKind::Unorm) continue;
    float steps = pack_channel(color[i], info.channels[i]);
    rounded[i] = std::bit_cast<uint32_t>(steps / low_mask(info.channels[i].width));
  }
  return rounded;
}

}  // namespace quor

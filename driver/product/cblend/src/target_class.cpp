// What a render target's format means for blending.

#include <algorithm>
#include <cmath>

#include "cblend/src/factors.h"

namespace quor {
namespace {

using Class = BlendFormatClass;
using Format = cobj_pixel_format;
using gpu::ChannelKind;
using gpu::FormatIndex;
using enum gpu::ChannelKind;
using Widths = std::array<uint8_t, 4>;

// The formats that the GPU blends by itself, with what the tile buffer holds them as.
constexpr struct FixedFunctionRow {
  // Alpha comes last, and an absent channel has width 0. A lookup compares all four widths, so {8,
  // 8, 8, 0} and {0, 8, 8, 8} need rows of their own.
  Widths widths;
  ChannelKind kind;
  Class linear_class, srgb_class;
  // Both are the same in rows where dithering does not change the tile format.
  FormatIndex dithered, undithered;
} kFixedFunctionRows[] = {
    {{8, 8, 8, 8}, Unorm, Class::Rgba8Unorm, Class::Rgba8Srgb, FormatIndex::TileRgba8, FormatIndex::TileRgba8},
    {{8, 8, 8, 0}, Unorm, Class::Rgb8Unorm, Class::Rgb8Srgb, FormatIndex::TileRgba8, FormatIndex::TileRgba8},
    {{0, 8, 8, 8}, Unorm, Class::Rgb8Unorm, Class::Rgb8Srgb, FormatIndex::TileRgba8, FormatIndex::TileRgba8},
    {{0, 0, 0, 8}, Unorm, Class::Rgba8Unorm, Class::Rgba8Unorm, FormatIndex::TileRgba8, FormatIndex::TileRgba8},
    {{8, 8, 0, 0}, Unorm, Class::Rg8Unorm, Class::Rg8Srgb, FormatIndex::TileRgba8, FormatIndex::TileRgba8},
    {{8, 0, 0, 0}, Unorm, Class::R8Unorm, Class::R8Srgb, FormatIndex::TileRgba8, FormatIndex::TileRgba8},
    {{5, 6, 5, 0}, Unorm, Class::Rgb565, Class::Rgb565, FormatIndex::TileRgb565Dithered, FormatIndex::TileRgb565},
    {{5, 5, 5, 1}, Unorm, Class::Rgb5A1, Class::Rgb5A1, FormatIndex::TileRgb5A1Dithered, FormatIndex::TileRgb5A1},
    {{4, 4, 4, 4}, Unorm, Class::Rgba4, Class::Rgba4, FormatIndex::TileRgba4Dithered, FormatIndex::TileRgba4},
    {{10, 10, 10, 2},
     Unorm,
     Class::Rgb10A2Unorm,
     Class::Rgb10A2Unorm,
     FormatIndex::TileRgb10A2,
     FormatIndex::TileRgb10A2},
    {{10, 10, 10, 0},
     Unorm,
     Class::Rgb10A2Unorm,
     Class::Rgb10A2Unorm,
     FormatIndex::TileRgb10A2,
     FormatIndex::TileRgb10A2},
    {{10, 10, 10, 2},
     TileDithered,
     Class::Rgb8A2,
     Class::Rgb8A2,
     FormatIndex::TileRgb8A2Dithered,
     FormatIndex::TileRgb8A2},
    {{10, 10, 10, 2},
     TileUndithered,
     Class::Rgb8A2,
     Class::Rgb8A2,
     FormatIndex::TileRgb8A2Dithered,
     FormatIndex::TileRgb8A2},
};

// The formats that the tile buffer holds as they are. Anything but overwriting them takes a blend shader.
// clang-format off
constexpr struct RawRow {
  // Widths left out are zero: {16, 16} stands for {16, 16, 0, 0}.
  Widths widths;
  ChannelKind kind;
  Class format_class;
} kRawRows[] = {
    {{16}, Unorm, Class::R16Unorm}, {{16, 16}, Unorm, Class::Rg16Unorm}, {{16, 16, 16, 16}, Unorm, Class::Rgba16Unorm},
    {{8}, Snorm, Class::R8Snorm},   {{8, 8}, Snorm, Class::Rg8Snorm},    {{8, 8, 8, 8}, Snorm, Class::Rgba8Snorm},
    {{16}, Snorm, Class::R16Snorm}, {{16, 16}, Snorm, Class::Rg16Snorm}, {{16, 16, 16, 16}, Snorm, Class::Rgba16Snorm},
    {{8}, Uint, Class::R8Uint},     {{8, 8}, Uint, Class::Rg8Uint},      {{8, 8, 8, 8}, Uint, Class::Rgba8Uint},
    {{16}, Uint, Class::R16Uint},   {{16, 16}, Uint, Class::Rg16Uint},   {{16, 16, 16, 16}, Uint, Class::Rgba16Uint},
    {{32}, Uint, Class::R32Uint},   {{32, 32}, Uint, Class::Rg32Uint},   {{32, 32, 32, 32}, Uint, Class::Rgba32Uint},
    {{8}, Sint, Class::R8Sint},     {{8, 8}, Sint, Class::Rg8Sint},      {{8, 8, 8, 8}, Sint, Class::Rgba8Sint},
    {{16}, Sint, Class::R16Sint},   {{16, 16}, Sint, Class::Rg16Sint},   {{16, 16, 16, 16}, Sint, Class::Rgba16Sint},
    {{32}, Sint, Class::R32Sint},   {{32, 32}, Sint, Class::Rg32Sint},   {{32, 32, 32, 32}, Sint, Class::Rgba32Sint},
    {{16}, Float, Class::R16Float}, {{16, 16}, Float, Class::Rg16Float}, {{16, 16, 16, 16}, Float, Class::Rgba16Float},
    {{32}, Float, Class::R32Float}, {{32, 32}, Float, Class::Rg32Float}, {{32, 32, 32, 32}, Float, Class::Rgba32Float},
    {{16, 16, 16}, Float, Class::Rgb16Float}, {{11, 11, 10}, Float, Class::R11G11B10Float}, {{14, 14, 14}, Float, Class::Rgb9E5},
    {{0, 0, 0, 8}, Uint, Class::Rgba8Uint},   {{0, 0, 0, 8}, Sint, Class::Rgba8Sint}, {{10, 10, 10, 2}, Uint, Class::Rgb10A2Uint},
};
// clang-format on

constexpr uint8_t kAllChannels = 4;

struct Channels {
  explicit Channels(Format format) {
    cobj_format_info info = cobj_format_get_info(format);
    // Counts down to 0, testing before the decrement because size_t cannot go below zero. The
    // lowest channel present is visited last, so its kind is the one kept.
    for (size_t channel = widths.size(); channel--;) {
      widths[channel] = info.channels[channel].width;
      if (widths[channel] == 0) continue;
      kind = info.channels[channel].kind;
      // One past the highest channel present, not the number of channels: {8, 8, 0, 0} gives 2,
      // but alpha alone, {0, 0, 0, 8}, gives 4.
      count = std::max<uint8_t>(count, channel + 1);
    }
  }

  template <typename Row, size_t kCount>
  const Row* find_in(const Row (&rows)[kCount]) const {
    // Widths and kind must match exactly: {8, 8, 8, 0} as Snorm is in neither table and gives
    // null.
    auto row = std::ranges::find_if(rows, [&](const Row& row) { return row.widths == widths && row.kind == kind; });
    return row == std::end(rows) ? nullptr : row;
  }

  Widths widths;
  ChannelKind kind = Zero;
  uint8_t count = 0;
};

bool writes_srgb(const cblend_state& state) {
  return state.srgb_write && cobj_format_is_alternate_special(state.format);
}

// Starts from the canonical format, which stands when there is no fixed-function row; with a row,
// the tile buffer's format replaces it. The sRGB flag follows the state in both cases.
uint32_t cblend_state_internal_format(const cblend_state& state, const FixedFunctionRow* row) {
  Format code = Format::from_bits(cobj_format_canonical(state.format));
  if (row) {
    code = Format::make(state.dither_off ? row->undithered : row->dithered,
                        state.multiple_outputs ? gpu::ChannelOrder::PairedOutputs : gpu::ChannelOrder::Rgba);
  }
  return code.set(Format::kSrgb, writes_srgb(state)).code();
}

}  // namespace

// An unsigned target turns -0.5 into 0, a signed one keeps it, and both turn 1.5 into 1. NaN
// becomes the lower bound, since fmax returns its other argument.
float clamp_constant(const cblend_target_class& target, float value) {
  return target.is_clamped ? std::fmin(std::fmax(value, target.is_signed ? -1.0f : 0.0f), 1.0f) : value;
}

// Derives state.target from the format and flags that the state has at this moment, trying the
// fixed-function rows before the raw ones.
void cblend_classify(cblend_state& state) {
  Channels channels(state.format);
  // Replaces the whole target, so nothing from an earlier format remains. A format found in
  // neither table keeps these values, yet still ends up raw.
  cblend_target_class& target = state.target = {.channel_count = kAllChannels, .is_clamped = true};
  target.has_alpha = !state.format || channels.widths.back() != 0;
  // YUV is blended as RGBA8 is, and converted when the tile is written back.
  bool as_rgba8 = !state.format || cobj_format_is_yuv(state.format);
  // The array decays to a pointer to its first row, so RGBA8 has to stay first. For other formats,
  // blocks_class skips this table and leaves only the raw one to be tried.
  const FixedFunctionRow* fixed = as_rgba8             ? kFixedFunctionRows
                                  : state.blocks_class ? nullptr
                                                       : channels.find_in(kFixedFunctionRows);

  // Has to come before the test of fixed, which a missing format has already pointed at the RGBA8
  // row. Clearing it makes the target raw and keeps the canonical format.
  if (!state.format && state.uses_tile_storage) {
    target.format_class = Class::Rgba32Uint;
    fixed = nullptr;
  } else if (fixed) {
    target.format_class = writes_srgb(state) ? fixed->srgb_class : fixed->linear_class;
  } else if (const RawRow* raw = channels.find_in(kRawRows)) {
    target.format_class = raw->format_class;
    target.channel_count = channels.count;
    target.needs_shader = true;
    // Integer kinds stay clamped too; only Float lifts the clamp, and only Snorm moves the lower
    // bound to -1.
    target.is_clamped = raw->kind != Float;
    target.is_signed = raw->kind == Snorm;
  }
  target.is_raw = !fixed;
  target.internal_format = cblend_state_internal_format(state, fixed);
}

}  // namespace quor

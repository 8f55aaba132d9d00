#include "egl/src/fourcc.h"

#include <algorithm>

#include "cutils/flags.h"

namespace quor {
namespace {

using Format = cobj_pixel_format;
using gpu::ChannelOrder;
using gpu::ChromaSiting;
using gpu::FormatIndex;
using gpu::LayoutKind;
using gpu::YuvOrder;
using gpu::YuvStandard;
using enum FormatIndex;

// The OFBC layouts that a colour buffer of some format may have. All are sparse, have the colour transform unless they
// are YUV, and may have tiled headers.
enum class Variant : uint8_t { Square = 1 << 0, SquareSplit = 1 << 1, Wide = 1 << 2, WideSplit = 1 << 3 };
QUOR_FLAG_ENUM(Variant);
using enum Variant;

constexpr Variant kVariants[] = {Square, SquareSplit, Wide, WideSplit};
constexpr Flags<Variant> kNarrowPixelVariants = Square | SquareSplit | Wide;
constexpr Flags<Variant> kWidePixelVariants = Square | SquareSplit | WideSplit;

struct Row {
  Fourcc code;  // 0 for a colour buffer format that has none.
  Format format;
  Flags<Variant> variants = {};
  FormatIndex compressed_index = None;  // For YUV: the row that a modifier selects, if it may have one.
};

constexpr Format rgb(FormatIndex index, ChannelOrder order) { return Format::make(index, order, LayoutKind::Linear); }
constexpr Format yuv(FormatIndex index, ChromaSiting siting, YuvOrder order = YuvOrder::Yuv) {
  return rgb(index, ChannelOrder::Rgba).set(Format::kYuvSiting, siting).set(Format::kYuvOrder, order);
}

// clang-format off
constexpr Row kRows[] = {
    {fourcc("RG16"), rgb(Rgb565, ChannelOrder::Bgrx)},
    {fourcc("BG16"), rgb(Rgb565, ChannelOrder::Rgbx), kNarrowPixelVariants},
    {fourcc("AR15"), rgb(Rgb5A1, ChannelOrder::Bgra)},
    {fourcc("AB15"), rgb(Rgb5A1, ChannelOrder::Rgba), Square},
    {fourcc("RA15"), rgb(A1Bgr5, ChannelOrder::Rgba)},
    {fourcc("BA15"), rgb(A1Bgr5, ChannelOrder::Bgra)},
    {fourcc("AR12"), rgb(Rgba4Unorm, ChannelOrder::Bgra)},
    {fourcc("AB12"), rgb(Rgba4Unorm, ChannelOrder::Rgba), Square},
    {fourcc("RA12"), rgb(Rgba4Unorm, ChannelOrder::Abgr)},
    {fourcc("BA12"), rgb(Rgba4Unorm, ChannelOrder::Argb)},
    {fourcc("XR24"), rgb(Rgba8Unorm, ChannelOrder::Bgrx)},
    {fourcc("XB24"), rgb(Rgba8Unorm, ChannelOrder::Rgbx), kWidePixelVariants},
    {fourcc("RX24"), rgb(Rgba8Unorm, ChannelOrder::Xbgr)},
    {fourcc("BX24"), rgb(Rgba8Unorm, ChannelOrder::Xrgb)},
    {fourcc("AR24"), rgb(Rgba8Unorm, ChannelOrder::Bgra)},
    {fourcc("AB24"), rgb(Rgba8Unorm, ChannelOrder::Rgba), kWidePixelVariants},
    {fourcc("RA24"), rgb(Rgba8Unorm, ChannelOrder::Abgr)},
    {fourcc("BA24"), rgb(Rgba8Unorm, ChannelOrder::Argb)},
    {fourcc("RG24"), rgb(Rgb8Unorm, ChannelOrder::Bgrx)},
    {fourcc("BG24"), rgb(Rgb8Unorm, ChannelOrder::Rgbx), kWidePixelVariants},
    {fourcc("AB30"), rgb(Rgb10A2Unorm, ChannelOrder::Rgba), kWidePixelVariants},
    {fourcc("AB4H"), rgb(Rgba16Float, ChannelOrder::Rgba)},
    {fourcc("R8  "), rgb(R8Unorm, ChannelOrder::Rgbx)},
    {fourcc("GR32"), rgb(Rg16Uint, ChannelOrder::Rgbx)},

    {fourcc("AYUV"), yuv(Yuva8, ChromaSiting::Cosited, YuvOrder::Vuy)},
    {fourcc("YUYV"), yuv(Yuyv8, ChromaSiting::Cosited), Square, Yuyv8},
    {fourcc("NV12"), yuv(Yuv420TwoPlane8, ChromaSiting::Center), {}, Yuv420TwoPlane8},
    {fourcc("NV21"), yuv(Yuv420TwoPlane8, ChromaSiting::Center, YuvOrder::Yvu)},
    {fourcc("NV16"), yuv(Yuv422TwoPlane8, ChromaSiting::Cosited), {}, Yuv422TwoPlane8},
    {fourcc("Y210"), yuv(Yuyv16, ChromaSiting::CenterX), Square, Yuyv10},
    {fourcc("P010"), yuv(Yuv420TwoPlane10In16, ChromaSiting::Center), {}, Yuv420TwoPlane10},
    {fourcc("P210"), yuv(Yuv422TwoPlane10In16, ChromaSiting::CenterX), {}, Yuv422TwoPlane10},
    {fourcc("YV12"), yuv(Yuv420ThreePlane8, ChromaSiting::Center)},
    {fourcc("YU08"), yuv(Yuv420Packed8, ChromaSiting::Center), Square | SquareSplit, Yuv420Packed8},
    {fourcc("YU10"), yuv(Yuv420Packed10, ChromaSiting::Center), Square, Yuv420Packed10},
    {fourcc("Y0L2"), yuv(Yuva420Block10, ChromaSiting::Center)},
    {fourcc("Y410"), yuv(Yuv10A2, ChromaSiting::Cosited, YuvOrder::Uyv)},

    {0, yuv(A2Yuv10, ChromaSiting::Cosited)},
    {0, yuv(Yuyv10, ChromaSiting::CenterX)},
    {0, yuv(Vyuy10, ChromaSiting::CenterX)},
    {0, yuv(Yuv422TwoPlane10, ChromaSiting::CenterX)},
    {0, yuv(Yuv420TwoPlane10, ChromaSiting::Center)},
    {0, rgb(Rgba8Unorm, ChannelOrder::Rgba).set(Format::kSrgb, true)},
    {0, rgb(Rgba8Unorm, ChannelOrder::Bgra).set(Format::kSrgb, true)},
    {0, rgb(Rgba8Unorm, ChannelOrder::Rgbx).set(Format::kSrgb, true)},
};
// clang-format on

constexpr std::pair<BitField<bool>, BitField<bool>> kOptionBits[] = {
    {DrmModifier::kColorTransform, Format::kOfbcColorTransform},
    {DrmModifier::kSplit, Format::kOfbcSplit},
    {DrmModifier::kSparse, Format::kOfbcSparse},
    {DrmModifier::kTiledHeaders, Format::kOfbcTiledHeaders},
    {DrmModifier::kDoubleBuffer, Format::kOfbcDoubleBuffer},
    {DrmModifier::kContentHints, Format::kOfbcContentHints},
    {DrmModifier::kExtra, Format::kOfbcExtra},
};

const Row* find_row(Fourcc code) {
  const Row* row = std::ranges::find(kRows, code, &Row::code);
  return code && row != std::end(kRows) ? row : nullptr;
}

// 0 for a modifier that the row cannot have.
Format compress(const Row& row, DrmModifier modifier) {
  bool is_yuv = cobj_format_is_yuv(row.format);
  Format format = row.format;
  uint64_t known = DrmModifier::kFamily.mask() | DrmModifier::kBlock.mask() | DrmModifier::kSolidColor.mask();
  for (auto [option, field] : kOptionBits) {
    format.set(field, modifier.get(option));
    known |= option.mask();
  }
  DrmModifier::Block block = modifier.get(DrmModifier::kBlock);
  if (modifier.get(DrmModifier::kFamily) != DrmModifier::kOfbcFamily || (modifier.bits & ~known)) return {};
  if (block < DrmModifier::Block::Size16x16 || block > DrmModifier::Block::Size32x8And64x4) return {};
  if (modifier.get(DrmModifier::kSolidColor) && (is_yuv || !modifier.get(DrmModifier::kTiledHeaders))) return {};

  if (is_yuv) {
    if (row.compressed_index == None || modifier.get(DrmModifier::kColorTransform)) return {};
    format.set(Format::kIndex, row.compressed_index);
  } else if (!is_one_of(format.order(), ChannelOrder::Rgba, ChannelOrder::Rgbx)) {
    return {};
  }
  return format.set(Format::kLayout, LayoutKind::Ofbc)
      .set(Format::kOfbcSuperblock, static_cast<gpu::OfbcSuperblock>(to_underlying(block) - 1));
}

Format with_hints(Format format, YuvHints hints) {
  constexpr YuvStandard kStandards[] = {YuvStandard::None, YuvStandard::Bt601, YuvStandard::Bt709, YuvStandard::Bt2020};
  size_t space = to_underlying(hints.get(YuvHints::kSpace));
  return format.set(Format::kYuvFullRange, hints.get(YuvHints::kRange) == YuvHints::Range::Full)
      .set(Format::kYuvStandard, space < std::size(kStandards) ? kStandards[space] : YuvStandard::None);
}

std::vector<DrmModifier> compressed_modifiers(const Row& row) {
  std::vector<DrmModifier> modifiers;
  for (Variant variant : kVariants) {
    if (!row.variants.has(variant)) continue;
    auto block = is_one_of(variant, Wide, WideSplit) ? DrmModifier::Block::Size32x8 : DrmModifier::Block::Size16x16;
    auto modifier =
        DrmModifier::sparse_ofbc(block, !cobj_format_is_yuv(row.format), is_one_of(variant, SquareSplit, WideSplit));
    modifiers.push_back(modifier);
    modifiers.push_back(modifier.set(DrmModifier::kTiledHeaders, true));
  }
  return modifiers;
}

// Deep YUV is always full-range BT.2020, and compressed 8-bit YUV never is BT.2020.
bool has_buffer_color_space(Format format) {
  YuvStandard standard = format.get(Format::kYuvStandard);
  if (channel_sizes(format)[0] > 8) return standard == YuvStandard::Bt2020 && format.get(Format::kYuvFullRange);
  return is_one_of(standard, YuvStandard::Bt601, YuvStandard::Bt709) ||
         (standard == YuvStandard::Bt2020 && !format.is_ofbc());
}

}  // namespace

std::vector<Fourcc> eglp_supported_fourccs() {
  std::vector<Fourcc> codes;
  for (const Row& row : kRows) {
    if (row.code) codes.push_back(row.code);
  }
  return codes;
}

std::vector<DrmModifier> eglp_supported_modifiers(Fourcc code) {
  const Row* row = find_row(code);
  if (!row) return {};
  std::vector<DrmModifier> modifiers = compressed_modifiers(*row);
  modifiers.insert(modifiers.begin(), DrmModifier());
  std::erase_if(modifiers,
                [&](DrmModifier modifier) { return !egl_cobj_surface_format_create(code, modifier.bits, 0); });
  return modifiers;
}

std::array<EGLint, 4> channel_sizes(cobj_pixel_format format) {
  constexpr EGLint kDeepContainerBits = 16, kDeepBits = 10;
  std::array<EGLint, 4> sizes;
  std::ranges::transform(cobj_format_get_info(format).channels, sizes.begin(), &cobj_channel_info::width);
  if (cobj_format_is_yuv(format)) std::ranges::replace(sizes, kDeepContainerBits, kDeepBits);
  return sizes;
}

uint64_t egl_cobj_surface_format_create(Fourcc code, uint64_t modifier, uint32_t yuv_hints) {
  const Row* row = find_row(code);
  if (!row) return 0;
  Format format = modifier ? compress(*row, DrmModifier::from_bits(modifier)) : row->format;
  if (cobj_format_is_yuv(format)) format = with_hints(format, YuvHints::from_bits(yuv_hints));
  return cobj_format_is_valid(format) ? format.bits : 0;
}

EGLBoolean egl_color_buffer_validate_format(uint64_t word) {
  auto format = Format::from_bits(word);
  if (!cobj_format_is_valid(format) || format.index() == Rg16Uint) return EGL_FALSE;
  if (cobj_format_is_yuv(format)) {
    if (!has_buffer_color_space(format)) return EGL_FALSE;
    format = with_hints(format, {});
  }
  return std::ranges::any_of(kRows, [&](const Row& row) {
    auto gives_format = [&](DrmModifier modifier) { return compress(row, modifier) == format; };
    return row.format == format || std::ranges::any_of(compressed_modifiers(row), gives_format);
  });
}

EGLBoolean egl_color_buffer_validate_render_target(uint64_t word) {
  auto format = Format::from_bits(word);
  if (!egl_color_buffer_validate_format(word)) return EGL_FALSE;
  if (is_one_of(format.index(), Yuv420Packed8, Yuv420Packed10, Yuyv10)) return format.is_ofbc();
  return !is_one_of(format.index(), A2Yuv10, Vyuy10, Yuv422TwoPlane10, Yuv420TwoPlane10);
}

void egl_color_buffer_get_yuva_comp_sizes(uint64_t format, EGLint sizes[4]) {
  std::ranges::copy(channel_sizes(Format::from_bits(format)), sizes);
}

unsigned egl_color_buffer_rgb_format_get_bpp(uint64_t word) {
  auto format = Format::from_bits(word);
  if (!cobj_format_is_valid(format) || cobj_format_is_yuv(format)) return 0;
  cobj_format_info info = cobj_format_get_info(Format::make(format.index(), format.order(), LayoutKind::Linear));
  return info.units_per_pixel << info.log2_unit_bits;
}

}  // namespace quor

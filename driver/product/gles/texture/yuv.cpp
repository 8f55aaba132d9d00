// The conversion that shaders apply to the texels of an external YUV texture.

#include <algorithm>
#include <optional>

#include "cutils/small_float.h"
#include "gles/texture/draw_textures.h"
#include "gles/texture/texture.h"

namespace quor {
namespace {

using Row = std::array<double, 4>;

// The weights of red and blue in luma.
struct Standard {
  // Green's weight is what these two leave of 1.
  double red, blue;
};
// One entry for two kinds, in the order of YuvKind from Bt601 on, so the enumeration and this
// table must change together.
constexpr Standard kStandards[] = {{0.299, 0.114}, {0.2126, 0.0722}, {0.2627, 0.0593}};

// In steps of an eight-bit sample.
constexpr double kFullRange = 255, kLumaRange = 219, kChromaRange = 224, kLumaBlack = 16, kChromaZero = 128;

// Gives red, green and blue as weights of Y, U and V plus an offset. Kinds come in pairs, limited
// range before full: Bt709Full has index 3, so entry 1 and full range. None has no entry and must
// be dealt with before.
std::array<Row, 3> conversion_rows(YuvKind kind) {
  unsigned index = to_underlying(kind) - to_underlying(YuvKind::Bt601);
  auto [red, blue] = kStandards[index / 2];
  bool is_full_range = index % 2;
  double luma = is_full_range ? 1 : kFullRange / kLumaRange;
  double chroma = is_full_range ? 1 : kFullRange / kChromaRange;
  double v_to_red = 2 * (1 - red) * chroma, u_to_blue = 2 * (1 - blue) * chroma, green = 1 - red - blue;
  auto row = [&](double u, double v) {
    // The offset gathers what black luma and zero chroma add, scaled to samples in 0 to 1. For red
    // in Bt601 it is -(16 * 1.164 + 128 * 1.596) / 255, about -0.874.
    return Row{luma, u, v, -((is_full_range ? 0 : kLumaBlack) * luma + kChromaZero * (u + v)) / kFullRange};
  };
  // Luma is the weighted sum of the three colours, so green's chroma weights follow from the other
  // two: for Bt601 about -0.392 for U and -0.813 for V.
  return {row(0, v_to_red), row(-u_to_blue * blue / green, -v_to_red * red / green), row(u_to_blue, 0)};
}

Row coefficients(YuvKind kind, unsigned row, bool two_row_form) {
  enum { kY, kU, kV, kOffset };
  if (kind == YuvKind::None) return {double(row == kY), double(row == kU), double(row == kV), double(row == kOffset)};
  std::array<Row, 3> rows = conversion_rows(kind);
  if (!two_row_form) return rows[row];
  const auto& [red, green, blue] = rows;
  double half = green[kOffset] / 2;
  // Eight numbers carry all three rows, since luma's weight is shared, red has no U and blue no V.
  // Green's offset is twice the second number; red's is the second minus the third, blue's the
  // second minus the fourth.
  return row == 0 ? Row{red[kY], half, half - red[kOffset], half - blue[kOffset]}
                  : Row{green[kU], green[kV], red[kV], blue[kU]};
}

// The format of the YUV image at an external unit; none when the image there is not YUV.
std::optional<cobj_pixel_format> external_yuv_format(gles_context& ctx, unsigned unit) {
  gles_context_texture& texture = gles_texture_unit_record(ctx, SamplerTarget::External, unit);
  // The image may only be looked at once the record is in sync; a failed sync counts as no YUV
  // image.
  const gles_image_holder* image = gles_texture_sync_if_stale(texture) ? texture.stored_image(0) : nullptr;
  if (!image || !image->format.is_yuv()) return std::nullopt;
  return image->format.word;
}

}  // namespace

YuvKind gles_texture_external_yuv_kind(gles_context& ctx, unsigned unit) {
  const std::optional<cobj_pixel_format> format = external_yuv_format(ctx, unit);
  if (!format) return YuvKind::None;
  bool is_full_range = format->get(cobj_pixel_format::kYuvFullRange);
  switch (format->get(cobj_pixel_format::kYuvStandard)) {
    case gpu::YuvStandard::Bt601: return is_full_range ? YuvKind::Bt601Full : YuvKind::Bt601;
    case gpu::YuvStandard::Bt709: return is_full_range ? YuvKind::Bt709Full : YuvKind::Bt709;
    case gpu::YuvStandard::Bt2020: return is_full_range ? YuvKind::Bt2020Full : YuvKind::Bt2020;
    // A standard without weights here is left unconverted, with the unit rows of None.
    default: return YuvKind::None;
  }
}

bool gles_texture_external_yuv_has_alpha(gles_context& ctx, unsigned unit) {
  constexpr unsigned kWithAlpha = 4;
  const std::optional<cobj_pixel_format> format = external_yuv_format(ctx, unit);
  return format && cobj_format_get_component_count(*format) == kWithAlpha;
}

std::array<uint16_t, 4> gles_texture_yuv_coefficients(YuvKind kind, unsigned row, bool two_row_form) {
  std::array<uint16_t, 4> halves;
  // The arithmetic stays in double until here, so that each coefficient is narrowed only at the
  // end.
  std::ranges::transform(coefficients(kind, row, two_row_form), halves.begin(),
                         [](double value) { return cutils_f32_to_f16(value); });
  return halves;
}

std::array<std::array<uint16_t, 4>, 3> gles_yuv_conversion_rows(YuvKind kind) {
  return {gles_texture_yuv_coefficients(kind, 0, false), gles_texture_yuv_coefficients(kind, 1, false),
          gles_texture_yuv_coefficients(kind, 2, false)};
}

}  // namespace quor

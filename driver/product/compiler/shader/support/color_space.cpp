// The matrices that convert between YUV and RGB.
#include "compiler/shader/support/color_space.h"

#include <cmath>

namespace quor {
namespace {

using enum ColorStandard;

// Rows give Y, Cb and Cr; columns weigh R, G and B, then add an offset. White gives 0.8588 +
// 0.0627 = 235/255 for Y, and the chroma weights cancel for any grey, leaving 128/255.
constexpr ColorMatrix kRgbToBt601Narrow = {{{0.256788235, 0.504129412, 0.097905882, 0.062745098},
                                            {-0.148222901, -0.290992785, 0.439215686, 0.501960784},
                                            {0.439215686, -0.367788314, -0.071427373, 0.501960784}}};
constexpr ColorMatrix kRgbToBt601Full = {{{0.299, 0.587, 0.114, 0.0},
                                          {-0.168735892, -0.331264108, 0.5, 0.501960784},
                                          {0.5, -0.418687589, -0.081312411, 0.501960784}}};
constexpr ColorMatrix kRgbToBt709Narrow = {{{0.182585882, 0.614230588, 0.062007059, 0.062745098},
                                            {-0.100643732, -0.338571954, 0.439215686, 0.501960784},
                                            {0.439215686, -0.398942163, -0.040273524, 0.501960784}}};

// R, G and B from luma in 0..1 and chroma in -0.5..0.5.
constexpr ColorMatrix kBt601 = {{{1, 0, 1.402}, {1, -0.34413628620102216, -0.7141362862010222}, {1, 1.772, 0}}};
constexpr ColorMatrix kBt709 = {{{1, 0, 1.5748}, {1, -0.1873242729306488, -0.46812427293064884}, {1, 1.8556, 0}}};
constexpr ColorMatrix kBt2020 = {{{1, 0, 1.4746}, {1, -0.1645531268436578, -0.5713531268436577}, {1, 1.8814, 0}}};
// With this matrix only the range scaling and offsets remain. The fourth column here and in the
// matrices above is zero until _essl_color_space_coefficients fills it.
constexpr ColorMatrix kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// The narrow range, in 8-bit codes.
constexpr int kReferenceDepth = 8;
constexpr double kLumaFloor = 16;
constexpr double kLumaSpan = 219;
constexpr double kChromaCenter = 128;
constexpr double kChromaSpan = 224;

// A normalised sample is multiplied by the scale first, then the offset is added.
struct Range {
  double luma_scale, luma_offset, chroma_scale, chroma_offset;
};

// The narrow limits grow with the depth: at 10 bits the unit is 4, so black is code 64 and 64 /
// 876 - 16 / 219 = 0, while code 940 gives 1. The depth must be at least 1, or largest_code is 0
// and the full range divides by it.
Range range_of(ColorStandard standard, int bit_depth) {
  double largest_code = std::ldexp(1, bit_depth) - 1;
  double code_unit = std::ldexp(1, bit_depth - kReferenceDepth);
  bool narrow =
      standard == Bt601Narrow || standard == Bt709Narrow || standard == Bt2020Narrow || standard == IdentityNarrow;
  if (!narrow) return {1, 0, 1, -kChromaCenter * code_unit / largest_code};
  return {largest_code / (kLumaSpan * code_unit), -kLumaFloor / kLumaSpan, largest_code / (kChromaSpan * code_unit),
          -kChromaCenter / kChromaSpan};
}

const ColorMatrix& primaries_of(ColorStandard standard) {
  if (standard == Bt601Narrow || standard == Bt601Full) return kBt601;
  if (standard == Bt709Narrow || standard == Bt709Full) return kBt709;
  return standard == Bt2020Narrow || standard == Bt2020Full ? kBt2020 : kIdentity;
}

}  // namespace

ColorMatrix _essl_color_space_coefficients(ColorStandard standard, bool rgb_to_yuv, unsigned bit_depth) {
  // The matrices towards YUV are constants, so bit_depth counts only in the direction of RGB.
  if (rgb_to_yuv) {
    if (standard == Bt601Narrow) return kRgbToBt601Narrow;
    return standard == Bt601Full ? kRgbToBt601Full : kRgbToBt709Narrow;
  }
  Range range = range_of(standard, static_cast<int>(bit_depth));
  // A copy, since the loop rewrites it in place.
  ColorMatrix matrix = primaries_of(standard);
  for (auto& [luma, blue, red, offset] : matrix) {
    // The range offsets apply after scaling, so they are weighted by the coefficients before the
    // lines below scale those. For red in Bt601Full at 8 bits this is 1.402 × -128/255, about
    // -0.704.
    offset = luma * range.luma_offset + blue * range.chroma_offset + red * range.chroma_offset;
    luma *= range.luma_scale;
    blue *= range.chroma_scale;
    red *= range.chroma_scale;
  }
  return matrix;
}

}  // namespace quor

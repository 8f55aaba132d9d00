// The matrices that convert between YUV and RGB.
#pragma once

#include <array>
#include <cstdint>

namespace quor {

// The first three are the values of yuvCscStandardEXT. Any larger number counts as IdentityFull.
enum class ColorStandard : uint32_t {
  Bt601Narrow,
  Bt601Full,
  Bt709Narrow,
  IdentityFull,
  Bt709Full,
  Bt2020Narrow,
  Bt2020Full,
  IdentityNarrow,
};

// Output r is m[r][0] * a + m[r][1] * b + m[r][2] * c + m[r][3], all components being fractions of their code range.
using ColorMatrix = std::array<std::array<double, 4>, 3>;

// From RGB to YUV there are only the matrices of yuvCscStandardEXT, for 8 bits. `bit_depth` is at least 8.
ColorMatrix _essl_color_space_coefficients(ColorStandard standard, bool rgb_to_yuv, unsigned bit_depth);

}  // namespace quor

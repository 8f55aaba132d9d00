// The uncompressed colour formats, and a reference for what their pixels mean.
#pragma once

#include <array>
#include <cmath>

#include "tests/gl_test.h"

namespace quor::test {

// Describes each format by its GL names, component widths and number kind, and turns the bytes of
// a pixel into the four values that a shader gets from it. ColorFormat::decode asks component for
// every channel that has bits; component takes the raw bits from field and scales them by kind,
// with small_float for floats narrower than 32 bits. A width of 0 marks a missing channel, which
// decode fills in itself. The table at the end is built by macros that are undefined again after
// it.
enum class Kind { Unorm, Snorm, Srgb, Float, SharedExponent, Uint, Sint };
using Color = std::array<double, 4>;

struct ColorFormat {
  const char* name;
  GLenum internal_format, format, type;
  Kind kind;
  std::array<int, 4> bits;
  bool is_renderable;

  bool is_integer() const { return kind == Kind::Uint || kind == Kind::Sint; }
  size_t pixel_size() const { return (bits[0] + bits[1] + bits[2] + bits[3] + 7) / 8; }

  // The bits of a component. Packed 16-bit pixels have red at the top; all others have it first.
  uint32_t field(const uint8_t* pixel, int channel) const {
    // Wide enough for the 16 bytes of four 32-bit components. Copying into the low bytes relies on
    // a little-endian host.
    unsigned __int128 word = 0;
    std::memcpy(&word, pixel, pixel_size());
    const bool red_on_top =
        type == GL_UNSIGNED_SHORT_5_6_5 || type == GL_UNSIGNED_SHORT_4_4_4_4 || type == GL_UNSIGNED_SHORT_5_5_5_1;
    // Shifts out the components that lie below the wanted one. Green of RGB565 has only the 5 blue
    // bits under it; blue of RGBA8 has 8 + 8 bits of red and green.
    for (int other = 0; other < 4; ++other) word >>= (red_on_top ? other > channel : other < channel) ? bits[other] : 0;
    // The 1 has 64 bits because a 32-bit component shifts it by 32.
    return static_cast<uint32_t>(word) & ((uint64_t{1} << bits[channel]) - 1);
  }

  static double small_float(uint32_t field, int width) {
    constexpr int kExponentBits = 5, kBias = 15, kHalfBits = 16;
    // Only the 16-bit form has a sign bit, which leaves mantissas of 10, 6 and 5 bits for widths
    // 16, 11 and 10.
    const int mantissa_bits = width - kExponentBits - (width == kHalfBits);
    const int exponent = field >> mantissa_bits & ((1 << kExponentBits) - 1);
    const double fraction = std::ldexp(field & ((1 << mantissa_bits) - 1), -mantissa_bits);
    // The top exponent gives NAN, for infinities as well. Exponent 0 has no implied leading 1 and
    // scales like exponent 1. The half 0x3C00 has exponent 15 and fraction 0, so it is 1 * 2^0 =
    // 1.
    const double magnitude = exponent == (1 << kExponentBits) - 1
                                 ? NAN
                                 : std::ldexp(fraction + (exponent != 0), std::max(exponent, 1) - kBias);
    return field >> (kHalfBits - 1) ? -magnitude : magnitude;
  }

  double component(const uint8_t* pixel, int channel) const {
    constexpr int kSharedBias = 15 + 9;
    const uint32_t raw = field(pixel, channel);
    const int width = bits[channel];
    const double largest = std::ldexp(1, width) - 1;
    // Two's complement by hand: the 8-bit 255 becomes 255 - 255 - 1 = -1. The width must not be 0,
    // which decode ensures.
    const double as_signed = raw >> (width - 1) ? raw - largest - 1 : raw;
    switch (kind) {
      case Kind::Uint: return raw;
      case Kind::Sint: return as_signed;
      // For 8 bits the divisor is 127, so -128 would fall just below -1 and is clamped.
      case Kind::Snorm: return std::max(as_signed / std::floor(largest / 2), -1.0);
      case Kind::Float: return width == 32 ? std::bit_cast<float>(raw) : small_float(raw, width);
      // The fourth field is the exponent common to the other three, not an alpha. The bias
      // includes the 9 mantissa bits: raw 256 with exponent 16 gives 256 * 2^(16 - 24) = 1.
      case Kind::SharedExponent: return channel == 3 ? 1 : std::ldexp(raw, int(field(pixel, 3)) - kSharedBias);
      case Kind::Srgb:
        // Alpha is stored linearly even in sRGB formats and falls through to the plain division.
        if (channel < 3)
          return raw / largest <= 0.04045 ? raw / largest / 12.92 : std::pow((raw / largest + 0.055) / 1.055, 2.4);
        [[fallthrough]];
      default: return raw / largest;
    }
  }

  // As a shader samples it.
  Color decode(const uint8_t* pixel) const {
    // A missing colour channel reads as 0 and a missing alpha as 1.
    Color color = {0, 0, 0, 1};
    for (int channel = 0; channel < 4; ++channel)
      color[channel] = bits[channel] ? component(pixel, channel) : color[channel];
    if (format == GL_LUMINANCE || format == GL_LUMINANCE_ALPHA) color[1] = color[2] = color[0];
    return color;
  }
};

inline std::ostream& operator<<(std::ostream& out, const ColorFormat& format) { return out << format.name; }

#define FORMAT(name, format, type, kind, r, g, b, a, renderable) \
  { #name, GL_##name, GL_##format, GL_##type, Kind::kind, {r, g, b, a }, renderable }
// The three-component format has a renderable flag of its own, since it can differ from its
// siblings, as in the 16F row. An empty `integer` argument pastes to nothing and leaves RED, RG,
// RGB and RGBA.
#define FORMAT_FAMILY(suffix, integer, type, kind, bits, renderable, rgb_renderable)      \
  FORMAT(R##suffix, RED##integer, type, kind, bits, 0, 0, 0, renderable),                 \
      FORMAT(RG##suffix, RG##integer, type, kind, bits, bits, 0, 0, renderable),          \
      FORMAT(RGB##suffix, RGB##integer, type, kind, bits, bits, bits, 0, rgb_renderable), \
      FORMAT(RGBA##suffix, RGBA##integer, type, kind, bits, bits, bits, bits, renderable)

inline const ColorFormat kColorFormats[] = {
    FORMAT_FAMILY(8, , UNSIGNED_BYTE, Unorm, 8, true, true),
    FORMAT_FAMILY(8_SNORM, , BYTE, Snorm, 8, false, false),
    FORMAT_FAMILY(16F, , HALF_FLOAT, Float, 16, true, false),
    FORMAT_FAMILY(32F, , FLOAT, Float, 32, true, false),
    FORMAT_FAMILY(8UI, _INTEGER, UNSIGNED_BYTE, Uint, 8, true, false),
    FORMAT_FAMILY(8I, _INTEGER, BYTE, Sint, 8, true, false),
    FORMAT_FAMILY(16UI, _INTEGER, UNSIGNED_SHORT, Uint, 16, true, false),
    FORMAT_FAMILY(16I, _INTEGER, SHORT, Sint, 16, true, false),
    FORMAT_FAMILY(32UI, _INTEGER, UNSIGNED_INT, Uint, 32, true, false),
    FORMAT_FAMILY(32I, _INTEGER, INT, Sint, 32, true, false),
    FORMAT(RGB565, RGB, UNSIGNED_SHORT_5_6_5, Unorm, 5, 6, 5, 0, true),
    FORMAT(RGBA4, RGBA, UNSIGNED_SHORT_4_4_4_4, Unorm, 4, 4, 4, 4, true),
    FORMAT(RGB5_A1, RGBA, UNSIGNED_SHORT_5_5_5_1, Unorm, 5, 5, 5, 1, true),
    FORMAT(RGB10_A2, RGBA, UNSIGNED_INT_2_10_10_10_REV, Unorm, 10, 10, 10, 2, true),
    FORMAT(RGB10_A2UI, RGBA_INTEGER, UNSIGNED_INT_2_10_10_10_REV, Uint, 10, 10, 10, 2, true),
    FORMAT(R11F_G11F_B10F, RGB, UNSIGNED_INT_10F_11F_11F_REV, Float, 11, 11, 10, 0, true),
    FORMAT(RGB9_E5, RGB, UNSIGNED_INT_5_9_9_9_REV, SharedExponent, 9, 9, 9, 5, false),
    FORMAT(SRGB8, RGB, UNSIGNED_BYTE, Srgb, 8, 8, 8, 0, false),
    FORMAT(SRGB8_ALPHA8, RGBA, UNSIGNED_BYTE, Srgb, 8, 8, 8, 8, true),
    FORMAT(LUMINANCE, LUMINANCE, UNSIGNED_BYTE, Unorm, 8, 0, 0, 0, false),
    FORMAT(ALPHA, ALPHA, UNSIGNED_BYTE, Unorm, 0, 0, 0, 8, false),
    FORMAT(LUMINANCE_ALPHA, LUMINANCE_ALPHA, UNSIGNED_BYTE, Unorm, 8, 0, 0, 8, false),
};

#undef FORMAT_FAMILY
#undef FORMAT

}  // namespace quor::test

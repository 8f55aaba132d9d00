/*
 * Converts colours to and from two encodings: the shared-exponent word and sRGB. Decoding sRGB
 * looks up a table that is filled during static initialisation, while encoding computes the curve.
 * The colour overloads apply the scalar ones to the first three channels and pass alpha through.
 */
#include "simulator/graphics/formats/texel.h"

#include <array>

namespace quor::sim {
namespace {

constexpr int kMantissaBits = 9;
constexpr int kExponentBias = 15;

constexpr double kSrgbLinearSlope = 12.92, kSrgbOffset = 0.055, kSrgbGamma = 2.4;
constexpr double kSrgbEncodedKnee = 0.04045, kSrgbLinearKnee = 0.0031308;
constexpr unsigned kSrgbSteps = 255;

// Decoding takes one of 256 steps, so the powers are computed once and not for each texel.
const auto kSrgbToLinear = [] {
  std::array<float, kSrgbSteps + 1> table;
  for (unsigned step = 0; step <= kSrgbSteps; ++step) {
    double encoded = double(step) / kSrgbSteps;
    table[step] = encoded <= kSrgbEncodedKnee ? encoded / kSrgbLinearSlope
                                              : std::pow((encoded + kSrgbOffset) / (1 + kSrgbOffset), kSrgbGamma);
  }
  return table;
}();

}  // namespace

Color unpack_shared_exponent(uint32_t word) {
  // The mantissas are integers, hence the extra nine in the exponent. An exponent of 16 gives a
  // scale of 2^-8, so a mantissa of 256 means 1.0.
  float scale = std::ldexp(1.0f, int(word >> 3 * kMantissaBits) - kExponentBias - kMantissaBits);
  auto channel = [&](unsigned index) { return scale * extract_bits(word, index * kMantissaBits, kMantissaBits); };
  return Color{channel(0), channel(1), channel(2), 1};
}

uint32_t pack_shared_exponent(Color color) {
  // Negative values and NaN become 0. The upper limit is 511 * 2^7, the largest mantissa with
  // exponent 31.
  for (unsigned i = 0; i < kAlphaChannel; ++i) color[i] = clamp_number(color[i], 0.0f, kLargestSharedValue);
  float largest = std::max({color[0], color[1], color[2]});
  // ilogb() of zero is a huge negative number; the limit makes the exponent 0 then. For 1.0 it is
  // 0 + 1 + 15 = 16, and the mantissa 256.
  int exponent = std::max(-kExponentBias - 1, std::ilogb(largest)) + 1 + kExponentBias;
  auto mantissa = [&](float value) {
    return static_cast<uint32_t>(std::ldexp(double{value}, kExponentBias + kMantissaBits - exponent) + 0.5);
  };
  // Rounding can carry into a tenth bit: 0.9999 gives 512 with exponent 15. One exponent higher it
  // is 256. The lambda holds the exponent by reference, so the mantissas below use the new one.
  if (mantissa(largest) >> kMantissaBits) ++exponent;

  uint32_t word = uint32_t(exponent) << 3 * kMantissaBits;
  for (unsigned i = 0; i < kAlphaChannel; ++i) word |= mantissa(color[i]) << i * kMantissaBits;
  return word;
}

float srgb_to_linear(float encoded) {
  // Rounds to the nearest step: 0.5 becomes 127.5 + 0.5, entry 128.
  return kSrgbToLinear[unsigned(clamp_number(encoded, 0.0f, 1.0f) * kSrgbSteps + 0.5f)];
}

float linear_to_srgb(float linear) {
  linear = clamp_number(linear, 0.0f, 1.0f);
  // Near black the curve is a straight line.
  if (linear <= kSrgbLinearKnee) return linear * kSrgbLinearSlope;
  return (1 + kSrgbOffset) * std::pow(linear, float(1 / kSrgbGamma)) - kSrgbOffset;
}

Color srgb_to_linear(Color encoded) {
  return Color{srgb_to_linear(encoded[0]), srgb_to_linear(encoded[1]), srgb_to_linear(encoded[2]), encoded[3]};
}

Color linear_to_srgb(Color linear) {
  return Color{linear_to_srgb(linear[0]), linear_to_srgb(linear[1]), linear_to_srgb(linear[2]), linear[3]};
}

}  // namespace quor::sim

// The built-ins that read whole vectors: reductions, colour conversion, packing and unpacking.

#include <algorithm>
#include <cmath>

#include "compiler/shader/essl/folder/folder.h"
#include "compiler/shader/support/color_space.h"
#include "cutils/bits.h"
#include "gpu/arith/ieee_float.h"

namespace quor::essl {
namespace {

using Values = std::span<const essl_value>;

constexpr unsigned kWordBits = 32;
constexpr unsigned kColorBits = 8;

// Each word of the result takes an equal share of the components, the first in its low bits.
template <typename Encode>
void pack(Values components, std::span<essl_value> words, Encode encode) {
  // Four components in one word get 8 bits each, so component 2 fills bits 16 to 23. The words are
  // only ORed into, so the caller must pass them zeroed. The mask keeps the sign bits of a
  // negative code out of its neighbours: -127 in 8 bits goes in as 0x81.
  size_t per_word = components.size() / words.size();
  unsigned width = kWordBits / per_word;
  for (size_t index = 0; index < components.size(); ++index) {
    words[index / per_word].bits |= (encode(components[index], width) & low_mask(width)) << index % per_word * width;
  }
}

template <typename Decode>
void unpack(Values words, std::span<essl_value> components, Decode decode) {
  // The mirror of pack, with the roles of the two sizes exchanged. The code reaches `decode`
  // without sign extension, so a signed format has to extend it by the width.
  size_t per_word = components.size() / words.size();
  unsigned width = kWordBits / per_word;
  for (size_t index = 0; index < components.size(); ++index) {
    components[index] = decode(extract_bits(words[index / per_word].bits, index % per_word * width, width), width);
  }
}

// As the GPU packs: it clamps and scales in single precision, then rounds to the nearest code, ties to even. Scaling
// in double instead would round 0.9 * 65535 down, where single precision gives a tie at 58981.5. A NaN counts as the
// lower bound.
uint64_t quantize(essl_value value, float lowest, uint64_t largest_code) {
  auto component = static_cast<float>(value.as_double());
  float clamped = component >= lowest ? std::min(component, 1.0f) : lowest;
  // Goes through a signed integer because converting a negative float straight to an unsigned type
  // is undefined. In 8-bit snorm -0.5 scales to -63.5 and rounds to the even -64, which pack cuts
  // to 0xC0.
  return static_cast<uint64_t>(static_cast<int64_t>(std::nearbyint(clamped * static_cast<float>(largest_code))));
}
uint64_t to_unorm(essl_value value, unsigned width) { return quantize(value, 0, low_mask(width)); }
// The largest code is 127 for 8 bits, and -1 maps to -127, so the code -128 is never made.
uint64_t to_snorm(essl_value value, unsigned width) { return quantize(value, -1, low_mask(width - 1)); }
// The width is unused, and is there only to fit the call in pack.
uint64_t to_half(essl_value value, unsigned) {
  return gpu::cmpbep_sf_f32_to_f16(float_bits(value.as_double()), gpu::Rounding::NearestEven);
}

// The GPU multiplies by the reciprocal of the largest code.
essl_value from_unorm(uint64_t code, unsigned width) {
  return essl_value::from_double(static_cast<float>(code) * (1.0f / static_cast<float>(low_mask(width))));
}
essl_value from_snorm(uint64_t code, unsigned width) {
  // The lowest code lies just outside the range: -128 times 1/127 is about -1.008, which the clamp
  // below brings back to -1.
  float value = static_cast<float>(sign_extend(code, width)) * (1.0f / static_cast<float>(low_mask(width - 1)));
  return essl_value::from_double(std::clamp(value, -1.0f, 1.0f));
}
essl_value from_half(uint64_t code, unsigned) {
  // Both widening steps are exact. The braces store the bits of the double as they are, where
  // from_double would take a number.
  return {gpu::cmpbep_sf_f32_to_f64(gpu::cmpbep_sf_f16_to_f32(static_cast<uint16_t>(code)))};
}

void convert_color(const essl_node& node, std::span<essl_value> result) {
  auto standard = static_cast<ColorStandard>(node.child(1)->constant_int());
  ColorMatrix matrix = _essl_color_space_coefficients(standard, node.op == Op::RgbToYuv, kColorBits);
  for (size_t row = 0; row < matrix.size(); ++row) {
    double sum = 0;
    for (size_t column = 0; column < result.size(); ++column) {
      // The factors are narrowed to floats before they are multiplied, while the sum is kept in
      // double.
      sum += static_cast<float>(node.child(0)->values[column].as_double()) * static_cast<float>(matrix[row][column]);
    }
    // The last entry of a row is its constant offset, added after the products.
    result[row] = essl_value::from_double(sum + matrix[row].back());
  }
}

}  // namespace

void _essl_fold_vector_op(const essl_node& node, std::span<essl_value> result) {
  Values operand = node.child(0)->values;
  switch (node.op) {
    case Op::Any: result[0] = {std::ranges::any_of(operand, _essl_value_is_true)}; return;
    case Op::All: result[0] = {std::ranges::all_of(operand, _essl_value_is_true)}; return;
    case Op::RgbToYuv:
    case Op::YuvToRgb: return convert_color(node, result);
    case Op::PackSnorm2x16:
    case Op::PackSnorm4x8: return pack(operand, result, to_snorm);
    case Op::PackUnorm2x16:
    case Op::PackUnorm4x8: return pack(operand, result, to_unorm);
    case Op::PackHalf2x16: return pack(operand, result, to_half);
    case Op::PackedNarrow32To16:
    // Narrowing keeps the low bits of each component, since pack masks whatever the lambda
    // returns: 0x12345 becomes 0x2345 in 16 bits.
    case Op::PackedNarrow32To8: return pack(operand, result, [](essl_value value, unsigned) { return value.bits; });
    case Op::UnpackSnorm2x16:
    case Op::UnpackSnorm4x8: return unpack(operand, result, from_snorm);
    case Op::UnpackUnorm2x16:
    case Op::UnpackUnorm4x8: return unpack(operand, result, from_unorm);
    case Op::UnpackHalf2x16: return unpack(operand, result, from_half);
    case Op::PackedZeroExtend16To32:
    case Op::PackedZeroExtend8To32:
      return unpack(operand, result, [](uint64_t code, unsigned) { return essl_value{code}; });
    // What is left works on vectors and matrices as numbers, products included.
    default: return cmpbep_fold_vector_builtin(node, result);
  }
}

}  // namespace quor::essl

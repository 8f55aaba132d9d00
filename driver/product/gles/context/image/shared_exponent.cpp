/*
 * Turns floating-point RGB pixels into 32-bit words of three 9-bit mantissas under one 5-bit
 * exponent. The conversion packs full and half floats straight from the source plane and sends
 * other formats through a temporary plane of three floats, so that a single loop does all the
 * packing. That loop loads each pixel, encodes it and appends the word, without padding between
 * rows or slices.
 */
#include "gles/context/image/shared_exponent.h"

#include <climits>
#include <cmath>

#include "cutils/small_float.h"
#include "gles/context/format/format.h"

namespace quor {
namespace {

constexpr int kMantissaBits = 9;
constexpr int kExponentBias = 15;
// 511 * 2^7, the largest mantissa at the largest exponent, 31.
constexpr float kLargestValue = 65408;
constexpr BitField<uint32_t> kExponent{3 * kMantissaBits, 5};
constexpr BitField<uint32_t> mantissa(unsigned channel) { return {channel * kMantissaBits, kMantissaBits}; }

uint32_t encode(std::array<float, 3> color) {
  // Negative values and NaN fail the comparison and become 0; infinity becomes the largest value.
  for (float& value : color) value = value > 0 ? std::min(value, kLargestValue) : 0;
  float largest = std::ranges::max(color);
  // Zero has no binary logarithm to derive an exponent from.
  if (largest == 0) return 0;
  // For 1.0 the exponent is 0 + 1 + 15 = 16, and the mantissa is 1.0 * 2^(24 - 16) = 256.
  int exponent = std::max(std::ilogb(largest) + 1 + kExponentBias, 0);
  auto quantize = [&](float value) {
    return static_cast<uint32_t>(std::ldexp(double{value}, kExponentBias + kMantissaBits - exponent) + 0.5);
  };
  // Rounding can carry into a tenth bit: 0.9999 gives exponent 15 and mantissa 512. The lambda
  // sees the raised exponent, so the loop below quantizes anew, here to 256.
  if (quantize(largest) > mantissa(0).max()) ++exponent;
  uint32_t word = kExponent.encode(exponent);
  for (unsigned channel = 0; channel < color.size(); ++channel)
    word |= mantissa(channel).encode(quantize(color[channel]));
  return word;
}

// The formats whose pixels the packer reads itself: those of an upload of GL_RGB with GL_FLOAT or GL_HALF_FLOAT.
bool is_packable(cobj_pixel_format format) {
  return format.index() == gpu::FormatIndex::Rgb32Float || format.index() == gpu::FormatIndex::Rgb16Float;
}

std::array<float, 3> load(const uint8_t* pixel, bool is_half) {
  if (!is_half) return load_unaligned<std::array<float, 3>>(pixel);
  auto [red, green, blue] = load_unaligned<std::array<uint16_t, 3>>(pixel);
  return {cutils_f16_to_f32(red), cutils_f16_to_f32(green), cutils_f16_to_f32(blue)};
}

}  // namespace

void gles_pack_rgb9e5(std::span<uint32_t> words, const cobj_plane_map& source, cobj_extent size) {
  bool is_half = source.format.index() == gpu::FormatIndex::Rgb16Float;
  auto word = words.begin();
  for (uint32_t z = 0; z < size.depth; ++z) {
    for (uint32_t y = 0; y < size.height; ++y) {
      // The slice step counts bytes, the row and pixel steps count bits.
      const uint8_t* row = source.data + z * source.slice_step + y * source.y_step / CHAR_BIT;
      for (uint32_t x = 0; x < size.width; ++x) *word++ = encode(load(row + x * source.x_step / CHAR_BIT, is_half));
    }
  }
}

Result gles_convert_to_shared_exponent(cmem_heap& heap, cobj_extent size, cmem_array<uint32_t>& words,
                                       cobj_plane_map& packed, const cobj_plane_map& source) {
  size_t count = size_t{size.width} * size.height * size.depth;
  TRY(words.resize(count));
  if (is_packable(source.format)) {
    gles_pack_rgb9e5({words.data(), words.size()}, source, size);
  } else {
    // A copy from a framebuffer brings pixels of the read buffer's format (half floats with alpha, packed small
    // floats), which are widened to three floats first.
    using Rgb = std::array<float, 3>;
    cmem_array<Rgb> widened(heap);
    TRY(widened.resize(count));
    int64_t widened_pitch = size.width * sizeof(Rgb);
    cobj_plane_map floats = cobj_linear_plane(
        widened.data(),
        cobj_pixel_format::make(gpu::FormatIndex::Rgb32Float, gpu::ChannelOrder::Rgba, gpu::LayoutKind::Linear),
        widened_pitch, widened_pitch * size.height);
    if (cobj_converter_convert(floats, {}, source, cobj_region::at({}, size)) != CopyResult::Ok)
      return Result::BadInput;
    gles_pack_rgb9e5({words.data(), words.size()}, floats, size);
  }
  int64_t row_pitch = size.width * sizeof(uint32_t);
  // The plane points into the words, so they must outlive it and not be resized while it is in
  // use.
  packed = cobj_linear_plane(words.data(), gles_format(FormatCode::Rgb9E5).word, row_pitch, row_pitch * size.height);
  return Result::Ok;
}

}  // namespace quor

/*
 * Checks how a clear colour becomes the four words that fill a tile, and which format bits go into
 * a render target descriptor. A table of formats and colours runs through clear_colour_pack, and
 * two tests of their own take the shared exponent's carry and the thread's rounding mode. The
 * descriptor test writes over bytes that were filled beforehand, so that bits the function must
 * leave alone can be told from those it sets.
 */
#include <gtest/gtest.h>

#include <cfenv>

#include "vulkan/src/resources/clear_colour.h"

namespace quor::vulkan {
namespace {

// The value is a union, so floats and integers lie in the same bytes, and the format decides how
// they are read.
VkClearColorValue floats(float r, float g, float b, float a) {
  VkClearColorValue value{};
  value.float32[0] = r;
  value.float32[1] = g;
  value.float32[2] = b;
  value.float32[3] = a;
  return value;
}

// Serves the unsigned formats as well, since a non-negative number has the same bits in both.
VkClearColorValue ints(int32_t r, int32_t g, int32_t b, int32_t a) {
  VkClearColorValue value{};
  value.int32[0] = r;
  value.int32[1] = g;
  value.int32[2] = b;
  value.int32[3] = a;
  return value;
}

// The pattern for formats whose packed pixel fits in one word, where the four words are alike.
clear_pattern all(uint32_t word) { return {word, word, word, word}; }

TEST(ClearColours, PackEachFormatAsItsTilesHoldIt) {
  struct Case {
    VkFormat format;
    VkClearColorValue value;
    clear_pattern pattern;
  };
  // Narrow components sit at the top of wider fields: 31 << 5 = 992 and 63 << 4 = 1008 for R5G6B5.
  // Out-of-range integers clamp, so 2000 becomes 1023 in ten bits and -200 becomes -128, 0x80. The
  // integer BGRA format swaps red and blue, unlike the normalised one. Three-component 32-bit
  // formats repeat the third component in the fourth word. For a shared exponent of 31 the step is
  // 128, so 65408 is 511 steps.
  const Case cases[] = {
      {VK_FORMAT_R8G8B8A8_SRGB, floats(0.5f, 0.5f, 0.5f, 0.5f), all(0x80BCBCBC)},
      {VK_FORMAT_R8G8B8A8_UNORM, floats(0.5f, 0.5f, 0.5f, 0.5f), all(0x80808080)},  // 127.5 rounds to even.
      {VK_FORMAT_B8G8R8A8_UNORM, floats(1, 0, 0, 0), all(0x000000FF)},              // The tile buffer holds R, G, B, A.
      {VK_FORMAT_R4G4_UNORM_PACK8, floats(1, 1, 1, 1), all(0xF0F0)},
      {VK_FORMAT_R5G6B5_UNORM_PACK16, floats(1, 1, 1, 1), all(992 | 1008 << 10 | 992 << 20)},
      {VK_FORMAT_A2B10G10R10_SINT_PACK32, ints(-512, 0, 0, -2), all((0x3FF & uint32_t(-511)) | 3u << 30)},
      {VK_FORMAT_A2B10G10R10_UINT_PACK32, ints(2000, 1, 0, 9), all(1023 | 1 << 10 | 3u << 30)},
      {VK_FORMAT_R8_SINT, ints(-200, 0, 0, 0), all(0x80808080)},
      {VK_FORMAT_R8_SNORM, floats(-1, 0, 0, 0), all(0x81818181)},
      {VK_FORMAT_B8G8R8A8_SINT, ints(1, 0, 3, 0), all(0x00010003)},
      {VK_FORMAT_A8B8G8R8_UINT_PACK32, ints(1, 2, 3, 4), all(0x04030201)},
      {VK_FORMAT_R16_SFLOAT, floats(1, 0, 0, 0), all(0x3C003C00)},
      {VK_FORMAT_R16G16B16_SFLOAT, floats(1, 2, -2, 0), {0x40003C00, 0xC000C000, 0x40003C00, 0xC000C000}},
      {VK_FORMAT_R16G16B16A16_UNORM, floats(1, 0, 0, 1), {0x0000FFFF, 0xFFFF0000, 0x0000FFFF, 0xFFFF0000}},
      {VK_FORMAT_R32G32B32_UINT, ints(1, 2, 3, 4), {1, 2, 3, 3}},
      {VK_FORMAT_R32_SFLOAT, floats(1.5f, 0, 0, 0), all(0x3FC00000)},
      {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, floats(65408, 0, 0, 0), all(511 | 31u << 27)},
      {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, floats(1, 0.5f, 0, 0), all(256 | 128 << 9 | 16u << 27)},
      {VK_FORMAT_D32_SFLOAT, floats(1, 1, 1, 1), all(0)},
      {VK_FORMAT_UNDEFINED, floats(1, 1, 1, 1), all(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(clear_colour_pack(format_id_of(c.format), c.value), c.pattern) << c.format;
}

TEST(ClearColours, KeepTheMantissasOfASharedExponentBelowTheLimit) {
  // 511.75 rounds to 512 with exponent 24: the exponent moves up, and the mantissas are made again.
  const clear_pattern pattern =
      clear_colour_pack(format_id_of(VK_FORMAT_E5B9G9R9_UFLOAT_PACK32), floats(511.75f, 1, 0, 0));
  // The exponent is in the top five bits and red in the lowest nine. At exponent 25 the step is 2,
  // so 511.75 becomes 255.875 and rounds to 256, while green's 1 becomes 0.5 and rounds up to 1.
  const uint32_t word = pattern[0];
  EXPECT_EQ(word >> 27, 25u);
  EXPECT_EQ(word & 0x1FF, 256u);
  EXPECT_EQ(word >> 9 & 0x1FF, 1u);
}

TEST(ClearColours, RoundToNearestWhateverTheThreadsMode) {
  // Under this mode 127.5 would be cut to 127, so a result of 128 shows that the conversion does
  // not use the thread's mode.
  ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
  const clear_pattern pattern = clear_colour_pack(format_id_of(VK_FORMAT_R8_UNORM), floats(0.5f, 0, 0, 0));
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  // Put back before the last check, so that the tests that follow on this thread run with the
  // usual mode.
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(pattern[0], 128u);
}

TEST(RenderTargets, DescribeTheirTileAndWriteBackFormats) {
  EXPECT_EQ(format_rt_formats(format_id_of(VK_FORMAT_R8G8B8A8_UNORM)).write_back, 0x13u);
  EXPECT_EQ(format_rt_formats(format_id_of(VK_FORMAT_R32G32B32A32_SFLOAT)).tile, 0x24u);
  EXPECT_FALSE(format_rt_formats(format_id_of(VK_FORMAT_D16_UNORM)).tile);
  EXPECT_TRUE(format_clear_is_raw(format_id_of(VK_FORMAT_R16_SFLOAT)));
  EXPECT_FALSE(format_clear_is_raw(format_id_of(VK_FORMAT_R8G8B8A8_SRGB)));

  rt_descriptor descriptor{};
  // With all bits set beforehand, a field that should be cleared and is not shows up, and so does
  // one that is written without need.
  descriptor.fill(0xFF);
  rt_descriptor_set_format(descriptor, format_id_of(VK_FORMAT_R8G8B8A8_UNORM), nullptr);
  EXPECT_EQ(descriptor[3], 0x1 | 1 << 2);  // The extended bit is left as it was.
  EXPECT_EQ(descriptor[4], 0x07 | 0x13 << 3);
  // Four selectors of three bits each, red to alpha in their plain order, run over byte 6 and the
  // low half of byte 7.
  EXPECT_EQ(descriptor[6] | (descriptor[7] & 0x0F) << 8, 0 | 1 << 3 | 2 << 6 | 3 << 9);
  EXPECT_EQ(descriptor[10], 0xFF);  // Not an extended format.

  const format_id nv12 = format_id_of(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
  ASSERT_TRUE(format_rt_formats(nv12).extended);
  descriptor.fill(0);
  const rt_conversion bt709{VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709, VK_SAMPLER_YCBCR_RANGE_ITU_FULL, 1};
  rt_descriptor_set_format(descriptor, nv12, &bt709);
  // The conversion's fields cross the border between bytes 10 and 11, so they are read as one
  // little-endian word.
  const unsigned word = descriptor[10] | descriptor[11] << 8;
  EXPECT_EQ(descriptor[3] & 1, 1);
  EXPECT_EQ(word >> 4 & 1, 1u);
  EXPECT_EQ(word >> 5 & 0xF, 4u);
  EXPECT_EQ(word >> 9 & 0x7, 2u);
  EXPECT_EQ(word >> 12 & 1, 1u);
}

}  // namespace
}  // namespace quor::vulkan

// The blocks are put together from the fields that the standards name, and the texels worked out by their formulas.
#include <gmock/gmock.h>

#include <random>

#include "simulator/graphics/compressed/astc.h"
#include "simulator/graphics/compressed/astc_sequence.h"
#include "simulator/graphics/tests/astc_partition.h"

namespace quor::sim {
namespace {

using namespace gpu;
using testing::ElementsAre;
using Bytes = std::array<int, 4>;

// Rounding to whole steps lets a test state its expected values in the format's own integers. Pass
// 2047 or 1023 for eleven-bit EAC, or 1 to compare HDR values as plain numbers.
Bytes in_steps(Color color, float steps = 255) {
  return {int(std::lround(color[0] * steps)), int(std::lround(color[1] * steps)), int(std::lround(color[2] * steps)),
          int(std::lround(color[3] * steps))};
}

TEST(Etc, EveryModeGivesItsColors) {
  using enum FormatIndex;
  const struct {
    const char* mode;
    FormatIndex format;
    // Written with the block's first byte on the left, as the format numbers its bits. In the
    // first case the red nibble 4 widens to 4 * 17 = 68, and the modifier +9 makes it 77.
    uint64_t word;
    unsigned x, y;
    Bytes expected;
  } kCases[] = {
      {"individual, left half, +9", Etc2Rgb8, 0x4a'2b'1c'4c'0000'0000, 1, 3, {77, 43, 26, 255}},
      {"individual, right half, -42", Etc2Rgb8, 0x4a'2b'1c'4c'0200'0200, 2, 1, {128, 145, 162, 255}},
      {"differential, lower half, +2", Etc2Rgb8, 0x83'47'20'03'0000'0000, 0, 2, {158, 59, 35, 255}},
      {"T, second colour + 23", Etc2Rgb8, 0xf9'23'45'6a'0000'0001, 0, 0, {91, 108, 125, 255}},
      {"T, first colour", Etc2Rgb8, 0xf9'23'45'6a'0000'0001, 1, 0, {221, 34, 51, 255}},
      {"H, second colour - 6", Etc2Rgb8, 0x42'f9'91'a2'0001'0001, 0, 0, {28, 45, 62, 255}},
      {"planar, red rises to the right", Etc2Rgb8, 0x00'00'04'7f'0000'0000, 2, 3, {128, 0, 0, 255}},
      {"punch-through, hole", Etc2Rgb8A1, 0x80'40'20'00'0001'0000, 0, 0, {0, 0, 0, 0}},
      {"punch-through, unmodified", Etc2Rgb8A1, 0x80'40'20'00'0001'0000, 1, 0, {132, 66, 33, 255}},
  };
  for (const auto& test : kCases) {
    // The swap puts the leftmost byte of the literal at the lowest address on a little-endian
    // host, which is where the decoder expects it.
    uint64_t block = __builtin_bswap64(test.word);
    std::array<Color, 16> texels;
    decode_block(cobj_pixel_format::make(test.format), reinterpret_cast<uint8_t*>(&block), texels);
    EXPECT_EQ(in_steps(texels[4 * test.y + test.x]), test.expected) << test.mode;
  }
}

TEST(Etc, EacScalesItsModifiers) {
  // Base 0x90, multiplier 2, first table. Texel (0, 0) has the modifier 14, texel (0, 1) has -6.
  uint64_t block[2] = {__builtin_bswap64(0x90'20'e400'0000'0000)};
  // Returns one component of texels (0, 0) and (0, 1). EAC numbers texels down the columns while
  // the output runs along the rows, so the second selector belongs to texels[4].
  auto decode = [&](FormatIndex format, unsigned component, float steps) {
    std::array<Color, 16> texels;
    decode_block(cobj_pixel_format::make(format), reinterpret_cast<uint8_t*>(block), texels);
    return std::array{in_steps(texels[0], steps)[component], in_steps(texels[4], steps)[component]};
  };
  EXPECT_THAT(decode(FormatIndex::Etc2Rgba8, 3, 255), ElementsAre(144 + 28, 144 - 12));
  // The eleven-bit base is 144 * 8 + 4 = 1156, and the modifiers are scaled by the multiplier and
  // by 8: 14 * 2 * 8 = 224.
  EXPECT_THAT(decode(FormatIndex::EacR11Unorm, 0, 2047), ElementsAre(1156 + 224, 1156 - 96));
  // Read as a signed byte, 0x90 is -112, so the base is -112 * 8 = -896, without the 4 that the
  // unsigned format adds.
  EXPECT_THAT(decode(FormatIndex::EacR11Snorm, 0, 1023), ElementsAre(-896 + 224, -896 - 96));
}

std::vector<Color> decode(astc::Bits block, BlockSize size, AstcProfile profile) {
  std::vector<Color> texels(size.texel_count());
  decode_astc(reinterpret_cast<uint8_t*>(&block), size, profile, texels);
  return texels;
}

// One partition, and 4x4 weights of two bits: those of column c are c. The colour values have eight bits.
astc::Bits ramp_block(unsigned endpoint_mode, std::vector<uint8_t> values) {
  // Weights are read from the top bit down, each with its bits reversed, so a byte 0x27 gives 0,
  // 1, 2, 3 for one row. Bits 11 and 12 stay zero, which means one partition.
  astc::Bits block = 0x42 | endpoint_mode << 13 | astc::Bits{0x27272727} << 96;
  // Colour values start after 11 mode bits, 2 partition bits and 4 endpoint mode bits. Six of them
  // end at bit 65, well below the weights at bit 96, so there is room for the full eight-bit
  // range.
  for (size_t i = 0; i < values.size(); ++i) block |= astc::Bits{values[i]} << (17 + 8 * i);
  return block;
}

TEST(Astc, WeightsBlendTheEndpoints) {
  // The values alternate low and high for each channel: (0, 64, 128) and (255, 64, 0). The high
  // sum, 319, must not be below the low sum, 192, or the format would swap and alter the
  // endpoints.
  astc::Bits block = ramp_block(8, {0, 255, 64, 64, 128, 0});
  std::vector<Color> texels = decode(block, {4, 4, 1}, AstcProfile::Ldr);
  EXPECT_THAT(in_steps(texels[4]), ElementsAre(0, 64, 128, 255));
  // The two-bit weight 1 expands to 21 of 64: red is 255 * 21 / 64, about 84, and blue 128 * 43 /
  // 64 = 86.
  EXPECT_THAT(in_steps(texels[5]), ElementsAre(84, 64, 86, 255));
  EXPECT_THAT(in_steps(texels[7]), ElementsAre(255, 64, 0, 255));
  // Column 1 of 6 lies 10/16 of the way to the grid's column 1: the weight is 13.
  EXPECT_EQ(in_steps(decode(block, {6, 6, 1}, AstcProfile::Ldr)[1])[0], 52);
}

TEST(Astc, EachTexelTakesTheEndpointsOfItsPartition) {
  // Luminance endpoints of eight bits from bit 29, and zero weights, so that a texel shows its partition's low
  // endpoint. A 4x4 grid of two-bit weights suits the 2D blocks, 2x2x2 of three bits the 3D one.
  constexpr unsigned kGrid2d = 0x42, kGrid3d = 0x13, kFirstColorBit = 29;
  // The lows differ from one another, so the red value alone tells which partition a texel took.
  constexpr uint8_t kLows[] = {10, 70, 130, 190};
  const struct {
    BlockSize size;
    unsigned block_mode;
  } kShapes[] = {{{4, 4, 1}, kGrid2d}, {{8, 8, 1}, kGrid2d}, {{3, 3, 3}, kGrid3d}, {{4, 4, 4}, kGrid3d}};
  for (const auto& shape : kShapes) {
    for (unsigned count = 2; count <= 4; ++count) {
      for (uint32_t seed = 0; seed < 1024; seed += 7) {
        astc::Bits block = shape.block_mode | (count - 1) << 11 | seed << 13;
        // Each partition owns a low and a high value of eight bits, hence the stride of 16. The
        // high stays zero. Four partitions end at bit 93, just under the 32 weight bits of the 2D
        // grid.
        for (unsigned i = 0; i < count; ++i) block |= astc::Bits{kLows[i]} << (kFirstColorBit + 16 * i);
        std::vector<Color> texels = decode(block, shape.size, AstcProfile::Ldr);
        for (unsigned i = 0; i < texels.size(); ++i) {
          // Texels run along x, then y, then z: in a 4x4x4 block, index 27 is x = 3, y = 2, z = 1.
          unsigned x = i % shape.size.width, y = i / shape.size.width % shape.size.height;
          unsigned z = i / shape.size.width / shape.size.height;
          // The last argument is true below 31 texels. The shapes cover both cases: 16 and 27
          // texels on one side, 64 and 64 on the other.
          unsigned wanted = reference_partition(seed, count, x, y, z, shape.size.texel_count() < 31);
          ASSERT_EQ(in_steps(texels[i])[0], kLows[wanted])
              << shape.size.width << "x" << shape.size.height << "x" << shape.size.depth << " seed " << seed
              << " count " << count << " texel " << i;
        }
      }
    }
  }
}

TEST(Astc, TheSecondPlaneWeighsItsOwnChannel) {
  // RGB endpoints (20, 40, 60) and (220, 240, 250), and a 4x2 grid of two planes of two-bit weights. The planes are
  // interleaved from the top bit down: the first's weights are 0, the second's 3. The two bits below the weights
  // give the second plane to green.
  constexpr unsigned kDualPlaneGrid = 1 << 10 | 0x02, kGridPoints = 8, kWeightBits = 2 * 2 * kGridPoints;
  constexpr unsigned kGreen = 1;
  // Clears the ramp's weights in the top 32 bits, since the next lines only OR bits in. The
  // colours below bit 65 are kept.
  astc::Bits block = ramp_block(8, {20, 220, 40, 240, 60, 250}) & ~(~astc::Bits{0} << (128 - kWeightBits));
  block = (block & ~astc::Bits{0x7ff}) | kDualPlaneGrid;
  // Point 0 has its first-plane weight in bits 126 and 127 and its second-plane weight in 124 and
  // 125. Each further point lies four bits lower. A 3 reads the same with its bits reversed.
  for (unsigned point = 0; point < kGridPoints; ++point) block |= astc::Bits{3} << (124 - 4 * point);
  block |= astc::Bits{kGreen} << (128 - kWeightBits - 2);
  for (Color texel : decode(block, {4, 4, 1}, AstcProfile::Ldr)) {
    EXPECT_THAT(in_steps(texel), ElementsAre(20, 240, 60, 255));
  }
}

TEST(Astc, HdrEndpointsNeedTheHdrProfile) {
  // The values become the logarithmic numbers 0x7800 and 0x8800. Their top five bits are the
  // exponents 15 and 17 with a bias of 15, so the endpoints are 1 and 4.
  astc::Bits block = ramp_block(2, {0x78, 0x88});
  std::vector<Color> texels = decode(block, {4, 4, 1}, AstcProfile::Hdr);
  EXPECT_THAT(in_steps(texels[0], 1), ElementsAre(1, 1, 1, 1));
  EXPECT_THAT(in_steps(texels[3], 1), ElementsAre(4, 4, 4, 1));
  EXPECT_THAT(in_steps(decode(block, {4, 4, 1}, AstcProfile::Ldr)[0]), ElementsAre(255, 0, 255, 255));
}

TEST(Astc, VoidExtentsAreOneColorAndReservedModesMagenta) {
  // The upper half holds the colour as 16-bit channels with red lowest: 0x4000 is 64 in steps of
  // 255, 0x8000 is 128.
  astc::Bits block = astc::Bits{0xffff'0000'8000'4000} << 64 | 0xffff'ffff'ffff'fdfc;
  EXPECT_THAT(in_steps(decode(block, {3, 3, 3}, AstcProfile::Srgb)[26]), ElementsAre(64, 128, 0, 255));
  EXPECT_THAT(in_steps(decode(0, {4, 4, 1}, AstcProfile::Hdr)[0]), ElementsAre(255, 0, 255, 255));
}

TEST(Astc, EveryRangeSpreadsEvenlyOverTheColors) {
  for (astc::Range range : std::span(astc::kRanges).subspan(4)) {
    std::set<int> seen;
    // Tries every bit pattern one value can take. Patterns that decode to the same level collapse
    // in the set, which also sorts the levels for the check below.
    for (unsigned stream = 0; stream < 1u << range.sequence_bits(1); ++stream) {
      uint8_t color;
      astc::read_colors(stream, range, {&color, 1});
      seen.insert(color);
    }
    unsigned count = range.base << range.bits, number = 0;
    ASSERT_EQ(seen.size(), count);
    // The n-th smallest colour must lie near its ideal place. With six levels the ideal places are
    // 51 apart, from 0 to 255.
    for (int color : seen) EXPECT_NEAR(color, 255.0 * number++ / (count - 1), 1.5) << count;
  }
}

TEST(Astc, GroupsOfTritsAndQuintsReachEveryCombination) {
  // Five trits have 3^5 = 243 combinations and three quints 5^3 = 125. They are packed in 8 and 7
  // bits, so some of the 256 and 128 streams repeat a combination.
  for (auto [range, group, combinations] : {std::tuple{astc::Range{3, 0}, 5u, 243u}, {astc::Range{5, 0}, 3u, 125u}}) {
    std::set<std::vector<uint8_t>> seen;
    for (unsigned stream = 0; stream < 1u << range.sequence_bits(group); ++stream) {
      std::vector<uint8_t> weights(group);
      astc::read_weights(stream, range, weights);
      EXPECT_LE(std::ranges::max(weights), 64);
      seen.insert(weights);
    }
    EXPECT_EQ(seen.size(), combinations);
  }
}

TEST(Astc, AnyBlockDecodesToColorsInRange) {
  // The fixed seed keeps the blocks the same from run to run.
  std::mt19937_64 random(1);
  for (unsigned i = 0; i < 20000; ++i) {
    BlockSize size = i % 2 ? BlockSize{12, 10, 1} : BlockSize{6, 5, 4};
    for (Color texel : decode(astc::Bits{random()} << 64 | random(), size, AstcProfile::Ldr)) {
      // Clamping must not change any channel by a whole step. The LDR profile is used because HDR
      // colours may rightly exceed 1.
      ASSERT_EQ(in_steps(texel), in_steps(saturate(texel)));
    }
  }
}

}  // namespace
}  // namespace quor::sim

// Compressed images through the GL: where their blocks may be replaced, which targets take them, and what sampling
// them gives. The blocks are built from the fields that the format descriptions name.
#include <gmock/gmock.h>

#include <cstring>
#include <functional>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

using testing::ElementsAre;
using Block = std::array<uint8_t, 8>;
using Block16 = std::array<uint8_t, 16>;

// An ETC2 block in individual mode whose halves both have the colour (r, g, b) × 17, with the smallest modifier
// (+2) at every texel.
constexpr Block etc2_block(uint8_t r, uint8_t g, uint8_t b) {
  // Each byte holds the same nibble twice, once for each half, so (1, 2, 3) begins 0x11, 0x22,
  // 0x33. The five bytes not given are zero, which selects individual mode, the first modifier
  // table and index 0.
  return {uint8_t(r << 4 | r), uint8_t(g << 4 | g), uint8_t(b << 4 | b)};
}
// The channel that such a block decodes to: 0 gives 2, 8 gives 138, and 15 gives 257, held to 255.
constexpr uint8_t etc2_value(uint8_t nibble) { return uint8_t(std::min(17 * nibble + 2, 255)); }

// Red is the lowest byte, the order in which the pixels read back are compared.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0xFF) {
  return a << 24 | b << 16 | g << 8 | r;
}

// An ASTC void-extent block of one UNORM16 colour over the whole block.
constexpr Block16 astc_solid(uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
  // The first eight bytes are the header. The colour fills the other eight, two bytes a channel.
  Block16 block = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint16_t channels[] = {r, g, b, a};
  for (int i = 0; i < 4; ++i) {
    // Low byte first: 0x8a00 is stored as 0x00, 0x8A.
    block[8 + 2 * i] = uint8_t(channels[i]);
    block[9 + 2 * i] = uint8_t(channels[i] >> 8);
  }
  return block;
}

// The eight bits that a channel of such a block is read back as, from its sixteen.
uint32_t eight_bits_of(uint32_t unorm16) { return uint32_t(std::lround(unorm16 * 255 / 65536.0)); }

// Adds one helper and no state: each test binds its own textures and chooses its own program.
class CompressedTextureTest : public GlTest {
 protected:
  // Draws with whatever program and texture are current and gives the middle pixel. It draws anew
  // at each call, so a test may change a texture parameter and call it again to see the effect.
  static uint32_t sampled() {
    cover();
    return pixel(kSize / 2, kSize / 2);
  }
};

TEST_F(CompressedTextureTest, SubImagesKeepToWholeBlocksExceptAtTheEdge) {
  const std::vector<Block> blocks(4, etc2_block(1, 2, 3));
  // The byte count is a separate argument so that a case can give one that does not fit its
  // region.
  auto sub_image = [&](GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLsizei size) {
    glCompressedTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, GL_COMPRESSED_RGB8_ETC2, size, blocks.data());
  };
  bind_new_texture(GL_TEXTURE_2D);
  // The levels are 10, 5, 2 and 1 texels wide, so the last two are smaller than a block.
  glTexStorage2D(GL_TEXTURE_2D, 4, GL_COMPRESSED_RGB8_ETC2, 10, 10);
  // A region must start on a multiple of four and end on one or at the image's edge. At (8, 8) a
  // 2x2 region reaches both edges of the 10x10 level and counts as one block, while a width of 2
  // at x = 0 ends inside a block. Each of the other failing cases has an aligned region, so that
  // the size or the format alone is at fault.
  const struct {
    const char* what;
    GLenum error;
    std::function<void()> call;
  } kCases[] = {
      {"whole blocks", GL_NO_ERROR, [&] { sub_image(0, 4, 0, 4, 8, 16); }},
      {"a part block at the right and lower edges", GL_NO_ERROR, [&] { sub_image(0, 8, 8, 2, 2, 8); }},
      {"a place inside a block", GL_INVALID_OPERATION, [&] { sub_image(0, 2, 0, 4, 4, 8); }},
      {"a part block inside the image", GL_INVALID_OPERATION, [&] { sub_image(0, 0, 0, 2, 4, 8); }},
      {"a level smaller than a block, whole", GL_NO_ERROR, [&] { sub_image(2, 0, 0, 2, 2, 8); }},
      {"a level of one texel", GL_NO_ERROR, [&] { sub_image(3, 0, 0, 1, 1, 8); }},
      {"the size of another region", GL_INVALID_VALUE, [&] { sub_image(0, 0, 0, 4, 4, 16); }},
      {"another format", GL_INVALID_OPERATION,
       [&] { glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_COMPRESSED_SRGB8_ETC2, 8, blocks.data()); }},
      {"a negative size", GL_INVALID_VALUE, [&] { sub_image(0, 0, 0, 4, 4, -8); }},
  };
  for (const auto& test : kCases) {
    test.call();
    EXPECT_EQ(glGetError(), test.error) << test.what;
  }

  // Blocks of 5x5 texels in layers 8 wide and 7 high.
  auto layers = [&](GLint x, GLint y, GLint z, GLsizei width, GLsizei height, GLsizei depth) {
    // The size is one block whatever the region, which suits a region that touches a single block.
    glCompressedTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, x, y, z, width, height, depth, GL_COMPRESSED_RGBA_ASTC_5x5, 16,
                              blocks.data());
    return glGetError();
  };
  bind_new_texture(GL_TEXTURE_2D_ARRAY);
  glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_COMPRESSED_RGBA_ASTC_5x5, 8, 7, 3);
  // From (5, 5), a region of 3x2 ends exactly at the edges of the 8x7 layer.
  EXPECT_EQ(layers(5, 5, 2, 3, 2, 1), GLenum{GL_NO_ERROR}) << "the corner block of the last layer";
  // This region does reach the right edge, 4 + 4 = 8, but starts inside a block of five.
  EXPECT_EQ(layers(4, 0, 0, 4, 5, 1), GLenum{GL_INVALID_OPERATION}) << "a place four texels in";
  EXPECT_EQ(layers(0, 0, 0, 4, 5, 1), GLenum{GL_INVALID_OPERATION}) << "a width of four";
  // A region outside the image is refused with the alignment errors.
  EXPECT_EQ(layers(0, 0, 3, 5, 5, 1), GLenum{GL_INVALID_OPERATION}) << "a layer past the last";
}

// A sub-image must be given in the image's own format: any other, compressed or not, is refused as an operation on
// that image. Only a name that is no format at all is an enumerant out of range.
TEST_F(CompressedTextureTest, ASubImageInAnotherFormatIsRefusedAsAnOperation) {
  // Zeros do as data, since only the errors are looked at.
  const std::vector<uint8_t> bytes(256);
  const struct {
    GLenum target, stored, given, error;
  } cases[] = {
      {GL_TEXTURE_2D, GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_RGBA8_ETC2_EAC, GL_INVALID_OPERATION},
      {GL_TEXTURE_2D, GL_COMPRESSED_RGBA8_ETC2_EAC, GL_COMPRESSED_RGB8_ETC2, GL_INVALID_OPERATION},
      {GL_TEXTURE_2D, GL_RGBA8, GL_COMPRESSED_RGB8_ETC2, GL_INVALID_OPERATION},
      {GL_TEXTURE_2D, GL_COMPRESSED_RGB8_ETC2, GL_RGBA8, GL_INVALID_OPERATION},
      {GL_TEXTURE_2D, GL_COMPRESSED_RGB8_ETC2, GL_PALETTE4_RGB8_OES, GL_INVALID_OPERATION},
      {GL_TEXTURE_2D, GL_COMPRESSED_RGB8_ETC2, GL_TEXTURE_2D, GL_INVALID_ENUM},
      {GL_TEXTURE_2D_ARRAY, GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_RGBA8_ETC2_EAC, GL_INVALID_OPERATION},
      {GL_TEXTURE_2D_ARRAY, GL_COMPRESSED_RGBA_ASTC_4x4, GL_COMPRESSED_RGB8_ETC2, GL_INVALID_OPERATION},
      {GL_TEXTURE_2D_ARRAY, GL_RGBA8, GL_COMPRESSED_RGBA_ASTC_4x4, GL_INVALID_OPERATION},
      {GL_TEXTURE_2D_ARRAY, GL_COMPRESSED_RGBA_ASTC_4x4, GL_RGBA8, GL_INVALID_OPERATION},
  };
  for (const auto& test : cases) {
    // A new texture for each case, because glTexStorage fixes the format of the one it is called
    // on.
    bind_new_texture(test.target);
    if (test.target == GL_TEXTURE_2D) {
      glTexStorage2D(GL_TEXTURE_2D, 1, test.stored, 8, 8);
      // The region is one whole block at the origin for the 4x4 formats. Sixteen bytes are sent
      // whatever the format, which is twice what GL_COMPRESSED_RGB8_ETC2 needs here, and the
      // mismatch of formats is still the error expected.
      glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, test.given, 16, bytes.data());
    } else {
      glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, test.stored, 8, 8, 2);
      glCompressedTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, 4, 4, 1, test.given, 16, bytes.data());
    }
    EXPECT_EQ(glGetError(), test.error) << std::hex << test.target << ' ' << test.stored << ' ' << test.given;
  }
}

// The image size of every ASTC footprint counts the part blocks at the edges.
TEST_F(CompressedTextureTest, EveryAstcFootprintCountsItsBlocks) {
  // A depth of 1 marks a 2D footprint, which is tried on an array texture. The deeper ones go to a
  // volume.
  const struct {
    GLenum format;
    int width, height, depth;
  } kFootprints[] = {
      {GL_COMPRESSED_RGBA_ASTC_4x4, 4, 4, 1},       {GL_COMPRESSED_RGBA_ASTC_5x4, 5, 4, 1},
      {GL_COMPRESSED_RGBA_ASTC_5x5, 5, 5, 1},       {GL_COMPRESSED_RGBA_ASTC_6x5, 6, 5, 1},
      {GL_COMPRESSED_RGBA_ASTC_6x6, 6, 6, 1},       {GL_COMPRESSED_RGBA_ASTC_8x5, 8, 5, 1},
      {GL_COMPRESSED_RGBA_ASTC_8x6, 8, 6, 1},       {GL_COMPRESSED_RGBA_ASTC_8x8, 8, 8, 1},
      {GL_COMPRESSED_RGBA_ASTC_10x5, 10, 5, 1},     {GL_COMPRESSED_RGBA_ASTC_10x6, 10, 6, 1},
      {GL_COMPRESSED_RGBA_ASTC_10x8, 10, 8, 1},     {GL_COMPRESSED_RGBA_ASTC_10x10, 10, 10, 1},
      {GL_COMPRESSED_RGBA_ASTC_12x10, 12, 10, 1},   {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_12x12, 12, 12, 1},
      {GL_COMPRESSED_RGBA_ASTC_3x3x3_OES, 3, 3, 3}, {GL_COMPRESSED_RGBA_ASTC_4x3x3_OES, 4, 3, 3},
      {GL_COMPRESSED_RGBA_ASTC_4x4x3_OES, 4, 4, 3}, {GL_COMPRESSED_RGBA_ASTC_4x4x4_OES, 4, 4, 4},
      {GL_COMPRESSED_RGBA_ASTC_5x4x4_OES, 5, 4, 4}, {GL_COMPRESSED_RGBA_ASTC_5x5x4_OES, 5, 5, 4},
      {GL_COMPRESSED_RGBA_ASTC_5x5x5_OES, 5, 5, 5}, {GL_COMPRESSED_RGBA_ASTC_6x5x5_OES, 6, 5, 5},
      {GL_COMPRESSED_RGBA_ASTC_6x6x5_OES, 6, 6, 5}, {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x6x6_OES, 6, 6, 6},
  };
  // The three sizes are primes that no footprint side divides, so there is a part block along each
  // axis that is divided into blocks.
  constexpr int kWidth = 13, kHeight = 11, kDepth = 7, kBlockBytes = 16;
  // Rounds up: 13 texels in blocks of 5 make (13 + 4) / 5 = 3.
  auto blocks = [](int size, int edge) { return (size + edge - 1) / edge; };
  // The most asked for is 4x4 in seven layers, 4 * 3 * 7 = 84 blocks, and one more in the
  // oversized attempt.
  const std::vector<uint8_t> data(kBlockBytes * 200);
  for (const auto& footprint : kFootprints) {
    const bool is_3d = footprint.depth > 1;
    // Layers do not share blocks, so a 2D footprint is counted once for each of the seven. 12x12
    // needs 2 * 1 * 7 blocks, or 224 bytes, and 6x6x6 needs 3 * 2 * 2, or 192.
    const GLsizei size = kBlockBytes * blocks(kWidth, footprint.width) * blocks(kHeight, footprint.height) *
                         (is_3d ? blocks(kDepth, footprint.depth) : kDepth);
    bind_new_texture(is_3d ? GL_TEXTURE_3D : GL_TEXTURE_2D_ARRAY);
    // One block too many, one too few, then the right size, on the same texture: the refusals must
    // not hinder the call that is correct.
    for (GLsizei sent : {size + kBlockBytes, size - kBlockBytes, size}) {
      glCompressedTexImage3D(is_3d ? GL_TEXTURE_3D : GL_TEXTURE_2D_ARRAY, 0, footprint.format, kWidth, kHeight, kDepth,
                             0, sent, data.data());
      EXPECT_EQ(glGetError(), GLenum(sent == size ? GL_NO_ERROR : GL_INVALID_VALUE))
          << std::hex << footprint.format << std::dec << " with " << sent << " bytes";
    }
  }
}

// Every texel of a level smaller than a block, and of the part blocks at the edge, comes from its place in the block.
TEST_F(CompressedTextureTest, PartBlocksGiveTheTexelsAtTheirPlaces) {
  // Each band of eight columns shows one level: 0 to 7 the first, 8 to 15 the second, 16 to 23 the
  // third. Only pixels whose texel exists in their level are checked.
  use_sampling_program("sampler2D", "texelFetch(image, ivec2(gl_FragCoord.xy) % 8, int(gl_FragCoord.x) / 8)");
  // A planar block: the origin black, the colour right of the block 255 in red, the one below it 255 in green.
  constexpr Block kPlanar = {0x00, 0x00, 0x04, 0x7F, 0x00, 0x00, 0x1F, 0xC0};
  bind_new_texture(GL_TEXTURE_2D);
  // Levels of 6, 3 and 1 texels: the first takes 2x2 blocks, the others one block each.
  glTexStorage2D(GL_TEXTURE_2D, 3, GL_COMPRESSED_RGB8_ETC2, 6, 6);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  const std::vector<Block> four(4, kPlanar);
  glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 6, 6, GL_COMPRESSED_RGB8_ETC2, 4 * sizeof(Block), four.data());
  glCompressedTexSubImage2D(GL_TEXTURE_2D, 1, 0, 0, 3, 3, GL_COMPRESSED_RGB8_ETC2, sizeof(Block), &kPlanar);
  glCompressedTexSubImage2D(GL_TEXTURE_2D, 2, 0, 0, 1, 1, GL_COMPRESSED_RGB8_ETC2, sizeof(Block), &kPlanar);
  ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  cover();
  const std::vector<uint32_t> all = pixels();
  auto at = [&](int x, int y) { return all[y * kSize + x]; };
  // Interpolates across the block's four texels with rounding, so places 0, 1 and 2 give 0, 64 and
  // 128.
  auto planar = [](uint32_t x, uint32_t y) { return rgba((255 * x + 2) / 4, (255 * y + 2) / 4, 0); };
  // Texel (5, 5) is place (1, 1) of the second block on both axes.
  EXPECT_EQ(at(5, 5), planar(1, 1)) << "level 0, the part block at the corner";
  EXPECT_EQ(at(4, 1), planar(0, 1));
  // Column 10 is texel 2 of the second band.
  EXPECT_EQ(at(10, 2), planar(2, 2)) << "level 1";
  EXPECT_EQ(at(16, 0), planar(0, 0)) << "level 2";
}

// A volume of 3x3x3 blocks that ends in part blocks on every axis: block n has n / 8 in red, and full green.
TEST_F(CompressedTextureTest, VolumeBlocksAreFoundByTheirThreeCoordinates) {
  // Lays four slices side by side in one row of 16 pixels, with y held at 3 so that the second row
  // of blocks is the one read.
  use_sampling_program("sampler3D", "texelFetch(image, ivec3(int(gl_FragCoord.x) % 4, 3, int(gl_FragCoord.x) / 4), 0)");
  std::vector<Block16> blocks;
  // Two blocks on each axis make eight, and the reds run from 0 to 0xE000.
  for (uint16_t n = 0; n < 8; ++n) blocks.push_back(astc_solid(uint16_t(n * 0x2000), 0xffff, 0, 0xffff));
  bind_new_texture(GL_TEXTURE_3D);
  glCompressedTexImage3D(GL_TEXTURE_3D, 0, GL_COMPRESSED_RGBA_ASTC_3x3x3_OES, 4, 4, 4, 0,
                         GLsizei(blocks.size() * sizeof(Block16)), blocks.data());
  ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  cover();
  const std::vector<uint32_t> row = read_pixels(16, 1);
  // The block's number is its x, plus 2 for the second row, plus 4 for the second layer of blocks.
  // Texel (3, 3, 3) is in block 7, whose red is 7 * 255 / 8, rounded to 223.
  auto block_at = [](uint32_t x, uint32_t z) {
    return rgba(std::lround((x / 3 + 2 + z / 3 * 4) * 255 / 8.0), 0xFF, 0);
  };
  for (uint32_t z = 0; z < 4; ++z) {
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(row[z * 4 + x], block_at(x, z)) << x << ", 3, " << z;
  }
}

// Every texel of an image whose sides are no multiple of the block finds its block, for footprints that are not
// powers of two.
TEST_F(CompressedTextureTest, EveryTexelFindsItsBlockInEachFootprint) {
  const struct {
    GLenum format;
    int width, height;
  } kFootprints[] = {{GL_COMPRESSED_RGBA_ASTC_10x6, 10, 6},
                     {GL_COMPRESSED_RGBA_ASTC_12x12, 12, 12},
                     {GL_COMPRESSED_RGBA_ASTC_8x5, 8, 5},
                     {GL_COMPRESSED_RGBA_ASTC_6x5, 6, 5}};
  constexpr int kWidth = 23, kHeight = 13;
  // The widest case has four blocks across, so the largest channel is 3 * 0x4000 = 0xC000 and
  // still fits sixteen bits.
  constexpr int kStep = 0x4000;  // Between the channels of neighbouring blocks.
  // The clamp keeps the fetches of pixels beyond the 23x13 image inside it, as fetching outside
  // has no defined result.
  use_sampling_program("sampler2D", "texelFetch(image, min(ivec2(gl_FragCoord.xy), ivec2(22, 12)), 0)");
  for (const auto& footprint : kFootprints) {
    const int across = (kWidth + footprint.width - 1) / footprint.width;
    const int down = (kHeight + footprint.height - 1) / footprint.height;
    std::vector<Block16> blocks;
    // Red tells the block's column and green its row, so a wrong colour shows on which axis the
    // lookup went astray.
    for (int n = 0; n < across * down; ++n)
      blocks.push_back(astc_solid(uint16_t(n % across * kStep), uint16_t(n / across * kStep), 0, 0xffff));
    bind_new_texture(GL_TEXTURE_2D);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, footprint.format, kWidth, kHeight, 0,
                           GLsizei(blocks.size() * sizeof(Block16)), blocks.data());
    cover();
    const std::vector<uint32_t> all = pixels();
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // With blocks 6 wide, x = 22 lies in column 3, whose red of 0xC000 reads back as 191.
        const uint32_t wanted =
            rgba(eight_bits_of(x / footprint.width * kStep), eight_bits_of(y / footprint.height * kStep), 0);
        // Stops at the first wrong texel, as one bad footprint could otherwise report hundreds.
        ASSERT_EQ(all[y * kSize + x], wanted) << std::hex << footprint.format << std::dec << " at " << x << ", " << y;
      }
    }
  }
}

TEST_F(CompressedTextureTest, EachTargetTakesTheFormatsItMay) {
  std::vector<uint8_t> data(16 * 64);
  // Images are 4x4, so a 2D format takes one block for each layer or slice, and the 4x4x4 format
  // takes one for all four slices. The last case gives the bytes of two layers for three. Cube
  // arrays get six layers, as their depth must be a multiple of six.
  const struct {
    const char* what;
    GLenum error;
    GLenum target, format;
    GLsizei depth, size;
  } kCases[] = {
      {"ETC2 in layers", GL_NO_ERROR, GL_TEXTURE_2D_ARRAY, GL_COMPRESSED_RGB8_ETC2, 3, 3 * 8},
      {"EAC in layers", GL_NO_ERROR, GL_TEXTURE_2D_ARRAY, GL_COMPRESSED_SIGNED_RG11_EAC, 2, 2 * 16},
      {"ETC2 in cube layers", GL_NO_ERROR, GL_TEXTURE_CUBE_MAP_ARRAY, GL_COMPRESSED_RGBA8_ETC2_EAC, 6, 6 * 16},
      {"ETC2 in a volume", GL_INVALID_OPERATION, GL_TEXTURE_3D, GL_COMPRESSED_RGB8_ETC2, 2, 2 * 8},
      {"2D ASTC in slices of a volume", GL_NO_ERROR, GL_TEXTURE_3D, GL_COMPRESSED_RGBA_ASTC_4x4, 3, 3 * 16},
      {"3D ASTC in a volume", GL_NO_ERROR, GL_TEXTURE_3D, GL_COMPRESSED_RGBA_ASTC_4x4x4_OES, 4, 16},
      {"2D ASTC in cube layers", GL_NO_ERROR, GL_TEXTURE_CUBE_MAP_ARRAY, GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4, 6,
       6 * 16},
      {"layers of the wrong size", GL_INVALID_VALUE, GL_TEXTURE_2D_ARRAY, GL_COMPRESSED_RGB8_ETC2, 3, 2 * 8},
  };
  for (const auto& test : kCases) {
    bind_new_texture(test.target);
    glCompressedTexImage3D(test.target, 0, test.format, 4, 4, test.depth, 0, test.size, data.data());
    EXPECT_EQ(glGetError(), test.error) << test.what;
  }
  bind_new_texture(GL_TEXTURE_CUBE_MAP);
  // Sixteen bytes are right for two blocks of this format, which leaves the shape of the face as
  // the only error.
  glCompressedTexImage2D(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0, GL_COMPRESSED_R11_EAC, 8, 4, 0, 16, data.data());
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE}) << "a face that is not square";
}

// The conversion drops any fraction, so a caller with a computed value rounds it first.
uint32_t gray(double value, uint32_t alpha) { return rgba(uint32_t(value), uint32_t(value), uint32_t(value), alpha); }

TEST_F(CompressedTextureTest, SrgbImagesDecodeUnlessTheSamplerSkipsIt) {
  use_sampling_program("sampler2D", "texture(image, place)");
  // Individual mode 8 × 17 + 2; for punch-through, differential and opaque: (17 << 3 | 17 >> 2) + 2.
  const Block kEtc = etc2_block(8, 8, 8), kOpaque = {0x88, 0x88, 0x88, 0x02};
  // An alpha of 0x80 throughout (multiplier 0), which stays linear, before the colour.
  const std::array<Block, 2> kWithAlpha = {Block{0x80}, kEtc};
  // The high byte 0x8a is 138, the same encoded value that the ETC2 block decodes to.
  const Block16 kAstc = astc_solid(0x8a00, 0x8a00, 0x8a00, 0xffff);
  const struct {
    GLenum format;
    const void* block;
    GLsizei size;
    double encoded;
    uint32_t alpha;
  } kCases[] = {{GL_COMPRESSED_SRGB8_ETC2, &kEtc, 8, 138, 0xFF},
                {GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2, &kOpaque, 8, 142, 0xFF},
                {GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, kWithAlpha.data(), 16, 138, 0x80},
                {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4, &kAstc, 16, 138, 0xFF}};
  for (const auto& test : kCases) {
    // The upper branch of the sRGB curve, which holds for encoded values above about 0.04, as
    // these are: 138 becomes 65.
    const double linear = 255 * std::pow((test.encoded / 255 + 0.055) / 1.055, 2.4);
    bind_new_texture(GL_TEXTURE_2D);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, test.format, 4, 4, 0, test.size, test.block);
    // The curve may be evaluated with slightly different rounding, hence the tolerance of one.
    EXPECT_THAT(sampled(), IsColorNear(gray(std::lround(linear), test.alpha), 1)) << std::hex << test.format;
    // Set on the image already uploaded and sampled, so the switch has to work without a new
    // upload. The encoded bytes then come back exactly, and alpha is the same either way.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
    EXPECT_EQ(sampled(), gray(test.encoded, test.alpha)) << std::hex << test.format;
  }
  // An error stays recorded until it is asked for, so this one check covers the whole loop.
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// Linear filtering between two blocks mixes the texels on either side of the boundary, and a swizzle moves the
// decoded channels.
TEST_F(CompressedTextureTest, FilteringCrossesBlocksAndSwizzlesApply) {
  // In an image 8 texels wide, 0.5 falls at 4.0, exactly between texel 3 of the red block and
  // texel 4 of the blue one.
  use_sampling_program("sampler2D", "texture(image, vec2(0.5, 0.5))");
  const std::array<Block, 2> kTwo = {etc2_block(15, 0, 0), etc2_block(0, 0, 15)};
  bind_new_texture(GL_TEXTURE_2D);
  glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, 8, 4, 0, sizeof kTwo, kTwo.data());
  EXPECT_EQ(sampled(), rgba(2, 2, etc2_value(15))) << "the nearest texel lies right of the middle";
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Half of each side: (255 + 2) / 2 is 128.5 for red and for blue, which may round either way,
  // and green is 2 on both.
  EXPECT_THAT(sampled(), IsColorNear(rgba(128, 2, 128), 1));
  // Red now shows the decoded green, 2, green is fixed at one, and alpha shows blue, 128. Blue
  // keeps its own channel.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_GREEN);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_ONE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_BLUE);
  EXPECT_THAT(sampled(), IsColorNear(rgba(2, 255, 128, 128), 1));
}

// The extremes of each EAC form reach exactly -1, 0 and 1; a transparent punch-through texel is zero in every channel.
TEST_F(CompressedTextureTest, ElevenBitChannelsAndHolesReadAsTheirFormatsDefine) {
  // The absolute value lets a signed -1 show as 255 in a target that cannot hold negative numbers.
  // The quarter added to blue turns an exact 0 into 64, so a blue that was off in either direction
  // would show.
  use_sampling_program("sampler2D", "abs(texture(image, place)) + vec4(0.0, 0.0, 0.25, 0.0)");
  // Base 255 or 0x80, multiplier 1, the first table, every index 7 (+14) or 3 (-15).
  constexpr Block kHighest = {0xFF, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The signed base byte 0x80 is already the bottom of its range and the modifier goes lower
  // still, so the result has to be clamped to -1. The two highest blocks pass the top in the same
  // way.
  constexpr Block kLowest = {0x80, 0x10, 0x6D, 0xB6, 0xDB, 0x6D, 0xB6, 0xDB};
  constexpr Block kSignedHighest = {0x7F, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // A case with a single block leaves the second one zero, and its size of 8 keeps it from being
  // sent.
  const struct {
    GLenum format;
    std::array<Block, 2> blocks;
    uint32_t wanted;
  } kCases[] = {
      {GL_COMPRESSED_R11_EAC, {kHighest}, rgba(255, 0, 64)},
      {GL_COMPRESSED_SIGNED_R11_EAC, {kLowest}, rgba(255, 0, 64)},
      {GL_COMPRESSED_RG11_EAC, {kHighest, kHighest}, rgba(255, 255, 64)},
      {GL_COMPRESSED_SIGNED_RG11_EAC, {kLowest, kSignedHighest}, rgba(255, 255, 64)},
      // A punch-through block with the opaque bit clear, every index 2: transparent black.
      {GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2,
       {Block{0x80, 0x80, 0x80, 0x00, 0xFF, 0xFF, 0, 0}},
       rgba(0, 0, 64, 0)},
  };
  for (const auto& test : kCases) {
    bind_new_texture(GL_TEXTURE_2D);
    // The two-channel formats hold one block for red and then one for green.
    const GLsizei size = test.format == GL_COMPRESSED_RG11_EAC || test.format == GL_COMPRESSED_SIGNED_RG11_EAC ? 16 : 8;
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, test.format, 4, 4, 0, size, test.blocks.data());
    EXPECT_EQ(sampled(), test.wanted) << std::hex << test.format;
  }
}

// The decode precision of ASTC images: only its three values are taken, and a byte precision keeps eight bits.
TEST_F(CompressedTextureTest, AstcDecodePrecisionTakesItsValuesAndNarrowsTheResult) {
  bind_new_texture(GL_TEXTURE_2D);
  // Each accepted value must be read back as it was set.
  for (GLenum mode : {GL_RGBA8, GL_RGB9_E5, GL_RGBA16F}) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_ASTC_DECODE_PRECISION_EXT, GLint(mode));
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_ASTC_DECODE_PRECISION_EXT, &value);
    EXPECT_EQ(GLenum(value), mode);
  }
  // GL_RGBA is a format, but not one of the three values.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_ASTC_DECODE_PRECISION_EXT, GL_RGBA);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM});

  // 0x8060 is 0.50146 in sixteen bits, 128 in its top eight and 257 / 512 as nine bits of mantissa: the 16-bit float
  // target, with the difference from a half magnified, tells the three apart. An sRGB image keeps its eight bits.
  use_sampling_program("sampler2D", "(texture(image, place) - 0.5) * 256.0 + 0.5");
  bind_new_framebuffer();
  // A float target holds results above 1 and the fine steps that an eight-bit one would round
  // away.
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA16F, kSize);
  const Block16 kBlock = astc_solid(0x8060, 0x8060, 0x8060, 0xffff);
  // Like sampled(), but reads the middle pixel as floats from the framebuffer bound now.
  auto red = [] {
    cover();
    std::array<GLfloat, 4> color{};
    glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_FLOAT, color.data());
    return color[0];
  };
  // The same sum as in the shader, to turn an expected texture value into an expected pixel.
  auto magnified = [](double value) { return 0.5 + (value - 0.5) * 256; };
  const struct {
    GLenum precision;
    double linear;
  } kCases[] = {{GL_RGBA16F, double(0x8060) / 65536}, {GL_RGBA8, 128.0 / 255}, {GL_RGB9_E5, 257.0 / 512}};
  bind_new_texture(GL_TEXTURE_2D);
  glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_ASTC_4x4, 4, 4, 0, sizeof kBlock, kBlock.data());
  for (const auto& test : kCases) {
    // The precision changes on an image that is already uploaded, and the next draw must follow
    // it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_ASTC_DECODE_PRECISION_EXT, GLint(test.precision));
    EXPECT_NEAR(red(), magnified(test.linear), 0.01) << std::hex << test.precision;
  }
  bind_new_texture(GL_TEXTURE_2D);
  glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4, 4, 4, 0, sizeof kBlock, kBlock.data());
  // Taken before any precision is set on this texture, as the value that none of the three
  // settings may change.
  const float srgb = red();
  for (const auto& test : kCases) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_ASTC_DECODE_PRECISION_EXT, GLint(test.precision));
    EXPECT_EQ(red(), srgb) << "sRGB, " << std::hex << test.precision;
  }
  // The same check for a 3D footprint, sampled in the middle of its depth.
  use_sampling_program("sampler3D", "(texture(image, vec3(place, 0.5)) - 0.5) * 256.0 + 0.5");
  bind_new_texture(GL_TEXTURE_3D);
  glCompressedTexImage3D(GL_TEXTURE_3D, 0, GL_COMPRESSED_RGBA_ASTC_3x3x3_OES, 3, 3, 3, 0, sizeof kBlock, kBlock.data());
  for (const auto& test : kCases) {
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_ASTC_DECODE_PRECISION_EXT, GLint(test.precision));
    EXPECT_NEAR(red(), magnified(test.linear), 0.01) << "3D blocks, " << std::hex << test.precision;
  }
}

// An ASTC block of 8x5 texels is one texel of a 128-bit format: the region counts the source's texels, the place in
// the destination its own, and the bits come back unchanged.
TEST_F(CompressedTextureTest, AstcBlocksCopyAsTexelsOfTheirSize) {
  std::vector<Block16> blocks;
  constexpr uint16_t kStep = 0x3000;  // Between the reds of neighbouring blocks.
  // An image of 20x10 takes three blocks across and two down, and block n has n * 0x3000 in red.
  for (uint16_t n = 0; n < 6; ++n) blocks.push_back(astc_solid(uint16_t(n * kStep), 0, 0xffff, 0xffff));
  const GLuint astc = bind_new_texture(GL_TEXTURE_2D);
  glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_ASTC_8x5, 20, 10, 0,
                         GLsizei(blocks.size() * sizeof(Block16)), blocks.data());
  const GLuint words = make_texture(GL_RGBA32UI, 3);
  // From x = 8, the 12x10 region takes a whole block and the part block at the edge in each row:
  // blocks 1, 2, 4 and 5. They become the 2x2 texels from (1, 1) of the 3x3 destination.
  glCopyImageSubData(astc, GL_TEXTURE_2D, 0, 8, 0, 0, words, GL_TEXTURE_2D, 0, 1, 1, 0, 12, 10, 1);
  ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, words, 0);
  std::array<uint32_t, 4> texel{};
  // Texel (2, 2) received block 5. Reading it as integers gives its 128 bits without any
  // conversion.
  glReadPixels(2, 2, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, texel.data());
  EXPECT_EQ(std::memcmp(texel.data(), &blocks[5], sizeof texel), 0) << "the last block of the second row";

  const GLuint copy = make_texture(GL_COMPRESSED_RGBA_ASTC_8x5, 20);
  // The other way round, the region counts the texels of the integer image, and its 2x2 texels
  // become 2x2 blocks, 16x10 texels of the copy.
  glCopyImageSubData(words, GL_TEXTURE_2D, 0, 1, 1, 0, copy, GL_TEXTURE_2D, 0, 0, 0, 0, 2, 2, 1);
  // The integer texture is still attached to the other framebuffer, and sampled() needs a target
  // that takes normalized colours.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Texel (15, 7) lies in block (1, 1), as 15 / 8 and 7 / 5 are both 1.
  use_sampling_program("sampler2D", "texelFetch(image, ivec2(15, 7), 0)");
  EXPECT_EQ(sampled(), rgba(eight_bits_of(5 * kStep), 0, 0xFF)) << "back at block (1, 1)";
  // A height of 4 ends inside a block of five, and not at the image's edge.
  glCopyImageSubData(astc, GL_TEXTURE_2D, 0, 8, 0, 0, words, GL_TEXTURE_2D, 0, 0, 0, 0, 8, 4, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE}) << "a region that cuts a block inside the image";
}

TEST_F(CompressedTextureTest, TheQueriesNameTheCompressedFormats) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &count);
  // The second query writes as many values as the first one counted, so the vector must have that
  // size beforehand.
  std::vector<GLint> formats(count);
  glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, formats.data());
  // A sample from each family: ETC2, EAC, and ASTC in both 2D and 3D footprints.
  for (GLenum format : {GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_SIGNED_RG11_EAC, GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC,
                        GL_COMPRESSED_RGBA_ASTC_12x12, GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x6x6_OES}) {
    EXPECT_THAT(formats, testing::Contains(GLint(format))) << std::hex << format;
  }
  GLint samples = -1;
  glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, GL_COMPRESSED_RGB8_ETC2, GL_NUM_SAMPLE_COUNTS, 1, &samples);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM}) << "a format that cannot be drawn into";

  bind_new_texture(GL_TEXTURE_2D);
  const Block kBlock = etc2_block(1, 1, 1);
  // An image of 3x2 is still stored as one whole block.
  glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, 3, 2, 0, sizeof kBlock, kBlock.data());
  GLint compressed = 0, internal_format = 0, width = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal_format);
  // The width must be the 3 that was asked for, not the block's 4.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_THAT((std::array{compressed, internal_format, width}),
              ElementsAre(GL_TRUE, GLint(GL_COMPRESSED_RGB8_ETC2), 3));
}

}  // namespace
}  // namespace quor::test

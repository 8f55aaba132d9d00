/*
 * Checks the texture unit without shaders or rasterising, by handing it one quad's operands
 * directly. The fixture keeps a texture, a sampler and an instruction word that tests change
 * between lookups, and `look_up` uploads the descriptors anew each time and returns the first
 * lane's answer. Texels are numbered by layer, level and position, so a result shows which texels
 * were read and how they were weighted. A last test flips descriptor bits at random and asks only
 * that a lookup answers or faults.
 */
#include <numeric>
#include <random>

#include "simulator/graphics/tests/test_frame.h"
#include "simulator/graphics/texture/texture_unit.h"

namespace quor::sim {
namespace {

using namespace gpu;
using Sampler = SamplerDescriptor;
using testing::ElementsAre;

class TextureTest : public testing::Test, public TestMachine {
 protected:
  static constexpr unsigned kEdge = 4, kLevels = 3;

  TextureTest() {
    texture.set(TextureDescriptor::kType, DescriptorType::Texture).set(TextureDescriptor::kLayout, LayoutKind::Linear);
    // A single channel, so a lookup gives the texel in red, then 0, 0 and 1.
    texture.set(TextureDescriptor::kFormat, format_code(FormatIndex::R32Float, ChannelOrder::Rgbx));
    texture.set(TextureDescriptor::kWidthMinus1, kEdge - 1).set(TextureDescriptor::kHeightMinus1, kEdge - 1);
    texture.set(TextureDescriptor::kSwizzle, Swizzle::make(kIdentitySelection).bits);
    texture.set(TextureDescriptor::kLevelsMinus1, kLevels - 1).set(TextureDescriptor::kMaxLod, kLevels * kLodOne);
    make_images(TextureDimension::TwoD, 1);
    sampler.set(Sampler::kNormalizedCoordinates, true);
    word.set(TextureWord::kOperation, TextureOperation::Sample).set(TextureWord::kDimensions, 2);
    word.set(TextureWord::kLodMode, LodMode::Explicit).set(TextureWord::kResultFormat, TextureResultFormat::F32);
  }

  // A texel is 1000 * its face or layer + 100 * its level + its number in the level.
  void make_images(TextureDimension dimension, unsigned count) {
    std::vector<PlaneRecord> planes;
    for (unsigned i = 0; i < count * kLevels; ++i) {
      // Images run level by level within a layer, with edges of 4, 2 and 1. Image 7 is level 1 of
      // layer 2 and starts at 2100.
      int edge = kEdge >> i % kLevels, row_stride = edge * sizeof(float);
      // Sized as a cube so that volumes can use it too. A flat image reads just the first slice,
      // and in a volume each slice of the base level adds 16.
      std::vector<float> texels(edge * edge * edge);
      std::iota(texels.begin(), texels.end(), 1000 * (i / kLevels) + 100 * (i % kLevels));
      planes.push_back({PlanePointer::from_bits(upload(texels)), row_stride, edge * row_stride});
    }
    texture.set(TextureDescriptor::kDimension, dimension).set(TextureDescriptor::kPlanes, upload(planes));
  }

  // Leaves the mipmap mode alone, so levels are still chosen as before.
  void filter_linearly() { sampler.set(Sampler::kMinifyNearest, false).set(Sampler::kMagnifyNearest, false); }
  static uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

  // The first lane's answer. The other lanes of its quad are `step` further along s, and `step_t` along t.
  Rgba look_up(float s, float t, std::vector<uint32_t> further = {0}, float step_s = 0, float step_t = 0) {
    // `further` fills the operands after s and t in order, at most eight, and the rest stay 0.
    // What they mean depends on the word: a level, layer, face, reference or offsets.
    std::array<Lanes, 8> operands{};
    std::ranges::transform(further, operands.begin(), Lanes::all);
    Lanes along_s = Lanes::all(bits(s)), along_t = Lanes::all(bits(t)), first{};
    // Lane 1 moves only along s and lane 2 only along t, which gives the quad its two derivatives.
    // Steps of 0 make both vanish.
    along_s.set_float(1, s + step_s);
    along_t.set_float(2, t + step_t);
    DrawDescriptor draw;
    draw.set(DrawDescriptor::kTextures, upload(std::vector{texture}))
        .set(DrawDescriptor::kSamplers, upload(std::vector{sampler}));
    GpuMemory memory(environment.memory);
    Components result;
    TextureUnit(memory).serve(draw, {1, word, along_s, along_t, first, first, operands.data()}, result);
    return {result[0].as_float(0), result[1].as_float(0), result[2].as_float(0), result[3].as_float(0)};
  }

  TextureDescriptor texture;
  Sampler sampler = Sampler::texel_exact();
  TextureWord word;
};

TEST_F(TextureTest, EachWrapModeFindsItsTexels) {
  const std::pair<WrapMode, std::array<float, 4>> kCases[] = {{WrapMode::Repeat, {2, 3, 1, 1}},
                                                              {WrapMode::ClampToEdge, {0, 0, 3, 3}},
                                                              {WrapMode::ClampToBorder, {-7, -7, -7, -7}},
                                                              {WrapMode::MirroredRepeat, {2, 0, 2, 1}},
                                                              {WrapMode::MirroredClampToEdge, {3, 0, 3, 3}}};
  for (const auto& [mode, expected] : kCases) {
    sampler.set(Sampler::kWrapS, mode).set(Sampler::border_color(0), bits(-7));
    std::array<float, 4> texels{-6, -1, 5, 9};
    // The half aims at a texel's centre: texel -6 is s = -1.375. On row 0 the value equals the
    // column, so repeating gives -6 + 8 = 2.
    for (float& texel : texels) texel = look_up((texel + 0.5f) / kEdge, 0)[0];
    EXPECT_EQ(texels, expected) << to_underlying(mode);
  }
}

TEST_F(TextureTest, FiltersBlendTexelsAndLevels) {
  // 0.45 * 4 = 1.8 falls in column 1 and 0.5 * 4 in row 2, and 2 * 4 + 1 = 9.
  EXPECT_THAT(look_up(0.45f, 0.5f), ElementsAre(9, 0, 0, 1));
  // Halfway still rounds down to level 0, and the smallest step further gives level 1.
  EXPECT_EQ(look_up(0, 0, {kLodOne / 2})[0], 0);
  EXPECT_EQ(look_up(0, 0, {kLodOne / 2 + 1})[0], 100);
  sampler.set(Sampler::kMagnifyNearest, false);
  // Texel centres lie at halves, so s is 1.75 - 0.5 = 1.25 columns and t is 1.5 rows. A level just
  // above 0 counts as minifying, which is still nearest and gives 9 again.
  EXPECT_EQ(look_up(0.4375f, 0.5f)[0], 1.25f + 4 * 1.5f);
  EXPECT_EQ(look_up(0.4375f, 0.5f, {1})[0], 9);
  sampler.set(Sampler::kMipmapMode, MipmapMode::Linear);
  // A quarter of the way from level 1 to level 2: 100 * 0.75 + 200 * 0.25.
  EXPECT_EQ(look_up(0, 0, {kLodOne * 5 / 4})[0], 125);
  texture.set(TextureDescriptor::kMinLod, kLodOne);
  // The texture's minimum is added to the level and does not merely limit it: 1 + 0.25, where a
  // limit would give 100.
  EXPECT_EQ(look_up(0, 0, {kLodOne / 4})[0], 125);
}

TEST_F(TextureTest, TheLevelOfDetailFollowsTheQuad) {
  sampler.set(Sampler::kMipmapMode, MipmapMode::Linear);
  word.set(TextureWord::kLodMode, LodMode::Bias);
  // The steps are 1 and 2 texels, and the longer one decides: log2(2) = 1.
  EXPECT_EQ(look_up(0, 0, {0}, 0.25f, 0.5f)[0], 100);
  // A step of 4 texels is level 2, and the bias of -1/2, a signed 16-bit number, makes it 1.5.
  EXPECT_EQ(look_up(0, 0, {uint16_t(-kLodOne / 2)}, 0.25f, 1)[0], 150);
  // Four taps along t, on the base level.
  sampler.set(Sampler::kLodAlgorithm, LodAlgorithm::Anisotropic).set(Sampler::kMaxAnisotropyMinus1, 15);
  EXPECT_EQ(look_up(0, 0.5f, {0}, 0.25f, 1)[0], (0 + 4 + 8 + 12) / 4);

  sampler.set(Sampler::kLodAlgorithm, LodAlgorithm::Isotropic);
  word.set(TextureWord::kOperation, TextureOperation::GradientsGiven).set(TextureWord::kLodMode, LodMode::Zero);
  // The gradient (0.3, 0.4) has length 0.5, or 2 texels, against 0.1 for the other one. The
  // answer's first two values are passed on bit for bit to the next lookup, which must arrive at
  // level 1.
  Rgba footprint = look_up(0.3f, 0.4f, {bits(0), bits(0.1f)});
  word.set(TextureWord::kOperation, TextureOperation::Sample).set(TextureWord::kLodMode, LodMode::GradientDescriptor);
  EXPECT_EQ(look_up(0, 0, {bits(footprint[0]), bits(footprint[1])})[0], 100);
}

TEST_F(TextureTest, VolumesAreFilteredAndLayersAreNot) {
  filter_linearly();
  texture.set(TextureDescriptor::kLayersMinus1, 2).set(TextureDescriptor::kDepthMinus1, kEdge - 1);
  make_images(TextureDimension::TwoD, 3);
  word.set(TextureWord::kArray, true);
  // Layer 9 is clamped to the last one, 2. Blending between layers would show as a value between
  // their thousands.
  EXPECT_EQ(look_up(0, 0, {0, 9})[0], 2000);
  make_images(TextureDimension::ThreeD, 1);
  word.set(TextureWord::kArray, false).set(TextureWord::kDimensions, 3);
  // Here the third coordinate comes before the level. 0.5 * 4 - 0.5 = 1.5 slices of 16 texels.
  EXPECT_EQ(look_up(0, 0, {bits(0.5f), 0})[0], 1.5f * 16);
}

TEST_F(TextureTest, CubeMapsHaveNoSeams) {
  filter_linearly();
  make_images(TextureDimension::Cube, 6);
  word.set(TextureWord::kDimensions, 0);
  // The face is in the top three bits. Face 4 holds the values from 4000 on.
  constexpr uint32_t kPositiveZ = 4u << 29;
  // The right edge of +z meets the left edge of +x, and its top the last row of +y.
  EXPECT_EQ(look_up(1, 0.375f, {0, kPositiveZ})[0], (4007 + 4) / 2.0f);
  // Only three texels meet at a cube's corner, so each weighs a third.
  EXPECT_FLOAT_EQ(look_up(1, 0, {0, kPositiveZ})[0], (4003 + 0 + 2015) / 3.0f);
}

TEST_F(TextureTest, ComparisonGatherAndFetch) {
  filter_linearly();
  sampler.set(Sampler::kCompareFunction, mirrored(CompareFunction::LessEqual));
  word.set(TextureWord::kCompare, true);
  // The four texels are 5, 6, 9 and 10. The reference 6 is at most three of them, so 3/4 passes.
  // The sampler stores the function with its sides swapped, hence `mirrored`.
  EXPECT_EQ(look_up(0.5f, 0.5f, {0, bits(6)})[0], 0.75f);

  word.set(TextureWord::kCompare, false).set(TextureWord::kHasOffsets, true);
  word.set(TextureWord::kOperation, TextureOperation::Fetch).set(TextureWord::kFetchMode, FetchMode::GatherRed);
  // Offsets are signed bytes with s lowest, so 0xff moves the square one column left, from 5, 6,
  // 9, 10 to 4, 5, 8, 9.
  EXPECT_THAT(look_up(0.5f, 0.5f, {0, 0x00ff}), ElementsAre(4, 5, 8, 9));

  word.set(TextureWord::kFetchMode, FetchMode::Texel);
  // A fetch takes integer coordinates, hence the casts. On level 1, which is 2 wide, x = 1 with a
  // t offset of 1 is texel 3.
  EXPECT_EQ(look_up(std::bit_cast<float>(1), 0, {kLodOne, 0x0100})[0], 103);
  // x = 2 lies outside level 1, and the answer is 0 with an alpha of 1 instead of a clamped texel.
  EXPECT_THAT(look_up(std::bit_cast<float>(2), 0, {kLodOne, 0}), ElementsAre(0, 0, 0, 1));
}

TEST_F(TextureTest, YuvPlanesShareTheirChroma) {
  // Luma is 4 by 4, and one chroma pair serves 2 by 2 of its texels. The lookup hits luma (2, 3)
  // and so the last pair: 51 / 255 = 0.2 and 102 / 255 = 0.4, which the Yvu order swaps.
  YuvPlaneRecord planes{PlanePointer::from_bits(upload(std::vector<uint8_t>(16, 255))),
                        4,
                        4,
                        {upload<uint8_t>({0, 0, 0, 0, 0, 0, 51, 102})}};
  texture.set(
      TextureDescriptor::kFormat,
      cobj_pixel_format::make(FormatIndex::Yuv420TwoPlane8).set(cobj_pixel_format::kYuvOrder, YuvOrder::Yvu).code());
  texture.set(TextureDescriptor::kLevelsMinus1, 0).set(TextureDescriptor::kPlanes, upload(std::vector{planes}));
  EXPECT_THAT(look_up(0.6f, 0.9f), ElementsAre(1, 0.4f, 0.2f, 1));
}

TEST_F(TextureTest, MalformedDescriptorsFault) {
  sampler.set(Sampler::kWrapS, WrapMode{});
  EXPECT_THAT(fault_of([&] { look_up(2, 0); }), testing::HasSubstr("wrap mode"));
  // The sampler still has its bad wrap mode, but the format's message is the one expected.
  texture.set(TextureDescriptor::kFormat, format_code(FormatIndex{250}));
  EXPECT_THAT(fault_of([&] { look_up(0, 0); }), testing::HasSubstr("unknown format"));
}

// Whatever bits of the texture and sampler descriptors are wrong, a lookup answers or faults.
TEST_F(TextureTest, SpoiltDescriptorsNeverCrash) {
  std::mt19937 random(5);
  const TextureDescriptor good_texture = texture;
  const Sampler good_sampler = sampler;
  auto bytes = [](auto& record) { return std::span(reinterpret_cast<uint8_t*>(&record), sizeof record); };
  for (unsigned round = 0; round < 3000; ++round) {
    // Starts from the good descriptors again, so that flips do not pile up over the rounds.
    texture = good_texture;
    sampler = good_sampler;
    std::span<uint8_t> spoilt = round % 2 ? bytes(texture) : bytes(sampler);
    for (unsigned flip = 0; flip < 1 + round % 3; ++flip) spoilt[random() % spoilt.size()] ^= 1 << random() % 8;
    fault_of([&] { look_up(0.3f, 0.6f, {kLodOne / 2}, 0.25f, 0.5f); });
  }
}

}  // namespace
}  // namespace quor::sim

#include <functional>
#include <set>

#include "simulator/graphics/formats/surface.h"
#include "simulator/graphics/tests/test_frame.h"

namespace quor::sim {
namespace {

using namespace gpu;
using State = RendererState;
using testing::ElementsAre;

constexpr int kSize = TestFrame::kSize;
constexpr Rgba kOne{1, 1, 1, 1};

// The tile address of the fragment's own pixel in render target `target`, at the samples of its coverage, as an
// operand of the assembler.
std::string own_pixel(unsigned target) {
  TileAddress address = TileAddress()
                            .set(TileAddress::kSample, TileAddress::kSamplesOfMask)
                            .set(TileAddress::kTarget, target)
                            .set(TileAddress::kY, TileAddress::kOwnPixel);
  return std::to_string(address.bits);
}

TEST(Fragment, EachDepthFunctionPassesWhatItNames) {
  for (unsigned function = 0; function <= State::kDepthFunction.max(); ++function) {
    TestFrame frame;
    frame.state.set(State::kDepthFunction, CompareFunction(function));
    frame.add_colors();
    // The code of a function has one bit for each of less, equal and greater.
    frame.cover({1}, 0.25f);
    frame.cover({2}, 0.5f);
    frame.cover({4}, 0.75f);
    frame.render();
    EXPECT_EQ(frame.color(33, 17)[0], function);
  }
}

TEST(Fragment, EachStencilFunctionComparesTheMaskedReference) {
  // The reference 0x5a against stored values above, equal to and below it, which the bits of a function's code for
  // less, equal and greater let pass; the mask hides the top bits, which differ.
  const std::pair<uint8_t, unsigned> kStored[] = {{0x9b, 1}, {0x1a, 2}, {0xd9, 4}};
  for (unsigned function = 0; function <= StencilFace::kFunction.max(); ++function) {
    unsigned passed = 0;
    for (const auto& [stored, outcome] : kStored) {
      TestFrame frame;
      frame.framebuffer.set(FramebufferDescriptor::kClearStencil, stored);
      StencilFace face = StencilFace().set(StencilFace::kReference, 0x5a).set(StencilFace::kValueMask, 0x3f);
      frame.state.set_stencil(false, face.set(StencilFace::kFunction, CompareFunction(function)));
      frame.state.set(State::kStencilTest, true);
      frame.cover(kOne);
      frame.render();
      if (frame.color(5, 5)[0] == 1) passed |= outcome;
    }
    EXPECT_EQ(passed, function);
  }
}

TEST(Fragment, StencilOperationsChangeTheWrittenPlanes) {
  using enum StencilOp;
  const struct {
    StencilOp operation;
    uint8_t before, write_mask, after;
  } kCases[] = {{Keep, 7, 0xff, 7},          {Replace, 7, 0xf0, 0x57},      {Zero, 7, 0xff, 0},
                {Invert, 7, 0xff, 0xf8},     {IncrementWrap, 255, 0xff, 0}, {DecrementWrap, 0, 0xff, 255},
                {Increment, 255, 0xff, 255}, {Decrement, 0, 0xff, 0}};
  const struct {
    BitField<StencilOp> field;
    CompareFunction stencil, depth;
  } kOutcomes[] = {{StencilFace::kStencilFail, CompareFunction::Equal, CompareFunction::Always},
                   {StencilFace::kDepthFail, CompareFunction::NotEqual, CompareFunction::Never},
                   {StencilFace::kDepthPass, CompareFunction::NotEqual, CompareFunction::Always}};
  for (const auto& test : kCases) {
    for (const auto& outcome : kOutcomes) {
      TestFrame frame;
      frame.framebuffer.set(FramebufferDescriptor::kClearStencil, test.before);
      StencilFace face = StencilFace().set(StencilFace::kReference, 0x5a).set(StencilFace::kValueMask, 0xff);
      frame.state.set_stencil(false,
                              face.set(StencilFace::kFunction, outcome.stencil).set(outcome.field, test.operation));
      frame.state.set(State::kStencilTest, true)
          .set(State::kFrontStencilWriteMask, test.write_mask)
          .set(State::kDepthFunction, outcome.depth);
      frame.cover(kOne);
      frame.render();
      EXPECT_EQ(frame.depth_stencil[0], uint32_t{test.after} << 24 | 0x800000) << &test - kCases;
      EXPECT_EQ(frame.color(0, 0)[0], &outcome == &kOutcomes[2]);
    }
  }
}

TEST(Fragment, ADiscardedFragmentLeavesTheDepthAlone) {
  TestFrame frame;
  frame.set_shader("{ wait(0)\n LD_VAR_IMM.v4 r0, _, 0\n}\n{\n DISCARD_F32.gt r0, 0.5\n}\n" + TestFrame::kBlendClause);
  frame.state.set(State::kModifiesCoverage, true)
      .set(State::kDepthFunction, CompareFunction::Less)
      .set(State::kDepthWrite, true);
  frame.state.set(State::kUpdateTiming, TestTiming::WeakEarly);
  frame.cover({1}, 0);
  frame.cover({0.25f}, 0.25f);
  frame.render();
  EXPECT_EQ(frame.color(9, 9)[0], 0.25f);
  EXPECT_EQ(frame.depth_stencil[9], 0x400000u);
}

TEST(Fragment, DepthBiasCountsInTheTargetsSteps) {
  TestFrame frame;
  frame.state.set(State::kDepthWrite, true).set(State::kFrontDepthBias, true).set(State::kDepthBiasUnits, -3);
  frame.cover(kOne);
  frame.render();
  EXPECT_EQ(frame.depth_stencil[0], 0x800000u - 3);
}

TEST(Fragment, DepthBiasGrowsWithTheSlopeUpToItsClamp) {
  // Depth rises by 0.5 over 80 pixels along x: m = 0.00625 per pixel, and the bias is m * factor + r * units.
  constexpr float kSlope = 0.5f / 80;
  const struct {
    float factor, units, clamp, bias;
  } kCases[] = {
      {4, 0, 0, 4 * kSlope}, {4, 3, 0, 4 * kSlope + 3 / 16777215.0f}, {4, 0, 0.01f, 0.01f}, {-4, 0, -0.01f, -0.01f}};
  for (const auto& test : kCases) {
    TestFrame frame;
    frame.state.set(State::kDepthWrite, true).set(State::kFrontDepthBias, true);
    frame.state.set(State::kDepthBiasFactor, test.factor)
        .set(State::kDepthBiasUnits, test.units)
        .set(State::kDepthBiasClamp, test.clamp);
    frame.draw(DrawMode::Triangles, {{{0, 0, 0.25f, 1}, kOne}, {{80, 0, 0.75f, 1}, kOne}, {{0, 80, 0.25f, 1}, kOne}});
    frame.render();
    const double depth = 0.25 + kSlope * 10.5 + test.bias;
    EXPECT_NEAR(frame.depth_stencil[3 * kSize + 10] & 0xffffff, depth * 0xffffff, 1)
        << test.factor << " " << test.clamp;
  }
}

TEST(Fragment, BlendFunctionsFollowTheirFormulas) {
  using F = BlendFunction;
  constexpr float kSource = 0.8f, kSourceAlpha = 0.25f, kDestination = 0.2f, kDestinationAlpha = 0.6f, kConstant = 0.4f;
  const std::pair<F, float> kCases[] = {
      {F::keep(), kDestination},
      {F::make(F::A::Destination, F::B::SourceMinusDestination, F::C::SourceAlpha),
       kSource * kSourceAlpha + kDestination * (1 - kSourceAlpha)},
      {F::make(F::A::Zero, F::B::SourcePlusDestination, F::C::Constant), (kSource + kDestination) * kConstant},
      {F::make(F::A::Source, F::B::Destination, F::C::DestinationAlpha).set(F::kNegateB, true),
       kSource - kDestination * kDestinationAlpha},
      {F::make(F::A::Destination, F::B::Source, F::C::Destination).set(F::kNegateA, true).set(F::kInvertC, true),
       kSource * (1 - kDestination) - kDestination},
      {F::make(F::A::Zero, F::B::Destination, F::C::TwiceSource), 2 * kSource * kDestination},
      {F::make(F::A::Source, F::B::Source, F::C::Source), 1},
  };
  for (const auto& [function, expected] : kCases) {
    TestFrame frame;
    frame.use_rgba8();
    frame.cover({kDestination, kDestination, kDestination, kDestinationAlpha});
    frame.blend_with(function);
    frame.blend.set(BlendDescriptor::kConstant, 0x6600).set(BlendDescriptor::kWriteMask, 0b0001);
    frame.cover({kSource, kSource, kSource, kSourceAlpha});
    frame.render();
    EXPECT_NEAR(frame.stored<uint8_t>(0), expected * 255, 0.51) << function.bits;
    EXPECT_EQ(frame.stored<uint32_t>(0) >> 8, 0x993333u);
  }
}

TEST(Fragment, ABlendShaderReadsAndWritesTheTile) {
  std::string conversion = std::to_string(format_code(FormatIndex::Rgba32Float));
  TestFrame frame;
  frame.cover({3});
  frame.set_shaders("{ wait(0)\n LD_VAR_IMM.v4 r0, _, 0\n}\n" + TestFrame::kBlendClause,
                    "{ wait(0)\n MOV_I32 r8, " + conversion + "\n*NOP\n LD_TILE.v4 r4, " + own_pixel(0) +
                        ", r60, r8\n}\n"
                        "{ end\n FMA_F32 r0, r0, r4, 0\n*NOP\n ST_BLENDED.v4 r0, r60, r8, 0\n}",
                    frame.blend);
  frame.cover({5});
  frame.render();
  EXPECT_EQ(frame.color(20, 20)[0], 15);
}

// In strict mode the tile buffer and the memory that textures read are held by their messages until their waits, as
// on the GPU: code that reads or writes them again before then faults, and names the clause that went on too early.
TEST(Fragment, TileAndTextureMessagesHoldWhatTheyTouchUntilTheirWaits) {
  const std::string kColour = "{ wait(0)\n LD_VAR_IMM.v4 r0, _, 0\n}\n";
  const std::string kConversion = "MOV_I32 r8, " + std::to_string(format_code(FormatIndex::Rgba32Float)) + "\n*NOP\n";
  // Target 0 of the fragment's own pixel, in the samples that the coverage names.
  const std::string kStoreTile = "ST_TILE.v4 r0, " + own_pixel(0) + ", r60, r8\n}\n";
  const std::string kLoadTile = "LD_TILE.v4 r4, " + own_pixel(0) + ", r60, r8\n}\n";
  // The depth test reads and writes the pixel's depth; the coverage that it reads is kept in r9.
  const std::string kEmitDepth = "MOV_I32 r9, r60\n*MOV_I32 r4, 0x3e800000\n ZS_EMIT.z r60, r4, _, r9\n}\n";
  const std::string kLoadDepth =
      "{ slot(2) wait(2)\n" + kConversion + "LD_TILE.z r5, " + own_pixel(0) + ", r9, r8\n}\n";
  constexpr const char* kEarly = "uses memory without a wait for the message of the clause at";
  const struct {
    const char* what;
    std::string shader;
    const char* fault;
  } kCases[] = {
      {"a tile store, then a tile load of its pixel",
       kColour + "{ slot(1)\n" + kConversion + kStoreTile + "{ slot(2) wait(2)\n" + kLoadTile + TestFrame::kBlendClause,
       kEarly},
      {"the same, waited for",
       kColour + "{ slot(1) wait(1)\n" + kConversion + kStoreTile + "{ slot(2) wait(2)\n" + kLoadTile +
           TestFrame::kBlendClause,
       ""},
      {"a tile load, then a blend into its pixel",
       kColour + "{ slot(1)\n" + kConversion + kLoadTile + TestFrame::kBlendClause, kEarly},
      {"the same, waited for", kColour + "{ slot(1) wait(1)\n" + kConversion + kLoadTile + TestFrame::kBlendClause, ""},
      {"a tile store, then a blend into its pixel",
       kColour + "{ slot(1)\n" + kConversion + kStoreTile + TestFrame::kBlendClause, kEarly},
      {"a depth emit, then a tile load of the pixel's depth",
       kColour + "{ slot(1)\n" + kEmitDepth + kLoadDepth + TestFrame::kBlendClause, kEarly},
      {"the same, waited for", kColour + "{ slot(1) wait(1)\n" + kEmitDepth + kLoadDepth + TestFrame::kBlendClause, ""},
      {"two tile loads of one pixel",
       kColour + "{ slot(1)\n" + kConversion + kLoadTile + "{ slot(2) wait(1, 2)\n LD_TILE.v4 r12, " + own_pixel(0) +
           ", r60, r8\n}\n" + TestFrame::kBlendClause,
       ""},
  };
  for (const auto& each : kCases) {
    TestFrame frame;
    frame.set_shader(each.shader);
    std::string fault = fault_of([&] {
      frame.cover({3});
      frame.render();
    });
    if (*each.fault) {
      EXPECT_THAT(fault, testing::HasSubstr(each.fault)) << each.what;
    } else {
      EXPECT_EQ(fault, "") << each.what;
    }
  }
}

// Ends a fragment shader with the BLEND of render target `target`, in a clause that `header` begins.
std::string blend_clause(unsigned target, const std::string& header) {
  std::string descriptor = "blend_descriptor_" + std::to_string(target);
  return "{ " + header + " end\n BLEND r0, r60, " + descriptor + ".w0, " + descriptor + ".w1\n}";
}

// A blend shader of render target `target`, which first runs `load` into r0 and keeps r0 at `kept`.
std::string keeping_blend_shader(unsigned target, const std::string& load, uint64_t kept) {
  const std::string conversion = std::to_string(format_code(FormatIndex::Rgba32Float));
  return "{ wait(0)\n" + load + "}\n{ slot(1) wait(1)\n MOV_I32 r12, " + std::to_string(uint32_t(kept)) +
         "\n MOV_I32 r13, " + std::to_string(kept >> 32) +
         "\n*NOP\n STORE_I32 r0, r12, r13, _\n}\n{ end\n MOV_I32 r8, " + conversion +
         "\n*NOP\n ST_BLENDED.v4 r0, r60, r8, " + std::to_string(target) + "\n}";
}

// A store reaches memory when it completes, at a moment that the seed draws, or at its wait. The blend shader runs as a
// warp of its own: what the fragment shader stored without waiting, it sees only once that has happened. It keeps what
// it saw in a buffer, so that over the seeds it has seen both what was there and what was stored, or only the stored
// value when the fragment shader waits.
TEST(Fragment, StoresReachMemoryWhenTheyComplete) {
  constexpr uint32_t kSeeds = 16;
  const std::string stored = std::to_string(std::bit_cast<uint32_t>(3.0f));
  const std::string tile_conversion = " MOV_I32 r8, " + std::to_string(format_code(FormatIndex::Rgba32Float)) + "\n";
  const std::string buffer_conversion = std::to_string(format_code(FormatIndex::R32Float, ChannelOrder::Rgbx));
  const auto address_in = [](uint64_t address) {
    return " MOV_I32 r12, " + std::to_string(uint32_t(address)) + "\n MOV_I32 r13, " + std::to_string(address >> 32) +
           "\n";
  };
  const std::string load_target_0 = tile_conversion + "*NOP\n LD_TILE.v4 r0, " + own_pixel(0) + ", r60, r8\n";
  struct Shaders {
    std::string fragment;
    std::string load;  // The blend shader's, of what the fragment shader stored, into r0.
  };
  // A case's fragment shader begins the clause of its message with `header`.
  const struct {
    const char* what;
    unsigned blended;  // The render target whose blend shader looks.
    std::function<Shaders(const std::string& header, uint64_t buffer)> shaders;
  } kCases[] = {
      {"a converting store", 0,
       [&](const std::string& header, uint64_t buffer) {
         return Shaders{"{ " + header + "\n" + address_in(buffer) + " MOV_I32 r14, " + buffer_conversion +
                            "\n MOV_I32 r0, " + stored + "\n*NOP\n ST_CVT.v4 r0, r12, r13, r14\n}\n" +
                            blend_clause(0, ""),
                        address_in(buffer) + "*NOP\n LOAD_I32 r0, r12, r13, _\n"};
       }},
      {"a tile store", 1,
       [&](const std::string& header, uint64_t) {
         return Shaders{"{ " + header + "\n" + tile_conversion + " MOV_I32 r0, " + stored + "\n*NOP\n ST_TILE.v4 r0, " +
                            own_pixel(0) + ", r60, r8\n}\n" + blend_clause(1, ""),
                        load_target_0};
       }},
      {"a fixed-function blend", 1,
       [&](const std::string& header, uint64_t) {
         return Shaders{"{ " + header + "\n MOV_I32 r0, " + stored + "\n*NOP\n" +
                            " BLEND r0, r60, blend_descriptor_0.w0, blend_descriptor_0.w1\n}\n" + blend_clause(1, ""),
                        load_target_0};
       }},
      {"the depth test's update, at the colour's write", 0,
       [&](const std::string& header, uint64_t) {
         return Shaders{blend_clause(0, header),
                        tile_conversion + "*NOP\n LD_TILE.z r0, " + own_pixel(0) + ", r60, r8\n"};
       }},
  };
  for (const auto& each : kCases) {
    std::set<float> seen[2];
    for (bool waits : {false, true}) {
      for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        TestFrame frame;
        frame.environment.message_seed = seed;
        // The tests run at the colour's write, as they would for a shader that writes the depth.
        frame.state.set(State::kDepthWrite, true).set(State::kUpdateTiming, TestTiming::ForceLate);
        if (each.blended == 1) frame.use_two_targets();
        std::span<float> buffer = frame.allocate<float>(1);
        std::span<float> kept = frame.allocate<float>(1);
        Shaders shaders = each.shaders(waits ? "slot(1) wait(1)" : "slot(1)", TestFrame::address_of(buffer));
        frame.set_shaders(shaders.fragment,
                          keeping_blend_shader(each.blended, shaders.load, TestFrame::address_of(kept)),
                          each.blended == 1 ? frame.second_blend : frame.blend);
        // One quad, so that one warp stores, nearer than the cleared depth.
        EXPECT_EQ(fault_of([&] {
                    frame.draw(DrawMode::Triangles,
                               {{{0, 0, 0.25f, 1}, kOne}, {{2, 0, 0.25f, 1}, kOne}, {{0, 2, 0.25f, 1}, kOne}});
                    frame.render();
                  }),
                  "")
            << each.what;
        seen[waits].insert(kept[0]);
      }
    }
    ASSERT_EQ(seen[true].size(), 1u) << each.what;
    EXPECT_EQ(seen[false].size(), 2u) << each.what;
    EXPECT_TRUE(seen[false].contains(*seen[true].begin())) << each.what;
  }
}

// A BLEND that calls a blend shader holds the pixel of the target that the blend shader blends, as a fixed-function
// blend does: a tile store into it that is still in flight faults, one into another target's pixel does not.
TEST(Fragment, ABlendThatCallsABlendShaderHoldsItsTargetsPixel) {
  const std::string conversion = " MOV_I32 r8, " + std::to_string(format_code(FormatIndex::Rgba32Float)) + "\n*NOP\n";
  const std::string blend_shader = "{ end\n" + conversion + " ST_BLENDED.v4 r0, r60, r8, 0\n}";
  const struct {
    const char* what;
    unsigned stored;  // The render target of the fragment shader's store.
    bool races;
  } kCases[] = {
      {"a tile store into the blended target's pixel", 0, true},
      {"a tile store into the other target's pixel", 1, false},
  };
  for (const auto& each : kCases) {
    for (bool waits : {false, true}) {
      TestFrame frame;
      frame.use_two_targets();
      frame.set_shaders(std::string("{ wait(0)\n LD_VAR_IMM.v4 r0, _, 0\n}\n{ slot(1)") + (waits ? " wait(1)" : "") +
                            "\n" + conversion + " ST_TILE.v4 r0, " + own_pixel(each.stored) + ", r60, r8\n}\n" +
                            blend_clause(0, ""),
                        blend_shader, frame.blend);
      std::string fault = fault_of([&] {
        frame.cover({3});
        frame.render();
      });
      if (each.races && !waits) {
        EXPECT_THAT(fault, testing::HasSubstr("uses memory without a wait for the message of the clause at"))
            << each.what;
      } else {
        EXPECT_EQ(fault, "") << each.what << (waits ? ", waited for" : "");
      }
    }
  }
}

// A texture that reads what the same fragment stored sees it only after the store's wait.
TEST(Fragment, ATextureReadOfAStoreInFlightFaults) {
  constexpr float kStored = 3;
  for (bool waits : {false, true}) {
    TestFrame frame;
    std::span<float> texel = frame.allocate<float>(1);
    uint64_t address = TestFrame::address_of(texel);
    TextureDescriptor texture;
    texture.set(TextureDescriptor::kType, DescriptorType::Texture).set(TextureDescriptor::kLayout, LayoutKind::Linear);
    texture.set(TextureDescriptor::kFormat, format_code(FormatIndex::R32Float, ChannelOrder::Rgbx));
    texture.set(TextureDescriptor::kSwizzle, Swizzle::make(kIdentitySelection).bits);
    texture.set(TextureDescriptor::kDimension, TextureDimension::TwoD)
        .set(TextureDescriptor::kPlanes,
             frame.upload(std::vector{PlaneRecord{PlanePointer::from_bits(address), sizeof(float), sizeof(float)}}));
    frame.descriptor.set(DrawDescriptor::kTextures, frame.upload(std::vector{texture}))
        .set(DrawDescriptor::kSamplers, frame.upload(std::vector{SamplerDescriptor::texel_exact().set(
                                            SamplerDescriptor::kNormalizedCoordinates, true)}));
    frame.set_shader(std::string("{ slot(1)") + (waits ? " wait(1)" : "") + "\n MOV_I32 r12, " +
                     std::to_string(uint32_t(address)) + "\n MOV_I32 r13, " + std::to_string(address >> 32) +
                     "\n MOV_I32 r10, " + std::to_string(std::bit_cast<uint32_t>(kStored)) +
                     "\n MOV_I32 r9, 0x3f000000\n*NOP\n STORE_I32 r10, r12, r13, _\n}\n"
                     "{ slot(2) wait(2)\n TEXS_2D_F32 r0, r9, r9, 0, 0\n}\n" +
                     TestFrame::kBlendClause);
    std::string fault = fault_of([&] {
      frame.cover({0});
      frame.render();
    });
    if (waits) {
      EXPECT_EQ(fault, "");
      EXPECT_EQ(frame.color(20, 20)[0], kStored);
    } else {
      EXPECT_THAT(fault, testing::HasSubstr("uses memory without a wait for the message of the clause at"));
    }
  }
}

TEST(Fragment, NarrowTargetsAreRoundedAndReordered) {
  TestFrame frame;
  frame.use_format(TileFormat::Rgb565, WriteBackFormat::Rgb565, FormatIndex::TileRgb565Dithered, sizeof(uint16_t));
  frame.target.set(RenderTarget::kStorageOrder,
                   Swizzle::make({Channel::Blue, Channel::Green, Channel::Red, Channel::Zero}).bits);
  frame.cover({1, 0.51f, 0.1f, 0});
  frame.render();
  EXPECT_EQ(frame.stored<uint16_t>(kSize * kSize - 1), 31 << 11 | 32 << 5 | 3);
}

TEST(Fragment, OnlyTheAreaIsWrittenAndCleanTilesOnlyOnRequest) {
  TestFrame frame;
  std::ranges::fill(frame.colors, Rgba{9});
  frame.target.set(RenderTarget::kWriteCleanTiles, false);
  frame.framebuffer.set(FramebufferDescriptor::kAreaMinX, 3);
  frame.draw(DrawMode::Points, {{{5.5f, 0.5f, 0, 1}, kOne}});
  frame.render();
  EXPECT_THAT((std::array{frame.color(2, 0)[0], frame.color(3, 0)[0], frame.color(5, 0)[0], frame.color(16, 0)[0]}),
              ElementsAre(9, 0, 1, 9));
}

TEST(Fragment, TiledAndCompressedTargetsPutPixelsInTheirPlaces) {
  constexpr uint32_t kWhite = 0xffffffff;
  auto render_point = [](TestFrame& frame, TargetLayout layout) {
    frame.target.set(RenderTarget::kLayout, layout);
    frame.draw(DrawMode::Points, {{{18.5f, 17.5f, 0, 1}, kOne}});
    frame.render();
  };
  TestFrame tiled;
  tiled.use_rgba8();
  tiled.target.set(RenderTarget::kRowStride, 3 * 256 * sizeof(uint32_t));
  render_point(tiled, TargetLayout::Tiled);
  EXPECT_EQ(tiled.stored<uint32_t>(4 * 256 + 7), kWhite);

  // The tile covers half of a wide superblock. The other half keeps the solid colour that it had.
  TestFrame wide;
  wide.use_rgba8();
  // The headers lie behind the body, in the same allocation, as the driver places them.
  std::span headers(reinterpret_cast<OfbcHeader*>(wide.colors.last(16).data()), 2 * 5);
  headers[2 * 2].solid_pixel[0] = 77;
  wide.target.set(RenderTarget::kOfbcHeaders, wide.address_of(headers)).set(RenderTarget::kOfbcWideSuperblocks, true);
  wide.target.set(RenderTarget::kOfbcStrides,
                  OfbcStrides().set(OfbcStrides::kHeaders, 2).set(OfbcStrides::kBody, 2).bits);
  wide.target.set(RenderTarget::kWriteCleanTiles, false);
  render_point(wide, TargetLayout::Ofbc);
  EXPECT_EQ(wide.address_of(headers) + headers[2 * 2].payload_offset, wide.address_of(wide.colors.subspan(4 * 64)));
  EXPECT_EQ(wide.stored<uint32_t>(4 * 256 + 32 + 18), kWhite);
  EXPECT_EQ(wide.stored<uint32_t>(4 * 256 + 15), 77u);
  EXPECT_EQ(headers[0].payload_offset, 0);

  // A payload offset of 0 would mean a solid superblock.
  TestFrame overlapping;
  overlapping.use_rgba8();
  overlapping.target.set(RenderTarget::kOfbcHeaders, overlapping.address_of(overlapping.colors));
  overlapping.target.set(RenderTarget::kOfbcStrides,
                         OfbcStrides().set(OfbcStrides::kHeaders, 2).set(OfbcStrides::kBody, 2).bits);
  EXPECT_THAT(fault_of([&] { render_point(overlapping, TargetLayout::Ofbc); }), testing::HasSubstr("out of reach"));
}

TEST(Fragment, YuvTargetsAverageTheirChroma) {
  TestFrame frame;
  frame.use_rgba8();
  std::span chroma = frame.allocate<uint8_t>(kSize * kSize / 2);
  frame.target.set(RenderTarget::kYuv, true)
      .set(RenderTarget::kYuvFormat, YuvWriteBackFormat::TwoPlane420)
      .set(RenderTarget::kRowStride, kSize);
  frame.target.set(RenderTarget::yuv_plane(0), frame.address_of(frame.colors))
      .set(RenderTarget::yuv_plane(1), frame.address_of(chroma));
  frame.target.set(RenderTarget::kChromaRowStride, kSize).set(RenderTarget::kYuvOptions, to_underlying(YuvOrder::Yvu));
  frame.draw(DrawMode::Points, {{{3.5f, 1.5f, 0, 1}, {1, 0.8f, 0.4f, 1}}});
  frame.render();
  EXPECT_EQ(frame.stored<uint8_t>(kSize + 3), 255);
  EXPECT_THAT(chroma.first(4), ElementsAre(0, 0, 26, 51));
}

}  // namespace
}  // namespace quor::sim

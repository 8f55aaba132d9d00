/*
 * Checks the rasteriser from end to end: which pixels and samples a primitive covers, which values
 * it interpolates, and how jobs with bad descriptors end. A test changes a TestFrame's
 * descriptors, draws, renders, and then reads the frame's memory, directly or as the set of pixels
 * that `lit` returns. Descriptors have to be set before the draw or render that copies them. Most
 * expected values can be worked out by hand from the coordinates, and the random tests use fixed
 * seeds, so that their input is the same in each run.
 */
#include <random>
#include <set>

#include "simulator/graphics/tests/test_frame.h"

namespace quor::sim {
namespace {

using namespace gpu;
using testing::ElementsAre;
using testing::HasSubstr;
using Pixels = std::set<std::pair<int, int>>;

constexpr int kSize = TestFrame::kSize;
constexpr Rgba kOne{1, 1, 1, 1};

TestVertex at(float x, float y) { return {{x, y, 0.5f, 1}, kOne}; }

// As the vertex shader would put it for a viewport that is the whole frame.
TestVertex from_clip_space(float x, float y, float z, float w, Rgba color) {
  // -1 to 1 becomes 0 to 40 in x and y, so x / w = 0.5 lands on 30. The last value is 1 / w, which
  // interpolation needs for its perspective.
  return {{(x / w + 1) * kSize / 2, (y / w + 1) * kSize / 2, (z / w + 1) / 2, 1 / w}, color};
}

// Renders the pass itself, so the draws must come first. Only alpha tells a lit pixel, so the
// colours or the shader must supply one that is not 0.
Pixels lit(TestFrame& frame) {
  frame.render();
  Pixels pixels;
  for (int i = 0; i < kSize * kSize; ++i) {
    if (frame.colors[i][3] != 0) pixels.insert({i % kSize, i / kSize});
  }
  return pixels;
}

void use_four_samples(TestFrame& frame) {
  // Positions are in 1/256 of a pixel: {96, 32} is 0.375 across and 0.125 down.
  SamplePositionTable table{{{{96, 32}, {224, 96}, {32, 160}, {160, 224}}}};
  table.positions[SamplePositionTable::kCenter] = {128, 128};
  frame.framebuffer.set(FramebufferDescriptor::kSamplesLog2, 2)
      .set(FramebufferDescriptor::kSamplePositions, frame.upload(std::vector{table}));
  frame.target.set(RenderTarget::kSamples, SampleWriteMode::Average);
  frame.use_rgba8();
}

TEST(Raster, AMeshCoversEveryPixelExactlyOnce) {
  // Vertices lie on pixel centres and corners, so that edges run through samples. The outer ones get clipped.
  constexpr int kCells = 9;
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::mt19937 random(seed);
    auto place = [&](int line) {
      return line == 0 ? -3e6f : line == kCells ? 3e6f : line * 5 - 3 + random() % 4 * 0.5f;
    };
    std::vector<TestVertex> vertices;
    std::vector<uint16_t> indices;
    for (int i = 0; i < (kCells + 1) * (kCells + 1); ++i)
      vertices.push_back(at(place(i % (kCells + 1)), place(i / (kCells + 1))));
    for (int row = 0; row < kCells; ++row) {
      for (int i = row * (kCells + 1); i < (row + 1) * (kCells + 1); ++i)
        indices.insert(indices.end(), {uint16_t(i), uint16_t(i + kCells + 1)});
      // Ends the strip of this row, or stray triangles would join it to the next one.
      indices.push_back(UINT16_MAX);
    }
    TestFrame frame;
    frame.environment.thread_count = 1 + seed % 4;
    frame.primitive.set(Primitive::kRestart, RestartMode::AllOnes);
    // Triangles in a strip alternate in vertex order. Unless every second one is turned back,
    // culling leaves holes.
    frame.descriptor.set(DrawDescriptor::kCullFront, true);
    // The float target does not clamp at 1, so a pixel drawn twice would read 2.
    frame.add_colors();
    frame.draw(DrawMode::TriangleStrip, vertices, indices);
    frame.render();
    ASSERT_THAT(frame.colors, testing::Each(kOne)) << "seed " << seed;
  }
}

TEST(Raster, AnyNumberOfThreadsDrawsTheSameImage) {
  // Overlapping triangles, blended in an order that shows in the result, over tiles and samples.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-10, kSize + 10), unit(0, 1);
  std::vector<TestVertex> vertices;
  for (int i = 0; i < 3 * 300; ++i)
    vertices.push_back(
        {{coordinate(random), coordinate(random), unit(random), 1}, {unit(random), unit(random), 0, 0.5f}});
  auto render = [&](unsigned threads) {
    TestFrame frame;
    frame.environment.thread_count = threads;
    use_four_samples(frame);
    using F = BlendFunction;
    // Destination + (source - destination) * source alpha: later triangles weigh more, so a
    // changed order changes the colour.
    frame.blend_with(F::make(F::A::Destination, F::B::SourceMinusDestination, F::C::SourceAlpha));
    frame.state.set(RendererState::kDepthFunction, CompareFunction::LessEqual).set(RendererState::kDepthWrite, true);
    frame.draw(DrawMode::Triangles, vertices);
    frame.render();
    return std::pair(std::vector(frame.colors.begin(), frame.colors.end()),
                     std::vector(frame.depth_stencil.begin(), frame.depth_stencil.end()));
  };
  auto alone = render(1);
  // Keeps the comparison from passing on blank images. The 1600 pixels of four bytes fill 400
  // elements of `colors`, of which more than 200 must differ.
  ASSERT_GT(std::set(alone.first.begin(), alone.first.end()).size(), kSize * kSize / 8);
  for (unsigned threads : {2, 3, 8}) EXPECT_EQ(render(threads), alone) << threads << " threads";
}

// The floor y = -1 seen from the origin with the near plane at distance 1; the colour is the point's x and its
// distance.
TEST(Raster, InterpolationHasPerspectiveAndSurvivesClippingAtTheNearPlane) {
  // With -20 the floor starts behind the eye, where w is negative, and only the part from distance
  // 1 onwards may show.
  for (float nearest : {1.5f, -20.0f}) {
    auto on_floor = [](float x, float distance) {
      // The depth comes to 1 - 1 / distance, which is 0 at distance 1, the near plane.
      return from_clip_space(x, -0.5f, distance - 2, distance, {x, distance, 0, 1});
    };
    TestFrame frame;
    frame.draw(DrawMode::TriangleFan,
               {on_floor(-50, nearest), on_floor(50, nearest), on_floor(50, 8), on_floor(-50, 8)});
    frame.render();
    for (int y = 0; y < kSize / 2; ++y) {
      // Solves y = 20 - 10 / distance for the pixel's centre: row 10 gives 10 / 9.5, about 1.05.
      // Rows below kSize / 2 keep the divisor negative and the distance positive.
      float distance = -0.5f / ((y + 0.5f) * 2 / kSize - 1);
      bool is_seen = distance >= std::max(nearest, 1.0f) && distance <= 8;
      ASSERT_EQ(frame.color(7, y)[3], is_seen) << y;
      if (!is_seen) continue;
      EXPECT_NEAR(frame.color(7, y)[1], distance, distance * 2e-3);
      EXPECT_NEAR(frame.color(7, y)[0], distance * (7.5f * 2 / kSize - 1), distance * 2e-3);
    }
  }
}

TEST(Raster, FlatValuesComeFromTheLastVertexAndStripsKeepTheirWinding) {
  TestFrame frame;
  frame.set_shader("{ wait(0)\n LD_VAR_FLAT_IMM.v4 r0, 0\n}\n" + TestFrame::kBlendClause);
  frame.descriptor.set(DrawDescriptor::kCullBack, true);
  // The triangles are vertices 0, 1, 2 and 1, 2, 3, so their last vertices give 12 and 13.
  frame.draw(DrawMode::TriangleStrip,
             {{{0, 0, 0, 1}, {10}}, {{8, 0, 0, 1}, {11}}, {{0, 8, 0, 1}, {12}}, {{8, 8, 0, 1}, {13}}});
  // Wound against the strip's first triangle, so it is culled and its pixel stays 0.
  frame.draw(DrawMode::Triangles, {at(20, 20), at(20, 30), at(30, 20)});
  frame.render();
  EXPECT_THAT((std::array{frame.color(1, 1)[0], frame.color(6, 6)[0], frame.color(21, 21)[0]}), ElementsAre(12, 13, 0));
}

TEST(Raster, TheScissorKeepsItsRectangleInclusive) {
  TestFrame frame;
  frame.viewport.scissor_min_x = 5, frame.viewport.scissor_max_x = 14;
  frame.viewport.scissor_min_y = 7, frame.viewport.scissor_max_y = 9;
  frame.cover(kOne);
  Pixels expected;
  for (int x = 5; x <= 14; ++x) {
    for (int y = 7; y <= 9; ++y) expected.insert({x, y});
  }
  EXPECT_EQ(lit(frame), expected);
}

TEST(Raster, LinesLightThePixelsWhoseDiamondsTheyLeave) {
  // A diamond is |dx| + |dy| < 1/2 around a pixel's centre. From 1.5 to 4.5 a line leaves those of
  // pixels 1, 2 and 3 but ends inside that of 4; drawn backwards, it lights 4 and not 1.
  const struct {
    std::vector<TestVertex> ends;
    float width;
    Pixels expected;
  } kCases[] = {
      {{at(1.5, 1.5), at(4.5, 1.5)}, 1, {{1, 1}, {2, 1}, {3, 1}}},
      {{at(4.5, 1.5), at(1.5, 1.5)}, 1, {{2, 1}, {3, 1}, {4, 1}}},
      {{at(1.5, 4.5), at(2.4, 1.5)}, 1, {{1, 4}, {1, 3}, {2, 2}}},
      {{at(1.9, 1.1), at(4.9, 1.1)}, 1, {{2, 1}, {3, 1}, {4, 1}}},  // Both ends are outside the diamonds.
      {{at(1.4, 1.5), at(1.6, 1.5)}, 1, {}},
      {{at(1.5, 5.5), at(3.5, 5.5)}, 3, {{1, 4}, {1, 5}, {1, 6}, {2, 4}, {2, 5}, {2, 6}}},
  };
  for (const auto& line : kCases) {
    TestFrame frame;
    frame.size = line.width;
    frame.draw(DrawMode::Lines, line.ends);
    EXPECT_EQ(lit(frame), line.expected) << &line - kCases;
  }
}

TEST(Raster, ALoopLightsEachCornerOnce) {
  TestFrame frame;
  frame.add_colors();
  frame.draw(DrawMode::LineLoop, {at(2.5, 2.5), at(20.5, 2.5), at(20.5, 20.5), at(2.5, 20.5)});
  // Each side lights 18 pixels, its start but not its end. Colours add up, so a corner lit twice
  // would raise the maximum to 2.
  EXPECT_EQ(lit(frame).size(), 4 * 18u);
  EXPECT_EQ(std::ranges::max(frame.colors), kOne);
}

TEST(Raster, APointIsASquareWithCoordinatesAndIsClippedByItsCentre) {
  TestFrame frame;
  frame.set_shader("{ wait(0)\n MOV_I32 r3, 1.0\n LD_VAR_SPECIAL.point.v2 r0, _\n}\n" + TestFrame::kBlendClause);
  frame.size = 4;
  frame.viewport.max_x = 30;
  // The first square covers pixels 14 to 17 both ways. The second has its centre beyond max_x, so
  // it is dropped whole, although it would begin at 29.
  frame.draw(DrawMode::Points, {at(16, 16), at(31, 5)});
  EXPECT_EQ(lit(frame).size(), 16u);
  // The centre of pixel 14 is 0.5 into a square of 4, which gives 0.125. The second coordinate
  // runs the opposite way, and the third is not written by the shader.
  EXPECT_THAT(frame.color(14, 14), ElementsAre(0.125f, 0.875f, testing::_, 1));
}

TEST(Raster, SamplesAreCoveredOneByOneAndAveraged) {
  for (bool multisample : {true, false}) {
    TestFrame frame;
    use_four_samples(frame);
    frame.state.set(RendererState::kMultisample, multisample);
    std::span passed = frame.allocate<uint64_t>(1);
    frame.descriptor.set(DrawDescriptor::kOcclusionMode, OcclusionMode::Counter)
        .set(DrawDescriptor::kOcclusion, frame.address_of(passed));
    // In column 1 the samples lie at x = 1.375, 1.875, 1.125 and 1.625, and the edge at 1.75
    // leaves one out. A row thus has 4 + 3 samples, and the average of 3/4 is stored as 0xbf.
    // Without multisampling the centre at 1.5 decides for all four.
    frame.draw(DrawMode::TriangleFan, {at(0, 0), at(1.75, 0), at(1.75, 20), at(0, 20)});
    frame.render();
    EXPECT_EQ(frame.stored<uint32_t>(1), multisample ? 0xbfbfbfbf : 0xffffffff);
    EXPECT_EQ(passed[0], multisample ? 20 * 7 : 20 * 8);
  }
}

// Whatever bits of its descriptors are wrong, a job ends, or ends in a fault.
TEST(Raster, SpoiltDescriptorsNeverCrash) {
  std::mt19937 random(11);
  for (unsigned round = 0; round < 1000; ++round) {
    TestFrame frame;
    frame.environment.thread_count = 1 + round % 3;
    auto bytes = [](auto& record) { return std::span(reinterpret_cast<uint8_t*>(&record), sizeof record); };
    const std::span<uint8_t> records[] = {bytes(frame.framebuffer), bytes(frame.extension), bytes(frame.target),
                                          bytes(frame.state),       bytes(frame.blend),     bytes(frame.primitive),
                                          bytes(frame.descriptor)};
    std::span<uint8_t> spoilt = records[random() % std::size(records)];
    for (unsigned flip = 0; flip < 1 + round % 3; ++flip) spoilt[random() % spoilt.size()] ^= 1 << random() % 8;
    // The message does not matter here. The round passes if control comes back, and an exception
    // other than a GpuFault still fails the test.
    fault_of([&] {
      frame.draw(DrawMode::TriangleStrip, {at(1, 1), at(30, 2), at(3, 35), at(38, 39)});
      frame.render();
    });
  }
}

TEST(Raster, MalformedJobsFault) {
  auto fault_after = [](auto spoil) {
    TestFrame frame;
    // `spoil` runs inside `fault_of` because it may draw and fault by itself. Errors in the
    // framebuffer or target can show only in `render`, which is what uploads them.
    return fault_of([&] {
      spoil(frame);
      frame.cover(kOne);
      frame.render();
    });
  };
  EXPECT_THAT(fault_after([](TestFrame& frame) { frame.draw(DrawMode{3}, {at(0, 0)}); }), HasSubstr("draw mode"));
  EXPECT_THAT(fault_after([](TestFrame& frame) { frame.draw(DrawMode::Points, {at(0, 0)}, {60000}); }),
              HasSubstr("position"));
  // The heap has 131072 bytes, less than 15 for each of these 9000 points.
  EXPECT_THAT(
      fault_after([](TestFrame& frame) { frame.draw(DrawMode::Points, {at(0, 0)}, std::vector<uint16_t>(9000)); }),
      HasSubstr("heap"));
  EXPECT_THAT(fault_after([](TestFrame& frame) { frame.target.set(RenderTarget::kTileFormat, TileFormat{9}); }),
              HasSubstr("tile format"));
  EXPECT_THAT(fault_after([](TestFrame& frame) { frame.target.set(RenderTarget::kAddress, 64); }),
              HasSubstr("render target"));
  EXPECT_THAT(fault_after([](TestFrame& frame) { frame.framebuffer.set(FramebufferDescriptor::kSamplesLog2, 5); }),
              HasSubstr("samples"));
}

}  // namespace
}  // namespace quor::sim

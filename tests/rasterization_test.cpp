// Which pixels a primitive gets, with the viewport, the clip volume and the framebuffer's size in the way.
#include "tests/render_target.h"

namespace quor::test {
namespace {

using testing::ElementsAre;

class RasterizationTest : public GlTest {
 protected:
  RasterizationTest() {
    use_program(
        {{GL_VERTEX_SHADER, "layout(location = 0) in vec4 at; void main() { gl_Position = at; gl_PointSize = 4.0; }"},
         kWhiteFragmentShader});
    glEnableVertexAttribArray(0);
  }

  static void draw(GLenum mode, const std::vector<Floats>& positions) {
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, positions.data());
    glDrawArrays(mode, 0, positions.size());
  }
  static int lit(GLenum mode, const std::vector<Floats>& positions) {
    return std::ranges::count(render([&] { draw(mode, positions); }), kWhite);
  }
  // From the depth `left` at the left edge to `right`.
  static std::vector<Floats> sheet(float left, float right, float w = 1) {
    return {{-w, -w, left * w, w}, {w, -w, right * w, w}, {-w, w, left * w, w}, {w, w, right * w, w}};
  }
};

TEST_F(RasterizationTest, TrianglesAreClippedAtBothDepthsWhateverTheRange) {
  for (auto [near, far] : {std::pair{0.0f, 1.0f}, {1.0f, 0.0f}, {0.25f, 0.3f}}) {
    SCOPED_TRACE(near);
    glDepthRangef(near, far);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(-2, 2)), kSize * kSize / 2);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(1, 1, 3.3f)), kSize * kSize);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(-1, -1, 0.7f)), kSize * kSize);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(1.001f, 1.001f)), 0);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0, -1)), 0);
    EXPECT_EQ(lit(GL_POINTS, {{0, 0, 1.1f, 1}, {0, 0, -1.1f, 1}, {0.5f, 0.5f, 1, 1}}), 16);
    EXPECT_EQ(lit(GL_LINES, {{-1, 0.03f, -2, 1}, {1, 0.03f, 2, 1}}), kSize / 2);
  }
}

TEST_F(RasterizationTest, VerticesMayLieFarAwayAtInfinityAndBehindTheEye) {
  EXPECT_EQ(lit(GL_TRIANGLES, {{0, 0, 0, 1}, {1e7f, 0, 0, 1}, {0, 1e7f, 0, 1}}), kSize * kSize / 4);
  EXPECT_EQ(lit(GL_TRIANGLES, {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}}), kSize * kSize / 4);
  EXPECT_EQ(lit(GL_TRIANGLES, {{0, 0, 0, 1}, {1, 0, 0, -1}, {0, 1, 0, -1}}), kSize * kSize / 4);
  EXPECT_EQ(lit(GL_LINES, {{0, 0.03f, 0, 1}, {1, -0.03f, 0, -1}}), kSize / 2);
}

TEST_F(RasterizationTest, NothingButWidePointsAndLinesLeavesTheViewport) {
  glViewport(8, 8, 16, 8);
  EXPECT_EQ(lit(GL_TRIANGLES, {{-9, -9, 0, 1}, {30, -9, 0, 1}, {-9, 30, 0, 1}}), 16 * 8);
  EXPECT_EQ(lit(GL_LINES, {{-3, 0.1f, 0, 1}, {3, 0.1f, 0, 1}}), 16);
  EXPECT_THAT(lit(GL_POINTS, {{1, 0, 0, 1}}), testing::AnyOf(8, 16));
  glViewport(-16, 24, 32, 32);
  EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0)), 16 * 8);
}

// A line lights the pixels whose diamonds it leaves, so that the first end is lit and the last is not.
TEST_F(RasterizationTest, LinesLightThePixelsWhoseDiamondsTheyLeave) {
  const struct {
    float x0, y0, x1, y1;  // In pixels.
    int lit;
  } kCases[] = {
      {0.5f, 5.5f, 4.5f, 5.5f, 4}, {4.5f, 5.5f, 0.5f, 5.5f, 4}, {5.5f, 0.5f, 5.5f, 4.5f, 4},
      {5.5f, 4.5f, 5.5f, 0.5f, 4}, {0.5f, 0.5f, 8.5f, 8.5f, 8}, {8.5f, 8.5f, 0.5f, 0.5f, 8},
      {1, 5.2f, 7, 5.2f, 6},       {2.2f, 3.7f, 9.9f, 6.1f, 8}, {0.5f, 5.5f, 0.5f, 5.5f, 0},
  };
  auto at = [](float x, float y) { return Floats{x * 2 / kSize - 1, y * 2 / kSize - 1, 0, 1}; };
  for (const auto& test : kCases) {
    EXPECT_EQ(lit(GL_LINES, {at(test.x0, test.y0), at(test.x1, test.y1)}), test.lit) << &test - kCases;
  }
}

TEST_F(RasterizationTest, WindingDecidesCullingAndTheStencilFace) {
  for (int pass = 0; pass < 2; ++pass) {
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0)), kSize * kSize);
    glFrontFace(GL_CW);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0)), 0);
    glDisable(GL_CULL_FACE);
    glEnable(GL_STENCIL_TEST);
    glStencilFuncSeparate(GL_BACK, GL_NEVER, 0, 0);
    EXPECT_THAT((std::array{lit(GL_TRIANGLE_STRIP, sheet(0, 0)), lit(GL_POINTS, {{0, 0, 0, 1}})}), ElementsAre(0, 16));
    glDisable(GL_STENCIL_TEST);
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
    attach_renderbuffer(GL_STENCIL_ATTACHMENT, GL_STENCIL_INDEX8, kSize);
  }
}

TEST_F(RasterizationTest, TheScissorTestChoosesBetweenTheViewportAndTheBoxWithinIt) {
  // The whole surface is cleared first, which a scissor box would limit.
  const auto lit_with_scissor = [](bool scissor) {
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    draw(GL_TRIANGLE_STRIP, sheet(0, 0));
    return std::ranges::count(pixels(), kWhite);
  };
  const int whole = kSize * kSize;
  glScissor(kSize, kSize, 8, 8);
  EXPECT_EQ(lit_with_scissor(false), whole);
  EXPECT_EQ(lit_with_scissor(true), 0);
  EXPECT_EQ(lit_with_scissor(false), whole);
  glScissor(4, 4, 8, 8);
  EXPECT_EQ(lit_with_scissor(false), whole);
  EXPECT_EQ(lit_with_scissor(true), 8 * 8);
  // A viewport that misses the surface leaves nothing, with the scissor box or without it.
  glViewport(-2 * kSize, 0, kSize, kSize);
  EXPECT_EQ(lit_with_scissor(true), 0);
  EXPECT_EQ(lit_with_scissor(false), 0);
  glViewport(0, 0, kSize, kSize);
  EXPECT_EQ(lit_with_scissor(false), whole);
  glDisable(GL_SCISSOR_TEST);
}

TEST_F(RasterizationTest, CullingToggledWhilePointsAreDrawnHoldsForTheNextTriangles) {
  glCullFace(GL_FRONT_AND_BACK);
  EXPECT_EQ(lit(GL_POINTS, {{0, 0, 0, 1}}), 16);
  glEnable(GL_CULL_FACE);
  EXPECT_EQ(lit(GL_POINTS, {{0, 0, 0, 1}}), 16);
  EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0)), 0);
  EXPECT_EQ(lit(GL_POINTS, {{0, 0, 0, 1}}), 16);
  glDisable(GL_CULL_FACE);
  EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0)), kSize * kSize);
}

TEST_F(RasterizationTest, OcclusionQueriesSeeSamplesThatWriteNothing) {
  glEnable(GL_DEPTH_TEST);
  glClearDepthf(0.5f);
  glClear(GL_DEPTH_BUFFER_BIT);
  glFinish();
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_FALSE);
  auto is_seen = [](float left, float right) {
    return query(GL_ANY_SAMPLES_PASSED, [&] { draw(GL_TRIANGLE_STRIP, sheet(left, right)); });
  };
  EXPECT_THAT((std::array{is_seen(0.1f, 0.9f), is_seen(0.9f, -0.1f)}), ElementsAre(GL_FALSE, GL_TRUE));

  bind_new_framebuffer();
  glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_WIDTH, 5);
  glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_HEIGHT, 5);
  auto point_is_seen = [](float at) {
    return query(GL_ANY_SAMPLES_PASSED, [&] { draw(GL_POINTS, {{at, at, 0, 1}}); });
  };
  EXPECT_THAT((std::array{point_is_seen(-0.7f), point_is_seen(-0.5f)}), ElementsAre(GL_TRUE, GL_FALSE));
}

TEST_F(RasterizationTest, OnlyWhatAllAttachmentsShareIsDrawn) {
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  glClear(GL_COLOR_BUFFER_BIT);
  attach_renderbuffer(GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT16, 19);
  draw(GL_TRIANGLE_STRIP, sheet(0, 0));
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  EXPECT_EQ(std::ranges::count(pixels(), kWhite), 19 * 19);
}

}  // namespace
}  // namespace quor::test

// Which pixels a primitive gets, with the viewport, the clip volume and the framebuffer's size in the way.
#include "tests/render_target.h"

namespace quor::test {
namespace {

using testing::ElementsAre;

// Points of the size of the uniform "size".
const Shader kSizedPointShader = {
    GL_VERTEX_SHADER,
    "layout(location = 0) in vec4 at; uniform float size; void main() { gl_Position = at; gl_PointSize = size; }"};

// The tests count white pixels, so a shape is judged by how many pixels it lights. Expected counts
// such as 22 * 22 for a viewport that starts at 10 rely on kSize being 32.
class RasterizationTest : public GlTest {
 protected:
  // A 4-pixel point centred on a pixel corner, such as clip position (0, 0), lights 4 * 4 = 16
  // pixels. Tests that expect 16 for a point depend on this program still being in use.
  RasterizationTest() {
    use_program(
        {{GL_VERTEX_SHADER, "layout(location = 0) in vec4 at; void main() { gl_Position = at; gl_PointSize = 4.0; }"},
         kWhiteFragmentShader});
    glEnableVertexAttribArray(0);
  }

  // The positions are read straight from the vector's memory, so the pointer is valid only while
  // the vector lives. That covers glDrawArrays here, and each call sets the pointer again for its
  // own vector.
  static void draw(GLenum mode, const std::vector<Floats>& positions) {
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, positions.data());
    glDrawArrays(mode, 0, positions.size());
  }
  // Only pixels of exactly kWhite count, so a fragment of another colour is treated like an unlit
  // pixel.
  static int lit(GLenum mode, const std::vector<Floats>& positions) {
    return std::ranges::count(render([&] { draw(mode, positions); }), kWhite);
  }
  // A position in pixels.
  static Floats at(float x, float y) { return {x * 2 / kSize - 1, y * 2 / kSize - 1, 0, 1}; }
  // From the depth `left` at the left edge to `right`.
  static std::vector<Floats> sheet(float left, float right, float w = 1) {
    // Positions are multiplied by w, so the division by w gives the same full-viewport quad and
    // the same depths for a positive w. A negative w puts all four corners behind the eye. The
    // strip begins bottom left, bottom right, top left, which is anticlockwise.
    return {{-w, -w, left * w, w}, {w, -w, right * w, w}, {-w, w, left * w, w}, {w, w, right * w, w}};
  }
};

TEST_F(RasterizationTest, TrianglesAreClippedAtBothDepthsWhateverTheRange) {
  // Clipping compares z with -w and w before the depth range is applied, so a reversed or very
  // narrow range must give the same counts.
  for (auto [near, far] : {std::pair{0.0f, 1.0f}, {1.0f, 0.0f}, {0.25f, 0.3f}}) {
    SCOPED_TRACE(near);
    glDepthRangef(near, far);
    // Depth runs from -2 to 2 across 32 columns and lies within -1 to 1 only for the middle 16,
    // which is half the surface.
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(-2, 2)), kSize * kSize / 2);
    // A depth exactly on the far or near plane is still inside, also when w is not 1 and z has to
    // equal w or -w. The next sheet but one lies just 0.001 beyond the plane and vanishes.
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(1, 1, 3.3f)), kSize * kSize);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(-1, -1, 0.7f)), kSize * kSize);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(1.001f, 1.001f)), 0);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0, -1)), 0);
    // A point is kept or dropped whole by its centre: the first two lie beyond a depth plane, and
    // the third, exactly on the far plane, lights its 16 pixels.
    EXPECT_EQ(lit(GL_POINTS, {{0, 0, 1.1f, 1}, {0, 0, -1.1f, 1}, {0.5f, 0.5f, 1, 1}}), 16);
    EXPECT_EQ(lit(GL_LINES, {{-1, 0.03f, -2, 1}, {1, 0.03f, 2, 1}}), kSize / 2);
  }
}

TEST_F(RasterizationTest, VerticesMayLieFarAwayAtInfinityAndBehindTheEye) {
  EXPECT_EQ(lit(GL_TRIANGLES, {{0, 0, 0, 1}, {1e7f, 0, 0, 1}, {0, 1e7f, 0, 1}}), kSize * kSize / 4);
  // With w = 0 a vertex is a direction. The triangle spreads from the centre without end to the
  // right and upwards, and so fills the upper right quarter.
  EXPECT_EQ(lit(GL_TRIANGLES, {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}}), kSize * kSize / 4);
  // Points between the first vertex and the others are (b, c, 0, a - b - c), with weights a, b and
  // c. Where that w is positive, they reach every position in the upper right quarter.
  EXPECT_EQ(lit(GL_TRIANGLES, {{0, 0, 0, 1}, {1, 0, 0, -1}, {0, 1, 0, -1}}), kSize * kSize / 4);
  // The second end divides to (-1, 0.03), yet the visible part leaves the centre to the right,
  // because w passes through zero on the way. It keeps the height 0.03 and lights the right 16
  // columns.
  EXPECT_EQ(lit(GL_LINES, {{0, 0.03f, 0, 1}, {1, -0.03f, 0, -1}}), kSize / 2);
}

TEST_F(RasterizationTest, NothingButWidePointsAndLinesLeavesTheViewport) {
  glViewport(8, 8, 16, 8);
  EXPECT_EQ(lit(GL_TRIANGLES, {{-9, -9, 0, 1}, {30, -9, 0, 1}, {-9, 30, 0, 1}}), 16 * 8);
  EXPECT_EQ(lit(GL_LINES, {{-3, 0.1f, 0, 1}, {3, 0.1f, 0, 1}}), 16);
  // The point's centre is on the viewport's right edge, at pixel (24, 12), so half of its square
  // lies outside. Both cutting it to 8 pixels and drawing all 16 are accepted.
  EXPECT_THAT(lit(GL_POINTS, {{1, 0, 0, 1}}), testing::AnyOf(8, 16));
  // The viewport spans x from -16 to 16 and y from 24 to 56, of which the surface holds 16 columns
  // and 8 rows.
  glViewport(-16, 24, 32, 32);
  EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0)), 16 * 8);
}

// A line lights the pixels whose diamonds it leaves, so that the first end is lit and the last is not.
TEST_F(RasterizationTest, LinesLightThePixelsWhoseDiamondsTheyLeave) {
  // For a mostly horizontal line this amounts to the columns whose centres it passes: from x = 2.2
  // to 9.9 those are 2.5 to 9.5, so 8 pixels. A line of no length leaves no diamond and lights
  // nothing.
  const struct {
    float x0, y0, x1, y1;  // In pixels.
    int lit;
  } kCases[] = {
      {0.5f, 5.5f, 4.5f, 5.5f, 4}, {4.5f, 5.5f, 0.5f, 5.5f, 4}, {5.5f, 0.5f, 5.5f, 4.5f, 4},
      {5.5f, 4.5f, 5.5f, 0.5f, 4}, {0.5f, 0.5f, 8.5f, 8.5f, 8}, {8.5f, 8.5f, 0.5f, 0.5f, 8},
      {1, 5.2f, 7, 5.2f, 6},       {2.2f, 3.7f, 9.9f, 6.1f, 8}, {0.5f, 5.5f, 0.5f, 5.5f, 0},
  };
  for (const auto& test : kCases) {
    // The difference of addresses is the index of the failing case, which works only because the
    // loop takes each case by reference.
    EXPECT_EQ(lit(GL_LINES, {at(test.x0, test.y0), at(test.x1, test.y1)}), test.lit) << &test - kCases;
  }
}

// A point lights the pixels whose centres lie in its square, whatever part of it leaves the surface; its size is
// clamped to GL_ALIASED_POINT_SIZE_RANGE.
TEST_F(RasterizationTest, PointsLightTheCentresInTheirSquare) {
  const GLuint program = use_program({kSizedPointShader, kWhiteFragmentShader});
  // A centre on the square's border counts on one side only: size 1 at (16, 16) spans 15.5 to 16.5
  // and lights one pixel. Size 2.5 spans 14.75 to 17.25 there and holds two centres a side, but at
  // 16.5 it holds three. Sizes 0.1 and -3 are raised to 1.
  const struct {
    float x, y, size;  // In pixels.
    int lit;
  } kCases[] = {
      {16, 16, 1, 1},          {16.5f, 16.5f, 1, 1},  {16, 16, 2, 4},
      {16.5f, 16.5f, 2, 4},    {16, 16, 3, 9},        {16.25f, 16.25f, 3, 9},
      {16, 16, 6, 36},         {16.5f, 16.5f, 7, 49}, {16, 16, 2.5f, 4},
      {16.5f, 16.5f, 2.5f, 9}, {16, 16, 0.1f, 1},     {16, 16, -3, 1},
      {0.5f, 16.5f, 5, 15},    {31.5f, 31.5f, 5, 9},  {16, 16, 1e9f, kSize * kSize},
  };
  for (const auto& test : kCases) {
    glUniform1f(glGetUniformLocation(program, "size"), test.size);
    EXPECT_EQ(lit(GL_POINTS, {at(test.x, test.y)}), test.lit) << &test - kCases;
  }

  GLfloat range[2];
  glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, range);
  // Twice the largest size leaves room for the requested 1.5 times as well, so a point that was
  // not clamped would show as a larger count instead of being cut off by the framebuffer.
  const GLsizei side = range[1] * 2;
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, side);
  glViewport(0, 0, side, side);
  glUniform1f(glGetUniformLocation(program, "size"), range[1] * 1.5f);
  glClear(GL_COLOR_BUFFER_BIT);
  draw(GL_POINTS, {{0, 0, 0, 1}});
  EXPECT_EQ(std::ranges::count(read_pixels(side, side), kWhite), range[1] * range[1]);
}

// A wide line lights as many pixels across its major axis as it is wide, rounded; no more than
// GL_ALIASED_LINE_WIDTH_RANGE allows.
TEST_F(RasterizationTest, WideLinesAreAsManyPixelsAcrossAsTheyAreWide) {
  // The width is counted along the minor axis and not at right angles to the line, so a diagonal
  // over 10 columns with width 3 still lights 30 pixels. Width 1.4 rounds to 1 and 1.6 to 2; width
  // 100 fills all rows of its 10 columns.
  const struct {
    float width, x0, y0, x1, y1;  // In pixels.
    int lit;
  } kCases[] = {
      {1, 2, 16.5f, 12, 16.5f, 10},
      {2, 2, 16.5f, 12, 16.5f, 20},
      {2, 2, 16, 12, 16, 20},
      {3, 2, 16, 12, 16, 30},
      {5, 2, 16.5f, 12, 16.5f, 50},
      {3, 16.5f, 2, 16.5f, 12, 30},
      {3, 2.5f, 2.5f, 12.5f, 12.5f, 30},
      {3, 2.5f, 2.5f, 12.5f, 7.5f, 30},
      {1.4f, 2, 16.5f, 12, 16.5f, 10},
      {1.6f, 2, 16.5f, 12, 16.5f, 20},
      {100, 2, 16.5f, 12, 16.5f, 10 * kSize},
  };
  for (const auto& test : kCases) {
    glLineWidth(test.width);
    EXPECT_EQ(lit(GL_LINES, {at(test.x0, test.y0), at(test.x1, test.y1)}), test.lit) << &test - kCases;
  }

  GLfloat range[2];
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
  const GLsizei side = 2048;
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, side);
  glViewport(0, 0, side, side);
  glLineWidth(range[1] + 1000);
  glClear(GL_COLOR_BUFFER_BIT);
  // The line runs from the centre to the right edge, so it has side / 2 columns. Its rows are the
  // largest width, rounded, or the framebuffer's height where that is smaller.
  draw(GL_LINES, {{0, 0.001f, 0, 1}, {1, 0.001f, 0, 1}});
  EXPECT_EQ(std::ranges::count(read_pixels(side, side), kWhite),
            std::min<GLsizei>(std::lround(range[1]), side) * side / 2);
  glLineWidth(1);
}

// Triangles that cover no pixel centre light nothing, and those far beyond the surface are cut to it.
TEST_F(RasterizationTest, TrianglesLightTheCentresTheyCover) {
  // The three corners lie on one diagonal that runs through pixel centres, so the triangle has no
  // area and lights nothing in spite of touching them.
  EXPECT_EQ(lit(GL_TRIANGLES, {at(2, 2), at(20, 20), at(11, 11)}), 0);
  EXPECT_EQ(lit(GL_TRIANGLES, {at(2, 2), at(2, 2), at(2, 2)}), 0);
  // The centre (5.5, 5.5) is inside, since its coordinates add up to 11 and the long edge lies at
  // 11.1. The next triangle is the same shape moved by 0.2, past that centre.
  EXPECT_EQ(lit(GL_TRIANGLES, {at(5.4f, 5.4f), at(5.7f, 5.4f), at(5.4f, 5.7f)}), 1);
  EXPECT_EQ(lit(GL_TRIANGLES, {at(5.6f, 5.6f), at(5.9f, 5.6f), at(5.6f, 5.9f)}), 0);
  // All four edges run through pixel centres. Only one edge of each opposite pair owns its
  // centres, so the quad lights 4 * 4 pixels and not 5 * 5.
  EXPECT_EQ(lit(GL_TRIANGLE_STRIP, {at(4.5f, 4.5f), at(8.5f, 4.5f), at(4.5f, 8.5f), at(8.5f, 8.5f)}), 16);
  EXPECT_EQ(lit(GL_TRIANGLES, {at(-1e5f, -1e5f), at(1e5f, -1e5f), at(0, 1e5f)}), kSize * kSize);
  // A vertex almost at infinity, in front of the eye or behind it: the half below the diagonal, which is not drawn.
  for (float w : {1e-7f, -1e-7f}) {
    // The 32 pixels centred on the diagonal edge are left out, and half of the remaining 992 gives
    // 496.
    EXPECT_EQ(lit(GL_TRIANGLES, {{-1, -1, 0, w}, {1, -1, 0, 1}, {-1, 1, 0, 1}}), (kSize * kSize - kSize) / 2) << w;
  }
}

TEST_F(RasterizationTest, WindingDecidesCullingAndTheStencilFace) {
  // The first pass draws to the surface; the framebuffer object bound at its end is the target of
  // the second, which must give the same results.
  for (int pass = 0; pass < 2; ++pass) {
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0)), kSize * kSize);
    glFrontFace(GL_CW);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0)), 0);
    glDisable(GL_CULL_FACE);
    glEnable(GL_STENCIL_TEST);
    // The front face is still GL_CW here, so the anticlockwise sheet faces back and fails
    // GL_NEVER. Points use the front face's stencil state and pass. Culling has to be off, or it
    // would remove the sheet before the stencil test.
    glStencilFuncSeparate(GL_BACK, GL_NEVER, 0, 0);
    EXPECT_THAT((std::array{lit(GL_TRIANGLE_STRIP, sheet(0, 0)), lit(GL_POINTS, {{0, 0, 0, 1}})}), ElementsAre(0, 16));
    glDisable(GL_STENCIL_TEST);
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
    attach_renderbuffer(GL_STENCIL_ATTACHMENT, GL_STENCIL_INDEX8, kSize);
  }
}

// Every front face, cull face and winding, on the surface and on a framebuffer object, with the front face set while
// the other target was bound.
TEST_F(RasterizationTest, FacingAndCullingAgreeInEveryCombination) {
  use_program(
      {{GL_VERTEX_SHADER, "layout(location = 0) in vec4 at; void main() { gl_Position = at; gl_PointSize = 1.0; }"},
       {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = gl_FrontFacing ? vec4(1) : vec4(1, 0, 0, 1); }"}});
  const std::vector<Floats> anticlockwise = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {-1, 1, 0, 1}};
  const std::vector<Floats> clockwise = {{-1, -1, 0, 1}, {-1, 1, 0, 1}, {1, -1, 0, 1}};
  const GLuint surface = 0, framebuffer = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  for (GLuint target : {surface, framebuffer}) {
    for (GLenum front : {GL_CCW, GL_CW}) {
      for (GLenum cull : {GL_NONE, GL_FRONT, GL_BACK, GL_FRONT_AND_BACK}) {
        for (bool is_anticlockwise : {true, false}) {
          // The winding is set while the other target is bound, then the target is bound for
          // drawing. The front face belongs to the context, so the change of framebuffer must not
          // lose or reverse it.
          glBindFramebuffer(GL_FRAMEBUFFER, target == surface ? framebuffer : surface);
          glFrontFace(front);
          glBindFramebuffer(GL_FRAMEBUFFER, target);
          // GL_NONE is zero and stands for culling switched off. It is not a valid argument of
          // glCullFace, hence the second check.
          cull ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
          if (cull) glCullFace(cull);
          const bool is_front = is_anticlockwise == (front == GL_CCW);
          const bool is_culled = cull == GL_FRONT_AND_BACK || cull == (is_front ? GL_FRONT : GL_BACK);
          std::vector<uint32_t> drawn =
              render([&] { draw(GL_TRIANGLES, is_anticlockwise ? anticlockwise : clockwise); });
          // Both triangles cover the bottom left pixel, the first one read back. Its colour tells
          // a culled triangle from one drawn as front or as back.
          EXPECT_EQ(drawn[0], is_culled  ? kClear
                              : is_front ? kWhite
                                         : kRed)
              << target << " " << front << " " << cull << " " << is_anticlockwise;
        }
      }
    }
  }
  // Points and lines face the front and are never culled.
  glFrontFace(GL_CW);
  // The loops end with GL_FRONT_AND_BACK culling enabled, which would remove any triangle. White
  // also shows that gl_FrontFacing is true for points and lines.
  EXPECT_EQ(lit(GL_POINTS, {at(16.5f, 16.5f)}), 1);
  EXPECT_EQ(lit(GL_LINES, {{-1, 0.03f, 0, 1}, {1, 0.03f, 0, 1}}), kSize);
  glDisable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
}

// Viewports and scissor boxes at the ends of their ranges, and far beyond the surface.
TEST_F(RasterizationTest, ViewportsAndScissorBoxesMayReachFarBeyondTheSurface) {
  GLint largest[2];
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, largest);
  // The corner's position is worked back from the viewport: 16 pixels are 2 * 16 / largest[0] in
  // clip units, counted from -1.
  const float right = -1 + 2.0f * 16 / largest[0], top = -1 + 2.0f * 8 / largest[1];
  const std::vector<Floats> corner = {{-1, -1, 0, 1}, {right, -1, 0, 1}, {-1, top, 0, 1}, {right, top, 0, 1}};
  for (GLsizei scale : {1, 4}) {
    // glViewport clamps its size to the largest dimensions, so four times the size gives the same
    // mapping and the same 16 * 8 pixels.
    glViewport(0, 0, largest[0] * scale, largest[1] * scale);
    EXPECT_EQ(lit(GL_TRIANGLE_STRIP, corner), 16 * 8) << scale;
  }
  // This origin puts clip position (0, 0) at pixel (16, 16), so the quad from 0 to 1 further down
  // starts at the middle of the surface.
  glViewport(16 - largest[0] / 2, 16 - largest[1] / 2, largest[0], largest[1]);
  EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0)), kSize * kSize);
  EXPECT_EQ(lit(GL_TRIANGLE_STRIP, {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}}), 16 * 16);
  constexpr GLint kLargest = std::numeric_limits<GLint>::max();
  // Origin plus size exceeds the range of a GLint here. The surface still keeps the 22 columns and
  // rows from 10 to 31.
  glViewport(10, 10, kLargest, kLargest);
  EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0)), 22 * 22);
  glViewport(kLargest - 16, kLargest - 16, kLargest, kLargest);
  EXPECT_EQ(lit(GL_TRIANGLE_STRIP, sheet(0, 0)), 0);
  glViewport(0, 0, kSize, kSize);

  // A box's far edge may not fit a GLint, as with 10 + kLargest, and must not wrap round to a
  // negative one. The last box ends at -kLargest + 16 + kLargest = 16 and is one row high, so it
  // holds 16 pixels.
  const struct {
    GLint x, y, width, height;
    int lit;
  } kBoxes[] = {
      {-10, -10, 1000, 1000, kSize * kSize},     {30, 30, 1000, 1000, 4},
      {10, 10, kLargest, kLargest, 22 * 22},     {-5, -5, kLargest, kLargest, kSize * kSize},
      {kLargest - 16, 0, kLargest, kLargest, 0}, {-kLargest, -kLargest, kLargest, kLargest, 0},
      {-kLargest + 16, 0, kLargest, 1, 16},
  };
  for (const auto& box : kBoxes) {
    // The clear has to reach the whole surface, or white pixels of the previous box would be
    // counted again.
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    within(box.x, box.y, box.width, box.height, [] { draw(GL_TRIANGLE_STRIP, sheet(0, 0)); });
    EXPECT_EQ(std::ranges::count(pixels(), kWhite), box.lit) << &box - kBoxes;
    // A clear obeys the scissor box as a draw does, and any white outside the box would raise the
    // count. The clear colour is set back because the next round's glClear uses it.
    within(box.x, box.y, box.width, box.height, [] {
      glClearColor(1, 1, 1, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      glClearColor(0, 0, 0, 0);
    });
    EXPECT_EQ(std::ranges::count(pixels(), kWhite), box.lit) << &box - kBoxes;
  }
}

// With four samples, points and lines cover the samples inside their squares and rectangles.
TEST_F(RasterizationTest, MultisampledPointsAndLinesCoverTheSamplesInTheirShapes) {
  const GLuint program = use_program({kSizedPointShader, kWhiteFragmentShader});
  constexpr int kSamples = 4;
  std::array<std::array<float, 2>, kSamples> positions;
  const struct {
    GLenum mode;
    float x0, y0, x1, y1, size;  // In pixels.
  } kCases[] = {
      {GL_POINTS, 16, 16, 0, 0, 1},           {GL_POINTS, 16.5f, 16.5f, 0, 0, 1}, {GL_POINTS, 16.2f, 16.7f, 0, 0, 1.5f},
      {GL_POINTS, 16, 16, 0, 0, 3},           {GL_LINES, 2, 5.5f, 20, 5.5f, 1},   {GL_LINES, 2, 5, 20, 5, 1},
      {GL_LINES, 2.3f, 5.2f, 20.1f, 5.2f, 1}, {GL_LINES, 2, 5, 20, 5, 2},         {GL_LINES, 5.25f, 2, 5.25f, 20, 1},
  };
  // Whether a sample lies in the shape, which is half-open along a line.
  auto covers = [](const auto& test, double x, double y) {
    if (test.mode == GL_POINTS) return std::abs(x - test.x0) < test.size / 2 && std::abs(y - test.y0) < test.size / 2;
    // The sample is measured along the line from its first end and at right angles to it. The
    // division needs a line of some length, which all line cases have.
    const double dx = test.x1 - test.x0, dy = test.y1 - test.y0, length = std::hypot(dx, dy);
    const double along = ((x - test.x0) * dx + (y - test.y0) * dy) / length;
    const double across = ((y - test.y0) * dx - (x - test.x0) * dy) / length;
    return along >= 0 && along < length && std::abs(across) < test.size / 2;
  };
  for (const auto& test : kCases) {
    glUniform1f(glGetUniformLocation(program, "size"), test.size);
    glLineWidth(test.size);
    const GLuint framebuffer = bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, kSamples);
    // The sample positions are those of the bound framebuffer, given as offsets within a pixel
    // from 0 to 1, so they are asked for after its renderbuffer is attached.
    for (int i = 0; i < kSamples; ++i) glGetMultisamplefv(GL_SAMPLE_POSITION, i, positions[i].data());
    glClear(GL_COLOR_BUFFER_BIT);
    test.mode == GL_POINTS ? draw(GL_POINTS, {at(test.x0, test.y0)})
                           : draw(GL_LINES, {at(test.x0, test.y0), at(test.x1, test.y1)});
    // Only the draw binding moves to the surface; the multisampled framebuffer stays bound for
    // reading, and the blit averages its samples into single pixels.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    const std::vector<uint32_t> resolved = pixels();
    int wrong = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const auto covered = std::ranges::count_if(
            positions, [&](const auto& position) { return covers(test, x + position[0], y + position[1]); });
        // One channel is compared with the covered share: two samples of four give 2 * 255 / 4 =
        // 127. The tolerance of 2 allows for rounding in the average.
        wrong += std::abs(int(resolved[y * kSize + x] & 0xFF) - int(covered * 255 / kSamples)) > 2;
      }
    }
    EXPECT_EQ(wrong, 0) << &test - kCases;
  }
  glLineWidth(1);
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
  // The box starts just beyond the surface's corner. Switching the test on and off without
  // touching the box shows that the box counts only while the test is enabled.
  glScissor(kSize, kSize, 8, 8);
  EXPECT_EQ(lit_with_scissor(false), whole);
  EXPECT_EQ(lit_with_scissor(true), 0);
  EXPECT_EQ(lit_with_scissor(false), whole);
  // The box changes while the scissor test is disabled and must be the one in force once it is
  // enabled.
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
  // Culling is switched on between two draws of points, which ignore it, so the triangles that
  // follow are the first draw it affects. The same holds for switching it off below.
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
  // The masks come after the clear, because glDepthMask would also keep glClear from setting the
  // depth to 0.5.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_FALSE);
  auto is_seen = [](float left, float right) {
    return query(GL_ANY_SAMPLES_PASSED, [&] { draw(GL_TRIANGLE_STRIP, sheet(left, right)); });
  };
  // Clip depth z becomes (z + 1) / 2, so the first sheet lies at 0.55 to 0.95, all behind 0.5. The
  // second reaches 0.45 and passes only in the last tenth of its width.
  EXPECT_THAT((std::array{is_seen(0.1f, 0.9f), is_seen(0.9f, -0.1f)}), ElementsAre(GL_FALSE, GL_TRUE));

  bind_new_framebuffer();
  // Without attachments the framebuffer takes its size from these defaults. The viewport stays as
  // it was, so -0.7 is pixel 4.8 and the point's square starts at 2.8, inside the 5 pixels; -0.5
  // is pixel 8, and its square starts at 6, outside.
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
  // The colour is cleared before the smaller depth buffer is attached, since afterwards a clear
  // would be sure to reach only the shared 19 * 19 pixels.
  glClear(GL_COLOR_BUFFER_BIT);
  attach_renderbuffer(GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT16, 19);
  draw(GL_TRIANGLE_STRIP, sheet(0, 0));
  // The depth buffer is detached before reading, so that the whole colour buffer can be read and
  // white beyond the shared area would be counted.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  EXPECT_EQ(std::ranges::count(pixels(), kWhite), 19 * 19);
}

}  // namespace
}  // namespace quor::test

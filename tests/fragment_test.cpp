// What the rasteriser gives a fragment shader, and what becomes of its results.
#include <cmath>
#include <functional>

#include "tests/render_target.h"

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;

// Draws with small shaders and reads the pixels back, mostly letting the shader judge its own
// inputs and write a fixed colour where they are right. FragmentTest draws over the whole target,
// with or without samples, and checks built-in inputs, depth, blending and coverage.
// HelperLaneTest draws a triangle that cuts quads: covered() first records which pixels it reaches
// with a plain shader, and most of its tests then compare their own image with that mask pixel by
// pixel. Bindings and enabled capabilities carry over from one step to the next within a test, so
// the order of the calls matters.
class FragmentTest : public GlTest {
 protected:
  // Whether a condition holds in every fragment of the covering triangle.
  static void expect_everywhere(const std::string& condition, const std::string& declarations = "in vec2 place;") {
    // vec4 of a bool fills all four channels, alpha included, so a true condition gives white and
    // a false one gives zero.
    use_fragment_shader(declarations + "\nout vec4 color; void main() { color = vec4(" + condition + "); }");
    EXPECT_THAT(render(cover), Each(kWhite)) << condition;
  }

  // A target with four samples, all zero, and its averages.
  static void use_samples() {
    // Each call makes a new framebuffer, so a second call also starts from cleared samples.
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, 4);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  static std::vector<uint32_t> resolved() {
    // Only the draw binding moves to the surface; the sampled framebuffer stays bound for reading,
    // and the blit averages its samples. A blit that resolves samples needs equal rectangles on
    // both sides.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Both bindings end on the surface. A test that wants to draw with samples again has to bind a
    // sampled framebuffer first.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels();
  }
};

TEST_F(FragmentTest, BuiltInsAgreeOnSurfacesAndFramebufferObjects) {
  // The first pass draws on the surface. The framebuffer object bound at its end is the target of
  // the second.
  for (int pass = 0; pass < 2; ++pass) {
    // `place` runs from 0 to 1 across the target, so times 32 it is the position in pixels. The
    // literal 32 in these shaders has to match kSize.
    expect_everywhere("distance(gl_FragCoord, vec4(place * 32.0, 0.5, 1.0)) < 1e-3");
    // One pixel to the right moves place * 32 by (1, 0), and one pixel up by (0, 1).
    expect_everywhere("distance(vec4(dFdx(place), dFdy(place)) * 32.0, vec4(1, 0, 0, 1)) < 1e-3");
    expect_everywhere("gl_FrontFacing && !gl_HelperInvocation");
    // Offsets are given in pixels, and a pixel is 1/32 of `place`.
    expect_everywhere("distance(interpolateAtOffset(place, vec2(0.25, -0.5)), place + vec2(0.25, -0.5) / 32.0) < 1e-4");

    use_program({{GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0, 0, 0, 1); gl_PointSize = 32.0; }"},
                 {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(gl_PointCoord, 0, 1); }"}});
    // The point covers the whole target, and gl_PointCoord counts down from the top. The bottom
    // left pixel therefore has s = 0.5 / 32, which is 4 of 255, and t = 1 - 0.5 / 32, which is 251
    // or 0xFB.
    EXPECT_THAT(render([] { glDrawArrays(GL_POINTS, 0, 1); })[0], IsColorNear(0xFF00FB04, 1)) << pass;
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  }
}

TEST_F(FragmentTest, DiscardsAndShaderDepthsDecideTheDepthBuffer) {
  Painter paint;
  glEnable(GL_DEPTH_TEST);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Pixel centres lie at halves, so only column 0, at 0.5, survives and writes the depth 0.5. The
  // discarded columns must keep the cleared depth of 1.
  use_fragment_shader("out vec4 color; void main() { if (gl_FragCoord.x > 1.0) discard; color = vec4(1, 0, 0, 1); }");
  cover();
  use_fragment_shader(
      "out vec4 color; void main() { gl_FragDepth = gl_FragCoord.x < 2.0 ? 0.6 : 0.9; color = vec4(0, 1, 0, 1); }");
  cover();
  // Blue at 0.75 probes the depths left behind. Column 0 holds 0.5, which also kept the green 0.6
  // out, so it is still red. Column 1 holds 0.6 and stays green. Column 2 holds 0.9 and turns
  // blue.
  paint({0, 0, 1, 1}, 0.75f);
  EXPECT_THAT((std::array{pixel(0, 9), pixel(1, 9), pixel(2, 9)}), ElementsAre(kRed, kGreen, kBlue));
}

// Early tests write the depth of the fragments that pass them, also of those that the shader then discards; a
// shader's own depth is tested after it.
TEST_F(FragmentTest, EarlyTestsWriteDepthBeforeTheShaderDiscards) {
  // Vertices 0, 1 and 2 become (-1, -1), (3, -1) and (-1, 3), one triangle that covers the target.
  // The uniform is a clip depth with w = 1, so the window depth is (depth + 1) / 2.
  const Shader at_depth = {GL_VERTEX_SHADER, R"(
    uniform float depth;
    void main() { gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0, depth, 1.0); })"};
  Painter paint;
  glEnable(GL_DEPTH_TEST);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  paint({0, 0, 1, 1}, 0.5f);
  GLuint program = use_program(
      {at_depth, {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(1); gl_FragDepth = 0.1; }"}});
  // The triangle itself lies at 0.9, behind the 0.5 already painted. White everywhere shows that
  // the shader's 0.1 was tested instead.
  glUniform1f(glGetUniformLocation(program, "depth"), 0.8f);
  cover();
  EXPECT_THAT(pixels(), Each(kWhite));

  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  paint({0, 0, 1, 1}, 0.5f);
  program = use_program({at_depth, {GL_FRAGMENT_SHADER, R"(
    layout(early_fragment_tests) in;
    out vec4 color;
    void main() { if (gl_FragCoord.x > 16.0) discard; color = vec4(1); })"}});
  // The triangle lies at 0.4 and so passes against 0.5 in every pixel, before the shader discards
  // the right half.
  glUniform1f(glGetUniformLocation(program, "depth"), -0.2f);
  cover();
  // Centres from 16.5 on are discarded, which is exactly half of the 32 columns.
  EXPECT_EQ(std::ranges::count(pixels(), kWhite), kSize * kSize / 2);
  // The depth buffer holds 0.4 everywhere, so a depth of 0.45 passes nowhere.
  paint({1, 0, 0, 1}, 0.45f);
  EXPECT_EQ(std::ranges::count(pixels(), kRed), 0);
}

TEST_F(FragmentTest, PolygonOffsetSettlesATie) {
  Painter paint;
  glEnable(GL_DEPTH_TEST);
  // The colours need no clear, because red covers every pixel before green is drawn.
  glClear(GL_DEPTH_BUFFER_BIT);
  paint({1, 0, 0, 1});
  glEnable(GL_POLYGON_OFFSET_FILL);
  // Both rectangles have the same depth, so the second would lose under the default GL_LESS. One
  // unit towards the viewer is enough to let it pass.
  glPolygonOffset(0, -1);
  paint({0, 1, 0, 1});
  EXPECT_THAT(pixels(), Each(kGreen));
}

// The offset moves triangles alone, and the depth it gives stays within the depth range.
TEST_F(FragmentTest, PolygonOffsetMovesOnlyTrianglesAndStaysInTheDepthRange) {
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  // A float buffer can represent depths outside 0 to 1, so an offset that was not clamped would
  // show.
  attach_renderbuffer(GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT32F, kSize);
  glEnable(GL_DEPTH_TEST);
  Painter paint;
  const GLuint program = use_program(
      {{GL_VERTEX_SHADER, "layout(location = 0) in vec4 at; void main() { gl_Position = at; gl_PointSize = 3.0; }"},
       kWhiteFragmentShader});
  glEnableVertexAttribArray(0);
  // The attribute reads straight from the vector, tightly packed, so the positions have to live
  // until the draw call returns.
  auto draw = [](GLenum mode, const std::vector<Floats>& positions) {
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, positions.data());
    glDrawArrays(mode, 0, positions.size());
  };
  const std::vector<Floats> covering = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};

  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Painted before the offset is enabled, so it stays at 0.5. The shapes below have z = 0 and map
  // to the same depth, a tie that GL_LESS rejects unless something moves them.
  paint({0, 0, 1, 1}, 0.5f);
  glUseProgram(program);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(0, -1000);
  // The fill offset is enabled here, yet a point and a line must still tie and fail.
  draw(GL_POINTS, {{0, 0, 0, 1}});
  draw(GL_LINES, {{-1, 0.5f, 0, 1}, {1, 0.5f, 0, 1}});
  EXPECT_EQ(std::ranges::count(pixels(), kWhite), 0);
  // The same depth as the point and the line, but drawn as a triangle: the offset brings it nearer
  // and it passes everywhere.
  draw(GL_TRIANGLES, covering);
  EXPECT_THAT(pixels(), Each(kWhite));

  // An ordinary range, a narrower one and a reversed one. In the last, near is the greater number,
  // and the offset has to stop at far = 0.25.
  for (auto [near, far] : {std::pair{0.0f, 1.0f}, {0.25f, 0.75f}, {0.75f, 0.25f}}) {
    SCOPED_TRACE(near);
    glDepthRangef(near, far);
    // The offset depth must be stored whatever the buffer held before.
    glDepthFunc(GL_ALWAYS);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // At a depth of 0.5 one unit of a 32-bit float buffer is 2^-24, so this offset is about -0.6.
    // It takes the depth below 0, and so below the lower end of all three ranges.
    glPolygonOffset(0, -1e7f);
    draw(GL_TRIANGLES, covering);
    // The probing triangle has to keep its exact depth, or GL_EQUAL would compare two moved
    // values.
    glDisable(GL_POLYGON_OFFSET_FILL);
    // Only a depth that equals the nearer end passes.
    const float nearer = near < far ? -1 : 1;
    glDepthFunc(GL_EQUAL);
    glClear(GL_COLOR_BUFFER_BIT);
    draw(GL_TRIANGLES, {{-1, -1, nearer, 1}, {3, -1, nearer, 1}, {-1, 3, nearer, 1}});
    EXPECT_THAT(pixels(), Each(kWhite));
  }
  // Puts back the default range and comparison.
  glDepthRangef(0, 1);
  glDepthFunc(GL_LESS);
}

// The window depth after the depth range, and 1 / w, for points, lines and triangles.
TEST_F(FragmentTest, FragCoordHoldsTheWindowDepthAndTheReciprocalOfW) {
  // The point is 64 pixels wide and centred, so it covers the 32 pixels of the target just as the
  // strip does.
  const GLuint program =
      use_program({{GL_VERTEX_SHADER,
                    "layout(location = 0) in vec4 at; void main() { gl_Position = at; gl_PointSize = float(2 * 32); }"},
                   {GL_FRAGMENT_SHADER, R"(
         uniform vec2 expected;
         out vec4 color;
         void main() {
           color = vec4(abs(gl_FragCoord.z - expected.x) < 1e-5, abs(gl_FragCoord.w - expected.y) < 1e-5, 0, 1);
         })"}});
  glEnableVertexAttribArray(0);
  const struct {
    float near, far, z, w;  // z in normalised device coordinates.
  } kCases[] = {{0, 1, 0.5f, 2}, {1, 0, 0.5f, 2}, {0.25f, 0.75f, -0.5f, 4}, {0, 1, -1, 0.5f}, {1, 1, 0.3f, 1}};
  for (const auto& test : kCases) {
    glDepthRangef(test.near, test.far);
    // The usual depth range mapping. For the second case, with the range from 1 to 0, z = 0.5
    // gives -0.25 + 0.5 = 0.25, and w = 2 gives 0.5. The last case has a range without width, so
    // any z gives 1.
    glUniform2f(glGetUniformLocation(program, "expected"),
                (test.far - test.near) / 2 * test.z + (test.near + test.far) / 2, 1 / test.w);
    // The division by w will undo this multiplication and leave test.z.
    const float w = test.w, z = test.z * w;
    // After the division the line lies at y = 0.03, which is 16.48 pixels up. That is close to the
    // centre of row 16 and away from the boundary between two rows at 16.
    const float row = 0.03f * w;
    const std::vector<Floats> positions = {{-w, -w, z, w}, {w, -w, z, w},   {-w, w, z, w}, {w, w, z, w},
                                           {0, 0, z, w},   {-w, row, z, w}, {w, row, z, w}};
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, positions.data());
    for (auto [mode, first, count] : {std::tuple{GL_TRIANGLE_STRIP, 0, 4}, {GL_POINTS, 4, 1}, {GL_LINES, 5, 2}}) {
      glClear(GL_COLOR_BUFFER_BIT);
      glDrawArrays(mode, first, count);
      // Yellow means that both comparisons held. The line covers a single row, the other shapes
      // the whole target, so a missing fragment fails as well as a wrong value.
      EXPECT_EQ(std::ranges::count(pixels(), 0xFF00FFFF), mode == GL_LINES ? kSize : kSize * kSize)
          << &test - kCases << " " << mode;
    }
  }
  glDepthRangef(0, 1);
}

// Flat inputs come from the last vertex of each primitive, also after a restart, with a base vertex, from a geometry
// shader, and when clipping cuts that vertex away.
TEST_F(FragmentTest, FlatInputsComeFromTheLastVertexOfEachPrimitive) {
  use_program(
      {{GL_VERTEX_SHADER,
        "layout(location = 0) in vec4 at; flat out int id; void main() { gl_Position = at; id = gl_VertexID; }"},
       {GL_FRAGMENT_SHADER,
        "flat in int id; out vec4 color; void main() { color = vec4(float(id) / 255.0, 0, 0, 1); }"}});
  glEnableVertexAttribArray(0);
  // From pixels on a target of 32 to clip coordinates: 0 gives -1 and 32 gives 1.
  auto at = [](float x, float y) { return Floats{x / 16 - 1, y / 16 - 1, 0, 1}; };
  // Of the pixel at (x, y) after drawing `count` vertices from `first`, or by `indices`.
  auto id_at = [](int x, int y, GLenum mode, const std::vector<Floats>& positions,
                  const std::vector<GLushort>& indices = {}, GLint base_vertex = 0) {
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, positions.data());
    glClear(GL_COLOR_BUFFER_BIT);
    if (indices.empty())
      glDrawArrays(mode, 0, positions.size());
    else
      glDrawElementsBaseVertex(mode, indices.size(), GL_UNSIGNED_SHORT, indices.data(), base_vertex);
    // The shader wrote id / 255 to red, the low byte, so the byte is the vertex number itself.
    return int(pixel(x, y) & 0xFF);
  };
  // Ten vertices that zigzag up the columns 0, 8, 16, 24 and 32: even numbers at the bottom, odd
  // ones at the top. Triangle n has the vertices n, n + 1 and n + 2, so its id is n + 2.
  std::vector<Floats> strip;
  for (int column = 0; column <= 32; column += 8) {
    strip.push_back(at(column, 0));
    strip.push_back(at(column, 32));
  }
  // Vertex 0 is the centre. Triangle n has the last vertex n + 2, so the pixel (4, 20), between
  // vertices 4 and 5, holds 5.
  const std::vector<Floats> fan = {at(16, 16), at(31, 16), at(31, 31), at(16, 31), at(1, 31), at(1, 16)};
  const std::vector<Floats> line = {at(1, 5.5f), at(10, 5.5f), at(20, 5.5f), at(30, 5.5f)};
  // The closing segment runs from vertex 2 back to vertex 0, so the pixels on the diagonal hold 0.
  const std::vector<Floats> loop = {at(2.5f, 2.5f), at(28.5f, 2.5f), at(28.5f, 28.5f)};
  glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  // With the fixed restart index, 0xFFFF for shorts, the strip breaks in two. The second part
  // begins anew with vertices 4, 5 and 6, whose triangle holds 6.
  const std::vector<GLushort> restarted = {0, 1, 2, 3, 0xFFFF, 4, 5, 6, 7};
  // Each row names one pixel well inside a primitive and the id expected there. In the last row
  // index 3 plus the base vertex 4 gives 7, since gl_VertexID includes the base.
  const struct {
    int x, y;
    GLenum mode;
    const std::vector<Floats>& positions;
    std::vector<GLushort> indices;
    GLint base_vertex;
    int id;
  } kCases[] = {
      {6, 2, GL_TRIANGLE_STRIP, strip, {}, 0, 2},
      {1, 29, GL_TRIANGLE_STRIP, strip, {}, 0, 3},
      {30, 2, GL_TRIANGLE_STRIP, strip, {}, 0, 8},
      {25, 29, GL_TRIANGLE_STRIP, strip, {}, 0, 9},
      {28, 20, GL_TRIANGLE_FAN, fan, {}, 0, 2},
      {20, 28, GL_TRIANGLE_FAN, fan, {}, 0, 3},
      {4, 20, GL_TRIANGLE_FAN, fan, {}, 0, 5},
      {5, 5, GL_LINE_STRIP, line, {}, 0, 1},
      {25, 5, GL_LINE_STRIP, line, {}, 0, 3},
      {15, 15, GL_LINE_LOOP, loop, {}, 0, 0},
      {28, 20, GL_LINE_LOOP, loop, {}, 0, 2},
      {22, 2, GL_TRIANGLE_STRIP, strip, restarted, 0, 6},
      {17, 29, GL_TRIANGLE_STRIP, strip, restarted, 0, 7},
      {17, 29, GL_TRIANGLE_STRIP, strip, {0, 1, 2, 3}, 4, 7},
  };
  for (const auto& test : kCases) {
    EXPECT_EQ(id_at(test.x, test.y, test.mode, test.positions, test.indices, test.base_vertex), test.id)
        << &test - kCases;
  }
  glDisable(GL_PRIMITIVE_RESTART_FIXED_INDEX);

  // The last vertex beyond the right side, the near plane and the eye.
  const std::vector<Floats> kClipped[] = {{{-1, -1, 0, 1}, {-1, 1, 0, 1}, {5, -1, 0, 1}},
                                          {{-1, -1, 0, 1}, {-1, 1, 0, 1}, {0, 0, -3, 1}},
                                          {{0, 0, 0, 1}, {1, 0, 0, -1}, {0, 1, 0, -1}}};
  // Clipping replaces the last vertex by new ones on the cut. The flat value must still be that of
  // vertex 2.
  for (const std::vector<Floats>& triangle : kClipped) {
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, triangle.data());
    std::vector<uint32_t> drawn = render([] { glDrawArrays(GL_TRIANGLES, 0, 3); });
    EXPECT_GT(std::ranges::count(drawn, 0xFF000002), 0) << &triangle - kClipped;
    // Zero is the cleared background, and no other id may appear, not even along the cut edges.
    EXPECT_EQ(std::ranges::count_if(drawn, [](uint32_t color) { return color && color != 0xFF000002; }), 0);
  }

  // The vertex shader writes nothing, since the geometry shader makes all the positions. Its four
  // vertices form the triangles 0, 1, 2 at the lower left and 1, 2, 3 at the upper right.
  use_program({{GL_VERTEX_SHADER, "void main() {}"},
               {GL_GEOMETRY_SHADER, R"(#version 320 es
                 layout(points) in;
                 layout(triangle_strip, max_vertices = 4) out;
                 flat out int id;
                 void main() {
                   for (int i = 0; i < 4; ++i) {
                     id = i;
                     gl_Position = vec4(float(i & 1) * 2.0 - 1.0, float(i >> 1) * 2.0 - 1.0, 0, 1);
                     EmitVertex();
                   }
                 })"},
               {GL_FRAGMENT_SHADER, R"(#version 320 es
                 precision mediump float;
                 flat in int id;
                 out vec4 color;
                 void main() { color = vec4(float(id) / 255.0, 0, 0, 1); })"}});
  render([] { glDrawArrays(GL_POINTS, 0, 1); });
  // The first pixel lies below the diagonal and the second above it, so they show the last
  // vertices of the two triangles.
  EXPECT_THAT((std::array{pixel(20, 1), pixel(20, 30)}), ElementsAre(0xFF000002, 0xFF000003));
}

// Inputs that carry the clip position, divided by its w, give the fragment's own normalised device coordinates: the
// interpolation is perspective-correct, also where a triangle is clipped at w = 0 or far outside.
TEST_F(FragmentTest, ClipPositionsInterpolateBackToTheFragment) {
  // The varying holds x, y and w of the clip position. Each is interpolated with perspective
  // correction, so their quotient is the position on the screen, which the shader also derives
  // from gl_FragCoord.
  use_program({{GL_VERTEX_SHADER,
                "layout(location = 0) in vec4 at; out vec3 clip; void main() { gl_Position = at; clip = at.xyw; }"},
               {GL_FRAGMENT_SHADER, R"(
                 in highp vec3 clip;
                 out vec4 color;
                 void main() {
                   vec2 error = abs(clip.xy / clip.z - (gl_FragCoord.xy / 16.0 - 1.0));
                   color = max(error.x, error.y) < 2e-3 ? vec4(1) : vec4(1, 0, 0, 1);
                 })"}});
  glEnableVertexAttribArray(0);
  // From plain to extreme: equal w, a corner with w = 1e-6 that lands a million units away, a
  // corner with negative w, unequal weights, unequal depths, two corners at w = 0, and coordinates
  // of 1e5.
  const std::vector<std::vector<Floats>> kTriangles = {
      {{-1, -1, 0, 1}, {1, -1, 0, 1}, {-1, 1, 0, 1}},
      {{-1, -1, 0, 1e-6f}, {1, -1, 0, 1}, {-1, 1, 0, 1}},
      {{-0.5f, -0.5f, 0, -0.5f}, {1, -1, 0, 1}, {-1, 1, 0, 1}},
      {{-2, -2, 0, 2}, {8, -8, 0, 8}, {-0.5f, 0.5f, 0, 0.5f}},
      {{-3, -1, 0, 0.1f}, {3, -1, 0.5f, 3}, {0, 3, -0.5f, 1}},
      {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}},
      {{1e5f, 1e5f, 0, 1}, {-1e5f, 3e5f, 0, 1}, {-1, -1, 0, 1}},
  };
  for (const std::vector<Floats>& triangle : kTriangles) {
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, triangle.data());
    const std::vector<uint32_t> drawn = render([] { glDrawArrays(GL_TRIANGLES, 0, 3); });
    // Without this, a triangle that was dropped altogether would pass the check for red.
    EXPECT_GT(std::ranges::count(drawn, kWhite), 0) << &triangle - kTriangles.data();
    EXPECT_EQ(std::ranges::count(drawn, kRed), 0) << &triangle - kTriangles.data();
  }
}

// A centroid input is taken inside the primitive, even in the pixels that it only partly covers.
TEST_F(FragmentTest, CentroidInputsLieInsideThePrimitive) {
  use_samples();
  // Green is always 1 and so measures the share of covered samples, while red is 1 only where
  // `place` satisfies the edge function.
  const GLuint program = use_program({{GL_VERTEX_SHADER, R"(
      layout(location = 0) in vec4 at;
      centroid out vec2 place;
      void main() { gl_Position = at; place = at.xy; })"},
                                      {GL_FRAGMENT_SHADER, R"(
      uniform vec3 edge;
      centroid in vec2 place;
      out vec4 color;
      void main() { color = vec4(dot(edge, vec3(place, 1)) >= -1e-6, 1, 0, 1); })"}});
  // The slanted edge from (-1, -1) to (0.3, 1), as a function that is positive on the triangle's side.
  glUniform3f(glGetUniformLocation(program, "edge"), -2, 1.3f, -0.7f);
  // The edge function -2 x + 1.3 y - 0.7 is 0 at the first two corners and 2.6 at the third. In a
  // partly covered pixel whose centre lies beyond the edge, a value taken at the centre would be
  // negative.
  const std::vector<Floats> triangle = {{-1, -1, 0, 1}, {0.3f, 1, 0, 1}, {-1, 1, 0, 1}};
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, triangle.data());
  glDrawArrays(GL_TRIANGLES, 0, 3);
  const std::vector<uint32_t> colors = resolved();
  // Green that is neither 0 nor 255 marks a partly covered pixel. More than ten of them make sure
  // that the edge really was tested.
  EXPECT_GT(std::ranges::count_if(colors, [](uint32_t color) { return (color >> 8 & 0xFF) % 255 != 0; }), 10);
  // Red equals green, up to rounding, when all covered samples passed. A failing pixel would have
  // green without red.
  for (uint32_t color : colors) EXPECT_NEAR(int(color & 0xFF), int(color >> 8 & 0xFF), 2) << std::hex << color;
}

TEST_F(FragmentTest, BlendEquationsWorkByFixedFunctionAndByShader) {
  Painter paint;
  // Expected colours are written as alpha, blue, green, red. In the first row red is 0.8 * 0.4 +
  // 0.2 * 0.6 = 0.44, which is 0x70, and alpha is 0.4 * 0.4 + 0.8 * 0.6 = 0.64, which is 0xA3.
  // GL_MAX ignores its factors.
  const struct {
    GLenum equation, source, destination;
    uint32_t expected;
  } kCases[] = {
      {GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0xA3'5C'66'70},
      {GL_FUNC_REVERSE_SUBTRACT, GL_DST_COLOR, GL_ONE, 0x7A'99'3D'0A},
      {GL_FUNC_ADD, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_ALPHA, 0x99'4D'66'E6},
      {GL_FUNC_ADD, GL_SRC_ALPHA_SATURATE, GL_DST_ALPHA, 0xFF'7A'66'52},
      {GL_MAX, GL_ONE, GL_ONE, 0xCC'99'66'CC},
  };
  glBlendColor(1, 0.5f, 0.25f, 0.5f);
  // This clear colour is the destination that the expected values are computed with.
  glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
  glEnable(GL_BLEND);
  for (const auto& test : kCases) {
    glBlendEquation(test.equation);
    glBlendFunc(test.source, test.destination);
    EXPECT_THAT(render([&] { paint({0.8f, 0.4f, 0, 0.4f}); })[0], IsColorNear(test.expected, 1)) << &test - kCases;
  }
}

// A fixed-point target clamps the constant colour to [0, 1], and the blended value rounds to its nearest step.
TEST_F(FragmentTest, TheConstantColourIsClampedAndRoundsAtTheTargetsPrecision) {
  Painter paint;
  // The value is the constant times the target's largest step: 0.65 * 255 = 165.75 gives 166, and
  // 0.65 * 1023 = 664.95 gives 665. A constant rounded to eight bits first would miss the ten-bit
  // results.
  const struct {
    GLenum format;
    float constant;
    uint32_t expected;  // Red, read back in the target's own packing.
  } kCases[] = {
      {GL_RGBA8, 0.65f, 166},   {GL_RGBA8, 2, 255},        {GL_RGBA8, -1, 0},
      {GL_RGB10_A2, 0.3f, 307}, {GL_RGB10_A2, 0.65f, 665},
  };
  glEnable(GL_BLEND);
  // With white as the source and the destination multiplied by zero, the pixel is the constant
  // itself, whatever the new renderbuffer held.
  glBlendFunc(GL_CONSTANT_COLOR, GL_ZERO);
  for (const auto& test : kCases) {
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, test.format, kSize);
    glBlendColor(test.constant, test.constant, test.constant, test.constant);
    paint({1, 1, 1, 1});
    uint32_t texel = 0;
    if (test.format == GL_RGB10_A2) {
      glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, &texel);
      // This packing keeps red in the lowest ten bits.
      texel &= 0x3FF;
    } else {
      glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
      texel &= 0xFF;
    }
    EXPECT_EQ(texel, test.expected) << &test - kCases;
  }
}

TEST_F(FragmentTest, FloatTargetsBlendWithoutClamping) {
  Painter paint;
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA16F, kSize);
  paint({1, 2, 3, 4});
  // Blending starts only now, so the first colour is stored as it is and becomes the destination.
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_SRC_COLOR);
  paint({2, -2, 0, 1});
  Floats color{};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, color.data());
  // Source plus destination times source: 2 + 1 * 2 = 4, -2 + 2 * -2 = -6, 0 + 3 * 0 = 0 and 1 + 4
  // * 1 = 5. Clamping at any stage would change the second value.
  EXPECT_THAT(color, ElementsAre(4, -6, 0, 5));
}

TEST_F(FragmentTest, AShaderReadsTheColorUnderIt) {
  glClearColor(0.2f, 0.4f, 0.6f, 1);
  // The shader brings its own version line, because the extension directive has to follow it.
  use_fragment_shader(
      "#version 320 es\n#extension GL_OXU_shader_framebuffer_fetch : require\n"
      "out mediump vec4 color; void main() { color = gl_LastFragColorOXU.bgra; }");
  // The cleared bytes are 0x33, 0x66 and 0x99 for red, green and blue. Swapping red and blue gives
  // 0x99 in the low byte.
  EXPECT_THAT(render(cover), Each(0xFF336699));
}

TEST_F(FragmentTest, ShadersRunForEachSampleAtItsPosition) {
  use_samples();
  // Reading the sample number makes the shader run once for each sample. Green, blue and alpha
  // must hold in all four, while red holds in sample 2 alone.
  use_fragment_shader(R"(
    sample in vec2 place;
    out vec4 color;
    void main() {
      color = vec4(gl_SampleID == 2, distance(fract(place * 32.0), gl_SamplePosition) < 0.01, gl_SampleMaskIn[0] == 1 << gl_SampleID,
                   distance(interpolateAtSample(place, gl_SampleID), place) < 1e-5);
    })");
  cover();
  // Red is one sample in four, a quarter of 255, or 0x40.
  EXPECT_THAT(resolved(), Each(IsColorNear(0xFFFFFF40, 1)));
}

TEST_F(FragmentTest, AlphaAndTheShadersMaskNarrowTheCoverage) {
  use_samples();
  glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  use_fragment_shader("out vec4 color; void main() { color = vec4(1, 0, 0, 0.5); }");
  cover();
  glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  // Alpha 0.5 covers two of the four samples. The average halves the colour again: red becomes 0.5
  // or 0x80, and alpha 0.25 or 0x40.
  EXPECT_THAT(resolved(), Each(IsColorNear(0x40000080, 1)));

  // The mask 4 has only bit 2 set, so one sample in four takes the white.
  use_fragment_shader("out vec4 color; void main() { color = vec4(1); gl_SampleMask[0] = 4; }");
  // The samples have to be set up again, because resolved() left the surface bound.
  use_samples();
  cover();
  EXPECT_THAT(resolved(), Each(IsColorNear(0x40404040, 1)));
  // Without samples the mask has no effect.
  EXPECT_THAT(render(cover), Each(kWhite));
}

// How often the shader runs in each pixel: once, unless sample shading asks for more than one sample or the shader
// reads what differs between samples. Shading per sample runs at least the fraction's share of the samples, and never
// more than there are.
TEST_F(FragmentTest, SampleShadingAndPerSampleInputsDecideHowOftenAPixelIsShaded) {
  const GLuint counter = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(1));
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, counter);
  const std::string count = "layout(std430, binding = 0) buffer Counter { uint runs; }; in vec2 place; out vec4 color;";
  // 0.25 and 0.26 of four samples lie on the two sides of a step: the first asks for one run, the
  // second for two. Interpolating at a sample or reading the mask does not by itself ask for a run
  // per sample.
  struct Row {
    GLsizei samples;
    float fraction;  // Sample shading is off where it is negative.
    const char* color;
    bool per_sample;  // Whether the shader itself asks to run for each sample.
  } rows[] = {
      {0, 1, "vec4(1)", false},
      {4, -1, "vec4(1)", false},
      {4, 0.25f, "vec4(1)", false},
      {4, 0.26f, "vec4(1)", false},
      {4, 1, "vec4(1)", false},
      {16, 0.0625f, "vec4(1)", false},
      {16, 0.5f, "vec4(1)", false},
      {4, -1, "vec4(gl_SampleID)", true},
      {16, -1, "vec4(gl_SamplePosition, 0, 1)", true},
      {4, -1, "vec4(interpolateAtSample(place, 1), 0, 1)", false},
      {4, -1, "vec4(gl_SampleMaskIn[0])", false},
      {0, -1, "vec4(gl_SampleID)", true},
  };
  for (const Row& row : rows) {
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, row.samples);
    use_fragment_shader(count + "void main() { atomicAdd(runs, 1u); color = " + row.color + "; }");
    // For a negative fraction sample shading stays off, and the minimum set on the next line has
    // no effect.
    if (row.fraction >= 0) glEnable(GL_SAMPLE_SHADING);
    glMinSampleShading(row.fraction);
    // Sets the counter back to zero for this row.
    glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(GLuint), std::vector<GLuint>(1).data(), GL_DYNAMIC_COPY);
    // Four pixels, all covered, so the counts below are four times the runs in a pixel.
    glViewport(0, 0, 2, 2);
    cover();
    // Makes the shader's atomic writes visible to the calls that read the buffer back.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    const GLuint runs = read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 1)[0];
    glDisable(GL_SAMPLE_SHADING);
    const GLuint samples = std::max(row.samples, 1);
    // The share is rounded up: 0.26 * 4 = 1.04 asks for 2 runs. The outer maximum covers rows
    // without sample shading, whose product is negative.
    const GLuint least = row.per_sample ? samples : std::max(1.0f, std::ceil(row.fraction * samples));
    SCOPED_TRACE(testing::Message() << row.samples << " samples, fraction " << row.fraction << ", " << row.color);
    EXPECT_GE(runs, 4 * least);
    // When one run is enough there may be no second. Otherwise the implementation may shade more
    // samples than asked, up to all: for 0.26 of four that is 8 to 16 runs over the four pixels.
    EXPECT_LE(runs, 4 * (least > 1 ? samples : 1));
  }
  glViewport(0, 0, kSize, kSize);
  glDeleteBuffers(1, &counter);
}

// Sample masks, coverage and alpha to coverage are set while a single-sampled target is bound, where they do nothing,
// and take effect on the multisampled targets bound after it, at each target's own sample count.
TEST_F(FragmentTest, SampleStateSetWithoutSamplesTakesEffectOnTheTargetsThatHaveThem) {
  const GLuint program =
      use_fragment_shader("uniform float alpha; out vec4 color; void main() { color = vec4(1, 1, 1, alpha); }");
  const GLuint four = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, 4);
  const GLuint sixteen = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, 16);
  // Binds the framebuffer on each call, because resolved() leaves the surface bound. The shader's
  // red is 1, so the averaged red is the share of the samples that were covered.
  const auto covered_share = [&](GLuint framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glClear(GL_COLOR_BUFFER_BIT);
    cover();
    return resolved()[0] & 0xFF;
  };
  // Four samples see the low bits 0001 of the mask, a share of 1/4 or 0x40. Sixteen see all of
  // 0xFF01, nine bits, and 9/16 is 0x8F. An inverted coverage of 0.25 leaves 3/4 or 0xBF.
  struct Row {
    const char* name;
    std::function<void()> set;
    GLenum capability;
    uint32_t single, on_four, on_sixteen;
  } rows[] = {
      {"mask", [] { glSampleMaski(0, 0xFF01); }, GL_SAMPLE_MASK, 0xFF, 0x40, 0x8F},
      {"coverage", [] { glSampleCoverage(0.25f, GL_FALSE); }, GL_SAMPLE_COVERAGE, 0xFF, 0x40, 0x40},
      {"inverted coverage", [] { glSampleCoverage(0.25f, GL_TRUE); }, GL_SAMPLE_COVERAGE, 0xFF, 0xBF, 0xBF},
      {"alpha", [&] { glUniform1f(glGetUniformLocation(program, "alpha"), 0); }, GL_SAMPLE_ALPHA_TO_COVERAGE, 0xFF, 0,
       0},
  };
  for (const Row& row : rows) {
    // Full alpha for rows that do not test it. The alpha row then sets its own value in `set`.
    glUniform1f(glGetUniformLocation(program, "alpha"), 1);
    // The state has to be set while the surface is bound, which is what the test is about.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    row.set();
    glEnable(row.capability);
    EXPECT_EQ(render(cover)[0] & 0xFF, row.single) << row.name;
    EXPECT_NEAR(covered_share(four), row.on_four, 1) << row.name;
    EXPECT_NEAR(covered_share(sixteen), row.on_sixteen, 1) << row.name;
    // Going back from sixteen samples to four must apply the state at four again.
    EXPECT_NEAR(covered_share(four), row.on_four, 1) << row.name << " again";
    glDisable(row.capability);
    // With the capability off, its mask or value remains set but must no longer count.
    EXPECT_EQ(covered_share(four), 0xFFu) << row.name << " switched off";
  }
}

// Derivatives are differences across a quad of pixels: of x * x along x, 2 x + 1 from the quad's left column, whose
// centre is 4 floor(x / 2) + 0.5. Lower precisions hold 992.25 only to about a unit.
TEST_F(FragmentTest, DerivativesAreDifferencesAcrossTheQuadInEachPrecisionAndTarget) {
  const std::pair<std::string, std::string> kPrecisions[] = {{"highp", "0.001"}, {"mediump", "1.0"}, {"lowp", "1.0"}};
  // GL_NONE stands for the surface. It has to come first, since the framebuffer objects bound
  // later stay bound.
  for (GLenum format : {GLenum(GL_NONE), GLenum(GL_RGBA8), GLenum(GL_RGBA32F)}) {
    if (format != GL_NONE) {
      bind_new_framebuffer();
      attach_renderbuffer(GL_COLOR_ATTACHMENT0, format, kSize);
    }
    for (const auto& [precision, tolerance] : kPrecisions) {
      // For the pixel at x = 6.5 the quad holds 6.5 and 7.5, and 56.25 - 42.25 = 14, which is 4 *
      // 3 + 2. The constant and the linear term check derivatives of 0 and 2, and fwidth adds the
      // absolute differences along both axes.
      use_fragment_shader(
          precision + " float x, y; out vec4 color; bool near(float a, float b) { return abs(a - b) < " + tolerance +
          "; }\n"
          "void main() {\n"
          "  x = gl_FragCoord.x; y = gl_FragCoord.y;\n"
          "  float along_x = 4.0 * floor(x / 2.0) + 2.0, along_y = 4.0 * floor(y / 2.0) + 2.0;\n"
          "  color = vec4(near(dFdx(x * x), along_x), near(dFdy(y * y), along_y),\n"
          "               dFdx(3.0) == 0.0 && near(dFdy(2.0 * y - x), 2.0), near(fwidth(x * x + y), "
          "along_x + 1.0));\n"
          "}");
      SCOPED_TRACE(precision + (format == GL_NONE ? " on the surface" : " on a framebuffer object"));
      // The float target is read back as floats below, so that its components are compared exactly
      // with 1.
      if (format != GL_RGBA32F) {
        EXPECT_THAT(render(cover), Each(kWhite));
        continue;
      }
      cover();
      std::vector<float> components(kSize * kSize * 4);
      glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, components.data());
      EXPECT_THAT(components, Each(1.0f));
    }
  }
}

// A triangle whose edges cut quads, on a target of odd size so that quads also reach past its right and top edges.
class HelperLaneTest : public GlTest {
 protected:
  // Column and row 32 are the first half of a quad whose other half, 33, lies outside the target.
  // Buffers with a stride of 34 have room for that half too, so a stray write there would be
  // found.
  static constexpr GLsizei kOdd = 33, kStride = kOdd + 1;
  // The corners are in pixels and `place` keeps them so. Hence `place` equals gl_FragCoord.xy, and
  // its derivatives are (1, 0) and (0, 1) in every quad.
  static constexpr const char* kEdgeTriangle = R"(
    out vec2 place;
    const vec2 corners[3] = vec2[3](vec2(-0.375, -0.625), vec2(40.0, 10.0), vec2(3.0, 45.0));
    void main() {
      place = corners[gl_VertexID];
      gl_Position = vec4(place / 33.0 * 2.0 - 1.0, 0.0, 1.0);
    })";

  // Reads samples_, so a derived fixture must have set it by the time its constructor ends.
  void SetUp() override {
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kOdd, samples_);
    glViewport(0, 0, kOdd, kOdd);
  }

  // Which pixels the triangle covers, as the rasteriser has it.
  std::vector<bool> covered() {
    // Any fully white fragment differs from the clear colour. With samples, a pixel counts as
    // covered as soon as one of its samples is.
    use_program({{GL_VERTEX_SHADER, kEdgeTriangle}, kWhiteFragmentShader});
    std::vector<uint32_t> image = draw();
    std::vector<bool> result;
    for (uint32_t value : image) result.push_back(value != kClear);
    return result;
  }

  std::vector<uint32_t> draw() {
    glClear(GL_COLOR_BUFFER_BIT);
    cover();
    return samples_ ? resolve_and_read(kOdd) : read_pixels(kOdd, kOdd);
  }

  // The bounds are tested before the lookup, since column 33 would otherwise read the first pixel
  // of the next row. Coordinates must not be negative; the callers flip only the lowest bit of
  // coordinates from 0 up.
  static bool inside(const std::vector<bool>& mask, int x, int y) { return x < kOdd && y < kOdd && mask[y * kOdd + x]; }

  GLsizei samples_ = 0;
};

TEST_F(HelperLaneTest, HelpersServeDerivativesAndLeaveNoTrace) {
  const std::vector<bool> mask = covered();
  // Three places record the invocations: an atomic counter for the total, and a storage buffer and
  // an image for each pixel. A helper must leave all three untouched.
  const GLuint counter = make_buffer(GL_ATOMIC_COUNTER_BUFFER, std::vector<GLuint>(1), GL_DYNAMIC_COPY);
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, counter);
  const GLuint marks = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(kStride * kStride), GL_DYNAMIC_COPY);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, marks);
  make_texture(GL_R32UI, kStride);
  std::vector<GLuint> zeros(kStride * kStride);
  // The image starts at zero, so what it holds afterwards is the number of runs in each pixel.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kStride, kStride, GL_RED_INTEGER, GL_UNSIGNED_INT, zeros.data());
  GLint texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  // `helper` is 0 in a written pixel and 1 in a helper, so its derivative is 1 exactly where the
  // neighbour in the quad is a helper. Red reports whether the derivatives of `place` are right
  // all the same.
  const GLuint program = use_program({{GL_VERTEX_SHADER, kEdgeTriangle}, {GL_FRAGMENT_SHADER, R"(
    layout(binding = 0, offset = 0) uniform atomic_uint count;
    layout(std430, binding = 0) buffer Marks { uint marks[]; };
    uniform int stride;
    layout(r32ui, binding = 0) uniform highp coherent uimage2D image;
    in vec2 place;
    out vec4 color;
    void main() {
      ivec2 p = ivec2(gl_FragCoord.xy);
      float helper = gl_HelperInvocation ? 1.0 : 0.0;
      bool exact = all(lessThan(abs(vec4(dFdx(place), dFdy(place)) - vec4(1, 0, 0, 1)), vec4(1e-3)));
      atomicCounterIncrement(count);
      atomicAdd(marks[p.y * stride + p.x], 1u);
      imageAtomicAdd(image, p, 1u);
      color = vec4(exact && !gl_HelperInvocation, abs(dFdx(helper)), abs(dFdy(helper)), 1);
    })"}});
  glUniform1i(glGetUniformLocation(program, "stride"), kStride);
  std::vector<uint32_t> image = draw();
  // The counts are read through buffers and through a framebuffer, so the writes have to be
  // visible to all of these.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  std::vector<GLuint> counted = read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, kStride * kStride);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, counter);
  GLuint invocations = read_buffer<GLuint>(GL_ATOMIC_COUNTER_BUFFER, 1)[0];
  // The integer texture is read by attaching it to a framebuffer. This comes after the drawn image
  // was read, because it changes the binding.
  GLuint framebuffer = bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  std::vector<GLuint> atomics(kStride * kStride);
  glReadPixels(0, 0, kStride, kStride, GL_RED_INTEGER, GL_UNSIGNED_INT, atomics.data());
  glDeleteFramebuffers(1, &framebuffer);

  unsigned inside_count = 0, edge_quads = 0;
  // Runs to the stride rather than to the target's size, so it also checks the column and the row
  // beyond the edge.
  for (int y = 0; y < kStride; ++y) {
    for (int x = 0; x < kStride; ++x) {
      bool in = inside(mask, x, y);
      inside_count += in;
      // Exactly one run for a covered pixel and none for any other.
      EXPECT_EQ(counted[y * kStride + x], GLuint{in}) << x << "," << y;
      EXPECT_EQ(atomics[y * kStride + x], GLuint{in}) << x << "," << y;
      if (!in) continue;
      // Fine derivatives: along x within the pixel's row of its quad, along y within its column.
      bool helper_beside = !inside(mask, x ^ 1, y), helper_above = !inside(mask, x, y ^ 1);
      edge_quads += helper_beside || helper_above;
      // Flipping the lowest bit of x or y gives the partner in the quad, such as 6 and 7. Green
      // stands for a helper beside the pixel, blue for one above or below it.
      uint32_t expected = kRed | (helper_beside ? kGreen : 0) | (helper_above ? kBlue : 0);
      EXPECT_EQ(image[y * kOdd + x], expected) << x << "," << y;
    }
  }
  EXPECT_EQ(invocations, inside_count);
  // The triangle cuts many quads, and reaches the last column, whose quads end beyond the target.
  EXPECT_GT(edge_quads, 20u);
  EXPECT_TRUE(inside(mask, kOdd - 1, 12));
}

// Derivatives and implicit levels of detail taken in uniform control flow stay there, however the branches, merges and
// loops around them are laid out, in quads with helpers too. `xl` is the centre of the left column of the pixel's quad.
TEST_F(HelperLaneTest, DerivativesStayWhereTheShaderTakesThem) {
  const std::vector<bool> mask = covered();
  constexpr GLint kLevels = 6;
  // Level n is filled with red 40 n, so the red of a lookup tells which level it came from. Level
  // 2 holds 80.
  constexpr uint32_t kRedStepOfLevels = 40, kOpaqueBlack = 0xFF000000;
  GLuint texture = make_texture(GL_RGBA8, kSize, kLevels);
  for (GLint level = 0; level < kLevels; ++level) {
    GLsizei size = kSize >> level;
    std::vector<uint32_t> texels(size * size, kOpaqueBlack | kRedStepOfLevels * level);
    glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  }
  // A lookup at a quarter of a texel for each pixel takes level 2.
  const std::string kLookup = "texture(levels, p / 8.0).r";
  // One pixel moves the coordinate by 1/8, which is 4 of the 32 texels, and log2(4) = 2. A lookup
  // whose derivatives were spoilt would take another level and miss 80 / 255.
  const std::string kLevel2 = "abs(t - " + std::to_string(2 * kRedStepOfLevels) + ".0 / 255.0) < 1e-3";
  // The right column of a quad is the odd one, so a branch on `odd` splits each quad. In the
  // merged case the columns hold xl and 2 (xl + 1), which differ by xl + 2. In the loop of varying
  // length, columns 4 and 5 run two and three times: 5.5 * 3 - 4.5 * 2 = 7.5.
  struct Case {
    const char* name;
    std::string body;
  } kCases[] = {
      {"a derivative before a branch that some lanes take",
       "float d = dFdx(p.x * p.x); if (odd) ok = abs(d - (2.0 * xl + 1.0)) < 1e-3;"},
      {"a derivative along y before a branch on the row",
       "float d = dFdy(p.y * p.y); if ((int(p.y) & 1) == 1) ok = abs(d - (2.0 * yl + 1.0)) < 1e-3;"},
      {"a derivative of a value merged from a branch",
       "float v = p.x; if (odd) v = 2.0 * p.x; ok = abs(dFdx(v) - (xl + 2.0)) < 1e-3;"},
      {"a derivative after a loop of varying length",
       "float v = 0.0; for (int i = 0; i <= int(p.x) % 3; ++i) v += p.x;\n"
       "float xr = xl + 1.0; ok = abs(dFdx(v) - (xr * float(int(xr) % 3 + 1) - xl * float(int(xl) % 3 + 1))) < 1e-3;"},
      {"a derivative after a loop that lanes leave at different times",
       "for (int i = 0; i < 4; ++i) { if (i == int(p.x) % 4) break; } ok = abs(dFdx(p.x * p.x) - (2.0 * xl + 1.0)) "
       "< 1e-3;"},
      {"a lookup before a branch that some lanes take", "float t = " + kLookup + "; if (odd) ok = " + kLevel2 + ";"},
      {"a lookup after a branch that some lanes took",
       "float s = 1.0; if (odd) s = p.y; float t = " + kLookup + " * sign(s); ok = " + kLevel2 + ";"},
      {"a lookup whose result only some lanes use, twice",
       "float t = " + kLookup + "; if (odd) { ok = " + kLevel2 + "; } else { ok = " + kLevel2 + " && t > 0.0; }"},
  };
  for (const Case& test : kCases) {
    // `ok` starts as true, so lanes that skip a case's branch come out green without a check.
    use_program({{GL_VERTEX_SHADER, kEdgeTriangle}, {GL_FRAGMENT_SHADER, R"(
      uniform sampler2D levels;
      in vec2 place;
      out vec4 color;
      void main() {
        vec2 p = place;
        bool odd = (int(p.x) & 1) == 1, ok = true;
        float xl = 2.0 * floor(p.x / 2.0) + 0.5, yl = 2.0 * floor(p.y / 2.0) + 0.5;
        )" + test.body + R"(
        color = ok ? vec4(0, 1, 0, 1) : vec4(1, 0, 0, 1);
      })"}});
    std::vector<uint32_t> image = draw();
    unsigned wrong = 0;
    // Counts uncovered pixels that were written as well as covered ones that are not green.
    for (int i = 0; i < kOdd * kOdd; ++i) wrong += image[i] != (mask[i] ? kGreen : kClear);
    EXPECT_EQ(wrong, 0u) << test.name;
  }
  glDeleteTextures(1, &texture);
}

// A helper's atomics do nothing, so a loop that waits on one never ends in it: it must end with its last derivative.
TEST_F(HelperLaneTest, HelpersEndAfterTheirLastDerivative) {
  const std::vector<bool> mask = covered();
  const GLuint counter = make_buffer(GL_ATOMIC_COUNTER_BUFFER, std::vector<GLuint>(1), GL_DYNAMIC_COPY);
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, counter);
  // Real fragments raise the counter, so their loops end once it reaches 4. The derivative before
  // the loop needs helpers to run at first, and is 1, which gives the green that is expected.
  use_program({{GL_VERTEX_SHADER, kEdgeTriangle}, {GL_FRAGMENT_SHADER, R"(
    layout(binding = 0, offset = 0) uniform atomic_uint count;
    in vec2 place;
    out vec4 color;
    void main() {
      float d = dFdx(place.x);
      while (atomicCounterIncrement(count) < 4u) {}
      color = vec4(0, d, 0, 1);
    })"}});
  std::vector<uint32_t> image = draw();
  unsigned wrong = 0;
  for (int i = 0; i < kOdd * kOdd; ++i) wrong += image[i] != (mask[i] ? kGreen : kClear);
  EXPECT_EQ(wrong, 0u);
}

// A fragment discarded outside a loop runs on as a helper, so that its neighbours' derivatives stay exact; one
// discarded within a loop may end, and leaves those undefined. Neither writes colour, and with early tests the depth
// written before the shader stays.
TEST_F(HelperLaneTest, DiscardedFragmentsWriteNothingAndLeaveDerivativesBehind) {
  const std::vector<bool> mask = covered();
  attach_renderbuffer(GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT24, kOdd);
  glEnable(GL_DEPTH_TEST);
  // The same formula as in the shader below, so both sides agree on which pixels are discarded.
  // Pick 1 is discarded outside the loop and pick 3 within it, when i reaches 2.
  auto pick = [](int x, int y) { return (x * 7 + y * 3) % 5; };
  for (bool early : {false, true}) {
    glClearDepthf(1.0f);
    // The previous pass left depths behind, which would reject the triangle at the same depth.
    glClear(GL_DEPTH_BUFFER_BIT);
    use_program({{GL_VERTEX_SHADER, kEdgeTriangle},
                 {GL_FRAGMENT_SHADER, std::string(early ? "layout(early_fragment_tests) in;\n" : "") + R"(
      in vec2 place;
      out vec4 color;
      void main() {
        ivec2 p = ivec2(gl_FragCoord.xy);
        int pick = (p.x * 7 + p.y * 3) % 5;
        for (int i = 0; i <= pick; ++i) {
          if (i == 2 && pick == 3) discard;
        }
        if (pick == 1) discard;
        float value = place.x * 2.0 + place.y;
        bool exact = abs(dFdx(value) - 2.0) < 1e-3 && abs(dFdy(value) - 1.0) < 1e-3;
        color = vec4(exact, 1, 0, 1);
      })"}});
    std::vector<uint32_t> image = draw();
    for (int y = 0; y < kOdd; ++y) {
      for (int x = 0; x < kOdd; ++x) {
        uint32_t value = image[y * kOdd + x];
        // Both kinds of discard must leave the colour untouched, as outside the triangle.
        if (!inside(mask, x, y) || pick(x, y) == 1 || pick(x, y) == 3) {
          EXPECT_EQ(value, kClear) << x << "," << y << (early ? " early" : "");
          continue;
        }
        // The derivatives depend on the partners along x and along y. Only a partner with pick 3
        // makes them undefined; one with pick 1 still supplies its value.
        bool defined = pick(x ^ 1, y) != 3 && pick(x, y ^ 1) != 3;
        // Green does not depend on the derivatives, so it holds even where red may take either
        // value.
        EXPECT_EQ(value & kGreen, kGreen) << x << "," << y;
        if (defined) {
          EXPECT_EQ(value, kRed | kGreen) << x << "," << y << (early ? " early" : "");
        }
      }
    }
    // What passed the depth test before the shader ran keeps its depth, discarded or not.
    Painter paint;
    glDepthFunc(GL_LESS);
    // Clears the colour alone, since the depths that the triangle left are what the next rectangle
    // probes.
    glClear(GL_COLOR_BUFFER_BIT);
    // The triangle wrote 0.5, in front of 0.75, so blue appears only where the depth is still the
    // cleared 1.
    paint({0, 0, 1, 1}, 0.75f);
    glDepthFunc(GL_LESS);
    std::vector<uint32_t> painted = read_pixels(kOdd, kOdd);
    for (int y = 0; y < kOdd; ++y) {
      for (int x = 0; x < kOdd; ++x) {
        // With early tests a discarded fragment has already written its depth and keeps blue out.
        // Without them it wrote none, and blue shows through.
        bool kept = inside(mask, x, y) && (early || (pick(x, y) != 1 && pick(x, y) != 3));
        EXPECT_EQ(painted[y * kOdd + x], kept ? kClear : kBlue) << x << "," << y << (early ? " early" : "");
      }
    }
  }
  glDisable(GL_DEPTH_TEST);
}

// With sample shading, helpers are interpolated at the same sample as their neighbours, so derivatives of inputs taken
// at samples, of interpolations at a sample or an offset, stay exact at the triangle's edges.
class SampleHelperLaneTest : public HelperLaneTest {
 protected:
  // Set in the constructor, because the test framework calls SetUp, which creates the
  // renderbuffer, after it.
  SampleHelperLaneTest() { samples_ = 4; }
};

TEST_F(SampleHelperLaneTest, DerivativesBetweenSamplesOfNeighbouringPixels) {
  // Taken before sample shading is switched on, with the same four samples that the test draws
  // into.
  const std::vector<bool> mask = covered();
  glEnable(GL_SAMPLE_SHADING);
  // The full fraction makes the shader run for every covered sample, so each one writes its own
  // verdict.
  glMinSampleShading(1.0f);
  // `place` is in pixels, so the value at a sample must be the pixel's corner plus
  // gl_SamplePosition. The offset is scaled by a derivative that equals 1, which leaves it at 0.25
  // without being a constant.
  use_program({{GL_VERTEX_SHADER, kEdgeTriangle}, {GL_FRAGMENT_SHADER, R"(
    in vec2 place;
    out vec4 color;
    bool exact(vec2 value) {
      return all(lessThan(abs(vec4(dFdx(value), dFdy(value)) - vec4(1, 0, 0, 1)), vec4(1e-3)));
    }
    void main() {
      vec2 at_sample = interpolateAtSample(place, gl_SampleID);
      vec2 at_offset = interpolateAtOffset(place, vec2(0.25) * dFdx(place.x));
      bool sampled = distance(at_sample, floor(gl_FragCoord.xy) + gl_SamplePosition) < 1e-3;
      color = vec4(exact(at_sample), exact(at_offset), sampled, 1);
    })"}});
  std::vector<uint32_t> image = draw();
  glDisable(GL_SAMPLE_SHADING);
  for (int y = 0; y < kOdd; ++y) {
    for (int x = 0; x < kOdd; ++x) {
      // Each channel is the share of covered samples that passed its check; alpha counts them all.
      uint32_t value = image[y * kOdd + x], share = value >> 24;
      // The product repeats one byte in all four channels: two covered samples of four give
      // 0x80808080. A covered sample that failed a check would make its channel smaller than
      // alpha.
      EXPECT_EQ(value, share * 0x01010101u) << x << "," << y;
      EXPECT_EQ(share != 0, inside(mask, x, y)) << x << "," << y;
    }
  }
}

// With early tests, occlusion queries count the samples that pass them before the shader runs, so a discard does not
// take them back; without, the shader's discard comes first.
TEST_F(HelperLaneTest, EarlyTestsCountSamplesBeforeTheShaderDiscardsThem) {
  attach_renderbuffer(GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT24, kOdd);
  for (bool early : {false, true}) {
    // Every pixel centre lies right of 0, so the shader discards all fragments, and only a test
    // made before it can count any.
    use_program({{GL_VERTEX_SHADER, kEdgeTriangle},
                 {GL_FRAGMENT_SHADER, std::string(early ? "layout(early_fragment_tests) in;\n" : "") + R"(
      out vec4 color;
      void main() { if (gl_FragCoord.x > 0.0) discard; color = vec4(1); })"}});
    for (bool depth_test : {false, true}) {
      if (depth_test) glEnable(GL_DEPTH_TEST);
      for (GLenum target : {GLenum(GL_ANY_SAMPLES_PASSED), GLenum(GL_ANY_SAMPLES_PASSED_CONSERVATIVE)}) {
        glClearDepthf(1.0f);
        glClear(GL_DEPTH_BUFFER_BIT);
        // The triangle lies at 0.5, in front of the cleared 1, so it passes with the depth test on
        // or off. The result then depends on `early` alone.
        EXPECT_EQ(query(target, [] { cover(); }), GLuint{early}) << early << depth_test << std::hex << target;
      }
      // Nothing passes a depth test against the nearest depth, early or late.
      glClearDepthf(0.0f);
      glClear(GL_DEPTH_BUFFER_BIT);
      // Against a depth of 0 the triangle fails if the test is on. With it off, early fragments
      // are counted whatever the buffer holds.
      EXPECT_EQ(query(GL_ANY_SAMPLES_PASSED, [] { cover(); }), GLuint{early && !depth_test}) << early << depth_test;
      glDisable(GL_DEPTH_TEST);
    }
  }
  // Puts back the default clear depth, which the loop left at 0.
  glClearDepthf(1.0f);
}

// A fragment that fails the tests before the shader still helps its quad: it counts nothing, and it is a helper.
TEST_F(HelperLaneTest, FragmentsThatFailEarlyTestsOnlyHelp) {
  const std::vector<bool> mask = covered();
  // An odd number, so the boundary runs through the quads of columns 14 and 15 and leaves one half
  // failing and the other passing.
  constexpr int kNearerColumns = 15;
  attach_renderbuffer(GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT24, kOdd);
  glEnable(GL_DEPTH_TEST);
  glClear(GL_DEPTH_BUFFER_BIT);
  Painter paint;
  // Depth 0.25 in columns 0 to 14 lies in front of the triangle's 0.5, so its fragments fail there
  // before the shader.
  within(0, 0, kNearerColumns, kOdd, [&] { paint({0, 0, 1, 1}, 0.25f); });
  const GLuint counter = make_buffer(GL_ATOMIC_COUNTER_BUFFER, std::vector<GLuint>(1), GL_DYNAMIC_COPY);
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, counter);
  use_program({{GL_VERTEX_SHADER, kEdgeTriangle}, {GL_FRAGMENT_SHADER, R"(
    layout(early_fragment_tests) in;
    layout(binding = 0, offset = 0) uniform atomic_uint count;
    in vec2 place;
    out vec4 color;
    void main() {
      float helper = gl_HelperInvocation ? 1.0 : 0.0;
      bool exact = all(lessThan(abs(vec4(dFdx(place), dFdy(place)) - vec4(1, 0, 0, 1)), vec4(1e-3)));
      atomicCounterIncrement(count);
      color = vec4(exact, abs(dFdx(helper)), 0, 1);
    })"}});
  // Removes the blue but keeps the depths that the early test needs.
  glClear(GL_COLOR_BUFFER_BIT);
  cover();
  glDisable(GL_DEPTH_TEST);
  std::vector<uint32_t> image = read_pixels(kOdd, kOdd);
  // A fragment counts as real only if the triangle covers it and it lies to the right of the
  // nearer columns.
  auto passes = [&](int x, int y) { return inside(mask, x, y) && x >= kNearerColumns; };
  unsigned passing = 0;
  for (int y = 0; y < kOdd; ++y) {
    for (int x = 0; x < kOdd; ++x) {
      if (!passes(x, y)) continue;
      ++passing;
      // Red says that the derivatives are exact. Green appears where the partner along x is a
      // helper, whether uncovered or rejected by depth: column 15 always shows it, as column 14
      // fails.
      EXPECT_EQ(image[y * kOdd + x], kRed | (passes(x ^ 1, y) ? 0 : kGreen)) << x << "," << y;
    }
  }
  // The fragments that failed the depth test ran, if at all, as helpers, so they add nothing to
  // the count.
  EXPECT_EQ(read_buffer<GLuint>(GL_ATOMIC_COUNTER_BUFFER, 1)[0], passing);
}

}  // namespace
}  // namespace quor::test

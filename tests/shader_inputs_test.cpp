// What a shader learns of its place and of its neighbours, and which of several resources it reaches.

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using std::string;
using testing::Each;

// The tests draw one triangle over the whole target and let the fragment shader judge itself: it
// writes white where a condition on its inputs holds, and the host compares the pixels. `holds`
// builds the two shaders around a condition and hands over to `draw_and_resolve`, which uses
// whatever program is current, so a test may also install its own program first. Targets with
// samples are averaged into `resolved_` before they are read.
class ShaderInputsTest : public GlTest {
 protected:
  // Whether `condition` holds at every sample of the framebuffer. `v` is the window position, with the given qualifier.
  bool holds(const string& condition, const string& qualifier, GLuint framebuffer) const {
    // Both stages get their declarations from this one text, differing only in `out` and `in`, so
    // that names, types and qualifiers match at link time. `many[0]` carries -v, `many[1]` v and
    // the block member v.yxyx, which lets a condition tell an element or component that was mixed
    // up.
    const auto varyings = [&](const string& storage) {
      return qualifier + " " + storage + " vec2 v, many[2];" + storage + " Block { " + qualifier +
             " vec4 member; } block;";
    };
    // The corners 0 and 2 of `place` land at -1 and 3 in normalized coordinates, so the triangle
    // covers the target. Doubling the whole position leaves the place alone but makes w 2, hence
    // gl_FragCoord.w is 0.5 and z is 0.5 * 0.5 + 0.5 = 0.75. As w is the same at each corner,
    // perspective does not bend the varyings.
    use_program({{GL_VERTEX_SHADER, varyings("out") + R"(
                    void main() {
                      vec2 place = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 2.0;
                      gl_Position = vec4(place * 2.0 - 1.0, 0.5, 1.0) * 2.0;
                      many[1] = v = place * 32.0; many[0] = -v; block.member = v.yxyx;
                    })"},
                 {GL_FRAGMENT_SHADER, varyings("in") + R"(
                    uniform int zero; out vec4 color;
                    bool near(vec2 a, vec2 b) { return distance(a, b) < 0.1; }
                    void main() { color = vec4()" +
                                          condition + "); }"}});
    // A condition that fails writes zeros. If it fails at just one of four samples, the resolve
    // averages the pixel to three quarters of white, so the comparison still notices it.
    return draw_and_resolve(framebuffer) == std::vector(kSize * kSize, kWhite);
  }

  // Covers `framebuffer` with the current program and reads its pixels, resolved when it has samples.
  std::vector<uint32_t> draw_and_resolve(GLuint framebuffer) const {
    // This binds the framebuffer for drawing and for reading. The blit below depends on the
    // second, since it replaces only the draw binding.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    cover();
    if (framebuffer) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved_);
      // With a multisampled source this blit is the resolve, and OpenGL ES then demands that both
      // rectangles have the same bounds.
      glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      // glReadPixels cannot read a multisampled framebuffer, so the copy has to become the read
      // framebuffer before the pixels are fetched.
      glBindFramebuffer(GL_FRAMEBUFFER, resolved_);
    }
    return pixels();
  }

  // Makes a framebuffer with a single RGBA8 color attachment of the surface's size. With `samples`
  // 0 the storage is an ordinary one with one sample. The new framebuffer and renderbuffer stay
  // bound, so a caller has to bind the framebuffer it wants before it draws.
  static GLuint new_framebuffer(GLsizei samples) {
    GLuint framebuffer, renderbuffer;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, kSize, kSize);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    return framebuffer;
  }

  // The initializer makes GL calls. It runs after the constructor of the base class and before the
  // test body, and leaves this framebuffer bound.
  const GLuint resolved_ = new_framebuffer(0);
};

TEST_F(ShaderInputsTest, PositionsDerivativesAndInterpolationAgreeOnEveryKindOfTarget) {
  // `zero` is not set, so it keeps the 0 that linking gives a uniform, yet the shader's text does
  // not reveal it. Some expected values: fwidth(v.x - 2.0 * v.yy) is |1| + |-2| = 3, and `fract(v
  // / 4.0) - 0.5` runs from -0.375 to 0.375 over four pixels, so the offset differs between
  // neighbours. A flat `v` comes from the last vertex, whose `place` is (0, 2), which gives (0,
  // 64).
  const std::pair<const char*, const char*> cases[] = {
      {"", "near(gl_FragCoord.xy, v) && near(gl_FragCoord.zw, vec2(0.75, 0.5))"},
      {"", "near(dFdx(v), vec2(1, 0)) && near(dFdy(v), vec2(0, 1)) && near(fwidth(v.x - 2.0 * v.yy), vec2(3))"},
      {"mediump", "near(dFdx(v * 2.0), vec2(2, 0)) && near(dFdy(v).yx, vec2(1, 0))"},
      {"",
       "near(dFdy(gl_FragCoord.xy), vec2(0, 1)) && dFdx(float(zero)) == 0.0 && gl_FrontFacing && !gl_HelperInvocation"},
      {"centroid", "near(fract(v), vec2(0.5)) && near(interpolateAtOffset(v, vec2(0)), v)"},
      {"", "near(interpolateAtCentroid(v), v) && near(interpolateAtCentroid(many[1 - zero]), v)"},
      {"", "near(interpolateAtOffset(v, vec2(0.25, -0.5)), v + vec2(0.25, -0.5))"},
      {"mediump", "near(interpolateAtOffset(v, fract(v / 4.0) - 0.5), v + fract(v / 4.0) - 0.5)"},
      {"", "near(interpolateAtOffset(many[zero], vec2(-0.375, 0.375)), vec2(0.375, -0.375) - v)"},
      {"", "near(interpolateAtOffset(block.member, vec2(0.25, 0)).wz, v + vec2(0.25, 0))"},
      {"", "near(interpolateAtSample(v, gl_SampleID), floor(gl_FragCoord.xy) + gl_SamplePosition)"},
      {"sample",
       "near(v, floor(gl_FragCoord.xy) + gl_SamplePosition) && near(many[zero], -v) && near(block.member.yx, v)"},
      {"sample",
       "near(interpolateAtSample(many[1], gl_SampleID), v) && near(interpolateAtOffset(v, gl_SamplePosition - 0.5), "
       "v)"},
      {"sample", "gl_SampleMaskIn[0] == 1 << gl_SampleID && gl_SampleID < max(gl_NumSamples, 1)"},
      {"", "bitCount(gl_SampleMaskIn[0]) == max(gl_NumSamples, 1)"},
      {"flat", "interpolateAtSample(v, zero) == v && interpolateAtOffset(v, vec2(0.25)) == v && near(v, vec2(0, 64))"},
  };
  // The second target has no more samples than the surface, but takes the path through a
  // framebuffer object and the blit. Conditions with `max(gl_NumSamples, 1)` count a target
  // without samples as having one.
  const std::pair<const char*, GLuint> targets[] = {
      {"surface", 0}, {"one sample", new_framebuffer(0)}, {"four samples", new_framebuffer(4)}};
  for (const auto& [name, framebuffer] : targets) {
    for (const auto& [qualifier, condition] : cases)
      EXPECT_TRUE(holds(condition, qualifier, framebuffer)) << name << ": " << qualifier << ' ' << condition;
  }
}

// Two varyings are preloaded; the third is read in the entry block and the fourth only under a branch, where it
// takes over the place that the third computed.
TEST_F(ShaderInputsTest, AVaryingUnderABranchIsInterpolatedWhereTheEntryBlockWas) {
  // The entry block makes v + 2v + 3v = 6v. In the left half the loop runs twice: 6v * 0.5 + 4v =
  // 7v, then 7v * 0.5 + 4v = 7.5v. A `z` interpolated at another place would miss that sum, and
  // the last condition checks that `v` itself was taken at the sample. The tolerance grows with
  // `v` because rounding errors do.
  use_program({{GL_VERTEX_SHADER, R"(
                  sample out vec2 v, w, u, z;
                  void main() {
                    vec2 place = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 2.0;
                    gl_Position = vec4(place * 2.0 - 1.0, 0.5, 1.0) * 2.0;
                    v = place * 32.0; w = v * 2.0; u = v * 3.0; z = v * 4.0;
                  })"},
               {GL_FRAGMENT_SHADER, R"(
                  sample in vec2 v, w, u, z; uniform int zero; out vec4 color;
                  void main() {
                    vec2 sum = v + w + u, expected = 6.0 * v;
                    if (gl_FragCoord.x < 16.0) {
                      for (int i = 0; i < zero + 2; i++) sum = sum * 0.5 + z;
                      expected = 7.5 * v;
                    }
                    bool right = distance(sum, expected) < 0.01 * length(v) + 0.01;
                    color = vec4(right && distance(v, floor(gl_FragCoord.xy) + gl_SamplePosition) < 0.1);
                  })"}});
  // On the surface the sample is the pixel's centre; with four samples the shader runs for each
  // one, at differing positions.
  for (GLuint framebuffer : {0u, new_framebuffer(4)}) {
    EXPECT_THAT(draw_and_resolve(framebuffer), Each(kWhite)) << framebuffer;
  }
}

// The second shader also uses the parts of the position's expression for something else.
TEST_F(ShaderInputsTest, AnInvariantOutputDoesNotDependOnTheRestOfTheShader) {
  using Vec4 = std::array<GLuint, 4>;
  static constexpr GLsizei kVertices = 16;
  // These expressions change in their last bits, or more, when they are regrouped or fused. In the
  // first, 1e20 * a.zzxx swallows a.xzxy, so evaluation in the written order loses it, while
  // cancelling the large terms would bring it back. `other` repeats parts of the position, which
  // tempts a compiler to share or regroup them differently.
  const std::pair<const char*, const char*> cases[] = {
      {"gl_Position = (1e20 * a.zzxx + a.xzxy - 1e20 * a.zzxx) + a * b + b;",
       "other = 1e20 * a.zzxx + a.xzxy + a * b;"},
      {"vec4 t = a * 3.3 * 7.7 + b; gl_Position = t / b + a / b;", "other = a * 3.3 + t + 1.0 / b;"},
      {"vec4 t = a; for (int i = 0; i < 5; ++i) t = t * b + 0.1 * a; gl_Position = fract(t * 100.0);",
       "other = t * b + 0.1 * a;"},
      {"mediump vec4 t = a * b; t += b; gl_Position = t * a + dot(t, a * u) + u.x * u.y + u.z;",
       "other = a * b * t + u.x * u.y;"},
  };
  for (const char* qualifier : {"invariant gl_Position;", "precise gl_Position;"}) {
    for (const auto& [position, other] : cases) {
      // Builds the program with `more` appended and returns the positions of all vertices. With an
      // empty `more`, `other` stays unwritten, which does no harm as only gl_Position is captured.
      // `b` is at least 0.7, because sin is at least -1, so the divisions by it are well defined.
      const auto positions = [&](const string& more) {
        const GLuint program = use_program(
            {{GL_VERTEX_SHADER, string(qualifier) +
                                    "uniform vec4 u; out vec4 other; void main() {"
                                    "vec4 a = sin(vec4(1, 2, 3, 4) * float(gl_VertexID + 1)), b = a.wzyx + 1.7;" +
                                    position + more + "}"},
             {GL_FRAGMENT_SHADER, "in vec4 other; out vec4 color; void main() { color = other; }"}},
            {"gl_Position"});
        // Only some of the cases use `u`. In the others its location may be -1, which glUniform
        // ignores.
        glUniform4f(glGetUniformLocation(program, "u"), 0.123f, 4.567f, -0.561f, 1.1f);
        return capture<Vec4>(GL_POINTS, kVertices, [] { glDrawArrays(GL_POINTS, 0, kVertices); });
      };
      // Vec4 holds unsigned integers, so the comparison is of bits: a difference in the last place
      // counts, and so does the sign of a zero.
      EXPECT_EQ(positions(""), positions(other)) << qualifier << position;
    }
  }
}

TEST_F(ShaderInputsTest, ArraysOfResourcesTakeUniformIndices) {
  constexpr GLuint kCount = 4;
  for (GLuint i = 0; i < kCount; ++i) {
    GLuint texture;
    glGenTextures(1, &texture);
    // Unit 0 is left alone; the samplers in the cases start at binding 1 to match.
    glActiveTexture(GL_TEXTURE1 + i);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The width i + 1 lets textureSize tell the textures apart. Only texel 0 gets a value below,
    // and the cases read no other: at coordinate 0.1 the widest texture gives 0.1 * 4 = 0.4, still
    // in texel 0.
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_R32UI, i + 1, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, &i);
    // Integer textures cannot be filtered. With the default filters the texture would be
    // incomplete and the lookups would not return its texel.
    for (GLenum filter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER})
      glTexParameteri(GL_TEXTURE_2D, filter, GL_NEAREST);
    glBindImageTexture(i, texture, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    // Buffer i holds i + 1 rows of four words, each word equal to i. The size shows which buffer
    // was reached as well as the content: r[3].values.length() is 4, and r[1].values[1].w is the
    // last word of buffer 1.
    for (GLenum target : {GL_UNIFORM_BUFFER, GL_SHADER_STORAGE_BUFFER})
      glBindBufferBase(target, i, make_buffer(target, std::vector(kCount * (i + 1), i)));
  }
  // An array of counters takes consecutive words of one buffer, so counter i starts as i, and a 2
  // by 2 array counts through them row by row.
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0,
                   make_buffer(GL_ATOMIC_COUNTER_BUFFER, std::array<GLuint, kCount>{0, 1, 2, 3}));

  // Each expression yields `i` for i from 0 to 3, by a content or by a size. The image and storage
  // block cases index with constants and choose by `i` among the results, for example
  // imageSize(r[3]).x - 4 + i = 4 - 4 + i.
  const std::pair<const char*, const char*> cases[] = {
      {"layout(binding = 1) uniform highp usampler2D r[4];", "texture(r[i], vec2(0.1)).x"},
      {"layout(binding = 1) uniform highp usampler2D r[4];", "textureSize(r[i], 0).x - 1"},
      {"layout(binding = 1) uniform highp usampler2D r[2][2]; uint f(highp usampler2D s[2], int i) { return "
       "texelFetch(s[i], ivec2(0), 0).x; }",
       "f(r[i / 2], i % 2)"},
      {"layout(binding = 0) uniform B { uint value; } r[4];", "r[i].value"},
      {"layout(binding = 0, r32ui) readonly uniform highp uimage2D r[4];",
       "i == 2 ? imageLoad(r[2], ivec2(0)).x : uint(imageSize(r[3]).x - 4 + i)"},
      {"layout(binding = 0) buffer B { uvec4 values[]; } r[4];",
       "i == 1 ? r[1].values[1].w : uint(r[3].values.length() - 4 + i)"},
      {"layout(binding = 0) uniform atomic_uint r[4];", "atomicCounter(r[i])"},
      {"layout(binding = 0) uniform atomic_uint r[2][2]; uint f(atomic_uint c) { return atomicCounter(c); }",
       "f(r[i / 2][i % 2])"},
  };
  for (const auto& [declaration, value] : cases) {
    // Component i becomes i / 255, so the bytes of a pixel are 0, 1, 2, 3 from red to alpha, which
    // read as one little-endian word are 0x03020100. The loop starts at a uniform, so the indices
    // are not constants in the source.
    use_program({kCoveringVertexShader,
                 {GL_FRAGMENT_SHADER, string(declaration) +
                                          "uniform int zero; out vec4 color; void main() {"
                                          "for (int i = zero; i < 4; ++i) color[i] = float(" +
                                          value + ") / 255.0; }"}});
    EXPECT_THAT(render(cover), Each(0x03020100u)) << declaration << value;
  }
}

// The #version line has to be the very first of the source, so it follows the opening of the raw
// string directly. `place` runs from 0 to 1 across the target and serves as texture coordinate.
// The point size matters only to draws with GL_POINTS.
const Shader kOldVertexShader = {GL_VERTEX_SHADER, R"(#version 100
  attribute vec2 corner; varying vec2 place; varying float far;
  void main() { place = corner; far = gl_DepthRange.far; gl_PointSize = 2.0; gl_Position = vec4(corner * 2.0 - 1.0, 0, 1); })"};

// Runs shaders of language version 100, which have attributes, varyings and gl_FragColor. The
// constructor sets up the triangle and the texture once, and `draw` puts a body into a fragment
// shader and returns the pixels.
class OldShadersTest : public GlTest {
 protected:
  OldShadersTest() {
    make_buffer(GL_ARRAY_BUFFER, std::array<float, 6>{0, 0, 2, 0, 0, 2});
    // The null pointer is offset 0 into the array buffer that is bound at this moment, so the
    // buffer must come first. `corner` is the program's only attribute and asks for no location.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    // Blue, which is the motion of a blur, is zero in the left half.
    constexpr uint32_t kTexels[] = {0x00001020, 0x00004080, 0x00800000, 0x00FF80FF};
    // The words are little-endian RGBA: 0x00004080 is red 0x80 and green 0x40. Alpha is zero in
    // all four texels. There is only one level, so the minification filter below must not ask for
    // mipmaps.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, std::size(kTexels), 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, kTexels);
    for (GLenum filter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER})
      glTexParameteri(GL_TEXTURE_2D, filter, GL_NEAREST);
  }

  // The #extension line has to stand between #version and the first declaration. `image` and
  // `zero` keep their initial 0, which for the sampler means texture unit 0. Three vertices make
  // one covering triangle or, with GL_POINTS, three points.
  static std::vector<uint32_t> draw(const string& extension, const string& body, GLenum mode = GL_TRIANGLES) {
    use_program(
        {kOldVertexShader,
         {GL_FRAGMENT_SHADER, "#version 100\n" + (extension.empty() ? "" : "#extension " + extension + " : require\n") +
                                  "precision mediump float; varying vec2 place; varying float far; uniform sampler2D "
                                  "image; uniform int zero;"
                                  "void leave_if(bool condition) { if (condition) discard; } void main() {" +
                                  body + "}"}});
    return render([=] { glDrawArrays(mode, 0, 3); });
  }
};

TEST_F(OldShadersTest, BuiltInsAndDiscardsGiveTheirColors) {
  // With this range near, far and diff are 0.2, 0.6 and 0.4, or 0x33, 0x99 and 0x66 as bytes. The
  // shader's z of 0 lands in the middle, at 0.4, which gives 0x66 once more.
  glDepthRangef(0.2f, 0.6f);
  // The colors are those of pixel 0, at the lower left. The projected lookups read 0.75 / 2 =
  // 0.375, in texel 1, and place / 2, in texel 0; the vec4 form divides by its last component and
  // ignores the 9. Their sum is red 0x80 + 0x20 and green 0x40 + 0x10. The endless loop ends only
  // because its first pass discards.
  const std::tuple<const char*, const char*, uint32_t> cases[] = {
      {"", "gl_FragColor = vec4(gl_DepthRange.near, far, gl_DepthRange.diff, gl_FragCoord.z);", 0x66669933},
      {"", "gl_FragData[zero] = vec4(1); gl_FragData[0].g = 0.0;", 0xFFFF00FF},
      {"", "gl_FragColor = texture2DProj(image, vec3(0.75, 0, 2), 1.0) + texture2DProj(image, vec4(place, 9, 2));",
       0x000050A0},
      {"", "gl_FragColor = vec4(1); for (int i = 0; i < 3; ++i) leave_if(i == zero + 2);", kClear},
      {"", "gl_FragColor = vec4(1); for (int i = 0; i < 3; ++i) { if (i == zero) return; discard; }", kWhite},
      {"", "gl_FragColor = vec4(1); discard;", kClear},
      {"", "gl_FragColor = vec4(1); while (true) { leave_if(zero == 0); gl_FragColor.r += 1.0; }", kClear},
      {"GL_OES_standard_derivatives", "gl_FragColor = vec4(dFdx(place), dFdy(place)) * 32.0;", kRed},
  };
  for (const auto& [extension, body, color] : cases) EXPECT_EQ(draw(extension, body)[0], color) << body;
  // The first point is centred on the corner of the window and two pixels wide, so the centre of
  // pixel 0 has the point coordinate (0.75, 0.25), as y runs downwards there. Times 0.8 that is
  // 0.6 and 0.2, or 0x99 and 0x33.
  EXPECT_EQ(draw("", "gl_FragColor = vec4(gl_PointCoord * 0.8, 0, 0);", GL_POINTS)[0], 0x00003399u);
}

TEST_F(OldShadersTest, TheShortCutOfAMotionBlurChangesNoPixel) {
  // `last_motion` replaces the motion in the last of the four lookups only. Texels are not
  // negative, so `abs(motion)` has the same value as `motion` but makes the expression a different
  // one, and both spellings must give equal pixels.
  const auto blur = [](const string& last_motion) {
    return draw("",
                "vec4 centre = texture2D(image, place); vec2 motion = centre.ba; gl_FragColor = centre * 0.25 +"
                "texture2D(image, place + motion * -0.2) * 0.25 + texture2D(image, place + motion * -0.4) * 0.25 +"
                "texture2D(image, place + " +
                    last_motion + " * -0.6) * 0.25;");
  };
  const std::vector<uint32_t> plain = blur("abs(motion)");
  EXPECT_EQ(blur("motion"), plain);
  // Pixel 0 lies in texel 0, whose blue and alpha are zero. Its motion is therefore zero, all four
  // lookups hit the same texel, and four quarters of it make the texel again.
  EXPECT_EQ(plain[0], 0x00001020u);
}

}  // namespace
}  // namespace quor::test

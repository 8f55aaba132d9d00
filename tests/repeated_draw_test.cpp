// A draw like the one before it repeats that one's jobs. Whatever changes in between must reach the next draw: each
// row draws twice, changes one thing, and draws again, and must give the pixels of the same draws with a frame boundary
// before the change, after which every draw is built afresh. The draws add to what is there, so that each of them
// shows.

#include <thread>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

// A quad over the left three quarters of the surface, and another one further right, each as {x, y, u, v}.
constexpr std::array<GLfloat, 32> kVertices = {-1,   -1, 0, 0, 0.5, -1, 1, 0, -1,   1, 0, 1, 0.5, 1, 1, 1,
                                               -0.5, -1, 0, 0, 1,   -1, 1, 0, -0.5, 1, 0, 1, 1,   1, 1, 1};
constexpr GLsizei kVertexStride = 4 * sizeof(GLfloat);
constexpr std::array<GLushort, 6> kQuadIndices = {0, 1, 2, 2, 1, 3};
constexpr GLsizei kTexels = 2;
constexpr GLsizei kSurfaceSize = 32;  // The fixture's.
constexpr std::array<uint32_t, kTexels* kTexels> kTexelColors = {kRed, kGreen, kBlue, kWhite};

const Shader kTexturedVertexShader = {GL_VERTEX_SHADER, R"(
  layout(location = 0) in vec2 at;
  layout(location = 1) in vec2 coordinate;
  out vec2 uv;
  void main() { uv = coordinate; gl_Position = vec4(at, 0.5, 1); })"};
const Shader kTintedFragmentShader = {GL_FRAGMENT_SHADER, R"(
  uniform sampler2D image;
  uniform vec4 tint;
  in vec2 uv;
  out vec4 color;
  void main() { color = texture(image, uv) * tint; })"};
const Shader kCoordinateFragmentShader = {GL_FRAGMENT_SHADER,
                                          "in vec2 uv; out vec4 color; void main() { color = vec4(uv, 1, 1); }"};

struct Scene {
  GLuint tinted, plain, vertex_array, vertices, indices, texture, other_texture;
};

GLuint make_texture(GLsizei width, GLsizei height, uint32_t color) {
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  const std::vector<uint32_t> texels(size_t{1} * width * height, color);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  return texture;
}

class RepeatedDrawTest : public GlTest {
 protected:
  static_assert(kSurfaceSize == kSize);

  static void set_attributes() {
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kVertexStride, nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kVertexStride, buffer_offset(2 * sizeof(GLfloat)));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
  }

  static Scene make_scene() {
    Scene scene;
    scene.plain = compile_program({kTexturedVertexShader, kCoordinateFragmentShader});
    glLinkProgram(scene.plain);
    scene.tinted = use_program({kTexturedVertexShader, kTintedFragmentShader});
    glUniform4f(glGetUniformLocation(scene.tinted, "tint"), 0.25, 0.25, 0.25, 0.25);
    glEnable(GL_BLEND);
    glBlendFunc(GL_CONSTANT_COLOR, GL_ONE);
    glBlendColor(1, 1, 1, 1);
    scene.vertex_array = bind_new_vertex_array();
    scene.vertices = make_buffer(GL_ARRAY_BUFFER, kVertices);
    scene.indices = make_buffer(GL_ELEMENT_ARRAY_BUFFER, kQuadIndices);
    set_attributes();
    scene.other_texture = make_texture(kTexels, kTexels, kBlue);
    scene.texture = bind_new_texture(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTexels, kTexels, 0, GL_RGBA, GL_UNSIGNED_BYTE, kTexelColors.data());
    return scene;
  }

  static void draw() { glDrawElements(GL_TRIANGLES, kQuadIndices.size(), GL_UNSIGNED_SHORT, nullptr); }

  // The query of `target` around `draws` draws of the scene.
  static void count(GLenum target, GLuint name, int draws = 1) {
    glBeginQuery(target, name);
    for (int i = 0; i < draws; ++i) draw();
    glEndQuery(target);
  }

  static GLuint result(GLuint name, GLenum pname = GL_QUERY_RESULT) {
    GLuint value = 2;
    glGetQueryObjectuiv(name, pname, &value);
    return value;
  }
};

struct Change {
  const char* name;
  std::function<void(const Scene&)> apply;
};

const Change kChanges[] = {
    {"Nothing", [](auto&) {}},
    {"UniformValue", [](auto& scene) { glUniform4f(glGetUniformLocation(scene.tinted, "tint"), 0.5, 1, 0, 1); }},
    {"Program", [](auto& scene) { glUseProgram(scene.plain); }},
    {"AttributePointer",
     [](auto&) { glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kVertexStride, buffer_offset(4 * kVertexStride)); }},
    {"AttributeDisabled", [](auto&) { glDisableVertexAttribArray(1); }},
    {"CurrentAttribute",
     [](auto&) {
       glDisableVertexAttribArray(1);
       glVertexAttrib2f(1, 1, 1);
     }},
    {"VertexData", [](auto&) { glBufferSubData(GL_ARRAY_BUFFER, 0, 4 * kVertexStride, kVertices.data() + 4 * 4); }},
    {"IndexData",
     [](auto&) {
       const std::array<GLushort, 6> one_triangle = {0, 1, 2, 0, 1, 2};
       glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, sizeof one_triangle, one_triangle.data());
     }},
    {"VertexArray",
     [](auto& scene) {
       GLuint vertex_array;
       glGenVertexArrays(1, &vertex_array);
       glBindVertexArray(vertex_array);
       glBindBuffer(GL_ARRAY_BUFFER, scene.vertices);
       glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, scene.indices);
       glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kVertexStride, buffer_offset(4 * kVertexStride));
       glEnableVertexAttribArray(0);
     }},
    {"TextureData",
     [](auto&) {
       const uint32_t texel = kGreen;
       glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
     }},
    {"TextureSwizzle", [](auto&) { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE); }},
    {"TextureFilter", [](auto&) { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR); }},
    {"TextureBinding", [](auto& scene) { glBindTexture(GL_TEXTURE_2D, scene.other_texture); }},
    {"TextureUnit",
     [](auto& scene) {
       glActiveTexture(GL_TEXTURE1);
       glBindTexture(GL_TEXTURE_2D, scene.other_texture);
       glUniform1i(glGetUniformLocation(scene.tinted, "image"), 1);
       glActiveTexture(GL_TEXTURE0);
     }},
    {"Sampler",
     [](auto&) {
       GLuint sampler;
       glGenSamplers(1, &sampler);
       glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
       glBindSampler(0, sampler);
     }},
    {"Framebuffer",
     [](auto& scene) {
       const GLuint texture = make_texture(kSurfaceSize, kSurfaceSize, kBlue);
       bind_new_framebuffer();
       glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
       // The draws sample the scene's texture, not the one that they render to.
       glBindTexture(GL_TEXTURE_2D, scene.texture);
     }},
    {"Viewport", [](auto&) { glViewport(0, 0, kSurfaceSize / 2, kSurfaceSize / 2); }},
    {"Scissor",
     [](auto&) {
       glEnable(GL_SCISSOR_TEST);
       glScissor(4, 4, 8, 8);
     }},
    {"Blending", [](auto&) { glDisable(GL_BLEND); }},
    {"BlendFunction", [](auto&) { glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO); }},
    {"BlendColor", [](auto&) { glBlendColor(0, 1, 0, 1); }},
    {"ColorMask", [](auto&) { glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE); }},
    {"DepthTest",
     [](auto&) {
       glEnable(GL_DEPTH_TEST);
       glDepthFunc(GL_GREATER);
     }},
    {"DepthRange",
     [](auto&) {
       glEnable(GL_DEPTH_TEST);
       glDepthFunc(GL_LESS);
       glDrawElements(GL_TRIANGLES, kQuadIndices.size(), GL_UNSIGNED_SHORT, nullptr);
       glDepthRangef(0, 0.5);
     }},
    {"StencilTest",
     [](auto&) {
       glEnable(GL_STENCIL_TEST);
       glStencilFunc(GL_NEVER, 0, 0xFF);
     }},
    {"CullFace", [](auto&) { glEnable(GL_CULL_FACE); }},
    {"FrontFace",
     [](auto&) {
       glEnable(GL_CULL_FACE);
       glCullFace(GL_FRONT);
       glFrontFace(GL_CW);
     }},
    {"RasterizerDiscard", [](auto&) { glEnable(GL_RASTERIZER_DISCARD); }},
};

class RepeatedDrawChangeTest : public RepeatedDrawTest, public testing::WithParamInterface<Change> {
 protected:
  // Two draws, the change, and a third draw, in a context of their own. `frame_boundary` ends the frame before the
  // change.
  std::vector<uint32_t> draw_around_change(bool frame_boundary) {
    const Context context{kSize, kSize};
    const Scene scene = make_scene();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    draw();
    draw();
    if (frame_boundary) glFinish();
    GetParam().apply(scene);
    draw();
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    return pixels();
  }
};

TEST_P(RepeatedDrawChangeTest, TheDrawAfterTheChangeSeesIt) {
  const std::vector<uint32_t> built_afresh = draw_around_change(true);
  EXPECT_EQ(draw_around_change(false), built_afresh);
  eglMakeCurrent(egl_.display, egl_.surface, egl_.surface, egl_.context);
}

INSTANTIATE_TEST_SUITE_P(Changes, RepeatedDrawChangeTest, testing::ValuesIn(kChanges),
                         [](const auto& info) { return info.param.name; });

using RepeatedDrawStateTest = RepeatedDrawTest;

// What the application's memory holds for the draws, read anew by each of them.
struct ClientArrays {
  std::array<GLfloat, 32> vertices = kVertices;
  std::array<GLfloat, 2> coordinate = {0, 0};  // Of each instance.
  std::array<GLushort, 6> indices = kQuadIndices;
};

void point_at_client_vertices(const ClientArrays& memory) {
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kVertexStride, memory.vertices.data());
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kVertexStride, memory.vertices.data() + 2);
}

// Between the draws nothing but the memory changes, so that they may repeat each other.
struct ClientChange {
  const char* name;
  void (*point)(const ClientArrays&);
  void (*draw)(const ClientArrays&);
  void (*rewrite)(ClientArrays&);
};

const ClientChange kClientChanges[] = {
    {"Vertices", point_at_client_vertices, [](const ClientArrays&) { glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); },
     [](ClientArrays& memory) { std::copy_n(kVertices.begin() + 16, 16, memory.vertices.begin()); }},
    {"InstanceAttribute",
     [](const ClientArrays& memory) {
       point_at_client_vertices(memory);
       glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, memory.coordinate.data());
       glVertexAttribDivisor(1, 1);
     },
     [](const ClientArrays&) { glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, 1); },
     [](ClientArrays& memory) {
       memory.coordinate = {0.75, 0.75};
     }},
    {"Indices", point_at_client_vertices,
     [](const ClientArrays& memory) {
       glDrawElements(GL_TRIANGLES, memory.indices.size(), GL_UNSIGNED_SHORT, memory.indices.data());
     },
     [](ClientArrays& memory) { memory.indices = {0, 1, 3, 0, 1, 3}; }},
};

// Client memory changes without a GL call between two equal draws; the draw after it must see it, as one after a
// frame boundary does.
TEST_F(RepeatedDrawStateTest, ClientMemoryIsReadAtEachDraw) {
  for (const ClientChange& change : kClientChanges) {
    const auto draw_around_rewrite = [&change](bool frame_boundary) {
      const Context context{kSize, kSize};
      make_scene();
      glBindVertexArray(0);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      glEnableVertexAttribArray(0);
      glEnableVertexAttribArray(1);
      ClientArrays memory;
      change.point(memory);
      const std::vector<uint32_t> pixels = render([&] {
        change.draw(memory);
        change.draw(memory);
        if (frame_boundary) glFinish();
        change.rewrite(memory);
        change.draw(memory);
      });
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << change.name;
      return pixels;
    };
    EXPECT_EQ(draw_around_rewrite(false), draw_around_rewrite(true)) << change.name;
  }
  eglMakeCurrent(egl_.display, egl_.surface, egl_.surface, egl_.context);
}

// So many equal draws that the frame renders what it has before their end, to let go of its memory; the draws have many
// varyings, so that fewer of them are needed. Each of them counts once in the stencil buffer, also those that repeat a
// draw of the earlier pass.
TEST_F(RepeatedDrawStateTest, EqualDrawsPastTheFramesMemoryLimitEachCountOnce) {
  constexpr uint32_t kDraws = 100'001, kStencilValues = 256;
  make_scene();
  use_program({{GL_VERTEX_SHADER, R"(
                  layout(location = 0) in vec2 at;
                  out vec4 values[14];
                  void main() {
                    for (int i = 0; i < values.length(); ++i) values[i] = vec4(at, i, 1);
                    gl_Position = vec4(at, 0.5, 1);
                  })"},
               {GL_FRAGMENT_SHADER, R"(
                  in vec4 values[14];
                  out vec4 color;
                  void main() {
                    color = vec4(0);
                    for (int i = 0; i < values.length(); ++i) color += values[i];
                  })"}});
  glViewport(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 0, 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_INCR_WRAP);
  for (uint32_t i = 0; i < kDraws; ++i) draw();
  glDisable(GL_BLEND);
  glClear(GL_COLOR_BUFFER_BIT);
  glStencilFunc(GL_EQUAL, kDraws % kStencilValues, 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  draw();
  EXPECT_NE(pixel(0, 0), 0u);
}

// Each draw of an occlusion query counts, also one that repeats the draw before it.
TEST_F(RepeatedDrawStateTest, QueriesCountRepeatedDraws) {
  make_scene();
  draw();
  GLuint counted = query(GL_ANY_SAMPLES_PASSED, [] { draw(); });
  EXPECT_EQ(counted, 1u);
  glEnable(GL_SCISSOR_TEST);
  glScissor(kSize - 1, kSize - 1, 1, 1);
  draw();
  counted = query(GL_ANY_SAMPLES_PASSED, [] {
    draw();
    draw();
  });
  EXPECT_EQ(counted, 0u);
}

// A name begun again holds only its new use, whether its last result was read or is still pending.
TEST_F(RepeatedDrawStateTest, AQueryBegunAgainCountsOnlyItsNewUse) {
  make_scene();
  glEnable(GL_SCISSOR_TEST);
  GLuint name;
  glGenQueries(1, &name);
  const auto count_once = [&](bool visible) {
    if (visible)
      glScissor(0, 0, kSize, kSize);
    else
      glScissor(kSize - 1, kSize - 1, 1, 1);
    count(GL_ANY_SAMPLES_PASSED, name);
  };
  struct Uses {
    std::vector<bool> visible;  // Only the last is read.
    GLuint passed;
  };
  for (const Uses& uses : {Uses{{true}, 1}, Uses{{false}, 0}, Uses{{true, false}, 0}, Uses{{false, true}, 1},
                           Uses{{true, true, false}, 0}}) {
    for (bool visible : uses.visible) count_once(visible);
    EXPECT_EQ(result(name), uses.passed) << uses.visible.size() << " uses";
  }
  EXPECT_TRUE(glIsQuery(name));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteQueries(1, &name);
}

// Results of one category complete in order. The first query ends in the window's pass, which stays open while a
// framebuffer object is drawn to; the second is deleted before its result has come. Waiting for the third flushes what
// they wait for, and leaves both earlier ones complete.
TEST_F(RepeatedDrawStateTest, QueriesOfOneCategoryCompleteInOrder) {
  make_scene();
  GLuint names[3];
  glGenQueries(3, names);
  count(GL_ANY_SAMPLES_PASSED, names[0]);
  const GLuint framebuffer = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  count(GL_ANY_SAMPLES_PASSED, names[1]);
  glDeleteQueries(1, &names[1]);
  count(GL_ANY_SAMPLES_PASSED, names[2]);
  EXPECT_EQ(result(names[2]), 1u);
  EXPECT_EQ(result(names[0], GL_QUERY_RESULT_AVAILABLE), GLuint{GL_TRUE});
  EXPECT_EQ(result(names[0]), 1u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteQueries(3, names);
  glDeleteFramebuffers(1, &framebuffer);
}

// Waiting for a result flushes each open pass that it waits for: one that the query moved on from (the window's, which
// stays open while a framebuffer object is drawn to), and one that the query before it ended in (the bound framebuffer
// object's, while nothing has changed the binding).
TEST_F(RepeatedDrawStateTest, AWaitFlushesTheOpenPassesThatTheResultWaitsFor) {
  make_scene();
  GLuint names[3];
  glGenQueries(3, names);
  glBeginQuery(GL_PRIMITIVES_GENERATED, names[0]);
  draw();
  const GLuint framebuffer = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  draw();
  glEndQuery(GL_PRIMITIVES_GENERATED);
  EXPECT_EQ(result(names[0]), 2 * kQuadIndices.size() / 3);
  count(GL_ANY_SAMPLES_PASSED, names[1]);
  count(GL_ANY_SAMPLES_PASSED, names[2], 0);
  EXPECT_EQ(result(names[2]), 0u);
  EXPECT_EQ(result(names[1]), 1u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteQueries(3, names);
  glDeleteFramebuffers(1, &framebuffer);
}

// A draw that samples the texture it renders into ends the pass before its own jobs go in. The query active around it
// must count that draw all the same, and its result must wait for it.
TEST_F(RepeatedDrawStateTest, AQueryCountsADrawThatEndsThePassItEnters) {
  const Scene scene = make_scene();
  const GLuint framebuffer = bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, scene.texture, 0);
  glViewport(0, 0, kTexels, kTexels);
  struct Counted {
    GLenum target;
    GLuint result;
  };
  for (const Counted& counted : {Counted{GL_ANY_SAMPLES_PASSED, 1}, Counted{GL_PRIMITIVES_GENERATED, 2}}) {
    EXPECT_EQ(query(counted.target, [] { draw(); }), counted.result) << std::hex << counted.target;
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteFramebuffers(1, &framebuffer);
}

// Captured vertices move on with each draw, so that a draw like the last one writes after it.
TEST_F(RepeatedDrawStateTest, CaptureAppendsAcrossEqualDraws) {
  use_program({{GL_VERTEX_SHADER, "flat out int number; void main() { number = gl_VertexID; gl_Position = vec4(0); }"},
               kWhiteFragmentShader},
              {"number"});
  const std::vector<GLint> numbers = capture<GLint>(GL_POINTS, 6, [] {
    glDrawArrays(GL_POINTS, 0, 2);
    glDrawArrays(GL_POINTS, 0, 2);
    glDrawArrays(GL_POINTS, 0, 2);
  });
  EXPECT_THAT(numbers, testing::ElementsAre(0, 1, 0, 1, 0, 1));
}

// Another context of the share group changes a uniform of the program between two draws of this one. Each draw keeps
// the uniforms that it was given, so that the earlier draws are not affected.
TEST_F(RepeatedDrawStateTest, AChangeInASharingContextReachesTheNextDraw) {
  const Scene scene = make_scene();
  const auto change_tint = [&scene] {
    glUseProgram(scene.tinted);
    glUniform4f(glGetUniformLocation(scene.tinted, "tint"), 0, 0.5, 0.5, 1);
  };
  const std::vector<uint32_t> built_afresh = render([&] {
    draw();
    draw();
    glFinish();
    change_tint();
    draw();
  });
  glUniform4f(glGetUniformLocation(scene.tinted, "tint"), 0.25, 0.25, 0.25, 0.25);
  const std::vector<uint32_t> repeated = render([&] {
    draw();
    draw();
    std::jthread([&] {
      const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
      const EGLContext context = eglCreateContext(egl_.display, egl_.config, egl_.context, version);
      EXPECT_TRUE(eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
      change_tint();
      glFinish();
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      eglDestroyContext(egl_.display, context);
      eglReleaseThread();
    }).join();
    draw();
  });
  EXPECT_EQ(repeated, built_afresh);
}

}  // namespace
}  // namespace quor::test

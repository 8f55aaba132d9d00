// Objects that contexts share, through a share group or through EGL.

#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

using testing::Each;

// Changes textures, buffers, samplers, images and programs in one context or thread and checks
// what another then sees. Tests mostly set up state in the fixture's context, hand a callable to
// in_other_context, join its thread and then draw or read back here. Other tests pass storage
// through an EGL image: image_of makes it from a texture or renderbuffer, bind_sibling attaches it
// to a new texture, and destroy gives up the handle. Joining orders the threads, while glFinish or
// a fence orders the GPU work, so tests that need a settled result use both.
class SharingTest : public GlTest {
 protected:
  // Runs `work` on another thread, in a new context.
  template <typename Work>
  std::jthread in_other_context(EGLContext share, Work work) {
    // The returned thread joins when it is destroyed, so a caller that drops the result waits at
    // the end of that statement, and one that keeps it runs alongside `work`. The lambda uses the
    // fixture through `this`, so the thread must end before the fixture does.
    return std::jthread([this, share, work]() mutable {
      const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
      const EGLContext context = eglCreateContext(egl_.display, egl_.config, share, version);
      // The context has no surface, so work that renders must bind a framebuffer of its own first.
      EXPECT_TRUE(eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
      work();
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
      // A context that is still current is only marked for destruction here; eglReleaseThread then
      // lets go of it and it ends. The error check has to come before both, while there is a
      // current context to ask.
      eglDestroyContext(egl_.display, context);
      eglReleaseThread();
    });
  }

  // The context is named explicitly, so this also works on a thread where it is not current.
  // Without attributes, a texture's image is made of level 0.
  EGLImageKHR image_of(EGLenum target, GLuint name) {
    return EXTENSION(PFNEGLCREATEIMAGEKHRPROC, eglCreateImageKHR)(egl_.display, egl_.context, target,
                                                                  reinterpret_cast<EGLClientBuffer>(name), nullptr);
  }
  void destroy(EGLImageKHR image) { EXTENSION(PFNEGLDESTROYIMAGEKHRPROC, eglDestroyImageKHR)(egl_.display, image); }

  // Leaves the new texture bound to `target`, and callers rely on that to write or sample through
  // it straight away.
  static GLuint bind_sibling(EGLImageKHR image, GLenum target = GL_TEXTURE_2D) {
    const GLuint texture = bind_new_texture(target);
    EXTENSION(PFNGLEGLIMAGETARGETTEXTURE2DOESPROC, glEGLImageTargetTexture2DOES)(target, image);
    return texture;
  }
};

TEST_F(SharingTest, RenderingCrossesAFenceToAnotherThread) {
  constexpr int kRounds = 20;
  const GLuint texture = bind_solid_texture(kClear);
  const GLuint buffer = make_buffer(GL_COPY_READ_BUFFER, std::array{0u});
  // Settles the first contents of texture and buffer before the writer's context starts on them.
  glFinish();
  // Each round has a pair of promises: `written` hands the fence over, and `read` lets the writer
  // go on. Without the second, the writer could overwrite a round before it is checked. The
  // promises are declared before the thread that refers to them, so that they outlive it.
  std::promise<GLsync> written[kRounds];
  std::promise<void> read[kRounds];
  std::jthread writer = in_other_context(egl_.context, [&] {
    bind_new_framebuffer();
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    for (int round = 0; round < kRounds; ++round) {
      clear_to(round);
      // With a pack buffer bound the null pointer is offset 0 in it, so the pixel is copied into
      // the shared buffer and the fence covers that copy as well as the clear.
      glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      const GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      // Only the context that made the fence can flush it. Without this the other context could
      // wait for a fence that was never submitted.
      glFlush();
      written[round].set_value(fence);
      read[round].get_future().wait();
    }
  });
  use_sampling_program("sampler2D", "texture(image, place)");
  for (uint32_t round = 0; round < kRounds; ++round) {
    const GLsync fence = written[round].get_future().get();
    // Odd rounds make the GPU wait and let this thread run on; even rounds block the thread
    // itself. Neither passes the flush bit, since the writer has flushed already.
    if (round % 2)
      glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
    else
      EXPECT_NE(glClientWaitSync(fence, 0, GL_TIMEOUT_IGNORED), GLenum{GL_WAIT_FAILED});
    glDeleteSync(fence);
    // Binding again after the wait is what GL asks for before changes from another context are
    // sure to be seen.
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    EXPECT_THAT(render(cover), Each(round));
    EXPECT_THAT(read_buffer<uint32_t>(GL_COPY_READ_BUFFER, 1), Each(round));
    read[round].set_value();
  }
}

// A parameter of a shared sampler that another context changes reaches the next draw here.
TEST_F(SharingTest, ASamplerChangedInAnotherContextSamplesAnew) {
  use_sampling_program("sampler2DShadow", "vec4(texture(image, vec3(place, 0.5)))");
  bind_new_texture(GL_TEXTURE_2D);
  const float depth = 0.25f;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, 1, 1, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  GLuint sampler;
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glBindSampler(0, sampler);
  // The reference 0.5 is compared with the stored 0.25: GEQUAL passes and gives white, LESS fails
  // and gives zero, ALWAYS passes. The result flips each time, so a comparison kept from the round
  // before shows up. The sampler is never bound again here.
  for (auto [function, color] : {std::pair{GL_GEQUAL, kWhite}, {GL_LESS, kClear}, {GL_ALWAYS, kWhite}}) {
    SCOPED_TRACE(function);
    in_other_context(egl_.context, [sampler, function] {
      glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_FUNC, function);
      glFinish();
    }).join();
    EXPECT_THAT(render(cover), Each(color));
  }
  glDeleteSamplers(1, &sampler);
}

// The vertices of an indexed draw follow indices that another context rewrote, though the draw here is the same.
TEST_F(SharingTest, IndicesWrittenInAnotherContextAreReadAnew) {
  using Vec4 = std::array<float, 4>;
  using Pair = std::array<GLushort, 2>;
  // Vertex i has x = i, so the captured values tell which indices were read. Rasterization is off
  // because only the captured output counts.
  use_program({{GL_VERTEX_SHADER, "layout(location = 0) in vec4 a; out vec4 value; void main() { value = a; }"},
               kWhiteFragmentShader},
              {"value"});
  glEnable(GL_RASTERIZER_DISCARD);
  const std::vector<Vec4> vertices = {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}};
  make_buffer(GL_ARRAY_BUFFER, vertices);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  const GLuint indices = make_buffer(GL_ELEMENT_ARRAY_BUFFER, Pair{0, 1});
  // Two equal draws in one capture give four points, so the second is checked as well if it reuses
  // what the first has read.
  auto draw_twice = [] {
    for (int draw = 0; draw < 2; ++draw) glDrawElements(GL_POINTS, 2, GL_UNSIGNED_SHORT, nullptr);
  };
  EXPECT_THAT(capture<Vec4>(GL_POINTS, 4, draw_twice),
              testing::ElementsAre(vertices[0], vertices[1], vertices[0], vertices[1]));
  in_other_context(egl_.context, [indices] {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
    const Pair pair = {2, 3};
    // This writes into the existing storage at the same size, so only the contents tell the old
    // indices from the new.
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, sizeof pair, pair.data());
    glFinish();
  }).join();
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  EXPECT_THAT(capture<Vec4>(GL_POINTS, 4, draw_twice),
              testing::ElementsAre(vertices[2], vertices[3], vertices[2], vertices[3]));
  glDisable(GL_RASTERIZER_DISCARD);
}

// An indirect command names its indices in the storage that another context last gave the element buffer of the
// vertex array, which holds more indices than before.
TEST_F(SharingTest, AnIndirectCommandNamesIndicesOfTheStorageThatAnotherContextGave) {
  use_program({{GL_VERTEX_SHADER, "flat out int number; void main() { number = gl_VertexID; gl_Position = vec4(0); }"},
               kWhiteFragmentShader},
              {"number"});
  glEnable(GL_RASTERIZER_DISCARD);
  // The element buffer binding belongs to the vertex array, so a new one keeps this test's indices
  // apart from other state.
  bind_new_vertex_array();
  // The first store ends after three indices, so a command that starts at index 3 finds 7, 8, 9
  // only in the longer store.
  const GLuint indices = make_buffer(GL_ELEMENT_ARRAY_BUFFER, std::vector<GLuint>{0, 1, 2});
  // Three indices from the fourth.
  make_buffer(GL_DRAW_INDIRECT_BUFFER, std::vector<GLuint>{3, 1, 3, 0, 0});
  in_other_context(egl_.context, [indices] {
    // The binding target does not tie a buffer to a use; GL_ARRAY_BUFFER reaches the same object
    // without touching a vertex array.
    glBindBuffer(GL_ARRAY_BUFFER, indices);
    const std::vector<GLuint> longer = {0, 1, 2, 7, 8, 9};
    glBufferData(GL_ARRAY_BUFFER, longer.size() * sizeof(GLuint), longer.data(), GL_STATIC_DRAW);
    glFinish();
  }).join();
  // The element buffer is not bound again here: the vertex array has to lead to the new store by
  // itself. The null pointer is the offset of the command in the indirect buffer.
  EXPECT_THAT(capture<GLint>(GL_POINTS, 3, [] { glDrawElementsIndirect(GL_POINTS, GL_UNSIGNED_INT, nullptr); }),
              testing::ElementsAre(7, 8, 9));
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  glDisable(GL_RASTERIZER_DISCARD);
}

// A uniform binding point follows its buffer to the new storage that another context gave it, without a new binding.
TEST_F(SharingTest, AUniformBufferRespecifiedInAnotherContextIsReadAnew) {
  use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
    layout(std140, binding = 5) uniform Block { uvec4 words; };
    out vec4 color;
    void main() { color = vec4(words) / 255.0; })"}});
  // Each word divided by 255 becomes one byte of the pixel, red lowest, so 1, 2, 3, 4 reads back
  // as 0x04030201.
  const GLuint buffer = make_buffer(GL_UNIFORM_BUFFER, std::array{1u, 2u, 3u, 4u});
  for (GLuint index : {0u, 5u}) glBindBufferBase(GL_UNIFORM_BUFFER, index, buffer);
  EXPECT_THAT(render(cover), Each(0x04030201u));
  in_other_context(egl_.context, [buffer] {
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    // Eight words make the store twice as long as before; the block still reads the first four.
    const std::array words = {5u, 6u, 7u, 8u, 0u, 0u, 0u, 0u};
    glBufferData(GL_UNIFORM_BUFFER, sizeof words, words.data(), GL_STATIC_DRAW);
    glFinish();
  }).join();
  EXPECT_THAT(render(cover), Each(0x08070605u));
  // The buffer stays bound at index 0, so a result of zero shows that the block reads index 5 and
  // no other.
  glBindBufferBase(GL_UNIFORM_BUFFER, 5, 0);
  EXPECT_THAT(render(cover), Each(0u));
}

// New data for a buffer is a new store: a draw that this context made before another context gave the buffer its new
// data, and that has not yet run, reads what the buffer held then, even when the new data is of the same size.
TEST_F(SharingTest, ADrawMadeBeforeAnotherContextRespecifiesABufferReadsTheOldData) {
  use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
    layout(std140, binding = 0) uniform Block { uvec4 words; };
    out vec4 color;
    void main() { color = vec4(words) / 255.0; })"}});
  const GLuint buffer = make_buffer(GL_UNIFORM_BUFFER, std::array{1u, 2u, 3u, 4u});
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
  // The draw is only recorded here, and this context issues no flush before the other one replaces
  // the data. The glFinish over there covers that context's commands, not this draw.
  cover();
  in_other_context(egl_.context, [buffer] {
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glBufferData(GL_UNIFORM_BUFFER, 4 * sizeof(GLuint), std::array{5u, 6u, 7u, 8u}.data(), GL_STATIC_DRAW);
    glFinish();
  }).join();
  // Reading the pixels makes the recorded draw run, with the old words; the draw after it, with no
  // new binding, takes the new ones.
  EXPECT_THAT(pixels(), Each(0x04030201u));
  EXPECT_THAT(render(cover), Each(0x08070605u));
}

// A capture writes the storage that another context last gave its buffer, up to that storage's size, and a capture
// paused across a new storage goes on at the same offset in it.
TEST_F(SharingTest, ACaptureBufferRespecifiedInAnotherContextIsWrittenAnew) {
  use_program({{GL_VERTEX_SHADER, "flat out int number; void main() { number = gl_VertexID; gl_Position = vec4(0); }"},
               kWhiteFragmentShader},
              {"number"});
  const GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<GLint>(2, -1));
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  glFinish();
  // Each call gives the buffer a new store of `count` values, all `fill`, so whatever the capture
  // leaves untouched can be told by its fill. It returns after the other context has finished and
  // its thread has ended.
  auto respecify = [this, buffer](GLint fill, size_t count) {
    in_other_context(egl_.context, [=] {
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
      glBufferData(GL_ARRAY_BUFFER, count * sizeof(GLint), std::vector<GLint>(count, fill).data(), GL_STATIC_DRAW);
      glFinish();
    }).join();
  };
  // The store grows from two values to six before the capture begins; with the old size, only two
  // of the first four points would fit.
  respecify(-2, 6);
  const GLuint written = query(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, [&] {
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, 4);
    glPauseTransformFeedback();
    // The first four points must have run before the store changes, so they land in the store
    // filled with -2 and not in its successor.
    glFinish();
    respecify(-3, 8);
    glResumeTransformFeedback();
    // The capture resumes at the fifth value of a store of eight, so of the six points 10 to 15
    // only 10 to 13 fit. The first four values keep the fill -3, and the count is 4 + 4 = 8.
    glDrawArrays(GL_POINTS, 10, 6);
    glEndTransformFeedback();
  });
  EXPECT_EQ(written, 8u);
  glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
  EXPECT_THAT(read_buffer<GLint>(GL_TRANSFORM_FEEDBACK_BUFFER, 8),
              testing::ElementsAre(-3, -3, -3, -3, 10, 11, 12, 13));
}

// A context that ends with a shared sampler bound to its units lets go of its record of it; the sampler, still bound
// here, keeps its parameters.
TEST_F(SharingTest, ASamplerBoundInAContextThatEndsStaysWithTheOthers) {
  use_sampling_program("sampler2D", "texture(image, place)");
  bind_solid_texture(kGreen);
  GLuint sampler;
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindSampler(0, sampler);
  for (int round = 0; round < 3; ++round) {
    // The work ends with the sampler still bound to two units, so the context's end has to drop
    // both uses. Three rounds would expose a use dropped once too often.
    in_other_context(egl_.context, [sampler] {
      glBindSampler(0, sampler);
      glBindSampler(3, sampler);
    }).join();
    EXPECT_TRUE(glIsSampler(sampler));
    EXPECT_THAT(render(cover), Each(kGreen));
  }
  GLint filter = 0;
  glGetSamplerParameteriv(sampler, GL_TEXTURE_MIN_FILTER, &filter);
  EXPECT_EQ(filter, GL_NEAREST);
  // Deleting a sampler in this context also unbinds it here, so the last draw goes by the
  // texture's own parameters.
  glDeleteSamplers(1, &sampler);
  EXPECT_THAT(render(cover), Each(kGreen));
}

TEST_F(SharingTest, BoundObjectsOutliveTheirDeletionByAnotherThread) {
  use_sampling_program("sampler2D", "texture(image, place)");
  // The draw and the deletions run at the same time; several rounds give them a chance to meet in
  // different orders.
  for (int round = 0; round < 10; ++round) {
    const GLuint texture = bind_solid_texture(kGreen);
    const GLuint buffer = make_buffer(GL_COPY_READ_BUFFER, std::array{kBlue});
    GLuint sampler;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindSampler(0, sampler);
    std::jthread deleter = in_other_context(egl_.context, [=] {
      // Binding first gives the deleting context a binding of its own, which the deletion undoes
      // there and not here.
      glBindTexture(GL_TEXTURE_2D, texture);
      glDeleteTextures(1, &texture);
      glDeleteBuffers(1, &buffer);
      glDeleteSamplers(1, &sampler);
    });
    cover();
    deleter.join();
    // The names stop being objects at once, but what they named lives on while it is bound here.
    // The join comes first, as the answer would otherwise depend on timing.
    EXPECT_FALSE(glIsTexture(texture) || glIsBuffer(buffer) || glIsSampler(sampler));
    // Deleting unbinds in the deleting context only: here the names stay bound.
    EXPECT_EQ(limit(GL_TEXTURE_BINDING_2D), GLint(texture));
    EXPECT_EQ(limit(GL_COPY_READ_BUFFER_BINDING), GLint(buffer));
    EXPECT_EQ(limit(GL_SAMPLER_BINDING), GLint(sampler));
    // The deleted texture and sampler still serve a new draw, and the deleted buffer still has its
    // contents.
    EXPECT_THAT(render(cover), Each(kGreen));
    EXPECT_THAT(read_buffer<uint32_t>(GL_COPY_READ_BUFFER, 1), Each(kBlue));
  }
}

// The context ends while its filter jobs may still run; the levels that they write stay with the shared texture.
TEST_F(SharingTest, MipmapsOfAContextThatEndsAtOnceAreKept) {
  // Halving 16 four times gives 8, 4, 2, 1, so level 4 is the single texel at the end of the chain
  // and depends on the levels before it.
  constexpr GLsizei kSide = 16;
  constexpr GLint kLastLevel = 4;
  for (uint32_t color : {kGreen, kBlue}) {
    const GLuint texture = bind_solid_texture(color, kSide);
    // Unlike most work here, this ends without glFinish, so the context goes away right after
    // asking for the levels.
    in_other_context(egl_.context, [texture] {
      glBindTexture(GL_TEXTURE_2D, texture);
      glGenerateMipmap(GL_TEXTURE_2D);
    }).join();
    EXPECT_THAT(read_texture(texture, 1, 1, kLastLevel), Each(color));
    glDeleteTextures(1, &texture);
  }
}

TEST_F(SharingTest, EglImageSiblingsShareStorageUntilOneIsRedefined) {
  const GLuint source = bind_solid_texture(kRed, 1);
  const EGLImageKHR image = image_of(EGL_GL_TEXTURE_2D_KHR, source);
  ASSERT_NE(image, EGL_NO_IMAGE_KHR);
  // The source already belongs to an image, so a second one is refused.
  EXPECT_EQ(image_of(EGL_GL_TEXTURE_2D_KHR, source), EGL_NO_IMAGE_KHR);
  const GLuint sibling = bind_sibling(image);
  // The sibling is the bound texture, so this writes through it and the check reads through the
  // source.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &kGreen);
  EXPECT_THAT(read_texture(source, 1, 1), Each(kGreen));

  // With no share context the GL names mean nothing over there, and the image is the only link.
  // The dropped result joins at the end of the statement, so the image is not destroyed while this
  // work uses it.
  in_other_context(EGL_NO_CONTEXT, [image] {
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, 4);
    EXTENSION(PFNGLEGLIMAGETARGETRENDERBUFFERSTORAGEOESPROC, glEGLImageTargetRenderbufferStorageOES)
    (GL_RENDERBUFFER, image);
    clear_to(kBlue);
    glFinish();
  });
  // This gives up the handle alone; the siblings keep the storage alive, and blue is read through
  // one of them.
  destroy(image);
  EXPECT_THAT(read_texture(sibling, 1, 1), Each(kBlue));

  fill_level(1, 1, kWhite);  // The sibling keeps a copy of its first level.
  glBindTexture(GL_TEXTURE_2D, source);
  // The two no longer share storage after the sibling's redefinition, so red reaches the source
  // while the sibling stays blue.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &kRed);
  EXPECT_THAT(read_texture(source, 1, 1), Each(kRed));
  EXPECT_THAT(read_texture(sibling, 1, 1), Each(kBlue));
}

// A thread where the texture's context is not current reads the texture as the context's own thread does.
TEST_F(SharingTest, ATexturesImageIsMadeAlikeOnEveryThread) {
  // A row describes a texture to define, the image to ask of it and the error that the first
  // attempt must leave.
  struct Case {
    const char* shape;
    GLenum texture_target;
    GLint levels;  // Each level half the one before, from 2 x 2; of six faces for a cube map, with `faces` of level 0.
    GLint faces;
    EGLenum image_target;
    EGLint level;
    EGLint error;
  };
  const Case kCases[] = {
      {"a lone first level", GL_TEXTURE_2D, 1, 1, EGL_GL_TEXTURE_2D_KHR, 0, EGL_SUCCESS},
      {"a level past a lone first one", GL_TEXTURE_2D, 1, 1, EGL_GL_TEXTURE_2D_KHR, 1, EGL_BAD_PARAMETER},
      {"the last level of a chain", GL_TEXTURE_2D, 2, 1, EGL_GL_TEXTURE_2D_KHR, 1, EGL_SUCCESS},
      {"a level past the chain", GL_TEXTURE_2D, 2, 1, EGL_GL_TEXTURE_2D_KHR, 2, EGL_BAD_PARAMETER},
      {"a cube map's face", GL_TEXTURE_CUBE_MAP, 1, 6, EGL_GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_KHR, 0, EGL_SUCCESS},
      {"a cube map of five faces", GL_TEXTURE_CUBE_MAP, 1, 5, EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR, 0,
       EGL_BAD_PARAMETER},
      {"a cube map as a 2D texture", GL_TEXTURE_CUBE_MAP, 1, 6, EGL_GL_TEXTURE_2D_KHR, 0, EGL_BAD_PARAMETER},
  };
  const auto define = [](const Case& row) {
    const GLuint texture = bind_new_texture(row.texture_target);
    for (GLint level = 0; level < row.levels; ++level) {
      if (row.texture_target == GL_TEXTURE_2D) fill_level(level, 2 >> level, kRed);
      // For a 2D texture this loop does not run. With five faces it stops before negative Z, so
      // the cube map is incomplete although the face asked for, positive X, exists.
      for (GLint face = 0; row.texture_target == GL_TEXTURE_CUBE_MAP && face < (level == 0 ? row.faces : 6); ++face)
        fill_level(level, 2 >> level, kRed, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
    }
    return texture;
  };
  // The image, or none and the error.
  const auto make = [this](const Case& row, GLuint texture) -> std::pair<EGLImageKHR, EGLint> {
    const EGLint attributes[] = {EGL_GL_TEXTURE_LEVEL_KHR, row.level, EGL_NONE};
    EGLImageKHR image = EXTENSION(PFNEGLCREATEIMAGEKHRPROC, eglCreateImageKHR)(
        egl_.display, egl_.context, row.image_target, reinterpret_cast<EGLClientBuffer>(uintptr_t{texture}),
        attributes);
    // EGL keeps the last error per thread, so it has to be fetched on the thread that made the
    // call and before any other EGL call.
    return {image, eglGetError()};
  };
  // The thread has no current context. It is joined before `made` is returned, so the reference to
  // it stays valid throughout.
  const auto make_elsewhere = [&make](const Case& row, GLuint texture) {
    std::pair<EGLImageKHR, EGLint> made;
    std::jthread([&] {
      made = make(row, texture);
      eglReleaseThread();
    }).join();
    return made;
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.shape);
    // Both orders are tried, each on a texture of its own, since a texture that has given an image
    // is refused from then on.
    for (bool elsewhere_first : {false, true}) {
      const GLuint texture = define(row);
      auto [image, error] = elsewhere_first ? make_elsewhere(row, texture) : make(row, texture);
      EXPECT_EQ(error, row.error);
      // An image is made of a level once.
      auto [again, error_again] = elsewhere_first ? make(row, texture) : make_elsewhere(row, texture);
      EXPECT_EQ(again, EGL_NO_IMAGE_KHR);
      // After a success the texture is taken, which gives EGL_BAD_ACCESS; after a failure nothing
      // was made, so the same error comes again.
      EXPECT_EQ(error_again, row.error == EGL_SUCCESS ? EGL_BAD_ACCESS : row.error);
      if (image != EGL_NO_IMAGE_KHR) {
        const GLuint sibling = bind_sibling(image);
        EXPECT_THAT(read_texture(sibling, 1, 1), Each(kRed));
        glDeleteTextures(1, &sibling);
        destroy(image);
      }
      glDeleteTextures(1, &texture);
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    }
  }
}

// A framebuffer bound again shows what another context made of its texture's or renderbuffer's image meanwhile: here a
// format that no colour attachment takes.
TEST_F(SharingTest, AnImageRedefinedInAnotherContextReachesTheFramebufferBoundAgain) {
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // `attach` runs in this context and must give a complete framebuffer; `redefine` runs in the
  // other one and changes the image under the same name.
  const std::tuple<const char*, std::function<void()>, std::function<void()>> cases[] = {
      {"texture", [&] { glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0); },
       [&] {
         glBindTexture(GL_TEXTURE_2D, texture);
         glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 4, 4, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
       }},
      {"renderbuffer", [] { attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, 4); },
       [] { glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 4, 4); }},
  };
  for (const auto& [what, attach, redefine] : cases) {
    const GLuint framebuffer = bind_new_framebuffer();
    attach();
    // The binding is asked for because `attach` returns no name, and the other context starts
    // without this binding.
    GLint renderbuffer = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE}) << what;
    // The framebuffer is not bound while its attachment changes, so binding it again is the point
    // at which the change has to be noticed.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFinish();
    in_other_context(egl_.context, [&, renderbuffer] {
      glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
      redefine();
      glFinish();
    }).join();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT}) << what;
    glDeleteFramebuffers(1, &framebuffer);
  }
}

TEST_F(SharingTest, ARenderbuffersImageIsMadeOnAThreadWhereItsContextIsNotCurrent) {
  const GLuint framebuffer = bind_new_framebuffer();
  const GLuint renderbuffer = attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, 4);
  clear_to(kGreen);
  // The clear must be complete before a thread without this context takes the storage.
  glFinish();
  EGLImageKHR image = EGL_NO_IMAGE_KHR;
  std::jthread([&] {
    image = image_of(EGL_GL_RENDERBUFFER_KHR, renderbuffer);
    EXPECT_EQ(image_of(EGL_GL_RENDERBUFFER_KHR, renderbuffer), EGL_NO_IMAGE_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    // The next name up belongs to no renderbuffer, which is another error than that for one
    // already taken.
    EXPECT_EQ(image_of(EGL_GL_RENDERBUFFER_KHR, renderbuffer + 1), EGL_NO_IMAGE_KHR);
    EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
    eglReleaseThread();
  }).join();
  ASSERT_NE(image, EGL_NO_IMAGE_KHR);
  EXPECT_EQ(image_of(EGL_GL_RENDERBUFFER_KHR, renderbuffer), EGL_NO_IMAGE_KHR);
  glDeleteFramebuffers(1, &framebuffer);
  // The sibling reads green although the framebuffer is gone and the image came from another
  // thread.
  EXPECT_THAT(read_texture(bind_sibling(image), 4, 4), Each(kGreen));
  destroy(image);
}

// The context renders on into the source through the framebuffer that it had bound when another thread made the
// image; the image then shows that rendering in the same context, as its own work in order.
TEST_F(SharingTest, AnImageMadeOnAnotherThreadFollowsItsContextsRenderingIntoTheSource) {
  const struct {
    const char* source;
    EGLenum target;
    std::function<GLuint()> attach;
  } kSources[] = {
      {"a texture", EGL_GL_TEXTURE_2D_KHR,
       [] {
         const GLuint texture = bind_solid_texture(kRed);
         glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
         return texture;
       }},
      {"a renderbuffer", EGL_GL_RENDERBUFFER_KHR,
       [] { return attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, 4); }},
  };
  for (const auto& row : kSources) {
    SCOPED_TRACE(row.source);
    const GLuint framebuffer = bind_new_framebuffer();
    const GLuint source = row.attach();
    clear_to(kRed);
    glFinish();
    EGLImageKHR image = EGL_NO_IMAGE_KHR;
    std::jthread([&] {
      image = image_of(row.target, source);
      eglReleaseThread();
    }).join();
    ASSERT_NE(image, EGL_NO_IMAGE_KHR);
    // No flush or finish follows: the sibling must see the clear through the order of this
    // context's commands. An image holding a copy of the source would still be red.
    clear_to(kGreen);
    const GLuint sibling = bind_sibling(image);
    EXPECT_THAT(read_texture(sibling, 4, 4), Each(kGreen));
    glDeleteTextures(1, &sibling);
    destroy(image);
    glDeleteFramebuffers(1, &framebuffer);
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
}

// Rendering that the context has not flushed when another thread makes the image lands in the image's storage when the
// context flushes: the context sees it through a sibling at once, and another context once the first has finished.
TEST_F(SharingTest, RenderingPendingWhenAnotherThreadMakesTheImageReachesIt) {
  for (EGLenum target : {EGL_GL_TEXTURE_2D_KHR, EGL_GL_RENDERBUFFER_KHR}) {
    for (bool is_read_elsewhere : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << target << (is_read_elsewhere ? " read elsewhere" : ""));
      const GLuint framebuffer = bind_new_framebuffer();
      GLuint source = 0;
      if (target == EGL_GL_TEXTURE_2D_KHR) {
        source = bind_solid_texture(kRed);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source, 0);
      } else {
        source = attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, 4);
      }
      clear_to(kRed);
      glFinish();
      // Red is finished and green is still pending when the image is made, so a reading of red
      // means that the pending clear missed the image's storage.
      clear_to(kGreen);
      EGLImageKHR image = EGL_NO_IMAGE_KHR;
      std::jthread([&] {
        image = image_of(target, source);
        eglReleaseThread();
      }).join();
      ASSERT_NE(image, EGL_NO_IMAGE_KHR);
      std::vector<uint32_t> seen;
      if (is_read_elsewhere) {
        // Another context's commands have no order relative to this one's, so the clear must be
        // finished before that context reads.
        glFinish();
        in_other_context(EGL_NO_CONTEXT, [&] { seen = read_texture(bind_sibling(image), 4, 4); }).join();
      } else {
        seen = read_texture(bind_sibling(image), 4, 4);
      }
      EXPECT_THAT(seen, Each(kGreen));
      destroy(image);
      glDeleteFramebuffers(1, &framebuffer);
    }
  }
}

TEST_F(SharingTest, AnExternalTextureShowsARenderbuffer) {
  bind_new_framebuffer();
  const EGLImageKHR image = image_of(EGL_GL_RENDERBUFFER_KHR, attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGB565, 4));
  bind_sibling(image, GL_TEXTURE_EXTERNAL_OES);
  // The handle goes before the clear, so the texture must follow the renderbuffer's later contents
  // without it.
  destroy(image);
  clear_to(kGreen);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(#version 320 es
    #extension GL_OES_EGL_image_external_essl3 : require
    precision mediump float;
    uniform samplerExternalOES image; in vec2 place; out vec4 color;
    void main() { color = texture(image, place); })"}});
  EXPECT_THAT(render(cover), Each(kGreen));
}

TEST_F(SharingTest, ATextureShowsAPbufferUntilThatIsReleased) {
  // The texture format and target are what allow the pbuffer to be bound as a texture later.
  const EGLint attributes[] = {
      EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D, EGL_NONE};
  const EGLSurface pbuffer = eglCreatePbufferSurface(egl_.display, egl_.config, attributes);
  ASSERT_TRUE(eglMakeCurrent(egl_.display, pbuffer, pbuffer, egl_.context));
  clear_to(kBlue);
  // Switching surfaces flushes the clear, and the checks then draw to the usual surface.
  eglMakeCurrent(egl_.display, egl_.surface, egl_.surface, egl_.context);
  use_sampling_program("sampler2D", "texture(image, place)");

  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  ASSERT_TRUE(eglBindTexImage(egl_.display, pbuffer, EGL_BACK_BUFFER));
  EXPECT_THAT(render(cover), Each(kBlue));
  EXPECT_TRUE(eglReleaseTexImage(egl_.display, pbuffer, EGL_BACK_BUFFER));
  // Once released, the texture has no image, and sampling it gives opaque black.
  EXPECT_THAT(render(cover), Each(0xFF000000));

  EXPECT_TRUE(eglBindTexImage(egl_.display, pbuffer, EGL_BACK_BUFFER));
  // A pbuffer that is still bound cannot be bound again, so the success of the next call proves
  // the release. That call binds it to texture 0, which the deletion has left current and which
  // glTexImage2D then redefines.
  glDeleteTextures(1, &texture);
  EXPECT_TRUE(eglBindTexImage(egl_.display, pbuffer, EGL_BACK_BUFFER)) << "deleting the texture has released it";
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_TRUE(eglBindTexImage(egl_.display, pbuffer, EGL_BACK_BUFFER)) << "redefining the texture has released it";
  eglDestroySurface(egl_.display, pbuffer);
}

// Contexts that draw one program at once each see their own viewport, depth range and framebuffer size, which the
// program's hidden uniforms carry.
TEST_F(SharingTest, ContextsDrawingOneProgramAtOnceKeepTheirOwnViewAndDepthRange) {
  constexpr int kContexts = 4, kRounds = 40, kStrips = 4;
  const GLuint program = use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
    out highp vec4 color;
    void main() { color = vec4(gl_DepthRange.near, gl_DepthRange.far, gl_DepthRange.diff, 1.0); })"}});
  auto channel = [](float value) { return static_cast<uint32_t>(value * 255.0f + 0.5f); };
  // Packs red lowest, as the pixels are read: near 0 and far 0.75 give 0, 191 and 191, hence
  // 0xFFBFBF00.
  auto depth_color = [&](float near, float far) {
    return channel(near) | channel(far) << 8 | channel(far - near) << 16 | 0xFFu << 24;
  };
  glFinish();
  // Holds each thread until all have finished their setup, so that the drawing overlaps. It is
  // declared before the threads, which refer to it and are joined first.
  std::latch start(kContexts);
  std::vector<std::jthread> threads;
  for (int index = 0; index < kContexts; ++index) {
    threads.push_back(in_other_context(egl_.context, [&, index] {
      // Each context draws vertical strips of its own width into a surface of its own size.
      const GLsizei strip = 2 + index, side = kStrips * strip;
      bind_new_framebuffer();
      attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, side);
      glUseProgram(program);
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        glViewport(0, 0, side, side);
        clear_to(kClear);
        std::vector<uint32_t> expected(side * side, kClear);
        for (int column = 0; column < kStrips; ++column) {
          // The near value is at most (3 + 3) / 16 = 0.375, below either far value, so the
          // difference stays positive. The far value alternates by round, so one left from the
          // round before shows.
          const float near = (index + column) / 16.0f, far = round % 2 ? 0.75f : 1.0f;
          glViewport(column * strip, 0, strip, side);
          glDepthRangef(near, far);
          glDrawArrays(GL_TRIANGLES, 0, 3);
          for (int y = 0; y < side; ++y)
            std::fill_n(&expected[y * side + column * strip], strip, depth_color(near, far));
        }
        const std::vector<uint32_t> picture = read_pixels(side, side);
        ASSERT_EQ(picture.size(), expected.size());
        // The GPU may round a channel differently from `channel`, hence the tolerance of 1.
        for (size_t i = 0; i < picture.size(); ++i)
          ASSERT_THAT(picture[i], IsColorNear(expected[i], 1)) << "context " << index << ", round " << round;
      }
    }));
  }
}

}  // namespace
}  // namespace quor::test

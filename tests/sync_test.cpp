// Fences: when they are signalled, and what glFinish waits for.

#include <thread>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

class SyncTest : public GlTest {
 protected:
  static GLint status_of(GLsync fence) {
    GLint status = 0;
    glGetSynciv(fence, GL_SYNC_STATUS, 1, nullptr, &status);
    return status;
  }
};

// Nothing was submitted since the last glFinish, so the fence has nothing to wait for.
TEST_F(SyncTest, AFenceAfterFinishIsSignalledAtOnce) {
  clear_to(0xFF0000FF);
  glFinish();
  for (int i = 0; i < 2; ++i) {
    const GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    EXPECT_EQ(status_of(fence), GL_SIGNALED);
    EXPECT_EQ(glClientWaitSync(fence, 0, 0), GLenum{GL_ALREADY_SIGNALED});
    glDeleteSync(fence);
  }
}

// glFinish returns only after the completion of every fence has been seen, so none needs a wait of its own.
TEST_F(SyncTest, FinishReturnsWhenEveryFenceIsSignalled) {
  constexpr uint32_t kFences = 8;
  std::vector<GLsync> fences;
  for (uint32_t i = 0; i < kFences; ++i) {
    clear_to(0xFF000000 | i);
    fences.push_back(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
  }
  glFinish();
  for (GLsync fence : fences) {
    EXPECT_EQ(status_of(fence), GL_SIGNALED);
    EXPECT_EQ(glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0), GLenum{GL_ALREADY_SIGNALED});
    glDeleteSync(fence);
  }
  EXPECT_EQ(pixel(0, 0), 0xFF000000 | (kFences - 1));
}

// Another context of the share group, on a thread of its own, waits for a fence of this one on the client and on the
// server, and then reads what the fenced dispatch wrote.
TEST_F(SyncTest, AnotherContextOfTheGroupWaitsForTheFenceAndSeesTheWork) {
  constexpr GLuint kWords = 64;
  const GLuint written = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(kWords));
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, written);
  use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 64) in;
    layout(std430, binding = 0) buffer Words { uint words[]; };
    void main() {
      uint sum = 0u;
      for (uint i = 0u; i < 2000u; ++i) sum += i ^ gl_LocalInvocationIndex;
      words[gl_LocalInvocationIndex] = sum;
    })"}});
  glDispatchCompute(1, 1, 1);
  glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
  const GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  const GLenum at_once = glClientWaitSync(fence, 0, 0);
  EXPECT_TRUE(at_once == GL_TIMEOUT_EXPIRED || at_once == GL_ALREADY_SIGNALED) << at_once;

  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
  const EGLContext other = eglCreateContext(egl_.display, egl_.config, egl_.context, attributes);
  ASSERT_NE(other, EGL_NO_CONTEXT);
  GLenum waited = GL_NONE, error = GL_NONE;
  GLint status = GL_NONE;
  std::vector<GLuint> copied;
  std::thread([&] {
    eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, other);
    waited = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 10'000'000'000);
    glGetSynciv(fence, GL_SYNC_STATUS, 1, nullptr, &status);
    glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(kWords)));
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, written);
    use_program({{GL_COMPUTE_SHADER, R"(
      layout(local_size_x = 64) in;
      layout(std430, binding = 0) writeonly buffer Target { uint target[]; };
      layout(std430, binding = 1) readonly buffer Source { uint source[]; };
      void main() { target[gl_LocalInvocationIndex] = source[gl_LocalInvocationIndex]; })"}});
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    copied = read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, kWords);
    error = glGetError();
    eglMakeCurrent(egl_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }).join();
  EXPECT_TRUE(waited == GL_CONDITION_SATISFIED || waited == GL_ALREADY_SIGNALED) << waited;
  EXPECT_EQ(status, GL_SIGNALED);
  EXPECT_EQ(error, GLenum{GL_NO_ERROR});
  std::vector<GLuint> expected;
  for (GLuint id = 0; id < kWords; ++id) {
    GLuint sum = 0;
    for (GLuint i = 0; i < 2000; ++i) sum += i ^ id;
    expected.push_back(sum);
  }
  EXPECT_EQ(copied, expected);

  // The name goes at once; another context's use of it is an error like this one's.
  glDeleteSync(fence);
  EXPECT_FALSE(glIsSync(fence));
  EXPECT_EQ(glClientWaitSync(fence, 0, 0), GLenum{GL_WAIT_FAILED});
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_VALUE});
  eglDestroyContext(egl_.display, other);
}

}  // namespace
}  // namespace quor::test

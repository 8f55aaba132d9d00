// Fences: when they are signalled, and what glFinish waits for.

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

}  // namespace
}  // namespace quor::test

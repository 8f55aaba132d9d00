// A context that a forked child inherited with work still under way in its parent.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gles/context/entry/entry_bodies.h"
#include "gles/context/sync/transfer.h"
#include "gles/context/tests/client_modules.h"
#include "gles/texture/mipmap.h"
#include "simulator/kernel/control.h"
#include "tests/forked_child.h"

namespace quor {
namespace {

constexpr GLsizei kSide = 8;

// Leaves a batch of mipmap generation on the GPU, whose jobs are held.
void generate_mipmaps(GlesTestWork& test) {
  gles_bind_texture(*test.ctx, GL_TEXTURE_2D, 1);
  std::vector<uint32_t> pixels(kSide * kSide, 0xFF336699);
  gles_tex_image2d(*test.ctx, GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  sim::control::hold_jobs();
  gles_generate_mipmap(*test.ctx, GL_TEXTURE_2D);
  EXPECT_EQ(test.ctx->textures->mipmap->in_flight.count(), 1);
}

// Leaves a completion callback that glFinish would wait for on work that has not ended.
void track_work(GlesTestWork& test) {
  EXPECT_EQ(gles_track_pending_gpu_callback(*test.ctx, *test.work), Result::Ok);
  EXPECT_EQ(test.ctx->transfer->callbacks.count(), 1);
}

// The child has none of the threads that would end its parent's work, so a context that waited for that work as it
// ended would wait for ever. The parent's context is untouched by the child's, and ends once its work has.
TEST(InheritedContext, AChildEndsItWithoutWaitingForItsParentsWork) {
  if (!test::kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  struct Case {
    const char* name;
    std::function<void(GlesTestWork&)> leave_work;
  };
  const Case kCases[] = {{"mipmap generation", generate_mipmaps}, {"tracked work", track_work}};
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    GlesTestWork test;
    ASSERT_TRUE(test.ctx && test.work);
    row.leave_work(test);
    ASSERT_EQ(gles_get_error(*test.ctx), GLenum{GL_NO_ERROR});
    EXPECT_TRUE(test::succeeds_in_forked_child([&] {
      gles_ctx_destroy(std::exchange(test.ctx, nullptr));
      return true;
    }));
    sim::control::release_jobs();
    cmar_event_signal(*test.work, EventStatus::Complete);
    gles_finish(*test.ctx);
    EXPECT_EQ(gles_get_error(*test.ctx), GLenum{GL_NO_ERROR});
    sim::control::reset();
  }
}

}  // namespace
}  // namespace quor

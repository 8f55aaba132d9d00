// Mipmap generation on the GPU: glFinish waits for the batches that are still running, and hears how they ended.

#include <gtest/gtest.h>

#include <vector>

#include "gles/context/entry/entry_bodies.h"
#include "gles/context/tests/client_modules.h"
#include "gles/texture/mipmap.h"
#include "simulator/kernel/control.h"

namespace quor {
namespace {

constexpr GLsizei kSide = 8;

// A context with a bound 2D texture whose base level has pixels, so that glGenerateMipmap runs on the GPU.
struct MipmapTest : testing::Test {
  MipmapTest() {
    if (!test.ctx) return;
    gles_bind_texture(*test.ctx, GL_TEXTURE_2D, 1);
    std::vector<uint32_t> pixels(kSide * kSide, 0xFF336699);
    gles_tex_image2d(*test.ctx, GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  }
  ~MipmapTest() override { sim::control::reset(); }

  gles_mipmap_programs* record() const { return test.ctx->textures->mipmap.get(); }

  GlesTestContext test;
};

TEST_F(MipmapTest, FinishWaitsForTheBatchesOnTheGpu) {
  ASSERT_TRUE(test.ctx);
  sim::control::hold_jobs();
  gles_generate_mipmap(*test.ctx, GL_TEXTURE_2D);
  ASSERT_EQ(gles_get_error(*test.ctx), GLenum{GL_NO_ERROR});
  ASSERT_TRUE(record());
  EXPECT_EQ(record()->in_flight.count(), 1) << "the batch cannot complete while its jobs are held";

  // A second generation while the first is held is counted beside it.
  gles_generate_mipmap(*test.ctx, GL_TEXTURE_2D);
  EXPECT_EQ(record()->in_flight.count(), 2);
  sim::control::release_jobs();
  // The wait of its own: waiting for the batches' events would not do, as their callbacks run after the events end.
  gles_textures_finish_hook(*test.ctx);
  EXPECT_EQ(record()->in_flight.count(), 0) << "the wait returned before a batch's completion callback ran";
  gles_finish(*test.ctx);
  EXPECT_EQ(gles_get_error(*test.ctx), GLenum{GL_NO_ERROR});
}

// glGetError reports work that it sees has ended, so the batch is held until the generation has been seen to succeed.
TEST_F(MipmapTest, FinishReportsABatchThatFailed) {
  ASSERT_TRUE(test.ctx);
  sim::control::hold_jobs();
  sim::control::fail_next_job(gpu::EventCode::JobConfigFault);
  gles_generate_mipmap(*test.ctx, GL_TEXTURE_2D);
  ASSERT_EQ(gles_get_error(*test.ctx), GLenum{GL_NO_ERROR});
  ASSERT_TRUE(record());
  EXPECT_EQ(record()->in_flight.count(), 1);
  sim::control::release_jobs();
  gles_finish(*test.ctx);
  EXPECT_EQ(record()->in_flight.count(), 0);
  // A fault of the GPU is neither a lack of memory nor, in a context that is not robust, a lost context.
  EXPECT_EQ(test.ctx->error.message, Message::ExecutionFailed) << "the failed batch went unreported";
  EXPECT_EQ(gles_get_error(*test.ctx), GLenum{GL_OUT_OF_MEMORY});
}

}  // namespace
}  // namespace quor

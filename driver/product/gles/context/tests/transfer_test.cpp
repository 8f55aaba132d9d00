#include <gtest/gtest.h>

#include "cmar/event.h"
#include "gles/context/sync/transfer.h"
#include "gles/context/tests/client_modules.h"

namespace quor {
namespace {

// Work tracked again while it runs, as each partial CPU write to a buffer that the GPU still uses tracks its writers,
// keeps one completion callback; glFinish waits for it, and context end finds nothing left.
TEST(Transfer, WorkTrackedAgainKeepsOneCompletionCallback) {
  GlesTestWork test;
  ASSERT_TRUE(test.ctx && test.work);
  gles_context* ctx = test.ctx;
  cmar_event* work = test.work.get();
  constexpr unsigned kTimesTracked = 3;
  for (unsigned i = 0; i < kTimesTracked; ++i) EXPECT_EQ(gles_track_pending_gpu_callback(*ctx, *work), Result::Ok);
  EXPECT_EQ(ctx->transfer->callbacks.count(), 1);
  cmar_event_signal(*work, EventStatus::Complete);
  EXPECT_EQ(ctx->transfer->callbacks.count(), 0);
  EXPECT_EQ(gles_transfer_finish(*ctx), Result::Ok);
  EXPECT_TRUE(ctx->transfer->pending.empty());
}

}  // namespace
}  // namespace quor

// The scratch buffer as a frame sees it: the stacks and workgroup memory of its jobs, described by one record a batch.
#include <gmock/gmock.h>

#include "cctx/tests/test_context.h"
#include "cframe/jobs/job_context.h"
#include "cframe/module.h"
#include "cframe/tracker.h"

namespace quor {
namespace {

using gpu::ThreadStorage;

class ScratchTest : public testing::Test {
 protected:
  unsigned stack_exponent() const { return jobs->heap_context.scratch->record.get(ThreadStorage::kStackExponent); }

  TestContext context{{cobj_module_init, cobj_module_term},
                      {cdeps_module_init, cdeps_module_term},
                      {cframe_module_init, cframe_module_term}};
  RefPtr<cframe_job_context> jobs = cframe_job_context_create(*context, 1, false);
};

TEST_F(ScratchTest, AFrameKeepsTheLargestStackItAskedForAndEachBatchHasItsOwnRecord) {
  ASSERT_TRUE(jobs && jobs->heap_context.scratch);
  constexpr uint64_t kLargeStack = ThreadStorage::kStackUnit << 8;
  const gpu::Address large = cframe_scratch_ensure(*jobs, {.stack_bytes = kLargeStack});
  ASSERT_NE(large, 0u);
  EXPECT_GE(stack_exponent(), 8u);
  // A smaller need is covered: the batch's jobs share one record.
  EXPECT_EQ(cframe_scratch_ensure(*jobs, {.stack_bytes = 1}), large);

  // The record lay in the memory of the batch that ended.
  cframe_job_batch_close(*jobs, nullptr);
  EXPECT_TRUE(jobs->heap_context.needs_new_record);
  const gpu::Address next = cframe_scratch_ensure(*jobs, {.stack_bytes = 1});
  EXPECT_NE(next, 0u);
  EXPECT_FALSE(jobs->heap_context.needs_new_record);
  EXPECT_GE(stack_exponent(), 8u);
  EXPECT_EQ(jobs->heap_context.highest_stack_exponent, 8u);

  // Workgroup memory that the buffer lacks brings a new buffer, and with it a new record in the same batch.
  const gpu::Address shared = cframe_scratch_ensure(*jobs, {.stack_bytes = 1, .workgroup_bytes = 1024});
  EXPECT_NE(shared, next);
  EXPECT_GE(jobs->heap_context.scratch->record.workgroup_size(), 1024u);
  EXPECT_GE(stack_exponent(), 8u);
  cframe_job_batch_close(*jobs, nullptr);
}

// The frame holds the buffer, and each batch that wrote a record of it holds it until the batch completes: nothing
// holds it once both are gone, whether the batch was submitted or not.
TEST_F(ScratchTest, TheBufferIsLetGoWithTheBatchAndTheFrame) {
  ASSERT_TRUE(jobs);
  RefPtr<cframe_scratch> buffer = jobs->heap_context.scratch;
  const uint32_t held = buffer->references.count();
  ASSERT_NE(cframe_scratch_ensure(*jobs, {.stack_bytes = 1}), 0u);
  EXPECT_EQ(buffer->references.count(), held + 1);
  // A batch with nothing submitted completes as it closes.
  cframe_job_batch_close(*jobs, nullptr);
  EXPECT_EQ(buffer->references.count(), held);

  // A larger buffer takes the frame's hold; the batch that used the first one keeps it.
  ASSERT_NE(cframe_scratch_ensure(*jobs, {.stack_bytes = 1}), 0u);
  ASSERT_NE(cframe_scratch_ensure(*jobs, {.stack_bytes = ThreadStorage::kStackUnit << 4}), 0u);
  RefPtr<cframe_scratch> larger = jobs->heap_context.scratch;
  ASSERT_NE(larger, buffer);
  EXPECT_EQ(buffer->references.count(), 2u) << "this test's and the batch's";
  cframe_job_batch_close(*jobs, nullptr);
  // The device keeps only the larger one; this test's own reference is what remains of the first.
  EXPECT_EQ(buffer->references.count(), 1u);
  const uint32_t larger_held = larger->references.count();
  jobs.reset();
  EXPECT_EQ(larger->references.count(), larger_held - 1);
}

}  // namespace
}  // namespace quor

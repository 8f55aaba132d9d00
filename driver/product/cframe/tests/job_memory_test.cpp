// When the job memory of a batch goes back, as seen by whoever waits for the batch.
#include <gmock/gmock.h>

#include "cctx/tests/test_context.h"
#include "cframe/jobs/job_context.h"
#include "cframe/module.h"
#include "cmar/event.h"

namespace quor {
namespace {

constexpr uint64_t kDescriptorBytes = 256;
constexpr unsigned kDescriptorAlignmentLog2 = 6;

uint64_t frame_pool_bytes(cctx_context& context) {
  return cutils_memusage_total(*context.channel(MemChannel::FramePool));
}

// A thread woken by the batch's event starts its next frame at once; the memory that the batch wrote must be back in
// the pools by then, or that frame would take new memory while the old is on its way back.
TEST(JobMemoryTest, TheBatchsMemoryIsBackWhenItsEventIsSignalled) {
  TestContext context{{cobj_module_init, cobj_module_term},
                      {cdeps_module_init, cdeps_module_term},
                      {cframe_module_init, cframe_module_term}};
  RefPtr<cframe_job_context> jobs = cframe_job_context_create(*context, 1, false);
  ASSERT_TRUE(jobs);
  const uint64_t before = frame_pool_bytes(*context);
  ASSERT_TRUE(cmem_batch_alloc(jobs->pool(GpuPool::General), kDescriptorBytes, kDescriptorAlignmentLog2));
  ASSERT_TRUE(cmem_batch_alloc(jobs->pool(GpuPool::GpuWritten), kDescriptorBytes, kDescriptorAlignmentLog2));
  ASSERT_GT(frame_pool_bytes(*context), before);

  cmar_event* batch_event = cframe_job_slot_event_create(*jobs, JobSlot::Batch);
  ASSERT_TRUE(batch_event);
  struct Seen {
    cctx_context* context;
    std::optional<uint64_t> bytes;
  } seen{&*context};
  const auto note_bytes = [](cmar_event*, EventStatus, void* data) {
    auto& seen = *static_cast<Seen*>(data);
    seen.bytes = frame_pool_bytes(*seen.context);
  };
  ASSERT_FALSE(failed(cmar_event_add_callback(*batch_event, note_bytes, &seen)));

  // Nothing was submitted, so the batch completes as it closes.
  cframe_job_batch_close(*jobs, nullptr);
  ASSERT_TRUE(seen.bytes);
  EXPECT_EQ(*seen.bytes, before);
}

}  // namespace
}  // namespace quor

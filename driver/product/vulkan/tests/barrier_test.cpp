// Where pipeline barriers put the work that follows them: behind a barrier job in the same chain, or in a batch that
// waits for the barrier's source classes.
#include "vulkan/src/commands/barrier.h"

#include <gtest/gtest.h>

#include "vulkan/src/commands/dispatch.h"
#include "vulkan/src/objects/sync_objects.h"
#include "vulkan/src/wsi/render_pass.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;

constexpr stage_mask kCompute = static_cast<stage_mask>(stage_class::compute);
constexpr stage_mask kTransfer = static_cast<stage_mask>(stage_class::transfer);
constexpr stage_mask kVertex = static_cast<stage_mask>(stage_class::vertex);

class Barrier : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.memory = make_command_memory(*device, system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    ASSERT_NE(backend.memory, nullptr);
    backend.device = &*device;
  }
  void TearDown() override { free_command_memory(*backend.memory); }

  void dispatch() {
    const local_memory none{};
    command_allocation allocation{.memory = backend.memory};
    ASSERT_EQ(command_memory_allocate(allocation, dispatch_request(backend.list, none)), Result::Ok);
    EXPECT_EQ(dispatch_build({.state = 0x40}, allocation, backend.list, {.groups = {1, 1, 1}}, none), Result::Ok);
    command_memory_commit_allocation(allocation);
  }

  std::vector<gpu::JobType> chain(const job_batch& batch) const {
    std::vector<gpu::JobType> types;
    for (const JobHeader* job = batch.head; job; job = reinterpret_cast<const JobHeader*>(job->get(JobHeader::kNext)))
      types.push_back(job->get(JobHeader::kType));
    return types;
  }

  test::OpenDevice device;
  command_buffer_backend backend;
};

TEST_F(Barrier, WorkOfTheSameClassFollowsABarrierJobInTheSameChain) {
  dispatch();
  const barrier_desc desc{.source = kCompute, .destination = kCompute};
  ASSERT_EQ(pipeline_barrier(backend, desc), Result::Ok);
  ASSERT_EQ(pipeline_barrier(backend, desc), Result::Ok);
  dispatch();
  ASSERT_EQ(backend.list.batch_count, 1u);
  using enum gpu::JobType;
  EXPECT_EQ(chain(*backend.list.first), (std::vector{Compute, CacheFlush, CacheFlush, Compute}));
  const JobHeader& barrier = *reinterpret_cast<const JobHeader*>(backend.list.first->head->get(JobHeader::kNext));
  EXPECT_TRUE(barrier.get(JobHeader::kBarrier));
}

TEST_F(Barrier, WithoutStagesOrTransitionsNothingIsRecorded) {
  dispatch();
  ASSERT_EQ(pipeline_barrier(backend, {.source = 0, .destination = kCompute}), Result::Ok);
  EXPECT_EQ(backend.list.batch_count, 1u);
  EXPECT_EQ(chain(*backend.list.first).size(), 1u);
}

// Earlier work of a class that the batch lacks must finish first: the work after goes into a batch of its own that
// waits for the source classes.
TEST_F(Barrier, WorkBehindOtherClassesStartsABatchThatWaitsForThem) {
  dispatch();
  ASSERT_EQ(pipeline_barrier(backend, {.source = kTransfer | kCompute, .destination = kCompute}), Result::Ok);
  dispatch();
  ASSERT_EQ(backend.list.batch_count, 2u);
  const job_batch& second = *backend.list.last;
  EXPECT_EQ(second.source_mask, kTransfer | kCompute);
  EXPECT_EQ(second.sources_of_destination[2], kTransfer | kCompute);
  EXPECT_EQ(chain(second).size(), 1u);
}

// Work of other classes after the barrier waits for the batch, which it does not join.
TEST_F(Barrier, ABatchThatLaterClassesDoNotJoinIsWhatTheyWaitFor) {
  dispatch();
  ASSERT_EQ(pipeline_barrier(backend, {.source = kCompute, .destination = kTransfer | kVertex}), Result::Ok);
  ASSERT_EQ(backend.list.batch_count, 1u);
  EXPECT_EQ(backend.list.first->destination_mask, kTransfer | kVertex);
  EXPECT_EQ(chain(*backend.list.first).size(), 1u);
}

TEST_F(Barrier, EachLayerThatChangesItsFormIsClearedByAJob) {
  const layer_pair layers[] = {{0x10000, 64}, {0x20000, 64}, {0x30000, 64}};
  const barrier_desc desc{.source = kCompute, .destination = kCompute, .layers = {layers, 3}};
  const command_memory_request request = barrier_request(backend, {.desc = &desc});
  EXPECT_EQ(request.gpu_bytes, sizeof(JobHeader) + 3 * sizeof(gpu::WriteValueJob) + 4 * kJobPlacementSlack);
  ASSERT_EQ(pipeline_barrier(backend, desc), Result::Ok);
  const job_batch& batch = *backend.list.first;
  ASSERT_EQ(chain(batch), (std::vector(3, gpu::JobType::WriteValue)));
  const auto& first = *reinterpret_cast<const gpu::WriteValueJob*>(batch.head);
  EXPECT_EQ(first.target, 0x10000u);
  EXPECT_EQ(first.kind, gpu::WriteValueKind::Zero);
  EXPECT_EQ(batch.destination_mask, kCompute);
}

// A chain that has no job numbers left for the barrier's jobs is closed: the work after goes into a new batch, which
// waits for the barrier's source classes.
TEST_F(Barrier, AChainWithoutNumbersForTheBarriersJobsIsClosed) {
  dispatch();
  job_batch& full = *backend.list.first;
  full.last_index = kLastBatchIndex;
  const layer_pair layers[] = {{0x10000, 64}, {0x20000, 64}};
  ASSERT_EQ(pipeline_barrier(backend, {.source = kCompute, .destination = kCompute, .layers = {layers, 2}}),
            Result::Ok);
  ASSERT_EQ(backend.list.batch_count, 2u);
  EXPECT_EQ(full.last_index, kLastBatchIndex);
  const job_batch& after = *backend.list.last;
  EXPECT_EQ(after.source_mask & kCompute, kCompute);
  EXPECT_EQ(chain(after), (std::vector(2, gpu::JobType::WriteValue)));
  dispatch();
  EXPECT_EQ(backend.list.batch_count, 2u);
  EXPECT_EQ(chain(after).back(), gpu::JobType::Compute);
}

std::vector<batch_submission> submissions(const backend_command_list& list) {
  std::vector<batch_submission> kinds;
  for (const job_batch* batch = list.first; batch; batch = batch->next) kinds.push_back(batch->submission);
  return kinds;
}

// A wait for events clears the tile status of the layers that its image barriers take out of the tile buffer's form,
// once the events are set and before the work that waits.
TEST_F(Barrier, AWaitForEventsClearsTheLayersOfItsImageBarriers) {
  event waited;
  waited.word.address = 0x40000;
  const VkEvent handle = to_handle<VkEvent>(&waited);
  const layer_pair layers[] = {{0x10000, 64}, {0x20000, 64}};
  const wait_desc desc{.events = {&handle, 1},
                       .barrier = {.source = kCompute, .destination = kTransfer, .layers = {layers, 2}}};
  ASSERT_EQ(wait_events(backend, desc), Result::Ok);
  ASSERT_EQ(submissions(backend.list), (std::vector{batch_submission::wait_event, batch_submission::chain}));
  const job_batch& wait = *backend.list.first;
  EXPECT_EQ(wait.event_address, 0x40000u);
  const job_batch& transitions = *backend.list.last;
  EXPECT_EQ(transitions.source_mask & wait.destination_mask, wait.destination_mask);
  EXPECT_EQ(transitions.destination_mask, kTransfer);
  ASSERT_EQ(chain(transitions), (std::vector(2, gpu::JobType::WriteValue)));
  EXPECT_EQ(reinterpret_cast<const gpu::WriteValueJob*>(transitions.head)->target, 0x10000u);
  EXPECT_EQ(backend.list.current, nullptr);
}

// Inside a render pass the waits go in front of the pass's batches that do the work that waits, which stays current.
TEST_F(Barrier, AWaitForEventsInsideARenderPassGoesInFrontOfTheWorkThatWaits) {
  constexpr stage_mask kFragment = static_cast<stage_mask>(stage_class::fragment);
  event waited;
  const VkEvent handle = to_handle<VkEvent>(&waited);
  struct row {
    stage_mask destination;
    bool from_host;
    std::vector<size_t> order;  // Of the main batch, the fragment batch and the waits, by where they were made.
  };
  const row rows[] = {
      {kFragment, false, {0, 2, 1}},
      {kFragment | kVertex, false, {2, 0, 1}},
      {kFragment, true, {0, 2, 3, 1}},
  };
  for (const row& r : rows) {
    backend_command_list& list = backend.list;
    list.reset();
    std::array<job_batch, 2> pass_batches{};
    list.append_batch(pass_batches[0]);
    list.append_batch(pass_batches[1]);
    list.current = &pass_batches[0];
    backend.pass.main_batches[0] = &pass_batches[0];
    backend.pass.fragment_batches[0] = &pass_batches[1];
    const subpass_record subpass{};
    backend.current_subpass = &subpass;
    const wait_desc desc{.events = {&handle, 1},
                         .barrier = {.source = kCompute, .destination = r.destination},
                         .from_host = r.from_host};
    ASSERT_EQ(wait_events(backend, desc), Result::Ok);
    backend.current_subpass = nullptr;

    std::vector<const job_batch*> made = {&pass_batches[0], &pass_batches[1]};
    std::vector<size_t> order;
    const job_batch* previous = nullptr;
    for (const job_batch* batch = list.first; batch; batch = batch->next) {
      EXPECT_EQ(batch->previous, previous);
      previous = batch;
      auto found = std::find(made.begin(), made.end(), batch);
      if (found == made.end()) found = made.insert(made.end(), batch);
      order.push_back(size_t(found - made.begin()));
    }
    EXPECT_EQ(order, r.order) << int(r.destination) << r.from_host;
    EXPECT_EQ(list.batch_count, r.order.size());
    EXPECT_EQ(list.current, &pass_batches[0]);
    EXPECT_EQ(list.last, &pass_batches[1]);
    const job_batch& last_wait = *made.back();
    EXPECT_EQ(last_wait.destination_mask, r.destination);
    list.reset();
  }
}

}  // namespace
}  // namespace quor::vulkan

/*
 * Checks how jobs are placed in command memory, chained into batches, renumbered and put back for
 * another submission, and how back-ends own memory and run secondaries. A job is placed first,
 * which moves the GPU cursor of the allocation, then its header is written, then a batch links it
 * in. Lists hold the batches and result nodes, and preparing a submission works through such a
 * list. Nothing is sent to a GPU here: the tests write into the job headers what a run would leave
 * and look at what is restored.
 */
#include "vulkan/src/commands/job_batch.h"

#include <gtest/gtest.h>

#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/tests/failing_allocator.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;
using gpu::JobType;

// Lends each test one allocation with a host and a GPU part. Batches and jobs taken from it are
// not freed one by one: they go with the memory in TearDown, so references to them hold for the
// whole test body.
class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    memory = make_command_memory(*device, system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    ASSERT_NE(memory, nullptr);
    // The allocate call is given only the allocation, so the memory to draw from has to be set in
    // it first.
    allocation.memory = memory;
    ASSERT_EQ(command_memory_allocate(
                  allocation, {.host_bytes = 4096, .host_alignment = 8, .gpu_bytes = 16384, .gpu_alignment = 64}),
              Result::Ok);
  }
  // The allocation is committed while the memory that it draws from still exists; only then is
  // that memory freed.
  void TearDown() override {
    command_memory_commit_allocation(allocation);
    free_command_memory(*memory);
  }

  // Placing fills the prefix below the job and moves the cursor; the header itself is written
  // here. Calls in a row give jobs at rising addresses.
  JobHeader& place_empty() {
    JobHeader* job = job_place(allocation, sizeof(JobHeader), JobType::Empty);
    *job = JobHeader::make(JobType::Empty);
    return *job;
  }

  // Declared before the memory and allocation that depend on it. TearDown runs before members are
  // destroyed, so the device outlives the command memory.
  test::OpenDevice device;
  command_memory* memory = nullptr;
  command_allocation allocation;
};

// The 16 bytes below a job hold its prefix: a start with less room below it moves up by one alignment.
TEST_F(Jobs, PlacementLeavesRoomForThePrefix) {
  struct Case {
    uint64_t cursor_offset, start_offset;
  };
  // A start is the cursor plus 16, rounded up to 64. From 48 that is exactly 64, so the prefix
  // just fits; from 49 it is 65, which rounds up to 128.
  const Case cases[] = {{0, 64}, {1, 64}, {48, 64}, {49, 128}, {63, 128}};
  const uint64_t base = align_up(gpu_address_of(allocation.gpu), gpu::kJobAlignment);
  for (const Case& c : cases) {
    // Each case winds the cursor back over the job of the case before, which is no longer read by
    // then.
    allocation.gpu = reinterpret_cast<uint8_t*>(base + c.cursor_offset);
    JobHeader* job = job_place(allocation, sizeof(gpu::ComputeJob), JobType::Compute);
    EXPECT_EQ(gpu_address_of(job), base + c.start_offset) << c.cursor_offset;
    // The cursor stops right behind the job without rounding; aligning is left to the next
    // placement.
    EXPECT_EQ(gpu_address_of(allocation.gpu), base + c.start_offset + sizeof(gpu::ComputeJob));
    EXPECT_EQ(prefix_of(*job).chunk, allocation.gpu_chunk);
    EXPECT_EQ(prefix_of(*job).type, uint64_t(JobType::Compute));
  }
}

// Numbers start at 2, so a dependency on 1 names no job appended here. Asked to depend on the
// previous job, the first job of a batch names 1 and the second names 2. Not asked, compute jobs
// name nothing, while fragment jobs still name 1.
TEST_F(Jobs, AppendingLinksAndNumbersTheChain) {
  struct Case {
    batch_kind kind;
    bool depend_on_previous;
    uint16_t first_dependency, second_dependency;
  };
  const Case cases[] = {
      {batch_kind::compute, false, 0, 0},
      {batch_kind::compute, true, 1, 2},
      {batch_kind::fragment, false, 1, 1},
      {batch_kind::fragment, true, 1, 2},
  };
  for (const Case& c : cases) {
    // A new batch for each case starts the numbering at 2 again, although the allocation is
    // shared.
    job_batch& batch = *job_batch_create(allocation, c.kind);
    EXPECT_EQ(batch.kind_mask, uint8_t(c.kind));
    JobHeader& first = place_empty();
    JobHeader& second = place_empty();
    EXPECT_EQ(job_batch_append(batch, first, c.depend_on_previous), 2);
    EXPECT_EQ(job_batch_append(batch, second, c.depend_on_previous), 3);
    EXPECT_EQ(batch.head, &first);
    EXPECT_EQ(batch.tail, &second);
    // The link to a job is written into the header before it when the later one is appended; a
    // zero link ends the chain.
    EXPECT_EQ(first.get(JobHeader::kNext), gpu_address_of(&second));
    EXPECT_EQ(second.get(JobHeader::kNext), 0u);
    EXPECT_EQ(first.get(JobHeader::kIndex), 2);
    EXPECT_EQ(second.get(JobHeader::kIndex), 3);
    EXPECT_EQ(first.get(JobHeader::kFirstDependency), c.first_dependency);
    EXPECT_EQ(second.get(JobHeader::kFirstDependency), c.second_dependency);
    EXPECT_TRUE(batch.has_work);
  }
}

TEST_F(Jobs, AChainMayCrossChunks) {
  job_batch& batch = *job_batch_create(allocation, batch_kind::compute);
  JobHeader& first = place_empty();
  job_batch_append(batch, first, false);
  command_memory_commit_allocation(allocation);
  command_allocation later{.memory = memory};
  // A request for a whole chunk's bytes can't fit behind the job already placed, so it has to open
  // a second chunk.
  ASSERT_EQ(command_memory_allocate(later, {.gpu_bytes = kCommandChunkBytes, .gpu_alignment = 64}), Result::Ok);
  JobHeader* second = job_place(later, sizeof(JobHeader), JobType::Empty);
  *second = JobHeader::make(JobType::Empty);
  job_batch_append(batch, *second, true);
  command_memory_commit_allocation(later);
  // Without a second chunk the checks below would pass but say nothing about crossing one.
  EXPECT_EQ(memory->gpu_region.chunk_count, 2u);
  EXPECT_EQ(first.get(JobHeader::kNext), gpu_address_of(second));
  // The number of the previous job comes from the batch, so a change of allocation does not
  // interrupt the numbering.
  EXPECT_EQ(second->get(JobHeader::kFirstDependency), 2);
}

TEST_F(Jobs, ASecondSubmissionRestoresWhatTheGpuWrote) {
  backend_command_list list;
  job_batch& batch = *job_batch_create(allocation, batch_kind::compute);
  list.append_batch(batch);
  JobHeader& first = place_empty();
  JobHeader& second = place_empty();
  job_batch_append(batch, first, false);
  job_batch_append(batch, second, true);
  // Room for two 32-bit results is taken by hand: the cursor moves by 8 bytes, and the node
  // records the chunk that they lie in.
  auto* results = reinterpret_cast<uint32_t*>(allocation.gpu);
  allocation.gpu += 8;
  result_node node{.results = results, .result_count = 2, .chunk = allocation.gpu_chunk};
  list.append_node(node, 0);

  // Stands in for a run: it dirties different fields in each job, changes the type of the second
  // and overwrites both results.
  const auto run = [&] {
    first.set(JobHeader::kExceptionStatus, 1).set(JobHeader::kFaultAddress, 0x1000);
    second.set(JobHeader::kType, JobType::Compute).set(JobHeader::kFirstIncompleteTask, 5);
    results[0] = results[1] = 7;
  };
  // The jobs are listed once recording is over and before the first submission, while their
  // headers are still as recorded.
  ASSERT_EQ(list.list_restored_jobs(*memory), Result::Ok);
  list.prepare_submission();
  run();
  // The first submission leaves the jobs as they are.
  EXPECT_EQ(first.get(JobHeader::kExceptionStatus), 1u);
  // From the second submission on, the headers and results are put back before the jobs run again.
  list.prepare_submission();
  for (JobHeader* job : {&first, &second}) {
    EXPECT_EQ(job->get(JobHeader::kExceptionStatus), 0u);
    EXPECT_EQ(job->get(JobHeader::kFirstIncompleteTask), 0u);
    EXPECT_EQ(job->get(JobHeader::kFaultAddress), 0u);
    EXPECT_EQ(job->get(JobHeader::kType), JobType::Empty);
    EXPECT_TRUE(job->get(JobHeader::kWideAddresses));
  }
  // Restoring clears only what a run leaves: the link between the jobs has to survive, or the
  // chain would end after the first.
  EXPECT_EQ(first.get(JobHeader::kNext), gpu_address_of(&second));
  EXPECT_EQ(results[0], kUnwrittenResult);
  EXPECT_EQ(results[1], kUnwrittenResult);
}

TEST_F(Jobs, TheListKeepsBatchesInOrderUntilReset) {
  backend_command_list list;
  job_batch& first = *job_batch_create(allocation, batch_kind::compute);
  job_batch& second = *job_batch_create(allocation, batch_kind::main);
  list.append_batch(first);
  list.append_batch(second);
  EXPECT_EQ(list.first, &first);
  EXPECT_EQ(first.next, &second);
  EXPECT_EQ(second.previous, &first);
  EXPECT_EQ(list.current, &second);
  EXPECT_EQ(list.batch_count, 2u);
  // The slot is chosen by job kind: the kind at place 2 of the table fills slot 2, which
  // release_slots empties again.
  list.set_slot(kSlotJobKinds[2], &place_empty());
  list.release_slots();
  EXPECT_EQ(list.slots[2], nullptr);
  // Reset makes the list forget its batches; their storage belongs to the allocation and stays
  // until TearDown.
  list.reset();
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.current, nullptr);
  EXPECT_EQ(list.batch_count, 0u);
}

// What the command pool and the API layer do with a back-end: make it, lend it memory, record, end, reset, free.
TEST(Backend, OwnsOnlyTheMemoryThatItIsGiven) {
  test::OpenDevice device;
  const backend_operations& operations = backend_operations_in_use();
  ASSERT_NE(operations.create, nullptr);
  const allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  // With false the caller keeps the memory and frees it last; with true, destroying the back-end
  // frees it as well.
  for (bool owns : {false, true}) {
    command_buffer_backend* backend = operations.create(*device, callbacks, false);
    ASSERT_NE(backend, nullptr);
    command_memory* memory = operations.memory_create(*device, callbacks);
    ASSERT_NE(memory, nullptr);
    operations.attach_memory(*backend, memory, owns);
    EXPECT_EQ(backend->memory, memory);
    EXPECT_EQ(operations.end(*backend), Result::Ok);
    operations.memory_finish(*memory);
    // The back-end is reset before the memory that it records into, and destroyed before memory
    // that the caller kept is freed.
    operations.reset(*backend, false);
    operations.memory_reset(*memory, false);
    operations.destroy(*backend);
    if (!owns) operations.memory_destroy(*memory);
  }
}

// Failing each allocation of the application's callbacks in turn: what was made is freed, and nothing leaks.
TEST(Backend, EveryFailedAllocationIsReportedAndLeaksNothing) {
  test::OpenDevice device;
  // Has no upper bound: if making both objects takes N allocations, runs 1 to N fail and run N + 1
  // gets a back-end, which ends the loop.
  for (int fail_at = 1;; ++fail_at) {
    test::FailingAllocator failing(fail_at);
    const VkAllocationCallbacks& application = *failing.callbacks();
    const allocation_callbacks callbacks{application.pfnAllocation, application.pfnFree, application.pUserData,
                                         VK_SYSTEM_ALLOCATION_SCOPE_OBJECT};
    command_memory* memory = make_command_memory(*device, callbacks);
    command_buffer_backend* backend = memory ? backend_create(*device, callbacks, false) : nullptr;
    if (backend) {
      // From here the back-end owns the memory, so one release frees both. If making the back-end
      // failed, the memory has no owner yet and is freed by itself below.
      backend_attach_memory(*backend, memory, true);
      const uint8_t constants[16] = {};
      EXPECT_EQ(backend_record(*backend, push_constants_desc{0, {constants, 16}}), Result::Ok);
      EXPECT_EQ(backend_end(*backend), Result::Ok);
      command_buffer_release(*backend);
    } else if (memory) {
      free_command_memory(*memory);
    }
    // Checked on each path, before the break, so the run that succeeds is held to it too.
    EXPECT_EQ(failing.live(), 0u) << fail_at;
    if (backend) break;
  }
}

// A chain numbered on its own, numbered again behind 7 jobs: each job takes the next number in link order, and each
// dependency the new number of the job that it named, the latest of a reused number before it. Job 1 stays; a job
// before the chain is dropped.
TEST_F(Jobs, RenumberingAChainKeepsWhatEachDependencyNames) {
  struct Job {
    uint16_t index, first, second;
  };
  // Tiler-like jobs that reuse number 2, each naming the one before it (the first names one before the chain), a job
  // that names job 1 and one that names a job before the chain.
  const Job recorded[] = {{0x4001, 1, 0}, {2, 0x4001, 2}, {0x4002, 2, 0},
                          {2, 0x4002, 2}, {0x2001, 2, 9}, {3, 0x2001, 2}};
  // The fourth job, recorded as {2, 0x4002, 2}, becomes {11, 10, 9}: its 2 names the earlier
  // holder of that number, now 9, and not itself. For the fifth job 2 means 11. Its other
  // dependency, 9, becomes 0 even though 9 is also a new number, so old and new numbers must not
  // be mixed up.
  const Job renumbered[] = {{8, 1, 0}, {9, 8, 0}, {10, 9, 0}, {11, 10, 9}, {12, 11, 0}, {13, 12, 11}};
  job_batch chain;
  for (const Job& job : recorded) {
    JobHeader& header = place_empty();
    // Links a run of one job, its first and last being the same header. The numbers are then set
    // by hand, as appending would not give repeated ones.
    job_batch_link(chain, header, header);
    header.set(JobHeader::kIndex, job.index)
        .set(JobHeader::kFirstDependency, job.first)
        .set(JobHeader::kSecondDependency, job.second);
  }
  ASSERT_EQ(job_chain_length(chain), std::size(recorded));
  // One scratch entry for each job of the chain.
  std::array<uint16_t, std::size(recorded)> scratch{};
  // Returns the last number given out: 7 jobs before and 6 here make 13.
  EXPECT_EQ(job_chain_renumber(chain, 7, scratch), 13);
  size_t at = 0;
  // The count is tested before the job is used, so the null link behind the last job is never
  // followed.
  for (JobHeader* job = chain.head; at < std::size(renumbered);
       job = reinterpret_cast<JobHeader*>(job->get(JobHeader::kNext)), ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(job->get(JobHeader::kIndex), renumbered[at].index);
    EXPECT_EQ(job->get(JobHeader::kFirstDependency), renumbered[at].first);
    EXPECT_EQ(job->get(JobHeader::kSecondDependency), renumbered[at].second);
  }
}

}  // namespace
}  // namespace quor::vulkan

namespace quor::vulkan {
namespace {

// Adds back-ends that each own their memory, while batches and jobs still come from the fixture's
// allocation. Releasing a back-end therefore leaves the batches and jobs readable.
class ExecuteCommands : public Jobs {
 protected:
  command_buffer_backend* make_backend() {
    command_buffer_backend* backend = backend_create(*device, callbacks, false);
    command_memory* own = make_command_memory(*device, callbacks);
    backend_attach_memory(*backend, own, true);
    return backend;
  }

  // The test releases the back-end itself; the batch and job go with the fixture's allocation.
  struct Secondary {
    command_buffer_backend* backend;
    job_batch* batch;
    JobHeader* job;
  };
  // A secondary of one compute batch of one empty job, with `node` if there is one, whose recording has ended.
  Secondary record_secondary(result_node* node = nullptr) {
    Secondary made{make_backend(), job_batch_create(allocation, batch_kind::compute), &place_empty()};
    made.backend->list.append_batch(*made.batch);
    job_batch_append(*made.batch, *made.job, false);
    // The list keeps the caller's node itself, so the node has to outlive the use of the list.
    if (node) made.backend->list.append_node(*node, 0);
    EXPECT_EQ(backend_end(*made.backend), Result::Ok);
    return made;
  }

  const allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
};

// Two primaries may run one secondary: each gets its own copy of the secondary's batches, which run its jobs in place.
TEST_F(ExecuteCommands, EveryPrimaryLinksItsOwnCopiesOfTheBatches) {
  uint32_t result = 5;
  result_node node{.results = &result, .result_count = 1};
  const Secondary recorded = record_secondary(&node);
  command_buffer_backend* secondary = recorded.backend;
  job_batch& batch = *recorded.batch;
  JobHeader& job = *recorded.job;

  command_buffer_backend* primaries[] = {make_backend(), make_backend()};
  for (command_buffer_backend* primary : primaries) {
    // Dirtied before each primary records, which shows that recording the execution already puts
    // the job back, without a submission.
    job.set(JobHeader::kExceptionStatus, 1);
    command_buffer_backend* executed[] = {secondary};
    ASSERT_EQ(backend_record(*primary, execute_commands_desc{{executed, 1}}), Result::Ok);
    EXPECT_EQ(job.get(JobHeader::kExceptionStatus), 0u);
    EXPECT_EQ(result, kUnwrittenResult);
    const backend_command_list& list = primary->list;
    ASSERT_EQ(list.batch_count, 1u);
    // The batch is a copy but its head is the very same job. Sharing the batch would let one
    // primary's links change the list of the other.
    EXPECT_NE(list.first, &batch);
    EXPECT_EQ(list.first->head, &job);
    EXPECT_EQ(list.first->next, nullptr);
    // No batch is left open after the execution, so later work in the primary can't be added to
    // the copied one.
    EXPECT_EQ(list.current, nullptr);
    ASSERT_NE(list.first_node, nullptr);
    EXPECT_EQ(list.first_node->results, &result);
  }
  // The secondary's own list still holds its original batch and node, unlinked to either primary.
  EXPECT_EQ(secondary->list.first, &batch);
  EXPECT_EQ(batch.next, nullptr);
  EXPECT_EQ(secondary->list.first_node, &node);
  for (command_buffer_backend* backend : {primaries[0], primaries[1], secondary}) command_buffer_release(*backend);
}

// A primary submitted again puts back the jobs of the secondaries that it ran as well as its own.
TEST_F(ExecuteCommands, APrimarySubmittedAgainRestoresTheJobsOfItsSecondaries) {
  const Secondary recorded = record_secondary();
  command_buffer_backend* secondary = recorded.backend;
  JobHeader& job = *recorded.job;

  command_buffer_backend* primary = make_backend();
  command_buffer_backend* executed[] = {secondary};
  ASSERT_EQ(backend_record(*primary, execute_commands_desc{{executed, 1}}), Result::Ok);
  ASSERT_EQ(backend_end(*primary), Result::Ok);
  primary->list.prepare_submission();
  // What the GPU and a patching program leave.
  job.set(JobHeader::kExceptionStatus, 1).set(JobHeader::kType, JobType::Compute);
  // Only the primary's list is prepared, so the secondary's job must be reached through it.
  primary->list.prepare_submission();
  EXPECT_EQ(job.get(JobHeader::kExceptionStatus), 0u);
  EXPECT_EQ(job.get(JobHeader::kType), JobType::Empty);
  for (command_buffer_backend* backend : {primary, secondary}) command_buffer_release(*backend);
}

}  // namespace
}  // namespace quor::vulkan

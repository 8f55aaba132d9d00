/*
 * Tests how compute dispatches are recorded, from the checks on grids and indirect commands to the
 * finished jobs. The local memory is worked out from program and grid, a request is made from it
 * and the list, command memory is allocated, the job is built into the current batch or a new one,
 * and the allocation is committed. The fixtures build on one another: DispatchBatch holds the
 * command memory and the list, DispatchJob adds the whole recording, and IndirectDispatch adds the
 * patch program that completes a job on the GPU.
 */
#include "vulkan/src/commands/dispatch.h"

#include <gtest/gtest.h>

#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/resources/internal_program_cache.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

// Each count less one takes a field of its own: three threads in five groups take 2 + 3 bits, not the 4 of fifteen.
TEST(Dispatch, AGridThatTheJobCannotHoldIsRefused) {
  struct Case {
    gpu::Invocation::Size local_size;
    dispatch_params params;
    Result expected;
  };
  // The fields share 32 bits. 65536 x 65536 groups take 16 + 16, and a third count of 2 needs one
  // more. Three threads in 5 x 65536 x 2048 groups take 2 + 3 + 16 + 11 = 32, while 4096 needs 12
  // instead of 11. 1024 threads take 10, which leaves 22 for up to 4194304 groups. The counts of
  // an indirect dispatch are not known yet, so they are not checked.
  const Case cases[] = {
      {{1, 1, 1}, {.groups = {65536, 65536, 1}}, Result::Ok},
      {{1, 1, 1}, {.groups = {65536, 65536, 2}}, Result::OutOfMemory},
      {{3, 1, 1}, {.groups = {5, 65536, 2048}}, Result::Ok},
      {{3, 1, 1}, {.groups = {5, 65536, 4096}}, Result::OutOfMemory},
      {{1024, 1, 1}, {.groups = {4194304, 1, 1}}, Result::Ok},
      {{1024, 1, 1}, {.groups = {4194305, 1, 1}}, Result::OutOfMemory},
      {{1, 1, 1}, {.groups = {0, 65536, 65536}}, Result::Ok},  // Nothing to run.
      {{1024, 1024, 64}, {.groups = {65536, 65536, 65536}, .indirect = true}, Result::Ok},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dispatch_size_check(c.local_size, c.params), c.expected)
        << c.local_size[0] << " threads, " << c.params.groups[0] << " x " << c.params.groups[1] << " x "
        << c.params.groups[2] << " groups";
  }
}

// The GPU reads the 12-byte command where the application says: only a bound buffer that holds it whole serves.
TEST(Dispatch, AnIndirectCommandMustLieInItsBuffer) {
  buffer bound;
  bound.address = 0x10000;
  bound.size = 64;
  // Large enough for the command but given no address, so its refusal does not come from the size.
  buffer unbound;
  unbound.size = 64;
  struct Case {
    const buffer* source;
    uint64_t offset;
    Result expected;
  };
  // The command ends at offset + 12: from 52 it ends at 64, the buffer's size, and from 56 at 68.
  // The offset 2^64 - 4 is a multiple of 4 and its end wraps to 8, which a plain comparison with
  // 64 would accept.
  const Case cases[] = {
      {&bound, 0, Result::Ok},
      {&bound, 52, Result::Ok},  // The last 12 bytes.
      {&bound, 56, Result::BadInput},
      {&bound, 64, Result::BadInput},
      {&bound, ~uint64_t{0} - 3, Result::BadInput},  // The end wraps.
      {&bound, 6, Result::BadInput},                 // Not at a 4-byte boundary.
      {&unbound, 0, Result::BadInput},
      {nullptr, 0, Result::BadInput},
  };
  for (const Case& c : cases) {
    dispatch_params params;
    EXPECT_EQ(dispatch_indirect_params(c.source, c.offset, params), c.expected) << c.offset;
    if (c.expected != Result::Ok) continue;
    EXPECT_TRUE(params.indirect);
    EXPECT_EQ(params.indirect_address + params.indirect_offset, bound.address + c.offset);
  }
}

TEST(Dispatch, WorkgroupMemoryServesWhatTheBudgetAndTheGridAllow) {
  struct Case {
    uint32_t local_bytes;
    dispatch_params params;
    local_memory expected;
  };
  constexpr uint32_t kBudget = 32768, kCores = 4;
  // The budget of 32768 bytes per core holds 32 workgroups of 1024 bytes, so 100 groups get shift
  // 5, the log2 of 32. Five groups get 4 instances, the largest power of two within 5. An indirect
  // grid is unknown and gets what the budget allows. 65536 bytes exceed the budget and still get
  // one instance. 3000 bytes become 4096, of which 8 fit. Without local bytes or groups nothing is
  // reserved.
  const Case cases[] = {
      {1024, {.groups = {100, 1, 1}}, {1024 * 32 * kCores, 1024, 5}},
      {1024, {.groups = {5, 1, 1}}, {1024 * 4 * kCores, 1024, 2}},
      {1024, {.groups = {1, 1, 1}, .indirect = true}, {1024 * 32 * kCores, 1024, 5}},
      {65536, {.groups = {8, 8, 8}}, {65536 * kCores, 65536, 0}},
      {3000, {.groups = {64, 1, 1}}, {4096 * 8 * kCores, 4096, 3}},  // As a power of two.
      {0, {.groups = {64, 1, 1}}, {}},
      {1024, {.groups = {0, 1, 1}}, {}},
  };
  for (const Case& c : cases) {
    const local_memory memory = dispatch_local_memory(c.local_bytes, kBudget, kCores, c.params);
    EXPECT_EQ(memory.size, c.expected.size) << c.local_bytes << " bytes, " << c.params.groups[0] << " groups";
    EXPECT_EQ(memory.workgroup_bytes, c.expected.workgroup_bytes) << c.local_bytes << " bytes";
    EXPECT_EQ(memory.shift, c.expected.shift) << c.local_bytes << " bytes, " << c.params.groups[0] << " groups";
  }
}

// The batches in the list lie in the command memory, so they may be read only until TearDown frees
// it.
class DispatchBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    memory = make_command_memory(*device, system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    ASSERT_NE(memory, nullptr);
  }
  void TearDown() override { free_command_memory(*memory); }

  job_batch& dispatch(uint32_t jobs = 1) {
    command_allocation allocation{.memory = memory};
    // The request gets the same list and job count as dispatch_batch, because it must cover the
    // batch that dispatch_batch may have to open.
    EXPECT_EQ(command_memory_allocate(allocation, dispatch_batch_request(list, jobs)), Result::Ok);
    job_batch& batch = dispatch_batch(list, allocation, jobs);
    command_memory_commit_allocation(allocation);
    return batch;
  }
  // Makes a batch of the given kind the current one without a dispatch. The commit comes last, so
  // that later requests do not get the bytes of this batch.
  job_batch& append(batch_kind kind, bool sealed) {
    command_allocation allocation{.memory = memory};
    EXPECT_EQ(command_memory_allocate(allocation, {.host_bytes = sizeof(job_batch), .host_alignment = 8}), Result::Ok);
    job_batch& batch = *job_batch_create(allocation, kind);
    batch.sealed = sealed;
    list.append_batch(batch);
    command_memory_commit_allocation(allocation);
    return batch;
  }

  test::OpenDevice device;
  command_memory* memory = nullptr;
  backend_command_list list;
};

TEST_F(DispatchBatch, ConsecutiveDispatchesShareOneComputeBatch) {
  job_batch& first = dispatch();
  EXPECT_EQ(first.kind_mask, uint8_t(batch_kind::compute));
  EXPECT_EQ(&dispatch(), &first);
  EXPECT_EQ(list.batch_count, 1u);
}

TEST_F(DispatchBatch, ABatchThatCannotTakeTheDispatchIsFollowedByANewOne) {
  // The loop sets last_index to kLastBatchIndex - room, so this room puts it at kFirstBatchIndex,
  // and a room of 0 puts it at the last number.
  constexpr uint16_t kRoomy = kLastBatchIndex - kFirstBatchIndex;
  struct Case {
    batch_kind kind;
    bool sealed;
    uint16_t room;  // The jobs that the batch has numbers left for.
    uint32_t jobs;  // Of the dispatch.
    bool joins;
  };
  // An open main batch takes the dispatch and a sealed one does not, whereas a compute batch takes
  // it even when sealed. Numbers must be left for all jobs of the dispatch: with room for 1, one
  // job joins and two open a new batch.
  const Case cases[] = {
      {batch_kind::main, false, kRoomy, 1, true},       // And it computes from now on.
      {batch_kind::main, true, kRoomy, 1, false},       //
      {batch_kind::compute, true, kRoomy, 1, true},     //
      {batch_kind::fragment, false, kRoomy, 1, false},  // It waits for the first job.
      {batch_kind::compute, false, 0, 1, false},        //
      {batch_kind::compute, false, 1, 1, true},         //
      {batch_kind::compute, false, 1, 2, false},        // A copy and the job that clears its layer's word.
  };
  for (const Case& c : cases) {
    job_batch& current = append(c.kind, c.sealed);
    current.last_index = kLastBatchIndex - c.room;
    // Counted after append, so one batch more is the one that the dispatch opened.
    const uint32_t count = list.batch_count;
    job_batch& batch = dispatch(c.jobs);
    EXPECT_EQ(&batch == &current, c.joins)
        << int(c.kind) << (c.sealed ? " sealed" : "") << ", room for " << c.room << ", " << c.jobs << " jobs";
    EXPECT_EQ(list.batch_count, c.joins ? count : count + 1);
    EXPECT_EQ(list.current, &batch);
    EXPECT_TRUE(batch.kind_mask & uint8_t(batch_kind::compute));
  }
}

}  // namespace
}  // namespace quor::vulkan

namespace quor::vulkan {
namespace {

using gpu::ComputeJob;
using gpu::DrawDescriptor;
using gpu::JobHeader;
using gpu::ThreadStorage;

class DispatchJob : public DispatchBatch {
 protected:
  // Records one dispatch from start to end and returns the result of dispatch_build. The
  // allocation has to succeed even for a dispatch that is refused, so a refusal comes from the
  // build. No dispatch_context is passed, which is why an indirect dispatch is refused here.
  Result record(const dispatch_params& params, const dispatch_program& program) {
    // Needed before the request, which reserves the heap block for it, and passed on to the build
    // unchanged so that both agree on the size.
    const local_memory local = dispatch_local_memory(program.local_bytes, kBudget, kCores, params);
    command_allocation allocation{.memory = memory};
    EXPECT_EQ(command_memory_allocate(allocation, dispatch_request(list, local)), Result::Ok);
    const Result result = dispatch_build(program, allocation, list, params, local);
    command_memory_commit_allocation(allocation);
    heap_address = allocation.heap_block.address;
    return result;
  }

  static constexpr uint32_t kBudget = 32768, kCores = 4;
  static constexpr uint64_t kState = 0x40000040;
  uint64_t heap_address = 0;
};

TEST_F(DispatchJob, ADirectDispatchIsOneComputeJob) {
  // The 1000 local bytes become 1024. The 5 x 3 x 1 = 15 groups get 8 instances, the largest power
  // of two within 15, hence the log2 of 3 below; the budget alone would allow 32.
  const dispatch_program program{.state = kState, .local_size = {8, 4, 2}, .local_bytes = 1000, .whole_groups = true};
  ASSERT_EQ(record({.groups = {5, 3, 1}, .base = {1, 2, 3}}, program), Result::Ok);
  ASSERT_NE(list.current, nullptr);
  auto& job = *reinterpret_cast<ComputeJob*>(list.current->head);
  EXPECT_EQ(job.header.get(JobHeader::kType), gpu::JobType::Compute);
  EXPECT_TRUE(job.header.get(JobHeader::kWideAddresses));
  EXPECT_EQ(job.header.get(JobHeader::kIndex), 2);
  EXPECT_EQ(job.header.get(JobHeader::kNext), 0u);
  EXPECT_EQ(job.invocation.local_size(), (gpu::Invocation::Size{8, 4, 2}));
  EXPECT_EQ(job.invocation.groups(), (gpu::Invocation::Size{5, 3, 1}));
  EXPECT_TRUE(job.draw.get(DrawDescriptor::kWideAddresses));
  EXPECT_EQ(job.draw.get(DrawDescriptor::kState), kState);
  const auto& storage = *reinterpret_cast<const ThreadStorage*>(job.draw.get(DrawDescriptor::kThreadStorage));
  EXPECT_EQ(job.draw.get(DrawDescriptor::kThreadStorage) % 64, 0u);
  EXPECT_EQ(storage.workgroup_size(), 1024u);
  EXPECT_EQ(storage.get(ThreadStorage::kWorkgroupInstancesLog2), 3);  // 15 groups.
  // Two zero addresses would also be equal, so the comparison below needs this check.
  EXPECT_NE(heap_address, 0u);
  EXPECT_EQ(storage.get(ThreadStorage::kWorkgroupMemory), heap_address);
  EXPECT_EQ(storage.get(ThreadStorage::kStacks), 0u);
}

TEST_F(DispatchJob, WithoutWorkgroupMemoryTheStorageSaysSo) {
  ASSERT_EQ(record({.groups = {1, 1, 1}}, {.state = kState}), Result::Ok);
  auto& job = *reinterpret_cast<ComputeJob*>(list.current->head);
  const auto& storage = *reinterpret_cast<const ThreadStorage*>(job.draw.get(DrawDescriptor::kThreadStorage));
  // The field is a log2, in which 0 means one instance, so having no memory needs a value of its
  // own.
  EXPECT_EQ(storage.get(ThreadStorage::kWorkgroupInstancesLog2), ThreadStorage::kNoWorkgroupMemory);
  EXPECT_EQ(storage.workgroup_size(), 0u);
}

TEST_F(DispatchJob, NoWorkgroupsIsAnEmptyJob) {
  ASSERT_EQ(record({.groups = {4, 0, 1}}, {.state = kState, .local_bytes = 64}), Result::Ok);
  ASSERT_NE(list.current, nullptr);
  // A dispatch with a zero count still opens a batch and records one job, which is both head and
  // tail.
  EXPECT_EQ(list.current->head->get(JobHeader::kType), gpu::JobType::Empty);
  EXPECT_EQ(list.current->head, list.current->tail);
}

TEST_F(DispatchJob, ConsecutiveDispatchesChainInOneBatch) {
  const dispatch_program program{.state = kState, .local_size = {64, 1, 1}};
  ASSERT_EQ(record({.groups = {2, 1, 1}}, program), Result::Ok);
  ASSERT_EQ(record({.groups = {3, 1, 1}}, program), Result::Ok);
  EXPECT_EQ(list.batch_count, 1u);
  const job_batch& batch = *list.current;
  // The first job, whose next address is 0 while it is the last, now holds the address of the
  // second. The numbers go on from 2 to 3.
  EXPECT_EQ(batch.head->get(JobHeader::kNext), gpu_address_of(batch.tail));
  EXPECT_EQ(batch.tail->get(JobHeader::kIndex), 3);
}

// Refused before anything is recorded.
TEST_F(DispatchJob, WhatCannotBeRecordedIsRefused) {
  struct Case {
    dispatch_params params;
    dispatch_program program;
    Result expected;
  };
  // The first two grids need 33 bits: 16 + 16 + 1, and 2 + 3 + 16 + 12.
  const Case cases[] = {
      {{.groups = {65536, 65536, 2}}, {.state = kState}, Result::OutOfMemory},
      {{.groups = {5, 65536, 4096}}, {.state = kState, .local_size = {3, 1, 1}}, Result::OutOfMemory},
      {{.indirect = true}, {.state = kState}, Result::BadInput},  // Without the program that completes it.
      {{.groups = {1, 1, 1}}, {.state = kState, .scratch_bytes = 256}, Result::BadInput},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record(c.params, c.program), c.expected);
    // The cases share the list, so a batch left behind by one refusal would show here.
    EXPECT_EQ(list.batch_count, 0u);
  }
}

}  // namespace
}  // namespace quor::vulkan

namespace quor::vulkan {
namespace {

// An indirect dispatch: the device's patch program first, which rewrites the dispatch job behind it.
class IndirectDispatch : public DispatchJob {
 protected:
  // The base class makes the command memory first. The patch program is then found by its id,
  // parsed and added to the device's program cache, which sets patch. If the table has no such
  // entry, patch stays null and the last assertion stops the test.
  void SetUp() override {
    DispatchJob::SetUp();
    scratch.init_host(device->device_callbacks, device->device_callbacks);
    for (const internal_program_entry& entry : internal_program_table()) {
      if (entry.id != internal_program::DISPATCH_INDIRECT_DEFAULT) continue;
      const cmpbe_chunk_QBS2* container = nullptr;
      ASSERT_EQ(qbs2_parse(entry.binary, container, scratch), Result::Ok);
      ASSERT_EQ(device->program_cache->add_binary(42, *container, entry.stage, patch), Result::Ok);
    }
    ASSERT_NE(patch, nullptr);
  }

  scratch_allocator scratch;
  const program_record* patch = nullptr;
};

TEST_F(IndirectDispatch, ThePatchJobRunsFirstAndTheDispatchWaitsForIt) {
  const dispatch_program program{.state = kState, .local_size = {8, 1, 1}};
  const dispatch_params params{.indirect_address = 0x10000, .indirect_offset = 16, .indirect = true};
  const dispatch_context context{.indirect_patch = patch, .indirect_command = 0x10010};
  const local_memory local{};
  command_allocation allocation{.memory = memory};
  // The steps of record are written out here because the request and the build also take the
  // context; with it the request covers the patch job as well.
  ASSERT_EQ(command_memory_allocate(allocation, dispatch_request(list, local, program, context)), Result::Ok);
  ASSERT_EQ(dispatch_build(program, allocation, list, params, local, context), Result::Ok);
  command_memory_commit_allocation(allocation);

  const job_batch& batch = *list.current;
  auto& first = *reinterpret_cast<ComputeJob*>(batch.head);
  auto& second = *reinterpret_cast<ComputeJob*>(batch.tail);
  ASSERT_NE(&first, &second);
  EXPECT_EQ(first.header.get(JobHeader::kNext), gpu_address_of(&second));
  // The patch job rewrites the dispatch job, so a copy fetched ahead of time would still hold the
  // old counts.
  EXPECT_TRUE(first.header.get(JobHeader::kSuppressPrefetch));
  EXPECT_EQ(first.draw.get(DrawDescriptor::kState), gpu_address_of(patch->entry(program_kind::kCompute)->descriptor));
  EXPECT_EQ(second.header.get(JobHeader::kFirstDependency), first.header.get(JobHeader::kIndex));
  EXPECT_EQ(second.draw.get(DrawDescriptor::kState), kState);
  // The job keeps counts of 1 x 1 x 1 until the patch job writes those of the command, while the
  // local size is already the program's.
  EXPECT_EQ(second.invocation.groups(), (gpu::Invocation::Size{1, 1, 1}));
  EXPECT_EQ(second.invocation.local_size(), (gpu::Invocation::Size{8, 1, 1}));
  EXPECT_NE(batch.indirect_scratch, 0u);
  // The patch job reads the command, the dispatch job, its parameters and the scratch word from its argument slots.
  const auto* uniforms = reinterpret_cast<const gpu::UniformBuffer*>(first.draw.get(DrawDescriptor::kUniformBuffers));
  const auto* addresses = reinterpret_cast<const uint64_t*>(uniforms[0].address());
  // Slot 0 holds the full address of the command, 0x10000 + 16.
  EXPECT_EQ(addresses[0], 0x10010u);
  EXPECT_EQ(addresses[1], gpu_address_of(&second));
  EXPECT_EQ(addresses[3], batch.indirect_scratch);
  // Without the patch program an indirect dispatch is refused.
  EXPECT_EQ(record(params, program), Result::BadInput);
}

}  // namespace
}  // namespace quor::vulkan

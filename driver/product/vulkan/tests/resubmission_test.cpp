// A command buffer submitted again runs its jobs as they were recorded, whatever the GPU and the programs that patch
// jobs changed in their headers, and whatever happened to the command buffer in between.
#include <array>
#include <span>

#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/job_batch.h"
#include "vulkan/tests/submission_fixture.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;
using gpu::JobType;
using test::QueueSubmission;

constexpr unsigned kJobs = 3;

class Resubmission : public QueueSubmission {
 protected:
  void SetUp() override {
    QueueSubmission::SetUp();
    memory = make_command_memory(record().backend, callbacks);
    ASSERT_NE(memory, nullptr);
    command_buffer = make_command_buffer();
    words = reinterpret_cast<std::array<uint32_t, kJobs>*>(free_word());
  }
  void TearDown() override {
    if (command_buffer) command_buffer_release(*command_buffer);
    if (memory) free_command_memory(*memory);
    QueueSubmission::TearDown();
  }

  // A back-end that the memory is lent to, as a command pool lends it.
  command_buffer_backend* make_command_buffer() {
    command_buffer_backend* made = backend_create(record().backend, callbacks, false);
    if (made) backend_attach_memory(*made, memory, false);
    return made;
  }

  // Records one compute batch of jobs that each write `first` plus their number into `words`, behind `skipped` bytes
  // of the memory, and ends the recording.
  void record_writes(uint32_t first, uint64_t skipped) {
    command_allocation allocation{.memory = memory};
    const command_memory_request request{
        .host_bytes = sizeof(job_batch),
        .host_alignment = alignof(job_batch),
        .gpu_bytes = uint32_t(skipped + kJobs * (sizeof(gpu::WriteValueJob) + kJobPlacementSlack)),
        .gpu_alignment = gpu::kJobAlignment};
    ASSERT_EQ(command_memory_allocate(allocation, request), Result::Ok);
    place_gpu_bytes(allocation, 1, skipped);
    job_batch& batch = *job_batch_create(allocation, batch_kind::compute);
    batch.source_mask = static_cast<stage_mask>(stage_class::compute);
    command_buffer->list.append_batch(batch);
    for (unsigned index = 0; index < kJobs; ++index) {
      auto* job =
          reinterpret_cast<gpu::WriteValueJob*>(job_place(allocation, sizeof(gpu::WriteValueJob), JobType::WriteValue));
      *job = gpu::WriteValueJob{.target = reinterpret_cast<uint64_t>(&(*words)[index]),
                                .kind = gpu::WriteValueKind::Immediate32,
                                .immediate = first + index};
      job_batch_append(batch, job->header, false);
    }
    command_memory_commit_allocation(allocation);
    ASSERT_EQ(backend_end(*command_buffer), Result::Ok);
    ASSERT_EQ(command_memory_finish(*memory), Result::Ok);
  }

  // Runs the command buffer on the queue and waits for it; the words it writes start as 0.
  void run(uint32_t queue_index) {
    words->fill(0);
    command_buffer_backend* submitted[] = {command_buffer};
    ASSERT_EQ(queue::submit(backend(queue_index), submitted), Result::Ok);
    ASSERT_EQ(cmar_queue_flush(*backend(queue_index).cmd_queue), Result::Ok);
    ASSERT_EQ(vkQueueWaitIdle(queues[queue_index]), VK_SUCCESS);
  }

  // What the GPU leaves in the headers of the jobs that it ran, and a patching program that makes them empty: the
  // chains are followed as the GPU follows them.
  void empty_the_jobs() {
    for (const job_batch* batch = command_buffer->list.first; batch; batch = batch->next) {
      for (JobHeader* job = batch->head; job;
           job = job == batch->tail ? nullptr : reinterpret_cast<JobHeader*>(job->get(JobHeader::kNext))) {
        job->set(JobHeader::kType, JobType::Empty).set(JobHeader::kFaultAddress, 0x1000);
      }
    }
  }

  void expect_written(uint32_t first) {
    for (unsigned index = 0; index < kJobs; ++index) EXPECT_EQ((*words)[index], first + index) << index;
  }

  const allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  command_memory* memory = nullptr;
  command_buffer_backend* command_buffer = nullptr;
  std::array<uint32_t, kJobs>* words = nullptr;
};

// Recorded again, or recorded by a back-end allocated in place of a freed one, the jobs lie behind bytes that the
// first recording did not skip, where none of the first recording's jobs were.
TEST_F(Resubmission, EachLaterSubmissionRunsTheJobsAsRecorded) {
  enum class Between { Nothing, Reset, FreedAndAllocated, OtherQueue };
  struct Case {
    const char* name;
    Between between;
  };
  const Case cases[] = {{"submitted again", Between::Nothing},
                        {"reset and recorded again", Between::Reset},
                        {"freed, and another allocated with its memory", Between::FreedAndAllocated},
                        {"submitted to the other queue", Between::OtherQueue}};
  constexpr uint32_t kFirst = 100, kSecond = 200;
  constexpr uint64_t kSkipped = 3 * gpu::kJobAlignment;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record_writes(kFirst, 0);
    run(0);
    expect_written(kFirst);
    uint32_t written = kFirst, queue_index = 0;
    switch (c.between) {
      case Between::Nothing: break;
      case Between::Reset:
      case Between::FreedAndAllocated:
        empty_the_jobs();
        if (c.between == Between::Reset) {
          backend_reset(*command_buffer, false);
        } else {
          command_buffer_release(*command_buffer);
          command_buffer = make_command_buffer();
          ASSERT_NE(command_buffer, nullptr);
        }
        command_memory_reset(*memory, false);
        record_writes(kSecond, kSkipped);
        run(0);
        expect_written(kSecond);
        written = kSecond;
        break;
      case Between::OtherQueue: queue_index = 1; break;
    }
    empty_the_jobs();
    run(queue_index);
    expect_written(written);
    backend_reset(*command_buffer, false);
    command_memory_reset(*memory, false);
  }
}

}  // namespace
}  // namespace quor::vulkan

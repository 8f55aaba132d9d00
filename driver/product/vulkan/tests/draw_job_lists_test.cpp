#include "vulkan/src/commands/draw_job_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;
using gpu::JobType;

// Host memory in place of command memory, and the three draw-group programs over one hand-made descriptor each.
class DrawLists : public ::testing::Test {
 protected:
  DrawLists() : memory_(1 << 22) {
    for (unsigned i = 0; i < 3; ++i) {
      descriptors_[i].set(gpu::RendererState::kShader, kCode * (i + 1));
      entries_[i].descriptor = &descriptors_[i];
      records_[i].entries[program_kind::kCompute] = &entries_[i];
      records_[i].local_size = {64, 1, 1};
      context.programs[i] = &records_[i];
    }
    context.subpass_record = 0x1000;
    lists.reset();
  }

  // A draw's allocation, as command memory gives it: the zero-filled bytes, and behind them the unfilled bytes of the
  // group that it opens, which hold what the memory held before.
  command_allocation allocation() {
    command_allocation result{.gpu = cursor_};
    if (lists.has_group()) return result;
    const command_memory_request request = draw_job_lists::group_request(context);
    result.gpu_unfilled = cursor_ + request.gpu_bytes + kDrawBytes;
    std::memset(result.gpu_unfilled, kDirt, request.gpu_unfilled_bytes);
    return result;
  }
  // One draw of the mode: a vertex job and a tiler job in the current group.
  void draw(uint8_t mode = uint8_t(draw_class::plain)) {
    command_allocation at = allocation();
    lists.open_group(at, mode, context);
    JobHeader* vertex = job_place(at, sizeof(gpu::ComputeJob), JobType::Vertex);
    *vertex = JobHeader::make(JobType::Vertex);
    JobHeader* tiler = job_place(at, sizeof(gpu::TilerJob), JobType::Tiler);
    *tiler = JobHeader::make(JobType::Tiler);
    cursor_ = std::max(at.gpu, at.gpu_unfilled);
    draw_job_set jobs;
    jobs.stages[0] = vertex;
    jobs.tiler = tiler;
    lists.add_draw(jobs, false, false, context);
  }
  // The chain of the batch, in link order.
  static std::vector<JobHeader*> chain(const job_batch& batch) {
    std::vector<JobHeader*> jobs;
    for (JobHeader* job = batch.head; job; job = reinterpret_cast<JobHeader*>(job->get(JobHeader::kNext))) {
      jobs.push_back(job);
      if (job == batch.tail) break;
    }
    return jobs;
  }
  const gpu::RendererState* closing_program(const JobHeader& job) const {
    const auto& compute = reinterpret_cast<const gpu::ComputeJob&>(job);
    return reinterpret_cast<const gpu::RendererState*>(compute.draw.get(gpu::DrawDescriptor::kState));
  }

  static constexpr uint64_t kCode = 0x10000;
  static constexpr uint32_t kDrawBytes = 2 * (sizeof(gpu::TilerJob) + kJobPlacementSlack);
  static constexpr uint8_t kDirt = 0xab;
  draw_group_context context;
  draw_job_lists lists;
  std::array<gpu::RendererState, 3> descriptors_{};

 private:
  std::vector<uint8_t> memory_;
  uint8_t* cursor_ = memory_.data();
  std::array<stage_program, 3> entries_{};
  std::array<program_record, 3> records_{};
};

TEST_F(DrawLists, TheSixtyFourthDrawClosesItsGroupAndTheNextOpensAnother) {
  for (unsigned n = 0; n < kDrawsInGroup; ++n) draw();
  EXPECT_FALSE(lists.has_group());
  ASSERT_EQ(lists.list(to_underlying(draw_list::group)).count, 1u);
  const JobHeader& closing = *lists.list(to_underlying(draw_list::group)).head;
  const draw_group& first = *lists.first_group();
  EXPECT_EQ(closing.get(JobHeader::kIndex), first.id);
  EXPECT_EQ(closing.get(JobHeader::kType), JobType::Compute);
  EXPECT_EQ(reinterpret_cast<const gpu::ComputeJob&>(closing).invocation.groups()[0], kDrawsInGroup);
  draw();
  ASSERT_TRUE(lists.has_group());
  EXPECT_EQ(lists.current_group()->id, (first.id + 1 - kGroupIdBase) % (kGroupIdMask + 1) + kGroupIdBase);
  EXPECT_EQ(lists.current_group()->draw_count, 1);
}

// A group's records and slots are not zero-filled with its reservation: each draw clears those that it takes, and the
// index-scan record starts cleared.
TEST_F(DrawLists, ADrawTakesACleanRecordAndSlotFromDirtyMemory) {
  for (unsigned n = 0; n < 3; ++n) draw();
  const draw_group& group = *lists.current_group();
  const auto clean = [](const auto& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::all_of(bytes, bytes + sizeof(record), [](uint8_t byte) { return byte == 0; });
  };
  for (unsigned n = 0; n < group.draw_count; ++n) {
    EXPECT_TRUE(clean(group.slots[n])) << n;
    // What a draw record holds before its draw writes it.
    const draw_record& record = group.records[n];
    EXPECT_EQ(record.index_mode, draw_record::kNoIndexMode) << n;
    EXPECT_EQ(record.parameters, 0u) << n;
    EXPECT_EQ(record.job_types, 0u) << n;
    EXPECT_EQ(record.capture, 0u) << n;
  }
  const index_scan_record cleared{};
  EXPECT_EQ(std::memcmp(group.slots + kDrawsInGroup, &cleared, sizeof(cleared)), 0);
  // The records that no draw took stay as they were.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&group.records[group.draw_count])[0], kDirt);
}

TEST_F(DrawLists, AFlushWithoutDrawsLinksNothing) {
  job_batch batch;
  lists.flush(batch, context);
  EXPECT_EQ(batch.head, nullptr);
  EXPECT_FALSE(batch.has_work);
}

// Each group's closing job runs before any job of its draws: list 2, the sentinel, the vertex jobs, the tiler chain.
TEST_F(DrawLists, AFlushOrdersTheClosingJobsBeforeTheDraws) {
  for (unsigned n = 0; n < kDrawsInGroup + 2; ++n) draw();
  job_batch batch;
  lists.flush(batch, context);
  const std::vector<JobHeader*> jobs = chain(batch);
  ASSERT_EQ(jobs.size(), 2 + 1 + 2 * (kDrawsInGroup + 2));
  EXPECT_EQ(jobs[0]->get(JobHeader::kType), JobType::Compute);
  EXPECT_EQ(jobs[1]->get(JobHeader::kType), JobType::Compute);
  EXPECT_EQ(jobs[2]->get(JobHeader::kType), JobType::Empty);
  EXPECT_EQ(jobs[2]->get(JobHeader::kIndex), kSentinelJobIndex);
  EXPECT_EQ(jobs[2]->get(JobHeader::kFirstDependency), jobs[0]->get(JobHeader::kIndex));
  EXPECT_EQ(jobs[2]->get(JobHeader::kSecondDependency), 0);
  for (unsigned n = 0; n < kDrawsInGroup + 2; ++n) {
    EXPECT_EQ(jobs[3 + n]->get(JobHeader::kType), JobType::Vertex) << n;
    const JobHeader& tiler = *jobs[3 + kDrawsInGroup + 2 + n];
    EXPECT_EQ(tiler.get(JobHeader::kType), JobType::Tiler) << n;
    EXPECT_EQ(tiler.get(JobHeader::kIndex), kTilerJobIndex);
    EXPECT_EQ(tiler.get(JobHeader::kFirstDependency), jobs[3 + n]->get(JobHeader::kIndex)) << n;
  }
  // Only the first tiler job after a reset starts a new run of its type.
  EXPECT_EQ(jobs[3 + kDrawsInGroup + 2]->get(JobHeader::kSecondDependency), kTilerJobIndex);
  EXPECT_EQ(jobs.back()->get(JobHeader::kSecondDependency), 0);
  EXPECT_EQ(batch.tail, jobs.back());
  EXPECT_EQ(jobs.back()->get(JobHeader::kNext), 0u);
}

// Tessellation and geometry before indirect draws, indirect and instanced draws and more than one view before plain.
TEST_F(DrawLists, TheGroupsModeChoosesItsClosingProgram) {
  struct Case {
    std::vector<uint8_t> modes;
    uint32_t views;
    unsigned program;
  };
  const uint8_t plain = uint8_t(draw_class::plain), instanced = uint8_t(draw_class::instanced),
                amplified = uint8_t(draw_class::amplified), indirect = uint8_t(draw_class::indirect);
  const Case cases[] = {{{plain, plain}, 1, 0},
                        {{plain, instanced}, 1, 1},
                        {{indirect}, 1, 1},
                        {{plain}, 2, 1},
                        {{indirect, amplified, instanced}, 1, 2}};
  for (const Case& c : cases) {
    lists.reset();
    context.view_count = c.views;
    for (uint8_t mode : c.modes) draw(mode);
    lists.close_group(context);
    const JobHeader& closing = *lists.list(to_underlying(draw_list::group)).head;
    // The job runs a copy of its program's descriptor, which names the program's code.
    EXPECT_EQ(closing_program(closing)->get(gpu::RendererState::kShader), kCode * (c.program + 1));
    EXPECT_EQ(reinterpret_cast<const gpu::ComputeJob&>(closing).invocation.groups()[1], c.views);
  }
}

}  // namespace
}  // namespace quor::vulkan

/*
 * Small kernels write the answers of the work-item and clock functions into memory, and the tests
 * compare them with values worked out on the host. The parameterised test launches one kernel over
 * several ranges; its records are placed by global id, so the host can walk them in the same order
 * and rebuild each from the range alone. The other tests run a single piece of a huge range,
 * inspect a global of the built module, or sample the clocks. In each test the build comes before
 * the launch, and the target's features must be set before the build.
 */
#include <gtest/gtest.h>

#include "compiler/opencl/job.h"
#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

// Each work-item writes what it was told at the place that its global id gives.
constexpr const char* kQueries = R"(
kernel void queries(global ulong* out) {
  size_t x = get_global_id(0) - get_global_offset(0);
  size_t y = get_global_id(1) - get_global_offset(1);
  size_t z = get_global_id(2) - get_global_offset(2);
  global ulong* record = out + 24 * ((z * get_global_size(1) + y) * get_global_size(0) + x);
  for (uint d = 0; d < 3; ++d) {
    record[d] = get_global_id(d);
    record[3 + d] = get_local_id(d);
    record[6 + d] = get_group_id(d);
    record[9 + d] = get_local_size(d);
    record[12 + d] = get_num_groups(d);
    record[15 + d] = get_enqueued_local_size(d);
  }
  record[18] = get_global_linear_id();
  record[19] = get_local_linear_id();
  record[20] = get_work_dim();
  uint beyond = get_work_dim();
  record[21] = get_global_id(beyond) + 10 * get_local_id(beyond) + 100 * get_group_id(beyond);
  record[22] = get_global_size(beyond) + 10 * get_local_size(beyond) + 100 * get_num_groups(beyond);
  record[23] = get_global_offset(beyond);
}
)";
// This must equal the 24 by which the kernel spaces its records.
constexpr size_t kRecordWords = 24;

// What the work-item at `global` (counted from the offset) must have written.
std::vector<uint64_t> expected_record(const NdRange& range, const Triple& global) {
  std::vector<uint64_t> record(kRecordWords);
  Triple local_id{}, local_size{1, 1, 1};
  for (uint32_t d = 0; d < 3; ++d) {
    // Dimensions that the range does not use count as one work-item in a group of one, without an
    // offset.
    uint64_t size = d < range.dimensions ? range.global[d] : 1;
    uint64_t local = d < range.dimensions ? range.local[d] : 1;
    // Full groups cover the first `whole` work-items, and the rest form one shorter group. With a
    // size of 100 and groups of 32, whole is 96, so work-item 98 has local id 2 in group 3, whose
    // size is 4. When the size divides evenly, whole equals it and the remainder is never used.
    uint64_t whole = size - size % local;
    local_size[d] = global[d] < whole ? local : size % local;
    local_id[d] = global[d] < whole ? global[d] % local : global[d] - whole;
    record[d] = global[d] + (d < range.dimensions ? range.offset[d] : 0);
    record[3 + d] = local_id[d];
    record[6 + d] = global[d] / local;
    record[9 + d] = local_size[d];
    // Rounds up so that the short group counts too: (100 + 31) / 32 = 4.
    record[12 + d] = (size + local - 1) / local;
    // The enqueued size stays the requested one, even in a short group.
    record[15 + d] = local;
  }
  Triple size{1, 1, 1};
  for (uint32_t d = 0; d < range.dimensions; ++d) size[d] = range.global[d];
  // The linear id leaves the offset out, so it is also the index of the record that the work-item
  // writes.
  record[18] = (global[2] * size[1] + global[1]) * size[0] + global[0];
  // The work-item's own group sizes are the factors, so a short group is numbered without gaps. In
  // the range of 10 by 7 with groups of 4 by 3, work-item (9, 5) has local id (1, 2) in a group 2
  // wide and gets 2 * 2 + 1 = 5.
  record[19] = (local_id[2] * local_size[1] + local_id[1]) * local_size[0] + local_id[0];
  record[20] = range.dimensions;
  record[21] = 0;
  // Past the last dimension each of the three sizes is 1, so the kernel's sum is 1 + 10 + 100,
  // while the ids and the offset are 0.
  record[22] = 111;
  record[23] = 0;
  return record;
}

class WorkItemTest : public LaunchFixture, public testing::WithParamInterface<NdRange> {};

TEST_P(WorkItemTest, EveryWorkItemIsToldWhereItStands) {
  const NdRange& range = GetParam();
  build(kQueries);
  Triple size{1, 1, 1};
  for (uint32_t d = 0; d < range.dimensions; ++d) size[d] = range.global[d];
  size_t count = size[0] * size[1] * size[2];
  std::span<uint64_t> out = machine.allocate<uint64_t>(count * kRecordWords);
  ASSERT_EQ(launch("queries", {bytes_of(machine.address_of(out))}, range), "");
  for (uint64_t z = 0; z < size[2]; ++z) {
    for (uint64_t y = 0; y < size[1]; ++y) {
      for (uint64_t x = 0; x < size[0]; ++x) {
        size_t at = ((z * size[1] + y) * size[0] + x) * kRecordWords;
        std::vector<uint64_t> written(out.begin() + at, out.begin() + at + kRecordWords);
        ASSERT_EQ(written, expected_record(range, {x, y, z})) << x << ", " << y << ", " << z;
      }
    }
  }
}

// The ranges cover an even split, a short last group with an offset, a range smaller than one
// group, short groups in two dimensions, and three dimensions with a large offset.
INSTANTIATE_TEST_SUITE_P(Ranges, WorkItemTest,
                         testing::Values(NdRange{1, {64, 1, 1}, {8, 1, 1}, {0, 0, 0}},
                                         NdRange{1, {100, 1, 1}, {32, 1, 1}, {5, 0, 0}},
                                         NdRange{1, {3, 1, 1}, {8, 1, 1}, {0, 0, 0}},
                                         NdRange{2, {10, 7, 1}, {4, 3, 1}, {1, 2, 0}},
                                         NdRange{3, {6, 4, 3}, {2, 2, 3}, {0, 9, 1 << 20}}));

// A range of more groups than a job counts runs in pieces; the last of them starts past 32 bits of groups and
// work-items.
TEST_F(LaunchFixture, IdsOfAPiecePastThirtyTwoBitsOfGroups) {
  build(R"(
kernel void ids(global ulong* out) {
  size_t i = get_local_id(0) + get_local_size(0) * (get_group_id(0) & 3);
  out[2 * i] = get_global_id(0);
  out[2 * i + 1] = get_group_id(0);
})");
  // A multiple of four, so that the kernel's `& 3` maps the four groups of the piece to slots 0 to
  // 3. A group id cut to 32 bits would start at 4 instead of 2^33 + 4.
  constexpr uint64_t kGroupsBefore = (uint64_t{1} << 33) + 4;
  constexpr uint64_t kLocal = 16;
  NdRange range{1, {kLocal * (kGroupsBefore + 4), 1, 1}, {kLocal, 1, 1}, {3, 0, 0}};
  // The piece starts at a work-item, not at a group, and holds the last four groups of the range.
  RangePiece last{{kGroupsBefore * kLocal, 0, 0}, {kLocal, 1, 1}, {4, 1, 1}};
  std::span<uint64_t> out = machine.allocate<uint64_t>(2 * 4 * kLocal);
  const cmpbe_chunk_QBS2* root = compile("ids");
  ASSERT_TRUE(root);
  // The kernel is compiled and run in separate steps here, so that the grid can describe this one
  // piece instead of the whole range.
  ASSERT_EQ(run(*root, {bytes_of(machine.address_of(out))}, grid_of(range, last)), "");
  for (uint64_t i = 0; i < 4 * kLocal; ++i) {
    EXPECT_EQ(out[2 * i], 3 + kGroupsBefore * kLocal + i) << i;
    EXPECT_EQ(out[2 * i + 1], kGroupsBefore + i / kLocal) << i;
  }
}

// A GPU whose jobs start at the global offset leaves nothing for the code to add.
TEST_F(LaunchFixture, TheOffsetIsAddedOnlyForGpusThatLeaveItToTheCode) {
  const char* source = "kernel void k(global ulong* out) { out[0] = get_global_id(0); }";
  for (bool offset_in_job : {false, true}) {
    // Each round needs a fresh job, and the feature has to be in place before the build, which
    // decides the value of the global.
    recreate();
    if (offset_in_job) job->target.features = job->target.features.with({gpu::Feature::ComputeJobOffset});
    build(source);
    const llvm::GlobalVariable* needs_offset = job->module->getGlobalVariable("__vesl_needs_offset");
    ASSERT_TRUE(needs_offset && needs_offset->hasInitializer());
    EXPECT_EQ(needs_offset->getInitializer()->isOneValue(), !offset_in_job);
  }
}

// Each clock source reads its own clock, and neither runs backwards.
TEST_F(LaunchFixture, ClockSamplesComeFromTheChosenClock) {
  build(R"(
#pragma OPENCL EXTENSION cl_oxu_clock_sample : enable
kernel void k(global ulong* out) {
  out[0] = oxu_clock_sample(cycle_counter_oxu);
  out[1] = oxu_clock_sample(system_timestamp_oxu);
  out[2] = oxu_clock_sample(cycle_counter_oxu);
  out[3] = oxu_clock_sample(system_timestamp_oxu);
})");
  std::span<uint64_t> out = machine.allocate<uint64_t>(4);
  ASSERT_EQ(launch("k", {bytes_of(machine.address_of(out))}, {1, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}}), "");
  // The cycle counter must have moved on between its two samples, while the timestamp may read the
  // same twice.
  EXPECT_LT(out[0], out[2]);
  EXPECT_LE(out[1], out[3]);
  // Read from one clock, the second sample would lie nearer the first than the third.
  EXPECT_LT(out[2] - out[0], std::max(out[0], out[1]) - std::min(out[0], out[1]));
}

}  // namespace
}  // namespace quor

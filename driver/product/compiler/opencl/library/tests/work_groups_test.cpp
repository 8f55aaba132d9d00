// The work-group collectives and the asynchronous copies, over groups of up to 512 work-items, against the host.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "compiler/opencl/job.h"
#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

// One program serves two of the tests below. In collectives, a work-item owns ten longs at out +
// 10 * i, and the type of x or of its cast picks the overload under test. In copies, the
// work-items of a group share the 600 staged values in strides of the group size, and the barrier
// makes all of their stores visible before the copy back reads them.
constexpr const char* kCollectives = R"(
kernel void collectives(global long* out, global const int* in) {
  size_t i = get_global_id(0);
  int x = in[i];
  global long* record = out + 10 * i;
  record[0] = work_group_reduce_add(x);
  record[1] = work_group_reduce_min(x);
  record[2] = work_group_reduce_max((ulong)x);
  record[3] = work_group_scan_inclusive_add((long)x);
  record[4] = work_group_scan_exclusive_add(x);
  record[5] = work_group_scan_inclusive_max(x);
  record[6] = work_group_broadcast(x, 3);
  record[7] = work_group_all(x > -1000) + 2 * work_group_any(x == 7);
  record[8] = (long)work_group_reduce_add((float)(x & 0xff));
  record[9] = work_group_scan_exclusive_min((uint)x);
}

kernel void copies(global int* out, global const int* in) {
  local int staged[600];
  size_t group = get_group_id(0);
  event_t copied = async_work_group_copy(staged, in + 600 * group, 600, 0);
  wait_group_events(1, &copied);
  for (size_t i = get_local_id(0); i < 600; i += get_local_size(0)) staged[i] = 2 * staged[i] + 1;
  barrier(CLK_LOCAL_MEM_FENCE);
  event_t back = async_work_group_strided_copy(out + 1200 * group, staged, 600, 2, 0);
  wait_group_events(1, &back);
  prefetch(in, 600);
}
)";

// The parameter is the number of work-items in a group.
class WorkGroupTest : public LaunchFixture, public testing::WithParamInterface<uint64_t> {};

TEST_P(WorkGroupTest, CollectivesGiveEachGroupItsOwnResult) {
  uint64_t group = GetParam();
  constexpr uint64_t kGroups = 3;
  // Three groups run in one launch, so a result that leaked from one group into the next would
  // differ from the host's, which starts afresh for each group.
  uint64_t count = group * kGroups;
  build(kCollectives);
  std::span<int32_t> in = machine.allocate<int32_t>(count);
  std::span<int64_t> out = machine.allocate<int64_t>(10 * count);
  // The values lie in -1000 to 1000, and the cast comes before the subtraction so that they can go
  // negative. Index 0 gives -1000 and index 1 gives 7919 % 2001 - 1000 = 916. No other index below
  // 1536 gives -1000, so work_group_all is false in the first group alone.
  for (uint64_t i = 0; i < count; ++i) in[i] = static_cast<int32_t>((i * 7919) % 2001) - 1000;
  // This guarantees work_group_any a match in the first group, whose record[7] is then 0 + 2 * 1 =
  // 2.
  in[2] = 7;
  NdRange range{1, {count, 1, 1}, {group, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("collectives", {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in))}, range), "");
  for (uint64_t first = 0; first < count; first += group) {
    std::span<const int32_t> values = in.subspan(first, group);
    int64_t sum = std::accumulate(values.begin(), values.end(), int64_t{0});
    int32_t least = *std::min_element(values.begin(), values.end());
    uint64_t largest_unsigned = 0;
    float float_sum = 0;
    for (int32_t v : values) {
      // The kernel widens x to ulong before it reduces, so a negative value counts as a huge one:
      // of 7 and -1000 the maximum is 2^64 - 1000. The host widens through int64_t to get the same
      // bits.
      largest_unsigned = std::max<uint64_t>(largest_unsigned, static_cast<uint64_t>(int64_t{v}));
      // Each term is at most 255 and a group has at most 512 of them, so every partial sum stays
      // below 2^24 and is exact in float. The order in which the device adds therefore cannot
      // change the result.
      float_sum += static_cast<float>(v & 0xff);
    }
    bool any_seven = std::find(values.begin(), values.end(), 7) != values.end();
    bool all_above = std::all_of(values.begin(), values.end(), [](int32_t v) { return v > -1000; });
    int64_t running = 0;
    int32_t running_max = INT32_MIN;
    // The largest uint is the identity of min, and it is what the first work-item of a group must
    // get from the exclusive scan.
    uint32_t running_min = UINT32_MAX;
    for (uint64_t k = 0; k < group; ++k) {
      const int64_t* record = &out[10 * (first + k)];
      int32_t v = values[k];
      EXPECT_EQ(record[0], static_cast<int32_t>(sum)) << first + k;
      EXPECT_EQ(record[1], least) << first + k;
      EXPECT_EQ(static_cast<uint64_t>(record[2]), largest_unsigned) << first + k;
      // The exclusive sum is compared before v joins the running total, the inclusive one after.
      // For a first group that starts -1000, 916, the second work-item expects -1000 here and -84
      // in record[3].
      EXPECT_EQ(record[4], static_cast<int32_t>(running)) << first + k;
      running += v;
      running_max = std::max(running_max, v);
      EXPECT_EQ(record[3], running) << first + k;
      EXPECT_EQ(record[5], running_max) << first + k;
      EXPECT_EQ(record[6], values[3]) << first + k;
      EXPECT_EQ(record[7], all_above + 2 * any_seven) << first + k;
      EXPECT_EQ(record[8], static_cast<int64_t>(float_sum)) << first + k;
      EXPECT_EQ(static_cast<uint32_t>(record[9]), running_min) << first + k;
      // This comes after the comparison because the scan is exclusive. The value counts as
      // unsigned, so -1000 enters as 4294966296.
      running_min = std::min(running_min, static_cast<uint32_t>(v));
    }
  }
}

// A group needs at least four work-items, since the broadcast reads the one with local id 3.
INSTANTIATE_TEST_SUITE_P(GroupSizes, WorkGroupTest, testing::Values(8, 64, 512));

TEST_F(LaunchFixture, AsynchronousCopiesMoveWholeBlocks) {
  build(kCollectives);
  // The block is no multiple of the group size: 600 = 9 * 64 + 24, so work-items 0 to 23 change
  // ten values each and the others nine.
  constexpr uint64_t kGroups = 2, kGroup = 64, kBlock = 600;
  std::span<int32_t> in = machine.allocate<int32_t>(kGroups * kBlock);
  std::span<int32_t> out = machine.allocate<int32_t>(2 * kGroups * kBlock);
  std::iota(in.begin(), in.end(), 100);
  // Results start at 2 * 100 + 1 = 201, so a -1 that is still there proves that the stride skipped
  // its place.
  std::fill(out.begin(), out.end(), -1);
  NdRange range{1, {kGroups * kGroup, 1, 1}, {kGroup, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("copies", {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in))}, range), "");
  for (uint64_t i = 0; i < kGroups * kBlock; ++i) {
    // The second group starts at in[600] = 700, which must arrive as out[1200] = 1401.
    EXPECT_EQ(out[2 * i], 2 * in[i] + 1) << i;
    EXPECT_EQ(out[2 * i + 1], -1) << i;
  }
}

// A copy of 3-element vectors moves them as the 4-element vectors that they take the room of, the fourth lane too.
TEST_F(LaunchFixture, AsynchronousCopiesOfThreeElementVectorsMoveTheirFourthLane) {
  build(R"(
kernel void copies(global int3* out, global const int3* in) {
  local int3 staged[32];
  event_t copied = async_work_group_copy(staged, in, 32, 0);
  wait_group_events(1, &copied);
  event_t back = async_work_group_strided_copy(out, staged, 32, 2, 0);
  wait_group_events(1, &back);
})");
  constexpr uint64_t kVectors = 32, kLanes = 4;
  std::span<int32_t> in = machine.allocate<int32_t>(kVectors * kLanes);
  std::span<int32_t> out = machine.allocate<int32_t>(2 * kVectors * kLanes);
  std::iota(in.begin(), in.end(), 100);
  std::fill(out.begin(), out.end(), -1);
  NdRange range{1, {8, 1, 1}, {8, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("copies", {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in))}, range), "");
  for (uint64_t i = 0; i < kVectors * kLanes; ++i) {
    // The stride of 2 counts whole vectors, so each vector of four ints is followed by a gap of
    // four. Lane 1 of vector 1 is i = 5: it lands in out[9], and out[13] must keep its -1.
    EXPECT_EQ(out[2 * kLanes * (i / kLanes) + i % kLanes], in[i]) << i;
    EXPECT_EQ(out[2 * kLanes * (i / kLanes) + kLanes + i % kLanes], -1) << i;
  }
}

// The collectives wait for the whole group, so they and their callers stay convergent once the library is linked.
TEST_F(LaunchFixture, CollectivesStayConvergentAfterTheLink) {
  // The program is only built, not launched, as the test reads attributes from the job's module.
  // The first name looked up is the mangled int overload of the collective, the second its caller.
  build(
      "int twice(int x) { return 2 * work_group_reduce_add(x); }\n"
      "kernel void k(global int* out) { out[get_global_id(0)] = twice(out[0]); }");
  for (const char* name : {"_Z21work_group_reduce_addi", "twice"}) {
    const llvm::Function* function = job->module->getFunction(name);
    ASSERT_TRUE(function) << name;
    EXPECT_TRUE(function->isConvergent()) << name;
  }
}

}  // namespace
}  // namespace quor

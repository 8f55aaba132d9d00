#include <gtest/gtest.h>

#include <vector>

#include "cl/dispatch.h"
#include "cl/tests/cl_context.h"

namespace quor::test {
namespace {

using Pieces = std::vector<qcl_dispatch_piece>;

class DispatchSplit : public ClContextTest {
 protected:
  Pieces split(const clcc_ndrange& range) {
    cmem_array<qcl_dispatch_piece> pieces(context_->opencl().heap);
    EXPECT_EQ(qcl_dispatch_split(range, pieces), QCL_SUCCESS);
    return {pieces.begin(), pieces.end()};
  }
};

TEST_F(DispatchSplit, GivesRemaindersPiecesOfTheirOwn) {
  // 100 work-items in groups of 32: three groups, then one of 4 after them.
  Pieces pieces = split({1, {100, 1, 1}, {32, 1, 1}, {0, 0, 0}});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].groups, (std::array<uint64_t, 3>{3, 1, 1}));
  EXPECT_EQ(pieces[0].local_size, (std::array<uint64_t, 3>{32, 1, 1}));
  EXPECT_EQ(pieces[1].groups, (std::array<uint64_t, 3>{1, 1, 1}));
  EXPECT_EQ(pieces[1].local_size, (std::array<uint64_t, 3>{4, 1, 1}));
  EXPECT_EQ(pieces[1].offset, (std::array<uint64_t, 3>{96, 0, 0}));

  // A remainder in each of two dimensions: four pieces that cover the range once.
  pieces = split({2, {7, 5, 1}, {4, 2, 1}, {0, 0, 0}});
  ASSERT_EQ(pieces.size(), 4u);
  uint64_t items = 0;
  for (const qcl_dispatch_piece& piece : pieces)
    items += piece.groups[0] * piece.local_size[0] * piece.groups[1] * piece.local_size[1];
  EXPECT_EQ(items, 35u);
}

TEST_F(DispatchSplit, CutsAGridBeyondThirtyTwoBitsIntoPieces) {
  // 8 bits of work-items and 25 of groups: two pieces of 2^24 groups, the second 2^32 work-items on.
  Pieces pieces = split({1, {uint64_t{1} << 33, 1, 1}, {256, 1, 1}, {0, 0, 0}});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].groups[0], uint64_t{1} << 24);
  EXPECT_EQ(pieces[1].groups[0], uint64_t{1} << 24);
  EXPECT_EQ(pieces[1].offset[0], uint64_t{1} << 32);

  // A second dimension beyond the cut is walked one group at a time.
  pieces = split({2, {uint64_t{1} << 32, 3, 1}, {1, 1, 1}, {0, 0, 0}});
  ASSERT_EQ(pieces.size(), 3u);
  for (size_t at = 0; at < pieces.size(); ++at) {
    EXPECT_EQ(pieces[at].groups, (std::array<uint64_t, 3>{uint64_t{1} << 32, 1, 1}));
    EXPECT_EQ(pieces[at].offset[1], at);
  }
}

TEST(ThreadLimit, HalvesTheConcurrencyWhileThatComesCloserToTheHint) {
  struct Case {
    uint32_t hint, work_group_size;
    uint32_t limit;
    uint8_t concurrency;  // From 10, over a task split of 3.
  };
  constexpr uint32_t kMost = 256;
  const Case cases[] = {
      {256, 64, 256, 10},  // The most already.
      {128, 64, 128, 9},   // Half the most: one halving.
      {40, 64, 256, 10},   // Below the work group: nothing changes.
      {300, 64, 256, 10},  // Above the most.
      {70, 32, 64, 8},     // Two halvings reach 64, which is nearer than 128.
      {100, 64, 128, 9},   // 64 would hold a group, but 128 is nearer.
  };
  for (const Case& test : cases) {
    gpu::ComputeJob job{};
    job.parameters.set(gpu::ComputeParameters::kTaskSplit, 10);
    job.invocation.set(gpu::Invocation::kThreadGroupSplit, 3);
    gpu::ComputeJob* jobs[] = {&job};
    EXPECT_EQ(qcl_thread_limit_apply(test.hint, test.work_group_size, kMost, jobs), test.limit) << test.hint;
    EXPECT_EQ(job.parameters.get(gpu::ComputeParameters::kTaskSplit), test.concurrency) << test.hint;
  }
}

TEST(LocalSize, IsTheSmallestEncodingThatHoldsTheRequest) {
  struct Case {
    uint32_t request;
    uint64_t bytes;
  };
  const Case cases[] = {{4096, 4096}, {5000, 5120}, {6000, 6144}, {7000, 7168}, {7500, 8192}, {1, 1}, {0, 0}};
  for (const Case& test : cases) {
    std::optional<qcl_local_size> size = qcl_local_size_for(test.request);
    ASSERT_TRUE(size) << test.request;
    EXPECT_EQ(size->bytes(), test.bytes) << test.request;
    EXPECT_GE(size->bytes(), test.request);
  }
}

}  // namespace
}  // namespace quor::test

/*
 * Checks the local size chosen for a launch that names none, that a given size is kept, and the
 * names of some launch symbols.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cl/launch.h"

namespace quor::test {
namespace {

TEST(DefaultLocalSize, FillsAWarpByPowersOfTwoThenByDivisors) {
  struct Case {
    std::vector<size_t> global;
    std::array<size_t, 3> local;
  };
  // Every local size divides its global size, and the product stays within 64: {100, 32} gets 4 *
  // 16 = 64. The prime 97 leaves nothing but 1. A dimension of zero gets 1, and so do dimensions
  // that are not given.
  const Case cases[] = {
      {{512}, {64, 1, 1}},    {{200}, {8, 1, 1}},    {{3, 5}, {3, 5, 1}},     {{7, 16}, {1, 16, 1}},
      {{1, 1, 1}, {1, 1, 1}}, {{100}, {50, 1, 1}},   {{100, 32}, {4, 16, 1}}, {{6, 3, 40}, {2, 1, 8}},
      {{97}, {1, 1, 1}},      {{0, 64}, {1, 64, 1}}, {{3, 3, 3}, {3, 3, 3}},  {{}, {1, 1, 1}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(
        qcl_default_local_size(test.global.data(), static_cast<uint32_t>(test.global.size()), kDefaultWorkGroupLimit),
        test.local)
        << test.global.size() << " dimensions, the first " << (test.global.empty() ? 0 : test.global[0]);
  }
}

TEST(DefaultLocalSize, OnlyARangeWithoutLocalSizesGetsThem) {
  clcc_ndrange range{};
  range.work_dim = 1;
  range.global_work_size[0] = 512;
  // Zero stands for a local size that was not given, so 512 work-items get 64, while the 32 set
  // below is kept.
  EXPECT_EQ(qcl_ndrange_complete(range).local_work_size[0], 64u);
  range.local_work_size[0] = 32;
  EXPECT_EQ(qcl_ndrange_complete(range).local_work_size[0], 32u);
}

TEST(LaunchSymbols, HaveTheNamesOfTheLibrary) {
  EXPECT_STREQ(qcl_launch_symbol_name(qcl_launch_symbol::GlobalOffsetPlusSubdivisionOffset),
               "__vesl_global_offset_plus_hdsdv_offset");
  EXPECT_STREQ(qcl_launch_symbol_name(qcl_launch_symbol::DefaultQueue), "__vesl_default_cmd_queue");
  EXPECT_STREQ(qcl_launch_symbol_name(qcl_launch_symbol::DeviceEnqueueCommit), "__vesl_dse_commit_ptr");
}

}  // namespace
}  // namespace quor::test

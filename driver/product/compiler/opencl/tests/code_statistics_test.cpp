/*
 * Checks the statistics report character by character for both output layouts, then the helpers
 * that pick the bounding units and the register class. The report tests share one set of made-up
 * measurements, chosen so that units tie and the two layouts give different totals from the same
 * numbers.
 */
#include <gmock/gmock.h>

#include "compiler/opencl/code_statistics.h"
#include "compiler/opencl/kernel.h"

namespace quor {
namespace {

// The flag picks the layout: false gives the three columns A, LS and T, true gives the five
// columns A1, A2, A3, LS and T.
std::string report(const clcc_code_statistics& statistics, bool is_kelmarr) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  clcc_statistics_report(statistics, stream, is_kelmarr);
  return stream.str();
}

clcc_code_statistics measured() {
  clcc_code_statistics statistics;
  statistics.entry_name = "main";
  statistics.work_registers_used = 20;
  statistics.work_registers_available = 64;
  statistics.uniform_registers_used = 6;
  // Each entry holds the instruction count, then the cycles of the shortest path, then those of
  // the longest.
  statistics.units[0] = {12, 3, 9.5};  // A1
  statistics.units[1] = {4, 1, 2};     // A2
  statistics.units[2] = {2, 0.75, 1};  // A3, whose cycles count four times
  statistics.units[3] = {5, 3, 4};     // LS
  statistics.units[4] = {1, 1, 9.5};   // T
  statistics.fp16_fraction = 0.25f;
  return statistics;
}

// This layout takes A from the first unit alone and leaves out A2 and A3, so the total is 12 + 5 +
// 1 = 18. Overall cycles are the maximum, not the sum, and units that tie for it are all named: 3
// for A and LS, 9.5 for A and T.
TEST(CodeStatisticsTest, VestrelReportNamesTheBoundingUnits) {
  EXPECT_EQ(report(measured(), false),
            "\nEntry point: main\n"
            "20 (out of 64) work registers used, 6 uniform registers used\n\n"
            "Tuples:                                    A / LS / T / Overall\n"
            "Number of tuples emitted:                 12 +   5 +   1 =  18\n"
            "Number of cycles for shortest code path:   3 /   3 /   1 =   3 (A/LS bound)\n"
            "Number of cycles for longest code path:  9.5 /   4 / 9.5 = 9.5 (A/T bound)\n"
            "Part of float instructions in 16-bits:     25.0%\n"
            "Note: The cycle counts do not include possible stalls due to cache misses.\n");
}

// All five units count here, so the total is 12 + 4 + 2 + 5 + 1 = 24. A3 shows 0.75 * 4 = 3 and 1
// * 4 = 4 cycles, and the scaled 3 is what makes it tie with A1 and LS on the shortest path.
TEST(CodeStatisticsTest, KelmarrReportScalesTheThirdArithmeticUnit) {
  clcc_code_statistics statistics = measured();
  statistics.spilling = 1;
  // NaN stands for an unknown fraction and prints as N/A instead of a percentage.
  statistics.fp16_fraction = NAN;
  EXPECT_EQ(report(statistics, true),
            "\nEntry point: main\n"
            "20 (out of 64) work registers used with spilling, 6 uniform registers used\n\n"
            "Instructions:                                    A1 / A2 / A3 / LS / T / Overall\n"
            "Number of instructions emitted:                 12 +   4 +   2 +   5 +   1 =  24\n"
            "Number of cycles for shortest code path:   3 /   1 /   3 /   3 /   1 =   3 (A1/A3/LS bound)\n"
            "Number of cycles for longest code path:  9.5 /   2 /   4 /   4 / 9.5 = 9.5 (A1/T bound)\n"
            "Part of float instructions in 16-bits: N/A\n"
            "Note: The cycle counts do not include possible stalls due to cache misses.\n");
}

// A variant's block tells nothing: each path is unknown.
TEST(CodeStatisticsTest, EmptyBlockReportsUnknownPaths) {
  const clcc_kernel_variant variant("", {}, clcc_launch_constraints{});
  for (bool is_kelmarr : {false, true}) {
    const std::string text = report(variant.statistics(), is_kelmarr);
    EXPECT_THAT(text, testing::HasSubstr("Number of cycles for shortest code path unknown (the kernel may contain "
                                         "printf calls)\nNumber of cycles for longest code path unknown (the kernel "
                                         "may contain printf calls)\nPart of float instructions in 16-bits: N/A\n"))
        << is_kelmarr;
  }
}

// Zero is a real measurement and a negative value is not: {0, -1, -1} is bound by A at 0, while
// three negative values give no name and an overall of 0. Tied units are joined in column order,
// as in A1/A2/LS.
TEST(CodeStatisticsTest, BoundIgnoresANegativeFirstUnit) {
  struct Case {
    std::vector<float> values;
    bool five_units;
    const char* bound;
    float overall;
  };
  const Case cases[] = {
      {{-1, 2, 2}, false, "LS/T", 2},  {{-1, -1, -1}, false, "", 0},           {{0, -1, -1}, false, "A", 0},
      {{1, 2, 3, 4, 5}, true, "T", 5}, {{5, 5, 1, 5, 0}, true, "A1/A2/LS", 5},
  };
  for (const Case& test : cases) {
    // Starts at a value no case expects, so the check fails if the function leaves it unwritten,
    // even when no unit bounds.
    float overall = -7;
    EXPECT_EQ(clcc_statistics_bound(test.five_units, test.values, overall), test.bound) << test.values[0];
    EXPECT_EQ(overall, test.overall) << test.bound;
  }
}

TEST(CodeStatisticsTest, RegisterClassesDoubleFromEight) {
  // The pairs sit on both sides of each limit: 8 is the last count of class 0 and 9 the first of
  // class 1, and likewise at 16 and 32.
  const std::pair<unsigned, unsigned> cases[] = {{0, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {64, 3}};
  for (auto [count, register_class] : cases) EXPECT_EQ(clcc_register_class(count), register_class) << count;
}

}  // namespace
}  // namespace quor

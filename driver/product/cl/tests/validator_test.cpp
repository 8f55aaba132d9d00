/*
 * Checks the flag validators for mapping and migrating SVM, which return the flags to use and
 * report bad ones through a reference.
 */
#include <gtest/gtest.h>

#include "cl/src/entry/enqueue_checks.h"

namespace quor::test {
namespace {

TEST(Validators, SvmMapFlags) {
  struct Case {
    cl_map_flags flags;
    cl_map_flags result;
    bool invalid;
  };
  const Case cases[] = {
      {0, CL_MAP_READ | CL_MAP_WRITE, false},
      {CL_MAP_WRITE_INVALIDATE_REGION, CL_MAP_WRITE_INVALIDATE_REGION, false},
      {CL_MAP_WRITE_INVALIDATE_REGION | CL_MAP_READ, 0, true},
      {8, 0, true},
  };
  for (const Case& test : cases) {
    // Starts as the opposite of what is expected, so a validator that never wrote it would fail.
    bool invalid = !test.invalid;
    const cl_map_flags result = qcl_svm_map_flags(test.flags, invalid);
    EXPECT_EQ(invalid, test.invalid) << test.flags;
    if (!test.invalid) {
      EXPECT_EQ(result, test.result) << test.flags;
    }
  }
}

TEST(Validators, SvmMigrateFlags) {
  bool invalid = true;
  // 3 is both migration flags together; 4 is the first bit beyond them.
  EXPECT_EQ(qcl_svm_migrate_flags(3, invalid), 3u);
  EXPECT_FALSE(invalid);
  qcl_svm_migrate_flags(4, invalid);
  EXPECT_TRUE(invalid);
}

}  // namespace
}  // namespace quor::test

/*
 * Checks that a `DefaultFloatEnvironment` gives its scope the default floating-point state and
 * then hands back the thread's own, on a normal exit and on an exception. Each test first disturbs
 * the thread, then takes a snapshot to compare after the scope.
 */
#include "compiler/shader/support/float_environment.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "compiler/shader/support/tests/caller_float_environment.h"

namespace quor::test {
namespace {

TEST(DefaultFloatEnvironment, HoldsTheDefaultEnvironmentAndGivesTheCallersBack) {
  for (const CallerEnvironment& environment : kCallerEnvironments) {
    SCOPED_TRACE(environment.name);
    const InCallerEnvironment caller(environment);
    const ThreadEnvironment before;
    {
      const DefaultFloatEnvironment held;
      EXPECT_EQ(std::fegetround(), FE_TONEAREST);
      EXPECT_EQ(_mm_getcsr(), kDefaultSseControl);
      EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
      // Raises flags of its own, which the caller must not see.
      volatile float tiny = 1e-30f;
      // 1e-30 squared is 1e-60, far below the least denormal float of about 1.4e-45, so it
      // underflows to zero; `volatile` keeps the multiplication at run time.
      EXPECT_EQ(tiny * tiny, 0.0f);
    }
    EXPECT_EQ(ThreadEnvironment(), before);
  }
}

TEST(DefaultFloatEnvironment, GivesTheCallersEnvironmentBackWhenAnExceptionLeavesTheScope) {
  const InCallerEnvironment caller(kCallerEnvironments[0]);
  const ThreadEnvironment before;
  try {
    const DefaultFloatEnvironment held;
    throw std::runtime_error("leaves the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ThreadEnvironment(), before);
}

}  // namespace
}  // namespace quor::test

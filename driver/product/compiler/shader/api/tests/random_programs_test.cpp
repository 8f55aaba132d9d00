/*
 * Compiles a hundred random programs at two optimization levels and checks that the interpreted
 * LIR gives the host's results. Each compile hands its context to a callback in place of code
 * generation, so no machine code is run.
 */
#include <gtest/gtest.h>

#include "compiler/shader/api/tests/random_program.h"
#include "compiler/shader/api/tests/test_compile.h"

namespace quor::test {
namespace {

constexpr Ivec4 kInputs[] = {{0, 1, 2, 3}, {7, -3, 255, 4}, {-1, 0x12345678, INT32_MIN, 6}};

// --gtest_random_seed chooses other programs.
TEST(RandomPrograms, ComputeWhatTheHostDoesAtEveryLevel) {
  constexpr unsigned kPrograms = 100;
  // Each value of the flag has its own hundred seeds: 3 gives 300 to 399.
  const unsigned first_seed = testing::GTEST_FLAG(random_seed) * kPrograms;
  for (unsigned seed = first_seed; seed < first_seed + kPrograms; ++seed) {
    const RandomProgram program = make_random_program(seed);
    for (int level : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", level " << level << '\n' << program.vertex_shader);
      const auto compare = [&](cmpbep_context& context) {
        for (const Ivec4& input : kInputs)
          ASSERT_EQ(interpret(context.module->functions.back(), input), program.on_host(input));
      };
      const Outcome outcome = run({.sources = {{CMPBE_SHADER_VERTEX, program.vertex_shader}},
                                   .options = {{CompilerOption::OptimizationLevel, level}},
                                   .inspect = compare});
      ASSERT_EQ(outcome.result, CMPBE_OK) << outcome.log;
      // An ASSERT inside the lambda leaves only the lambda, so the loops have to end here.
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace quor::test

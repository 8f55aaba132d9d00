// A pass runs once on each function that the module has when it starts, or once on the module.

#include <gtest/gtest.h>

#include <vector>

#include "compiler/shader/passes/runner.h"
#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

// Filled in visiting order and cleared before each run, since the test compares the whole list.
std::vector<Function*> visited;

// Each call adds a function, so a runner that walked the growing list would meet the additions and
// never finish.
bool record_and_add_function(cmpbep_pass_context& pass) {
  visited.push_back(pass.function);
  cmpbep_block_new(cmpbe_function_create(pass.context, {}, "added", false, {}));
  return true;
}

using PassRunner = PassFixture;

TEST_F(PassRunner, APassRunsOnTheFunctionsThatTheModuleHadWhenItStarted) {
  for (const size_t count : {1, 3, 8, 9, 20}) {
    SCOPED_TRACE(count);
    // A new context keeps functions added for the previous count out of the expected list.
    context_ = cmpbep_context_create({.options = &options_});
    std::vector<Function*> functions;
    for (size_t i = 0; i < count; ++i) {
      functions.push_back(make_function({}));
      cmpbep_block_new(functions.back());
    }
    cmpbep_pass_context pass{*context_};
    for (const bool per_function : {true, false}) {
      visited.clear();
      ASSERT_TRUE(cmpbep_pass_run(pass, {"record", per_function, record_and_add_function}));
      // With count 3, the first run visits three functions and leaves six; the module run then
      // makes one call, with a null function.
      EXPECT_EQ(visited, per_function ? functions : std::vector<Function*>{nullptr});
      functions.assign(context_->module->functions.begin(), context_->module->functions.end());
    }
  }
}

}  // namespace
}  // namespace quor::lir

// simplify_nodes leaves a function alone when nothing has changed since a walk of it that changed nothing.

#include <gtest/gtest.h>

#include "compiler/shader/lir/lanes.h"
#include "compiler/shader/lir/printer.h"
#include "compiler/shader/passes/simplify.h"
#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

constexpr Type kVector = cmpbep_type_with_lanes(kI32, 4);
constexpr Lanes kSwapped = {1, 0, 2, 3};

// main(v) returns a swizzle of v, which a simplification keeps until its lanes are the identity.
class SimplifyNodes : public PassFixture {
 protected:
  SimplifyNodes() {
    const Type types[] = {kVector};
    function_ = make_function(types, types);
    const Builder b(cmpbep_block_new(function_));
    parameter_ = cmpbep_node_new_parameter(b, 0);
    swizzle_ = cmpbep_node_new_swizzle(b, kVector, kSwapped, parameter_);
    cmpbep_node_new_return(b, {swizzle_});
  }

  ~SimplifyNodes() override { cmpbep_simplify_nodes_walk_unchanged_functions(false); }

  // Whether the function still returns the swizzle rather than the parameter itself.
  bool returns_swizzle() const {
    return cmpbep_node_get_operand(cmpbep_block_get_terminator_node(function_->exit), 0) == swizzle_;
  }

  bool simplify() {
    cmpbep_pass_context context{*context_, function_};
    return simplify_nodes(context) && cmpbep_function_verify(function_).empty();
  }

  Function* function_;
  Node* parameter_;
  Node* swizzle_;
};

TEST_F(SimplifyNodes, AChangeThroughTheNodeFunctionsIsSimplifiedAfterAWalkThatChangedNothing) {
  ASSERT_TRUE(simplify());
  ASSERT_TRUE(returns_swizzle());
  const std::string clean = cmpbep_function_print(function_);
  ASSERT_TRUE(simplify());
  EXPECT_EQ(cmpbep_function_print(function_), clean);

  cmpbep_node_set_payload(swizzle_, Payload(cmpbep_lanes_identity(kVector.lanes)));
  ASSERT_TRUE(simplify());
  EXPECT_FALSE(returns_swizzle());
}

// The same change written into the node's field is not counted: the skipped walk misses it, and a walk that checks
// its skips fails the compile.
TEST_F(SimplifyNodes, AChangeWrittenPastTheNodeFunctionsIsMissedAndCaughtByTheCheck) {
  ASSERT_TRUE(simplify());
  ASSERT_TRUE(simplify());
  swizzle_->payload = Payload(cmpbep_lanes_identity(kVector.lanes));
  ASSERT_TRUE(simplify());
  EXPECT_TRUE(returns_swizzle());

  cmpbep_simplify_nodes_walk_unchanged_functions(true);
  cmpbep_pass_context context{*context_, function_};
  EXPECT_FALSE(simplify_nodes(context));
}

}  // namespace
}  // namespace quor::lir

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

using SimplifyNodesAfterDeadCode = PassFixture;

// Dead-code removal leaves the dead lanes of a swizzle undefined, after which the swizzle reads its source in place:
// the change counts, so the next simplification walks the function again and finds that. The sum keeps its eight
// lanes, as gathering five of them would take a swizzle that the GPU cannot carry out.
TEST_F(SimplifyNodesAfterDeadCode, ASwizzleThatDeadCodeRemovalNarrowsIsSimplifiedAgain) {
  constexpr Type kHalves = cmpbep_type_with_lanes(kF16, 8);
  constexpr Lanes kSwappedDeadLanes = {0, 1, 2, 7, 4, 5, 6, 3};
  constexpr unsigned kLiveLanes[] = {0, 1, 2, 4, 5};
  const Type parameters[] = {kHalves, kHalves};
  const std::vector<Type> results(std::size(kLiveLanes), kF16);
  Function* function = make_function(results, parameters);
  const Builder b(cmpbep_block_new(function));
  Node* source = cmpbep_node_new_parameter(b, 0);
  Node* sum = b.fadd(cmpbep_node_new_swizzle(b, kHalves, kSwappedDeadLanes, source), cmpbep_node_new_parameter(b, 1));
  std::vector<Node*> returned;
  for (unsigned lane : kLiveLanes) returned.push_back(b.lane(sum, lane));
  cmpbep_node_new_return(b, returned);

  cmpbep_pass_context context{*context_, function};
  ASSERT_TRUE(simplify_nodes(context));
  ASSERT_NE(cmpbep_node_get_operand(sum, 0), source);
  ASSERT_TRUE(remove_dead_code(context));
  ASSERT_TRUE(sum->block);
  EXPECT_TRUE(simplify_nodes(context));
  EXPECT_EQ(cmpbep_node_get_operand(sum, 0), source);
  EXPECT_EQ(cmpbep_function_verify(function), "");
}

}  // namespace
}  // namespace quor::lir

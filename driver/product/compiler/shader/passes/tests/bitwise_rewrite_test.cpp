// The rewrites of bit logic, node by node.

#include <gtest/gtest.h>

#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/passes/simplify.h"
#include "compiler/shader/passes/tests/rewrite_fixture.h"

namespace quor::lir {
namespace {

// Both parameters hold 64 bits, two lanes of 32, so that x and y can be brought to any type that a
// chain of bitcasts ends in.
constexpr Type kParameters[] = {cmpbep_type_with_lanes(kI32, 2), cmpbep_type_with_lanes(kI32, 2)};

class BitwiseRewrite : public RewriteFixture {
 protected:
  BitwiseRewrite() : RewriteFixture(kParameters) {}
};

// x & (t)not(y)  =>  and_not(x, (t)y)
TEST_F(BitwiseRewrite, AnAndWithANotUnderBitcastsIsAnAndNot) {
  // Each step keeps the 64 bits, as 4 lanes of 16 or 8 lanes of 8. The empty chain leaves the not
  // directly under the and.
  const std::vector<Type> chains[] = {
      {},
      {cmpbep_type_with_lanes(kI16, 4)},
      {cmpbep_type_with_lanes(kI16, 4), cmpbep_type_with_lanes(kI8, 8)},
  };
  for (const std::vector<Type>& chain : chains) {
    Node* y = cmpbep_node_new_parameter(*b_, 1);
    // A nand of y with itself is ~(y & y), which is ~y.
    Node* inverse = b_->node(CMPBE_OP_NAND, y->type, {y, y});
    for (Type type : chain) inverse = b_->node(CMPBE_OP_BITCAST, type, {inverse});
    Node* x = b_->node(CMPBE_OP_BITCAST, inverse->type, {cmpbep_node_new_parameter(*b_, 0)});
    // The inverted value goes in as the first operand, yet x must come out as operand 0: and_not
    // is not symmetric, so the rewrite has to put the two in order.
    Node* result = cmpbep_rewrite_node(b_->node(CMPBE_OP_AND, x->type, {inverse, x}));
    ASSERT_EQ(result->op, CMPBE_OP_ANDN) << chain.size();
    EXPECT_EQ(cmpbep_node_get_operand(result, 0), x);
    // Simplification may make one bitcast of two.
    const Node* rebuilt = cmpbep_node_get_operand(result, 1);
    EXPECT_EQ(rebuilt->type, x->type);
    while (rebuilt->op == CMPBE_OP_BITCAST) rebuilt = cmpbep_node_get_operand(rebuilt, 0);
    EXPECT_EQ(rebuilt, y) << chain.size();
  }
}

constexpr Type kTruths = cmpbep_type_with_lanes(kBool32, 2);
constexpr Type kTruthParameters[] = {kTruths};

class BooleanRewrite : public RewriteFixture {
 protected:
  BooleanRewrite() : RewriteFixture(kTruthParameters) {}
};

// A boolean constant counts by the truth of its lanes, whatever bits hold it: x & true is x, x | true is true.
TEST_F(BooleanRewrite, AConstantOperandCountsByTheTruthOfItsLanes) {
  // Taken as bits, x & 1 would keep only the lowest bit of each lane. Folding it to x is right
  // only because 1 stands for true.
  const struct {
    uint64_t bits;
    bool is_true;
  } constants[] = {{~uint64_t{0}, true}, {1, true}, {0, false}};
  for (const auto& constant : constants) {
    const uint64_t lanes[] = {constant.bits, constant.bits};
    Node* truth = cmpbep_const_from_lanes64(*b_, kTruths, lanes);
    Node* x = cmpbep_node_new_parameter(*b_, 0);
    Node* both = cmpbep_rewrite_node(b_->node(CMPBE_OP_AND, kTruths, {x, truth}));
    Node* either = cmpbep_rewrite_node(b_->node(CMPBE_OP_OR, kTruths, {x, truth}));
    if (constant.is_true) {
      EXPECT_EQ(both, x) << constant.bits;
      ASSERT_TRUE(either && either->is_constant()) << constant.bits;
      // For a constant of 1 the expected result is still a splat of -1, so it is not compared with
      // `truth` itself.
      EXPECT_TRUE(cmpbep_const_is_int_splat(either, -1)) << constant.bits;
    } else {
      ASSERT_TRUE(both && both->is_constant());
      EXPECT_TRUE(cmpbep_const_is_zero(both));
      EXPECT_EQ(either, x);
    }
  }
}

}  // namespace
}  // namespace quor::lir

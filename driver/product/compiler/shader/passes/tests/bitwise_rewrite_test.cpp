// The rewrites of bit logic, node by node.

#include <gtest/gtest.h>

#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/passes/simplify.h"
#include "compiler/shader/passes/tests/rewrite_fixture.h"

namespace quor::lir {
namespace {

constexpr Type kParameters[] = {cmpbep_type_with_lanes(kI32, 2), cmpbep_type_with_lanes(kI32, 2)};

class BitwiseRewrite : public RewriteFixture {
 protected:
  BitwiseRewrite() : RewriteFixture(kParameters) {}
};

// x & (t)not(y)  =>  and_not(x, (t)y)
TEST_F(BitwiseRewrite, AnAndWithANotUnderBitcastsIsAnAndNot) {
  const std::vector<Type> chains[] = {
      {},
      {cmpbep_type_with_lanes(kI16, 4)},
      {cmpbep_type_with_lanes(kI16, 4), cmpbep_type_with_lanes(kI8, 8)},
  };
  for (const std::vector<Type>& chain : chains) {
    Node* y = cmpbep_node_new_parameter(*b_, 1);
    Node* inverse = b_->node(CMPBE_OP_NAND, y->type, {y, y});
    for (Type type : chain) inverse = b_->node(CMPBE_OP_BITCAST, type, {inverse});
    Node* x = b_->node(CMPBE_OP_BITCAST, inverse->type, {cmpbep_node_new_parameter(*b_, 0)});
    Node* result = cmpbep_rewrite_node(b_->node(CMPBE_OP_AND, x->type, {inverse, x}));
    ASSERT_EQ(result->op, CMPBE_OP_ANDN) << chain.size();
    EXPECT_EQ(result->operand(0), x);
    // Simplification may make one bitcast of two.
    const Node* rebuilt = result->operand(1);
    EXPECT_EQ(rebuilt->type, x->type);
    while (rebuilt->op == CMPBE_OP_BITCAST) rebuilt = rebuilt->operand(0);
    EXPECT_EQ(rebuilt, y) << chain.size();
  }
}

}  // namespace
}  // namespace quor::lir

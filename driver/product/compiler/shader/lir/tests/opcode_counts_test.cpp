// A function's counts of nodes by opcode, by which passes skip a function that holds none of what they look for.

#include "compiler/shader/lir/constant.h"
#include "compiler/shader/lir/context.h"
#include "compiler/shader/lir/tests/lir_test.h"
#include "compiler/shader/lir/verifier.h"

namespace quor::lir {
namespace {

using OpcodeCounts = LirTest;

// Each way a node joins or leaves a block's list, or changes its operation, moves the counts with it.
TEST_F(OpcodeCounts, FollowNodesMadeChangedMovedAndDeleted) {
  Function* function = new_function();
  Function* other = cmpbe_function_create(*context_, {}, "other", false, {});
  const Builder there(cmpbep_block_new(other));
  const Builder b(function->entry);
  Node* sum = b.iadd(cmpbep_const_int(b, 1), cmpbep_const_int(b, 2));
  Node* traveller = cmpbep_const_int(b, 3);
  cmpbep_node_new_return(b);
  cmpbep_node_new_return(there);
  EXPECT_EQ(function->nodes_by_opcode[CMPBE_OP_IADD], 1u);
  EXPECT_EQ(function->nodes_by_opcode[CMPBE_OP_CONSTANT], 3u);

  cmpbep_node_set_opcode(sum, CMPBE_OP_ISUB);
  EXPECT_FALSE(cmpbep_function_holds(function, CMPBE_OP_IADD));
  EXPECT_TRUE(cmpbep_function_holds(function, CMPBE_OP_ISUB));

  cmpbep_node_move_to_block_end(traveller, there.block());
  EXPECT_EQ(function->nodes_by_opcode[CMPBE_OP_CONSTANT], 2u);
  EXPECT_EQ(other->nodes_by_opcode[CMPBE_OP_CONSTANT], 1u);

  cmpbep_node_delete(sum);
  EXPECT_FALSE(cmpbep_function_holds(function, CMPBE_OP_ISUB));
  EXPECT_TRUE(cmpbep_function_holds_any(function, [](Opcode op) { return op == CMPBE_OP_CONSTANT; }));
  EXPECT_FALSE(cmpbep_function_holds_any(function, [](Opcode op) { return op != CMPBE_OP_CONSTANT; }));
  EXPECT_EQ(cmpbep_function_verify(function), "");
  EXPECT_EQ(cmpbep_function_verify(other), "");

  cmpbep_context_release_nodes(*context_);
  EXPECT_FALSE(cmpbep_function_holds(function, CMPBE_OP_CONSTANT));
  EXPECT_FALSE(cmpbep_function_holds(other, CMPBE_OP_CONSTANT));
}

// The verifier finds counts that have come apart from the lists.
TEST_F(OpcodeCounts, TheVerifierFindsACountThatDiffers) {
  Function* function = new_function();
  const Builder b(function->entry);
  cmpbep_const_int(b, 1);
  cmpbep_node_new_return(b);
  ASSERT_EQ(cmpbep_function_verify(function), "");
  ++function->nodes_by_opcode[CMPBE_OP_IADD];
  EXPECT_NE(cmpbep_function_verify(function).find("node counts by opcode"), std::string::npos);
}

}  // namespace
}  // namespace quor::lir

#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

class Creators : public LirTest {
 protected:
  Creators() : b_(cmpbep_block_new(new_function())) {}

  Builder b_;
};

// An undefined selector of a combine takes that of the even lane before it, or operand 0; lanes past the type stay
// undefined.
TEST_F(Creators, CombineFillsUndefinedSelectors) {
  struct Case {
    Lanes given;
    Lanes stored;
  };
  const Case cases[] = {
      {{kUndefinedLane, 1, kUndefinedLane, kUndefinedLane}, {0, 1, 0, 0}},
      {{2, kUndefinedLane, kUndefinedLane, 3}, {2, 2, 0, 3}},
      {{1, 0, 3, 2}, {1, 0, 3, 2}},
  };
  Node* parts[] = {b_.undef(cmpbep_type_with_lanes(kF32, 4)), b_.undef(cmpbep_type_with_lanes(kF32, 4)),
                   b_.undef(cmpbep_type_with_lanes(kF32, 4)), b_.undef(cmpbep_type_with_lanes(kF32, 4))};
  for (const Case& c : cases) {
    const Node* combine = cmpbep_node_new_combine(b_, cmpbep_type_with_lanes(kF32, 4), c.given, parts);
    EXPECT_EQ(combine->payload.lanes, c.stored);
  }
}

TEST_F(Creators, AThreeLaneQueryTakesTheLanesAndSizeAskedFor) {
  EXPECT_EQ(cmpbep_node_new_ivec3_query(b_, CMPBE_OP_LOCAL_ID, cmpbep_type_with_lanes(kI32, 3))->op, CMPBE_OP_LOCAL_ID);
  const Node* scalar = cmpbep_node_new_ivec3_query(b_, CMPBE_OP_LOCAL_ID, kI32);
  ASSERT_EQ(scalar->op, CMPBE_OP_SWIZZLE);
  EXPECT_EQ(scalar->type, kI32);
  EXPECT_EQ(scalar->payload.lanes, Lanes{0});
  EXPECT_EQ(cmpbep_node_new_ivec3_query(b_, CMPBE_OP_LOCAL_ID, cmpbep_type_with_lanes(kI32, 2))->type,
            cmpbep_type_with_lanes(kI32, 2));
}

TEST_F(Creators, AnUndefinedValueIsZeroOnceLateExpansionIsDone) {
  EXPECT_EQ(b_.undef(cmpbep_type_with_lanes(kF32, 4))->op, CMPBE_OP_UNDEFINED);
  context_->cmpbep_stage_flags.set(Stage::AfterLateExpand);
  EXPECT_EQ(b_.undef(cmpbep_type_with_lanes(kF32, 4))->op, CMPBE_OP_CONSTANT);
  EXPECT_EQ(b_.undef(kNoValue)->op, CMPBE_OP_UNDEFINED);
}

}  // namespace
}  // namespace quor::lir

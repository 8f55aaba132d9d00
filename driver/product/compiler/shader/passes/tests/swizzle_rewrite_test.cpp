// The rewrites of swizzles, node by node.

#include <gtest/gtest.h>

#include <optional>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/printer.h"
#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/passes/simplify.h"
#include "compiler/shader/passes/tests/rewrite_fixture.h"

namespace quor::lir {
namespace {

constexpr Type kParameters[] = {cmpbep_type_with_lanes(kI32, 2), cmpbep_type_with_lanes(kI32, 4),
                                cmpbep_type_with_lanes(kI32, 8), cmpbep_type_with_lanes(kI8, 3)};

class SwizzleRewrite : public RewriteFixture {
 protected:
  SwizzleRewrite() : RewriteFixture(kParameters) {}

  // A boolean of each lane of the parameter, which no rewrite can see through.
  Node* booleans(Type type) {
    Node* value = b_->take_lanes(cmpbep_node_new_parameter(*b_, 0), type.lanes);
    return b_->compare(Condition::NotEqual, b_->resize(value, type.size),
                       cmpbep_const_zero(*b_, cmpbep_type_with_kind(type, lir::Kind::Int)));
  }
};

TEST_F(SwizzleRewrite, ASwizzleThatSpreadsNarrowedBooleansOverTheirBitsIsABitcast) {
  const struct {
    Type wide;
    Type narrow;
    Lanes lanes;
    bool is_bitcast;
  } cases[] = {
      {kBool32, cmpbep_type_with_lanes(kBool8, 4), {0, 0, 0, 0}, true},
      {kBool32, cmpbep_type_with_lanes(kBool8, 4), {0, 1, 2, 3}, false},
      {kBool32, cmpbep_type_with_lanes(kBool16, 2), {0, 0}, true},
      {cmpbep_type_with_lanes(kBool16, 2), cmpbep_type_with_lanes(kBool8, 4), {0, 0, 1, 1}, true},
      {cmpbep_type_with_lanes(kBool16, 2), cmpbep_type_with_lanes(kBool8, 4), {0, 1, 0, 1}, false},
      {cmpbep_type_with_lanes(kBool32, 2),
       cmpbep_type_with_lanes(kBool8, 4),
       {0, 0, 1, 1},
       false},  // Half of the bits.
  };
  for (const auto& [wide, narrow, lanes, is_bitcast] : cases) {
    Node* source = booleans(wide);
    Node* narrowed = b_->node(CMPBE_OP_BNARROW, cmpbep_type_with_lanes(narrow, wide.lanes), {source});
    Node* swizzle = b_->node(CMPBE_OP_SWIZZLE, narrow, {narrowed}, lanes);
    Node* result = cmpbep_rewrite_node(swizzle);
    EXPECT_EQ(result->op == CMPBE_OP_BITCAST && cmpbep_node_get_operand(result, 0) == source, is_bitcast)
        << cmpbep_type_to_string(wide) << " to " << cmpbep_type_to_string(narrow) << ": " << info(result->op).name;
    EXPECT_EQ(result->type, narrow);
  }
}

// A swizzle of a swizzle becomes one swizzle of what the inner one reads; once swizzles are legalised, only where the
// GPU can carry that one out. Of three 8-bit lanes, the lane that the undefined ones of the second case would be given
// lies past the source.
TEST_F(SwizzleRewrite, ASwizzleOfASwizzleComposesOnlyIntoALegalOneOnceLegalised) {
  constexpr uint8_t U = kUndefinedLane;
  const struct {
    unsigned parameter;
    Lanes inner, outer, composed;
    unsigned inner_lanes, outer_lanes;
    bool legal;
  } cases[] = {
      {1, {2, 1, 0}, {1, 0}, {1, 2}, 3, 2, true},
      {3, {0, U, 2}, {U, 1, U, U, 2}, {U, U, U, U, 2}, 3, 5, false},
  };
  for (const auto& row : cases) {
    for (const bool legalised : {false, true}) {
      SCOPED_TRACE(testing::Message() << "parameter " << row.parameter << ", legalised " << legalised);
      cmpbep_context_stage_flag_set(*context_, Stage::AfterLegalizeSwizzle, legalised);
      Node* vector = cmpbep_node_new_parameter(*b_, row.parameter);
      Node* inner =
          b_->node(CMPBE_OP_SWIZZLE, cmpbep_type_with_lanes(vector->type, row.inner_lanes), {vector}, row.inner);
      Node* outer =
          b_->node(CMPBE_OP_SWIZZLE, cmpbep_type_with_lanes(vector->type, row.outer_lanes), {inner}, row.outer);
      Node* result = cmpbep_rewrite_node(outer);
      if (legalised && !row.legal) {
        EXPECT_EQ(result, outer);
        continue;
      }
      ASSERT_EQ(result->op, CMPBE_OP_SWIZZLE);
      EXPECT_EQ(cmpbep_node_get_operand(result, 0), vector);
      EXPECT_EQ(result->payload.lanes, row.composed);
    }
  }
}

// Rebuilt lanes would swizzle their source, which must then fit in 128 bits.
TEST_F(SwizzleRewrite, LanesOfAVectorWiderThan128BitsAreNotGathered) {
  for (const auto& [parameter, is_rewritten] : {std::pair{1u, true}, {2u, false}}) {
    Node* vector = cmpbep_node_new_parameter(*b_, parameter);
    Node* combine = cmpbep_node_new_combine(*b_, cmpbep_type_with_lanes(kI32, 2), {0, 1},
                                            {b_->lane(vector, 3), b_->lane(vector, 1)});
    Node* result = cmpbep_rewrite_node(combine);
    EXPECT_EQ(result != combine, is_rewritten) << cmpbep_type_to_string(vector->type);
    if (is_rewritten) {
      EXPECT_EQ(result->op, CMPBE_OP_SWIZZLE);
      EXPECT_EQ(cmpbep_node_get_operand(result, 0), vector);
    }
  }
}

// Two reads of one place give one value, when neither must keep its place: the combine takes all its lanes from the
// wider read.
TEST_F(SwizzleRewrite, ACombineOfReadsOfOnePlaceReadsItOnce) {
  constexpr uint32_t kAlignment = 16;
  const Type pair = cmpbep_type_with_lanes(kF32, 2);
  const Type quad = cmpbep_type_with_lanes(kF32, 4);
  for (const auto& [space, is_one_read] : {std::pair{Space::Constant, true}, {Space::Global, false}}) {
    Symbol* table = cmpbep_symbol_create(*context_, "table", space, 16, kAlignment);
    Node* narrow = b_->load(pair, cmpbep_node_new_symbol_ref(*b_, table), kAlignment);
    Node* wide = b_->load(quad, cmpbep_node_new_symbol_ref(*b_, table), kAlignment);
    const auto lane = [&](Node* read, unsigned index) { return cmpbep_node_new_splat_lane(*b_, read, index, 4); };
    Node* combine = cmpbep_node_new_combine(*b_, quad, {0, 1, 2, 3},
                                            {lane(narrow, 0), lane(narrow, 1), lane(wide, 2), lane(wide, 3)});
    Node* result = cmpbep_rewrite_node(combine);
    EXPECT_EQ(result == wide, is_one_read) << int(space) << ": " << info(result->op).name;
  }
}

// Two reads of one constant place through pointers read apart from global memory, with a store between them, read
// different places.
TEST_F(SwizzleRewrite, ReadsThroughPointersThatMayDifferStayApart) {
  constexpr uint32_t kAlignment = 16;
  constexpr uint32_t kPointerBytes = 8;
  const Type pointer = cmpbep_type_make_pointer(Size::B64, Space::Constant);
  Symbol* slot = cmpbep_symbol_create(*context_, "slot", Space::Global, kPointerBytes, kAlignment);
  Symbol* other = cmpbep_symbol_create(*context_, "other", Space::Constant, 16, kAlignment);
  const auto read_slot = [&] { return b_->load(pointer, cmpbep_node_new_symbol_ref(*b_, slot), kPointerBytes); };
  Node* first = read_slot();
  b_->store(cmpbep_node_new_symbol_ref(*b_, slot), cmpbep_node_new_symbol_ref(*b_, other), kPointerBytes);
  Node* second = read_slot();
  Node* narrow = b_->load(cmpbep_type_with_lanes(kF32, 2), first, kAlignment);
  Node* wide = b_->load(cmpbep_type_with_lanes(kF32, 4), second, kAlignment);
  const auto lane = [&](Node* read, unsigned index) { return cmpbep_node_new_splat_lane(*b_, read, index, 4); };
  Node* combine = cmpbep_node_new_combine(*b_, cmpbep_type_with_lanes(kF32, 4), {0, 1, 2, 3},
                                          {lane(narrow, 0), lane(narrow, 1), lane(wide, 2), lane(wide, 3)});
  Node* result = cmpbep_rewrite_node(combine);
  ASSERT_EQ(result->op, CMPBE_OP_COMBINE) << info(result->op).name;
  EXPECT_EQ(result->operands.size(), 2u);
}

}  // namespace
}  // namespace quor::lir

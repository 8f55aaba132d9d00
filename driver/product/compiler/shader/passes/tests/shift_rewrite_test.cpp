// The rewrites of shifts and of products by powers of two, whose new constants differ from lane to lane.

#include <gtest/gtest.h>

#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/passes/simplify.h"
#include "compiler/shader/passes/tests/rewrite_fixture.h"

namespace quor::lir {
namespace {

constexpr Type kBytes = cmpbep_type_with_lanes(kI8, 4);
constexpr Type kWords = cmpbep_type_with_lanes(kI32, 4);
constexpr Type kParameters[] = {kBytes, kWords};

class ShiftRewrite : public RewriteFixture {
 protected:
  ShiftRewrite() : RewriteFixture(kParameters) {}

  Node* constant(Type type, std::vector<uint64_t> lanes) const { return cmpbep_const_from_lanes64(*b_, type, lanes); }

  static std::vector<uint64_t> lanes_of(const Node* constant) {
    EXPECT_TRUE(constant->is_constant());
    std::vector<uint64_t> lanes;
    for (unsigned i = 0; i < constant->type.lanes; ++i) lanes.push_back(cmpbep_const_get_lane_int(constant, i));
    return lanes;
  }
};

// x * {1, 2, 4, 8}  =>  x << {0, 1, 2, 3}, for bytes only
TEST_F(ShiftRewrite, AByteProductByPowersOfTwoIsAShiftByTheirLogarithms) {
  Node* x = cmpbep_node_new_parameter(*b_, 0);
  Node* result = cmpbep_rewrite_node(b_->imul(x, constant(kBytes, {1, 2, 4, 8})));
  ASSERT_EQ(result->op, CMPBE_OP_SHL);
  EXPECT_EQ(cmpbep_node_get_operand(result, 0), x);
  EXPECT_EQ(lanes_of(cmpbep_node_get_operand(result, 1)), (std::vector<uint64_t>{0, 1, 2, 3}));
}

// (x >> c) << c  =>  x & (~0 << c), the masks cut to the lane width
TEST_F(ShiftRewrite, ShiftingBackLeftClearsTheLowBitsOfEachLane) {
  const struct {
    unsigned parameter;
    Type type;
    std::vector<uint64_t> masks;
  } cases[] = {
      {0, kBytes, {0xff, 0xfe, 0xf0, 0x80}},
      {1, kWords, {0xffffffff, 0xfffffffe, 0xfffffff0, 0x80000000}},
  };
  for (const auto& row : cases) {
    Node* x = cmpbep_node_new_parameter(*b_, row.parameter);
    Node* counts = constant(row.type, {0, 1, 4, row.type.lane_bits() - 1});
    Node* right = b_->op(CMPBE_OP_LSR, x, counts);
    Node* result = cmpbep_rewrite_node(b_->op(CMPBE_OP_SHL, right, counts));
    ASSERT_EQ(result->op, CMPBE_OP_AND) << row.parameter;
    EXPECT_EQ(cmpbep_node_get_operand(result, 0), x);
    EXPECT_EQ(lanes_of(cmpbep_node_get_operand(result, 1)), row.masks);
  }
}

// (x << a) << b  =>  x << (a + b), lane by lane; beyond bytes the shift is then a product by 2^(a + b)
TEST_F(ShiftRewrite, TwoShiftsByConstantsAddTheirCountsLaneByLane) {
  const struct {
    unsigned parameter;
    Type type;
    std::vector<uint64_t> inner, outer;
    cmpbep_opcode op;
    std::vector<uint64_t> combined;
  } cases[] = {
      {0, kBytes, {1, 2, 3, 0}, {2, 0, 4, 7}, CMPBE_OP_SHL, {3, 2, 7, 7}},
      {1, kWords, {1, 2, 3, 4}, {10, 0, 5, 27}, CMPBE_OP_IMUL, {1u << 11, 1u << 2, 1u << 8, 1u << 31}},
  };
  for (const auto& row : cases) {
    Node* x = cmpbep_node_new_parameter(*b_, row.parameter);
    Node* inner = b_->op(CMPBE_OP_SHL, x, constant(row.type, row.inner));
    Node* result = cmpbep_rewrite_node(b_->op(CMPBE_OP_SHL, inner, constant(row.type, row.outer)));
    ASSERT_EQ(result->op, row.op) << row.parameter;
    EXPECT_EQ(cmpbep_node_get_operand(result, 0), x);
    EXPECT_EQ(lanes_of(cmpbep_node_get_operand(result, 1)), row.combined);
  }
}

}  // namespace
}  // namespace quor::lir

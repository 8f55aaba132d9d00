// The rewrites of comparisons, node by node.

#include <gtest/gtest.h>

#include <optional>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/constant.h"
#include "compiler/shader/lir/printer.h"
#include "compiler/shader/passes/simplify.h"
#include "compiler/shader/passes/tests/rewrite_fixture.h"

namespace quor::lir {
namespace {

using enum Condition;

// The order matters: ints() takes parameters 0 and 1, and floats() adds 2 to its index to reach
// parameters 2 and 3.
constexpr Type kParameters[] = {cmpbep_type_with_lanes(kI32, 2), cmpbep_type_with_lanes(kI32, 2),
                                cmpbep_type_with_lanes(kF32, 2), cmpbep_type_with_lanes(kF32, 2)};

class ComparisonRewrite : public RewriteFixture {
 protected:
  ComparisonRewrite() : RewriteFixture(kParameters) {}

  Node* ints(unsigned index) { return cmpbep_node_new_parameter(*b_, index); }
  Node* floats(unsigned index) { return cmpbep_node_new_parameter(*b_, 2 + index); }
  // Gives one boolean for each lane: the kind of the operand type changes and its lane count
  // stays, so two integers of two lanes give two booleans.
  Node* compare(Opcode op, Condition condition, Node* a, Node* c) {
    return b_->node(op, cmpbep_type_with_kind(Type(a->type), lir::Kind::Bool), {a, c}, condition);
  }
  // Like compare(), but the result has a single lane, since the opcodes passed here join the lanes
  // with all or any.
  Node* reduce(Opcode op, Condition condition, Node* a, Node* c) {
    return b_->node(op, cmpbep_type_with_lanes(cmpbep_type_with_kind(Type(a->type), lir::Kind::Bool), 1), {a, c},
                    condition);
  }
};

TEST_F(ComparisonRewrite, AnIntegerComparedWithItselfFoldsAndAFloatDoesNot) {
  // An empty result means that the comparison must stay. FloatEq of x with itself is false for a
  // NaN and true for other values, so no constant can replace it; FloatLt is expected to stay as
  // well.
  const struct {
    Condition condition;
    bool is_float;
    std::optional<bool> result;
  } cases[] = {
      {SignedLt, false, false}, {SignedLe, false, true}, {UnsignedGe, false, true},
      {NotEqual, false, false}, {FloatLt, true, {}},     {FloatEq, true, {}},
  };
  for (const auto& [condition, is_float, result] : cases) {
    Node* x = is_float ? floats(0) : ints(0);
    Node* comparison = compare(is_float ? CMPBE_OP_FCMP : CMPBE_OP_ICMP, condition, x, x);
    Node* rewritten = cmpbep_rewrite_node(comparison);
    if (!result) {
      // A node that no rewrite applies to comes back as the same pointer, which is how the tests
      // here recognise that nothing happened.
      EXPECT_EQ(rewritten, comparison) << static_cast<int>(condition);
      continue;
    }
    ASSERT_TRUE(rewritten->is_constant()) << static_cast<int>(condition);
    // Testing against zero accepts true whether its lane holds 1 or all ones.
    EXPECT_EQ(cmpbep_const_get_lane_int(rewritten) != 0, *result) << static_cast<int>(condition);
  }
}

// all((a < b) == true), all((a < b) == false) and the converted forms all(int(a < b) != 0) and all(int(a < b) == 0).
TEST_F(ComparisonRewrite, AReducedTestOfAComparisonReducesTheComparisonItself) {
  // With `converted` the comparison passes through an integer and is tested against zero;
  // otherwise it is tested for equality with a boolean constant. `against_true` says whether the
  // test asks for the lanes to be true. For a false test of a < b under all, each lane must have a
  // >= b, hence SignedGe.
  const struct {
    bool is_float;
    Condition inner;
    bool converted;
    bool against_true;
    Opcode outer;
    std::optional<Condition> result;
  } cases[] = {
      {false, SignedLt, false, true, CMPBE_OP_IEQ_ALL, SignedLt},
      {false, SignedLt, false, false, CMPBE_OP_IEQ_ALL, SignedGe},
      {false, SignedLt, false, false, CMPBE_OP_IEQ_ANY, SignedGe},
      {true, FloatLt, false, true, CMPBE_OP_IEQ_ANY, FloatLt},
      {true, FloatEq, false, false, CMPBE_OP_IEQ_ALL, FloatNe},
      {true, FloatGe, false, false, CMPBE_OP_IEQ_ALL, {}},  // An ordered comparison has no opposite.
      {false, SignedLt, true, true, CMPBE_OP_ICMP_ALL, SignedLt},
      {false, SignedLt, true, false, CMPBE_OP_ICMP_ANY, SignedGe},
  };
  for (const auto& [is_float, inner, converted, against_true, outer, result] : cases) {
    Node* a = is_float ? floats(0) : ints(0);
    Node* c = is_float ? floats(1) : ints(1);
    Node* lanes = compare(is_float ? CMPBE_OP_FCMP : CMPBE_OP_ICMP, inner, a, c);
    Node* reduced;
    if (converted) {
      Node* integers = b_->node(CMPBE_OP_B2I, cmpbep_type_with_lanes(kI32, 2), {lanes});
      // The condition carries the polarity here, as the constant is zero in both cases: int(b) !=
      // 0 is b, and int(b) == 0 is its negation. In the other branch the condition stays Equal and
      // the constant changes.
      reduced = reduce(outer, against_true ? NotEqual : Equal, integers, cmpbep_const_zero_like(*b_, integers));
    } else {
      reduced = reduce(outer, Equal, lanes, cmpbep_const_bool_splat(*b_, lanes->type, against_true));
    }
    Node* rewritten = cmpbep_rewrite_node(reduced);
    // The reduced opcode follows the type of the inner operands, not the outer opcode: an IEQ_ALL
    // over a float comparison has to become an FCMP_ALL.
    const Opcode all = is_float ? CMPBE_OP_FCMP_ALL : CMPBE_OP_ICMP_ALL;
    const Opcode any = is_float ? CMPBE_OP_FCMP_ANY : CMPBE_OP_ICMP_ANY;
    // All stays all and any stays any even when the condition is inverted, because the negation
    // applies to each lane before the reduction: any(!(a < b)) is any(a >= b).
    const bool is_all = outer == CMPBE_OP_IEQ_ALL || outer == CMPBE_OP_ICMP_ALL;
    if (!result) {
      EXPECT_EQ(rewritten, reduced) << info(rewritten->op).name;
      continue;
    }
    EXPECT_EQ(rewritten->op, is_all ? all : any) << info(rewritten->op).name;
    EXPECT_EQ(rewritten->payload.condition, *result) << info(rewritten->op).name;
    // The new node must read a and c themselves, past the inner comparison and the conversion.
    EXPECT_EQ(cmpbep_node_get_operand(rewritten, 0), a);
    EXPECT_EQ(cmpbep_node_get_operand(rewritten, 1), c);
  }
}

TEST_F(ComparisonRewrite, AConvertedBooleanAgainstZeroIsTheBooleanOrItsOpposite) {
  // True is 1 after B2I, so > 0 selects the true lanes and < 0 selects none. As a mask true is -1,
  // so < 0 selects the true lanes, >= 0 the false ones and > 0 none. The conditions that select no
  // lane have an empty `inverted`, and the comparison is expected to stay as it is.
  const struct {
    bool is_mask;  // b as int (-1) rather than int(b) (1).
    Condition condition;
    std::optional<bool> inverted;
  } cases[] = {
      {false, Equal, true},    {false, NotEqual, false}, {false, SignedGt, false}, {false, SignedLt, {}},
      {true, SignedLt, false}, {true, SignedGt, {}},     {true, SignedGe, true},
  };
  for (const auto& [is_mask, condition, inverted] : cases) {
    Node* a = ints(0);
    Node* c = ints(1);
    Node* booleans = compare(CMPBE_OP_ICMP, SignedLt, a, c);
    // The bitcast keeps the bits of the lane, so that true reads as -1, while B2I converts the
    // truth to 1.
    Node* integers = b_->node(is_mask ? CMPBE_OP_BITCAST : CMPBE_OP_B2I, cmpbep_type_with_lanes(kI32, 2), {booleans});
    Node* comparison = compare(CMPBE_OP_ICMP, condition, integers, cmpbep_const_zero_like(*b_, integers));
    Node* rewritten = cmpbep_rewrite_node(comparison);
    const std::string name = std::to_string(is_mask) + " " + std::to_string(static_cast<int>(condition));
    if (!inverted) {
      EXPECT_EQ(rewritten, comparison) << name;
    } else if (*inverted) {
      // The opposite of a comparison may itself become the opposite comparison.
      const bool is_not = rewritten->op == CMPBE_OP_NAND && cmpbep_node_get_operand(rewritten, 0) == booleans;
      // The inverse of a < c is a >= c with the operands in the same order, so a swapped pair
      // would be wrong.
      const bool is_opposite = rewritten->op == CMPBE_OP_ICMP && rewritten->payload.condition == SignedGe &&
                               cmpbep_node_get_operand(rewritten, 0) == a && cmpbep_node_get_operand(rewritten, 1) == c;
      EXPECT_TRUE(is_not || is_opposite) << name << ": " << info(rewritten->op).name;
    } else {
      EXPECT_EQ(rewritten, booleans) << name;
    }
  }
}

}  // namespace
}  // namespace quor::lir

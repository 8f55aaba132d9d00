/*
 * Checks the rules that let 8-bit and 16-bit lanes be moved in pairs. The first test fills
 * undefined selectors in bare lane arrays, the second asks whether a finished array is pairable
 * below a selector limit, and neither needs a compiler context. The last builds swizzle nodes in
 * an entry block, where the operand's lane count sets the limit, and also asks whether both lanes
 * of a pair select the same one.
 */
#include "compiler/shader/lir/lanes.h"
#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

constexpr uint8_t U = kUndefinedLane;

Lanes filled(Lanes lanes, Size size, unsigned count) {
  cmpbep_swizzle_fill_undefined(lanes, size, count);
  return lanes;
}

TEST(LanePairing, UndefinedSelectorsKeepWordsTogether) {
  // Lanes that a row leaves out count as undefined, so the empty rows are undefined throughout. In
  // the last row lane 10 selects 11, so lane 11 takes its partner 10, and lanes 2 and 3 take the
  // same two less 8, which gives 3 and 2.
  const struct {
    Lanes lanes;
    Size size;
    unsigned count;
    Lanes expected;
  } cases[] = {
      {{}, Size::B8, 16, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
      {{}, Size::B16, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{U, 3, U, 1}, Size::B32, 4, {3, 3, 3, 1}},
      {{U, 5, U, U}, Size::B8, 4, {4, 5, 4, 5}},  // From the neighbour, else the first's even lane.
      {{U, U, U, U, U, U, U, U, 9}, Size::B8, 9, {9, 8, 8, 9, 8, 9, 8, 9, 9}},
      {{2, U, U, U, U, 6}, Size::B16, 8, {2, 2, 2, 2, 6, 6, 6, 6}},  // The other half reads the source's other half.
      {{1, U, U, U, U, U, U, U, U, U, 11}, Size::B8, 16, {1, 0, 3, 2, 0, 1, 0, 1, 9, 8, 11, 10, 8, 9, 8, 9}},
  };
  for (const auto& row : cases) {
    const Lanes result = filled(row.lanes, row.size, row.count);
    for (unsigned i = 0; i < row.count; ++i) {
      EXPECT_EQ(result[i], row.expected[i]) << "lane " << i << " of " << unsigned(row.lanes[0]);
    }
  }
}

TEST(LanePairing, PairablePatterns) {
  const Type bytes = cmpbep_type_make(Kind::Int, Size::B8, 16);
  const Type halves = cmpbep_type_make(Kind::Int, Size::B16, 8);
  // The row ending in 9, 10 fails because that pair starts on an odd byte and straddles 8, 9 and
  // 10, 11. The last row passes with a limit of 1 although it selects 3: the limit does not bind
  // 32-bit lanes.
  const struct {
    Lanes lanes;
    Type type;
    unsigned limit;
    bool pairable;
  } cases[] = {
      {cmpbep_lanes_identity(16), bytes, 16, true},
      {cmpbep_lanes_identity(16), bytes, 15, false},  // A selector reaches the limit.
      {{2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13}, bytes, 16, true},
      {{1, 0}, cmpbep_type_with_lanes(bytes, 2), 16, false},  // Bytes of a word swapped.
      {{0, 1, 2, 3, 9, 10}, cmpbep_type_with_lanes(bytes, 6), 16, false},
      {{0, 5, 2, 3}, cmpbep_type_with_lanes(halves, 4), 8, false},  // One half reads both halves of the source.
      {{0, 1, 2, 3, 4, 5, 6, 7}, halves, 8, true},
      {{0, 1, 2, 3, 4, 5, 6, 7}, halves, 7, false},
      {{4, 5, 6, 7, 0, 1, 2, 3}, halves, 8, true},
      {{3, 2, 1, 0}, cmpbep_type_make(Kind::Int, Size::B32, 4), 1, true},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(cmpbep_swizzle_is_pairable(row.lanes, row.type, row.limit), row.pairable)
        << unsigned(row.lanes[0]) << unsigned(row.lanes[1]) << " below " << row.limit;
  }
}

using SwizzleNodes = LirTest;

TEST_F(SwizzleNodes, PairsOfByteLanes) {
  const Builder builder(new_function()->entry);
  Node* source = cmpbep_node_new0(builder, CMPBE_OP_UNDEFINED, cmpbep_type_make(Kind::Int, Size::B8, 8));
  const Node* three = cmpbep_node_new_swizzle(builder, source, {4, 4, 0});
  const Node* four = cmpbep_node_new_swizzle(builder, source, {4, 4, 6, 6});
  const Node* uneven = cmpbep_node_new_swizzle(builder, source, {4, 4, 6, 7});
  const Node* words = cmpbep_node_new_swizzle(
      builder, cmpbep_node_new0(builder, CMPBE_OP_UNDEFINED, cmpbep_type_with_lanes(kI32, 4)), {3, 2});

  // The 9 is a fallback that none of these swizzles selects, so it can be told apart from a
  // selector found in a pair.
  const cmpbep_swizzle_pairs three_pairs = cmpbep_swizzle_pairs_equal(three, 9);
  EXPECT_TRUE(three_pairs.equal);  // Lane 2 has no partner.
  EXPECT_EQ(three_pairs.selector, 4);
  const cmpbep_swizzle_pairs four_pairs = cmpbep_swizzle_pairs_equal(four, 9);
  EXPECT_TRUE(four_pairs.equal);
  EXPECT_EQ(four_pairs.selector, 6);
  EXPECT_FALSE(cmpbep_swizzle_pairs_equal(uneven, 9).equal);
  // For 32-bit lanes 3, 2 still counts as equal, and the fallback comes back.
  const cmpbep_swizzle_pairs other = cmpbep_swizzle_pairs_equal(words, 9);
  EXPECT_TRUE(other.equal);
  EXPECT_EQ(other.selector, 9);

  EXPECT_TRUE(cmpbep_swizzle_node_is_pairable(cmpbep_node_new_swizzle(builder, source, {2, 3, 0, 1})));
  EXPECT_FALSE(
      cmpbep_swizzle_node_is_pairable(cmpbep_node_new_swizzle(builder, source, {8, 9})));  // Past the operand's lanes.
}

}  // namespace
}  // namespace quor::lir

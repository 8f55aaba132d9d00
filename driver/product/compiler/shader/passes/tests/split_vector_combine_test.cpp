#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

struct SplitCase {
  const char* name;
  unsigned combine_lanes;
  std::vector<Lanes> reads;              // One swizzle of two lanes for each.
  bool converted;                        // Each swizzle reads a widening of the combine of its own.
  std::vector<unsigned> combines_after;  // Lane counts of the combines that are used, in node order.
};

class SplitVectorCombine : public PassFixture, public testing::WithParamInterface<SplitCase> {
 protected:
  // Lane counts of the combines that the returned values read, smallest first.
  static std::vector<unsigned> used_combines(Function* function) {
    std::vector<const Node*> pending;
    for (const Node* node : cmpbep_function_node_array(function)) {
      if (node->op == CMPBE_OP_RETURN) pending.push_back(node);
    }
    std::vector<const Node*> seen;
    std::vector<unsigned> lanes;
    while (!pending.empty()) {
      const Node* node = pending.back();
      pending.pop_back();
      if (std::ranges::find(seen, node) != seen.end()) continue;
      seen.push_back(node);
      if (node->op == CMPBE_OP_COMBINE) lanes.push_back(node->type.lanes);
      pending.insert(pending.end(), node->operands.begin(), node->operands.end());
    }
    std::ranges::sort(lanes);
    return lanes;
  }
};

// Every lane of the combine comes from its own parameter; the swizzles are returned.
TEST_P(SplitVectorCombine, SplitsIntoTheGroupsThatUsersRead) {
  const SplitCase& c = GetParam();
  const Type element = c.converted ? kF16 : kF32;
  const Type vector = cmpbep_type_with_lanes(element, c.combine_lanes);
  const std::vector<Type> parameters(c.combine_lanes, vector);
  const Type pair = cmpbep_type_with_lanes(kF32, 2);
  const std::vector<Type> results(c.reads.size(), pair);
  Function* function = make_function(results, parameters);
  Builder b(cmpbep_block_new(function));
  std::vector<Node*> operands;
  for (unsigned i = 0; i < c.combine_lanes; ++i) operands.push_back(cmpbep_node_new_parameter(b, i));
  Node* combine = cmpbep_node_new_combine(b, vector, cmpbep_lanes_identity(c.combine_lanes), operands);
  std::vector<Node*> values;
  for (const Lanes& read : c.reads) {
    Node* source =
        c.converted ? b.node(CMPBE_OP_FWIDEN, cmpbep_type_with_lanes(kF32, c.combine_lanes), {combine}) : combine;
    values.push_back(cmpbep_node_new_swizzle(b, pair, read, source));
  }
  cmpbep_node_new_return(b, values);

  run_pass(split_vector_combine, function);
  EXPECT_EQ(used_combines(function), c.combines_after);
}

// One read of the first two lanes, then `count` reads of no lane.
std::vector<Lanes> pair_and_undefined_reads(unsigned count) {
  std::vector<Lanes> reads = {{0, 1}};
  reads.insert(reads.end(), count, Lanes{});
  return reads;
}

INSTANTIATE_TEST_SUITE_P(
    Groups, SplitVectorCombine,
    testing::Values(SplitCase{"SeparatePairs", 4, {{0, 1}, {2, 3}}, false, {2, 2}},
                    SplitCase{"OverlappingPairsLeaveOneLane", 4, {{0, 1}, {1, 2}}, false, {3}},
                    SplitCase{"OverlappingPairsCoverAll", 3, {{0, 1}, {1, 2}}, false, {3}},
                    SplitCase{"ReadsThroughConversions", 4, {{0, 1}, {2, 3}}, true, {2, 2}},
                    SplitCase{"UndefinedReadIsLeftAlone", 4, {{0, 1}, {}}, false, {2}},
                    SplitCase{"MoreUndefinedReadsThanLanes", 4, pair_and_undefined_reads(kMaxLanes + 2), false, {2}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// A user that is not a swizzle needs the whole combine.
TEST_F(SplitVectorCombine, OtherUserKeepsTheCombineWhole) {
  const Type vector = cmpbep_type_with_lanes(kF32, 2);
  const Type parameters[] = {vector, vector};
  const Type results[] = {kF32, vector};
  Function* function = make_function(results, parameters);
  Builder b(cmpbep_block_new(function));
  Node* x = cmpbep_node_new_parameter(b, 0);
  Node* combine = cmpbep_node_new_combine(b, vector, {0, 1}, {x, cmpbep_node_new_parameter(b, 1)});
  cmpbep_node_new_return(b, {cmpbep_node_new_swizzle(b, kF32, {0}, combine), b.fadd(combine, x)});
  run_pass(split_vector_combine, function);
  EXPECT_EQ(used_combines(function), std::vector<unsigned>{2});
}

}  // namespace
}  // namespace quor::lir

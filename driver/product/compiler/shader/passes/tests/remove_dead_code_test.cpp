#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

constexpr Type kF32x4 = cmpbep_type_with_lanes(kF32, 4);
constexpr uint32_t kAlignment = 4;

class RemoveDeadCode : public PassFixture {
 protected:
  // An entry point with its entry block.
  Function* make_function(std::span<const Type> results, std::span<const Type> parameters = {}) {
    Function* function = PassFixture::make_function(results, parameters);
    cmpbep_block_new(function);
    return function;
  }

  void run(Function* function) { run_pass(remove_dead_code, function); }

  static size_t count(Function* function, Opcode op) {
    const std::vector<Node*> nodes = cmpbep_function_node_array(function);
    return std::ranges::count(nodes, op, &Node::op);
  }

  static Node* returned(Function* function) {
    return cmpbep_node_get_operand(cmpbep_function_node_array(function).back(), 0);
  }
};

// A four-lane sum of which only lane 2 is read is done on that lane alone.
TEST_F(RemoveDeadCode, ASumReadInOneLaneIsDoneOnThatLane) {
  const Type results[] = {kF32};
  const Type parameters[] = {kF32x4, kF32x4};
  Function* function = make_function(results, parameters);
  const Builder b(function->entry);
  Node* sum = b.fadd(cmpbep_node_new_parameter(b, 0), cmpbep_node_new_parameter(b, 1));
  cmpbep_node_new_return(b, {b.lane(sum, 2)});
  run(function);

  const std::vector<Node*> nodes = cmpbep_function_node_array(function);
  const auto narrow = std::ranges::find(nodes, CMPBE_OP_FADD, &Node::op);
  ASSERT_NE(narrow, nodes.end());
  EXPECT_EQ((*narrow)->type, kF32);
  EXPECT_EQ(count(function, CMPBE_OP_FADD), 1u);
}

// Stores into a local allocation that nothing loads from go, and so does what only they used; once the address
// escapes into memory, they stay. (The store of the address goes: nothing reads the allocation that holds it.)
TEST_F(RemoveDeadCode, StoresIntoAnAllocationThatIsNeverReadGo) {
  for (const bool escapes : {false, true}) {
    SCOPED_TRACE(escapes);
    const Type parameters[] = {kF32};
    Function* function = make_function({}, parameters);
    const Builder b(function->entry);
    Node* slot = cmpbep_node_new_immediate(b, sizeof(float), kAlignment);
    Node* other = cmpbep_node_new_immediate(b, sizeof(void*), kAlignment);
    b.store(slot, b.float_op(CMPBE_OP_FMUL, cmpbep_node_new_parameter(b, 0), 2.0), kAlignment);
    if (escapes) b.store(other, slot, kAlignment);
    cmpbep_node_new_return(b);
    run(function);
    EXPECT_EQ(count(function, CMPBE_OP_STORE), escapes ? 1u : 0u);
    EXPECT_EQ(count(function, CMPBE_OP_FMUL), escapes ? 1u : 0u);
  }
}

// A store whose value is loaded back stays, with what it stores; a load that nothing uses goes.
TEST_F(RemoveDeadCode, AStoreThatIsLoadedBackStays) {
  const Type results[] = {kF32};
  const Type parameters[] = {kF32};
  Function* function = make_function(results, parameters);
  const Builder b(function->entry);
  Node* slot = cmpbep_node_new_immediate(b, sizeof(float), kAlignment);
  b.store(slot, b.float_op(CMPBE_OP_FMUL, cmpbep_node_new_parameter(b, 0), 2.0), kAlignment);
  b.load(kF32, slot, kAlignment);
  Node* kept = b.load(kF32, slot, kAlignment);
  cmpbep_node_new_return(b, {kept});
  run(function);
  EXPECT_EQ(count(function, CMPBE_OP_STORE), 1u);
  EXPECT_EQ(count(function, CMPBE_OP_LOAD), 1u);
  EXPECT_EQ(returned(function), kept);
}

// A value goes through two allocations: a store into the first counts once the second is read, through the load that
// feeds the second's store; the first lies ahead of the second in the block, so one round over the allocations is not
// enough. When what the second gives feeds only dead code, both stores go with all they stored.
TEST_F(RemoveDeadCode, AStoreCountsOnceTheAllocationItFeedsIsRead) {
  for (const bool returned_value : {true, false}) {
    SCOPED_TRACE(returned_value);
    const Type results[] = {kF32};
    const Type parameters[] = {kF32};
    Function* function = make_function(returned_value ? results : std::span<const Type>{}, parameters);
    const Builder b(function->entry);
    Node* second = cmpbep_node_new_immediate(b, sizeof(float), kAlignment);
    Node* first = cmpbep_node_new_immediate(b, sizeof(float), kAlignment);
    b.store(first, b.float_op(CMPBE_OP_FMUL, cmpbep_node_new_parameter(b, 0), 2.0), kAlignment);
    b.store(second, b.load(kF32, first, kAlignment), kAlignment);
    Node* value = b.float_op(CMPBE_OP_FMUL, b.load(kF32, second, kAlignment), 3.0);
    cmpbep_node_new_return(b, returned_value ? std::vector<Node*>{value} : std::vector<Node*>{});
    run(function);
    EXPECT_EQ(count(function, CMPBE_OP_STORE), returned_value ? 2u : 0u);
    EXPECT_EQ(count(function, CMPBE_OP_LOAD), returned_value ? 2u : 0u);
    EXPECT_EQ(count(function, CMPBE_OP_FMUL), returned_value ? 2u : 0u);
  }
}

// What a block that the entry block never reaches holds is not looked at.
TEST_F(RemoveDeadCode, ABlockThatIsNeverReachedIsLeftAlone) {
  const Type parameters[] = {kF32};
  Function* function = make_function({}, parameters);
  const Builder b(function->entry);
  Block* exit = b.new_block();
  b.jump(exit);
  cmpbep_node_new_return(Builder(exit));
  const Builder unreached(b.new_block());
  Node* unused = unreached.float_op(CMPBE_OP_FMUL, cmpbep_node_new_parameter(unreached, 0), 2.0);
  unreached.jump(exit);
  run(function);
  EXPECT_TRUE(unused->block);
}

// A loop's counter reaches the returned value only through its phi and stays; a second counter that nothing reads goes,
// phi and all. A barrier that nothing uses stays.
TEST_F(RemoveDeadCode, APhiStaysWhileAnEffectNeedsItAndGoesOtherwise) {
  const Type results[] = {kI32};
  Function* function = make_function(results);
  const Builder entry(function->entry);
  const Builder loop(entry.new_block());
  const Builder done(entry.new_block());
  entry.jump(loop.block());
  Node* counter = loop.phi(kI32);
  Node* unread = loop.phi(kI32);
  Node* next = loop.int_op(CMPBE_OP_IADD, counter, 1);
  Node* next_unread = loop.int_op(CMPBE_OP_IADD, unread, 2);
  cmpbep_phi_add_incoming(counter, cmpbep_const_zero(entry, kI32), entry.block());
  cmpbep_phi_add_incoming(unread, cmpbep_const_zero(entry, kI32), entry.block());
  cmpbep_phi_add_incoming(counter, next, loop.block());
  cmpbep_phi_add_incoming(unread, next_unread, loop.block());
  Node* barrier = loop.node(CMPBE_OP_MEMORY_BARRIER, kNoValue);
  loop.branch(loop.compare(Condition::UnsignedLt, next, cmpbep_const_int(loop, 4)), loop.block(), done.block());
  cmpbep_node_new_return(done, {next});
  run(function);

  EXPECT_TRUE(counter->block);
  EXPECT_TRUE(barrier->block);
  EXPECT_EQ(count(function, CMPBE_OP_PHI), 1u);
  EXPECT_EQ(count(function, CMPBE_OP_IADD), 1u);
}

// A four-lane phi of which one lane is read is narrowed to it, and the function stays well formed.
TEST_F(RemoveDeadCode, APhiReadInOneLaneIsNarrowed) {
  const Type results[] = {kF32};
  const Type parameters[] = {kF32x4};
  Function* function = make_function(results, parameters);
  const Builder entry(function->entry);
  const Builder loop(entry.new_block());
  const Builder done(entry.new_block());
  Node* start = cmpbep_node_new_parameter(entry, 0);
  entry.jump(loop.block());
  Node* sum = loop.phi(kF32x4);
  Node* next = loop.fadd(sum, start);
  cmpbep_phi_add_incoming(sum, start, entry.block());
  cmpbep_phi_add_incoming(sum, next, loop.block());
  loop.branch(loop.compare(Condition::FloatLt, loop.lane(next, 0), loop.lane(start, 1)), loop.block(), done.block());
  cmpbep_node_new_return(done, {done.lane(next, 0)});
  run(function);

  const std::vector<Node*> nodes = cmpbep_function_node_array(function);
  const auto phi = std::ranges::find(nodes, CMPBE_OP_PHI, &Node::op);
  ASSERT_NE(phi, nodes.end());
  EXPECT_EQ((*phi)->type, kF32);
}

// Narrowing a sum of 16-bit lanes gathers its live lanes with a swizzle that the GPU may not carry out: the lanes of
// each 64-bit half must come from one half. Before swizzles are legalised that is worth it only where it halves the
// sum; after, never.
TEST_F(RemoveDeadCode, ASumNarrowsWithIllegalSwizzlesOnlyBeforeLegalisationAndByHalf) {
  constexpr Type kF16x8 = cmpbep_type_with_lanes(kF16, 8);
  struct Case {
    std::vector<unsigned> live;
    bool legalised;
    unsigned lanes;  // Of the sum afterwards.
  };
  const Case cases[] = {
      {{0, 4}, false, 2},          {{0, 4}, true, 8}, {{0, 1, 2, 4, 5}, false, 8},
      {{0, 1, 2, 3, 4}, false, 8}, {{0, 1}, true, 2}, {{0, 1, 2}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.live.size() << " live, legalised " << c.legalised);
    cmpbep_context_stage_flag_set(*context_, Stage::AfterLegalizeSwizzle, c.legalised);
    const std::vector<Type> results(c.live.size(), kF16);
    const Type parameters[] = {kF16x8, kF16x8};
    Function* function = make_function(results, parameters);
    const Builder b(function->entry);
    Node* sum = b.fadd(cmpbep_node_new_parameter(b, 0), cmpbep_node_new_parameter(b, 1));
    std::vector<Node*> returned;
    for (unsigned lane : c.live) returned.push_back(b.lane(sum, lane));
    cmpbep_node_new_return(b, returned);
    run(function);

    const std::vector<Node*> nodes = cmpbep_function_node_array(function);
    const auto narrow = std::ranges::find(nodes, CMPBE_OP_FADD, &Node::op);
    ASSERT_NE(narrow, nodes.end());
    EXPECT_EQ((*narrow)->type.lanes, c.lanes);
  }
}

// A legalised combine of 8-bit lanes keeps each pair from one operand. Dropping the unread operand would pair lane 2,
// which nothing needs, with lane 3 from another operand; so the unread operand gives way to a zero instead, which the
// lanes that read it take. (The sum that reads lanes 0 and 3 cannot be narrowed either, and keeps the combine.)
TEST_F(RemoveDeadCode, ALegalisedCombineReadsAZeroInPlaceOfAnUnreadOperand) {
  constexpr Type kI8x6 = cmpbep_type_with_lanes(kI8, 6);
  cmpbep_context_stage_flag_set(*context_, Stage::AfterLegalizeSwizzle, true);
  const Type results[] = {kI8, kI8};
  const Type parameters[] = {kI8x6, kI8x6, kI8x6};
  Function* function = make_function(results, parameters);
  const Builder b(function->entry);
  Node* first = cmpbep_node_new_parameter(b, 0);
  Node* unread = b.int_op(CMPBE_OP_IADD, cmpbep_node_new_parameter(b, 1), 1);
  Node* last = cmpbep_node_new_parameter(b, 2);
  Node* combine = cmpbep_node_new_combine(b, kI8x6, {0, 0, 2, 2, 1, 1}, {first, unread, last});
  Node* sum = b.op(CMPBE_OP_IADD, combine, combine);
  cmpbep_node_new_return(b, {b.lane(sum, 0), b.lane(sum, 3)});
  run(function);

  ASSERT_TRUE(combine->block);
  ASSERT_EQ(combine->operands.size(), 3u);
  EXPECT_EQ(cmpbep_node_get_operand(combine, 0), first);
  EXPECT_TRUE(cmpbep_const_is_zero(cmpbep_node_get_operand(combine, 1)));
  EXPECT_EQ(cmpbep_node_get_operand(combine, 2), last);
  EXPECT_EQ(combine->payload.lanes, (Lanes{0, 0, 2, 2, 1, 1}));
  EXPECT_TRUE(cmpbep_combine_is_legal(combine));
}

// Once swizzles are legalised, the pass still folds a swizzle of a swizzle into one; before, that is the rewrites' job.
TEST_F(RemoveDeadCode, ALegalisedSwizzleOfASwizzleFolds) {
  for (const bool legalised : {false, true}) {
    SCOPED_TRACE(legalised);
    cmpbep_context_stage_flag_set(*context_, Stage::AfterLegalizeSwizzle, legalised);
    const Type results[] = {kF32};
    const Type parameters[] = {kF32x4};
    Function* function = make_function(results, parameters);
    const Builder b(function->entry);
    Node* vector = cmpbep_node_new_parameter(b, 0);
    Node* swapped = cmpbep_node_new_swizzle(b, kF32x4, {1, 0, 3, 2}, vector);
    cmpbep_node_new_return(b, {cmpbep_node_new_swizzle(b, kF32, {1}, swapped)});
    run(function);

    const Node* lane = returned(function);
    ASSERT_EQ(lane->op, CMPBE_OP_SWIZZLE);
    EXPECT_EQ(cmpbep_node_get_operand(lane, 0), legalised ? vector : swapped);
    EXPECT_EQ(lane->payload.lanes, legalised ? Lanes{0} : Lanes{1});
  }
}

}  // namespace
}  // namespace quor::lir

/*
 * Builds small functions, runs cse_nodes over them and looks at what the return reads afterwards.
 * When two nodes are merged, the uses of one pass to the other, so the tests put the values of
 * interest in a return before the run and compare its operands as pointers. Symbols come from the
 * fixture's context, and each case builds a function of its own. The tests go from loads and
 * varying reads across blocks to the users of shared reads, and then to equal nodes and phis
 * within one block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

constexpr Type kF32x2 = cmpbep_type_with_lanes(kF32, 2);
constexpr Type kF32x4 = cmpbep_type_with_lanes(kF32, 4);
constexpr Type kF16x4 = cmpbep_type_with_lanes(kF16, 4);
constexpr uint32_t kAlignment = 4;

class CseNodes : public PassFixture {
 protected:
  void run(Function* function) { run_pass(cse_nodes, function); }

  // Finds the first return in the function's nodes and reads its operand as it is now, after any
  // replacement. Each function here has one return; without one the result is null.
  static Node* returned(Function* function, unsigned index) {
    for (Node* node : cmpbep_function_node_array(function)) {
      if (node->op == CMPBE_OP_RETURN) return cmpbep_node_get_operand(node, index);
    }
    return nullptr;
  }

  static void jump(const Builder& from, Block* to) {
    cmpbep_block_set_terminator(from.block(), CMPBE_TERM_KIND_JUMP, nullptr, to);
  }
};

// A constant-memory load takes the value of an equivalent load in its immediate dominator block, and of none further
// up.
TEST_F(CseNodes, ConstantLoadTakesTheLoadOfItsImmediateDominatorOnly) {
  // With 0 the second load sits in a block whose immediate dominator is the entry, which holds the
  // first load, so they merge. With 1 an empty block lies between: the entry still dominates the
  // second load, but no longer immediately, and the load stays.
  for (const unsigned blocks_between : {0u, 1u}) {
    SCOPED_TRACE(blocks_between);
    const Type results[] = {kF32, kF32};
    Function* function = make_function(results);
    Builder b(cmpbep_block_new(function));
    Symbol* table = cmpbep_symbol_create(*context_, "table", Space::Constant, 16, kAlignment);
    Node* first = b.load(kF32, cmpbep_node_new_symbol_ref(b, table), kAlignment);
    // The bound is inclusive, so this makes blocks_between + 1 blocks and `b` ends in the last of
    // them.
    for (unsigned i = 0; i <= blocks_between; ++i) {
      Block* next = b.new_block();
      jump(b, next);
      b = Builder(next);
    }
    // The address is a new symbol reference, so the two loads are equal by the content of their
    // operands and not by sharing a node.
    Node* second = b.load(kF32, cmpbep_node_new_symbol_ref(b, table), kAlignment);
    cmpbep_node_new_return(b, {first, second});
    run(function);
    EXPECT_EQ(returned(function, 1) == first, blocks_between == 0);
    EXPECT_EQ(returned(function, 0), first);
  }
}

// Reads of one varying at 2 and 4 lanes and 16 and 32 bits, in two blocks, become one 4-lane 32-bit read in the entry
// block, narrowed and swizzled for each; a read at another element keeps its own.
TEST_F(CseNodes, ReadsOfOneVaryingShareTheWidestAndLongestRead) {
  const Type results[] = {kF32x2, kF16x4, kF32x4};
  Function* function = make_function(results);
  Builder b(cmpbep_block_new(function));
  Symbol* varying = cmpbep_symbol_create(*context_, "colour", Space::Varying, 2, 16);
  // The address of the element is operand 0 of the read and the interpolation flags, as a
  // constant, are operand 1.
  const auto read = [&](const Builder& at, Type type, unsigned element) {
    Node* address = cmpbep_node_new_symbol_ref(at, varying);
    address = at.node(CMPBE_OP_ELEMENT_ADDRESS, address->type, {address, cmpbep_const_int(at, element)});
    return at.node(CMPBE_OP_VARYING_LOAD_F, type, {address, cmpbep_const_int(at, interpolation::Perspective)});
  };
  // Neither read of element 0 has the type of the shared one: this has 32 bits but 2 lanes, and
  // `half` has 4 lanes but 16 bits. The result takes the wider scalar from one and the lane count
  // from the other.
  Node* pair = read(b, kF32x2, 0);
  Node* other_element = read(b, kF32x4, 1);
  Block* next = b.new_block();
  jump(b, next);
  b = Builder(next);
  Node* half = read(b, kF16x4, 0);
  cmpbep_node_new_return(b, {pair, half, other_element});
  run(function);

  Node* lanes = returned(function, 0);
  ASSERT_EQ(lanes->op, CMPBE_OP_SWIZZLE);
  // The first return value needs only 2 of the 4 lanes, and they are lanes 0 and 1 in their order.
  EXPECT_EQ(lanes->payload.lanes, cmpbep_lanes_identity(2));
  Node* shared = cmpbep_node_get_operand(lanes, 0);
  EXPECT_EQ(shared->op, CMPBE_OP_VARYING_LOAD_F);
  EXPECT_EQ(shared->type, kF32x4);
  // The shared read has to be in the entry block, because it also serves the use that was built
  // there and the entry dominates the next block.
  EXPECT_EQ(shared->block, function->entry);
  EXPECT_EQ(cmpbep_node_get_operand(shared, 1)->op, CMPBE_OP_CONSTANT);
  Node* narrowed = returned(function, 1);
  // The 16-bit read already had 4 lanes, so it needs only the conversion, and its operand is the
  // shared read with no swizzle between.
  ASSERT_EQ(narrowed->op, CMPBE_OP_FNARROW);
  EXPECT_EQ(narrowed->payload.rounding, Rounding::Nearest);
  EXPECT_EQ(cmpbep_node_get_operand(narrowed, 0), shared);
  // This read has the same type and flags as the shared one, so only the element index in its
  // address keeps it apart.
  EXPECT_EQ(returned(function, 2), other_element);
}

// Reads of one varying under other interpolation flags, and loads of global memory on either side of a store, stay
// apart.
TEST_F(CseNodes, ReadsThatMayDifferStayApart) {
  struct Case {
    const char* name;
    // Builds the two reads in the block of the builder and returns them in the order in which they
    // were made.
    std::function<std::pair<Node*, Node*>(const Builder&)> make;
  };
  const auto varying_reads = [&](const Builder& b) {
    Symbol* varying = cmpbep_symbol_create(*context_, "colour", Space::Varying, 1, 16);
    const auto read = [&](uint32_t flags) {
      return b.node(CMPBE_OP_VARYING_LOAD_F, kF32x4,
                    {cmpbep_node_new_symbol_ref(b, varying), cmpbep_const_int(b, flags)});
    };
    Node* centre = read(interpolation::Perspective);
    return std::pair{centre, read(interpolation::Perspective | interpolation::Centroid)};
  };
  const auto loads_around_a_store = [&](const Builder& b) {
    Symbol* buffer = cmpbep_symbol_create(*context_, "buffer", Space::Global, 16, kAlignment);
    Node* before = b.load(kF32x4, cmpbep_node_new_symbol_ref(b, buffer), kAlignment);
    // The square of the first load goes back to the same address, so the second load may see
    // another value and must not take the first one's.
    b.store(cmpbep_node_new_symbol_ref(b, buffer), b.fmul(before, before), kAlignment);
    return std::pair{before, b.load(kF32x4, cmpbep_node_new_symbol_ref(b, buffer), kAlignment)};
  };
  const Case cases[] = {{"centre and centroid reads", varying_reads}, {"loads around a store", loads_around_a_store}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Type results[] = {kF32x4, kF32x4};
    Function* function = make_function(results);
    const Builder b(cmpbep_block_new(function));
    const auto [first, second] = c.make(b);
    cmpbep_node_new_return(b, {first, second});
    run(function);
    EXPECT_NE(returned(function, 0), returned(function, 1));
  }
}

// Once the reads are shared, equal users of them in a dominated block give their uses to the dominating one.
TEST_F(CseNodes, UsersOfASharedReadMergeAcrossBlocks) {
  const Type results[] = {kF32x4, kF32x4};
  Function* function = make_function(results);
  Builder b(cmpbep_block_new(function));
  Symbol* varying = cmpbep_symbol_create(*context_, "normal", Space::Varying, 1, 16);
  // Each call builds a read of its own, so the two products have different operands and become
  // equal only after the reads have been merged.
  const auto square_of_read = [&](const Builder& at) {
    Node* read = at.node(CMPBE_OP_VARYING_LOAD_F, kF32x4,
                         {cmpbep_node_new_symbol_ref(at, varying), cmpbep_const_int(at, interpolation::Perspective)});
    return at.fmul(read, read);
  };
  Node* first = square_of_read(b);
  Block* next = b.new_block();
  jump(b, next);
  b = Builder(next);
  Node* second = square_of_read(b);
  cmpbep_node_new_return(b, {first, second});
  run(function);
  EXPECT_EQ(returned(function, 0), first);
  EXPECT_EQ(returned(function, 1), first);
}

// Which pairs of equivalent nodes of one block become one: a bucket compares only the first 101 nodes that it is
// given, and operations of three operands take no part.
TEST_F(CseNodes, LocalEliminationByBucket) {
  struct Case {
    const char* name;
    // The fillers are adds like the pair they precede, so they use up the count of the same
    // bucket. With 99 of them the pair are nodes 100 and 101, and both are compared. With 100 the
    // second is node 102, past the limit, and stays.
    unsigned fillers;  // Distinct adds ahead of the pair.
    std::function<Node*(const Builder&, Node*, Node*)> make;
    bool merged;
  };
  const Case cases[] = {
      {"adds", 0, [](const Builder& b, Node* x, Node*) { return b.iadd(x, x); }, true},
      {"adds behind 99 others", 99, [](const Builder& b, Node* x, Node*) { return b.iadd(x, x); }, true},
      {"adds behind 100 others", 100, [](const Builder& b, Node* x, Node*) { return b.iadd(x, x); }, false},
      {"multiplies of equal trees", 0, [](const Builder& b, Node* x, Node* y) { return b.imul(x, b.iadd(y, x)); },
       true},
      {"selects", 0,
       [](const Builder& b, Node* x, Node* y) { return b.select(b.compare(Condition::Equal, x, y), x, y); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Type types[] = {kI32, kI32};
    Function* function = make_function(types, types);
    const Builder b(cmpbep_block_new(function));
    Node* x = cmpbep_node_new_parameter(b, 0);
    Node* y = cmpbep_node_new_parameter(b, 1);
    // The constants start at 1 and differ from one another, so no filler merges with another one,
    // which would change the count.
    for (unsigned i = 0; i < c.fillers; ++i) b.iadd(x, cmpbep_const_int(b, i + 1));
    Node* first = c.make(b, x, y);
    Node* second = c.make(b, x, y);
    cmpbep_node_new_return(b, {first, second});
    run(function);
    EXPECT_EQ(returned(function, 1) == returned(function, 0), c.merged);
  }
}

// Equivalent phis of a block all give their uses to the first of them.
TEST_F(CseNodes, EquivalentPhisTakeTheFirst) {
  const Type results[] = {kI32, kI32, kI32};
  const Type parameters[] = {kBool32, kI32, kI32};
  Function* function = make_function(results, parameters);
  const Builder entry(cmpbep_block_new(function));
  Node* condition = cmpbep_node_new_parameter(entry, 0);
  Node* x = cmpbep_node_new_parameter(entry, 1);
  Node* y = cmpbep_node_new_parameter(entry, 2);
  Block* left = entry.new_block();
  Block* right = entry.new_block();
  Block* join = entry.new_block();
  cmpbep_block_set_terminator(entry.block(), CMPBE_TERM_KIND_BRND, condition, left, right);
  jump(Builder(left), join);
  jump(Builder(right), join);
  const Builder b(join);
  Node* phis[3];
  // All three take x from the left and y from the right, so they differ only in their place in the
  // block.
  for (Node*& phi : phis) {
    phi = b.phi(kI32);
    cmpbep_phi_add_incoming(phi, x, left);
    cmpbep_phi_add_incoming(phi, y, right);
  }
  cmpbep_node_new_return(b, {phis[0], phis[1], phis[2]});
  run(function);
  // The third phi must give its uses to the first as well, and not to the second, whose own uses
  // have gone.
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(returned(function, i), phis[0]);
}

}  // namespace
}  // namespace quor::lir

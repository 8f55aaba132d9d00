#include "compiler/shader/lir/clone.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/simulate.h"
#include "compiler/shader/lir/tests/lir_test.h"
#include "compiler/shader/lir/verifier.h"

namespace quor::lir {
namespace {

constexpr unsigned kBudget = 256;

class Clone : public LirTest {
 protected:
  // Returns 40 + 41 or 40 + 42 by a branch on `taken < 2`, through a phi in the join block. Unless `later_join`, the
  // join is made before the two sides, so that the function's list holds entry, join, left, right.
  Function* diamond(int32_t taken, bool later_join = false) {
    const Type results[] = {kI32};
    Function* function = cmpbe_function_create(*context_, results, "diamond", true, {});
    const Builder entry(cmpbep_block_new(function));
    Block* join_block = later_join ? nullptr : entry.new_block();
    const Builder left(entry.new_block()), right(entry.new_block());
    const Builder join(join_block ? join_block : entry.new_block());
    Node* base = cmpbep_const_int(entry, 40);
    entry.branch(entry.compare(Condition::SignedLt, cmpbep_const_int(entry, taken), cmpbep_const_int(entry, 2)),
                 left.block(), right.block());
    Node* from_left = left.iadd(base, cmpbep_const_int(left, 1));
    left.jump(join.block());
    Node* from_right = right.iadd(base, cmpbep_const_int(right, 2));
    right.jump(join.block());
    Node* phi = join.phi(kI32);
    cmpbep_phi_add_incoming(phi, from_left, left.block());
    cmpbep_phi_add_incoming(phi, from_right, right.block());
    cmpbep_node_new_return(join, {join.iadd(phi, base)});
    EXPECT_EQ(cmpbep_function_verify(function), "");
    return function;
  }

  // An entry point that returns an i32, in a context of its own, so that runs that make the same records number them
  // alike.
  Function* entry_point_in_new_context(std::string_view name) {
    context_ = cmpbep_context_create({.options = &options_});
    const Type results[] = {kI32};
    return cmpbe_function_create(*context_, results, name, true, {});
  }

  static int64_t run(const Function* function) {
    const cmpbep_simulation run = cmpbep_simulate_function(function, kBudget);
    EXPECT_TRUE(run.returned);
    return run.returned ? static_cast<int64_t>(run.results[0][0]) : -1;
  }
};

// The join's phi takes its values from the copies of the two sides, each along the edge from that side's copy.
TEST_F(Clone, ACopiedDiamondKeepsItsShapeAndItsValues) {
  for (const bool later_join : {false, true}) {
    for (const int32_t taken : {1, 3}) {
      Function* source = diamond(taken, later_join);
      Function* copy = cmpbep_function_clone("copy", source);
      EXPECT_EQ(cmpbep_function_verify(copy), "");
      ASSERT_EQ(copy->blocks.size(), source->blocks.size());
      EXPECT_EQ(run(copy), 40 + (taken < 2 ? 41 : 42)) << taken;

      Block* join = copy->exit;
      ASSERT_NE(join, nullptr);
      Node* phi = join->first;
      ASSERT_TRUE(phi->is_phi());
      ASSERT_EQ(phi->operands.size(), 2u);
      for (size_t i = 0; i < 2; ++i) {
        Block* from = phi->incoming[i];
        EXPECT_EQ(from->function, copy);
        EXPECT_EQ(from->successors().front(), join);
        EXPECT_EQ(cmpbep_node_get_operand(phi, i)->block, from);
      }
    }
  }
}

// A block that the entry does not reach gets no copy, and the join's copy takes no value from it: the copy's phi has
// entries from its own blocks only.
TEST_F(Clone, ABlockThatTheEntryDoesNotReachFeedsNoPhiOfTheCopy) {
  Function* source = diamond(1);
  Block* join = source->exit;
  const Builder unreached(cmpbep_block_new(source));
  unreached.jump(join);
  cmpbep_phi_add_incoming(join->first, cmpbep_const_int(unreached, 7), unreached.block());
  Function* copy = cmpbep_function_clone("copy", source);
  EXPECT_EQ(copy->blocks.size(), source->blocks.size() - 1);
  ASSERT_TRUE(copy->exit->first->is_phi());
  EXPECT_EQ(copy->exit->first->operands.size(), 2u);
  EXPECT_EQ(cmpbep_function_verify(copy), "");
  EXPECT_EQ(run(copy), 40 + 41);
}

// The join comes last in reverse post-order, but the dominator tree puts it first among the entry's children, as the
// source's list does. So its copy is made before those of the sides, which its phi reads: the phi's entries wait
// until every block has its copy.
TEST_F(Clone, ARegionIsCopiedInTheOrderOfTheDominatorTree) {
  Function* source = diamond(1);
  cmpbep_block_iter rpo;
  cmpbep_block_iter_init_rpo(source, rpo);
  Block* join = source->blocks[1];
  ASSERT_EQ(join, source->exit);
  ASSERT_EQ(rpo.blocks.back(), join);

  cmpbep_function_compute_dominators(source);
  const cmpbep_dominator_children children = cmpbep_function_dominator_children(source);
  const Type results[] = {kI32};
  Function* target = cmpbe_function_create(*context_, results, "target", true, {});
  cmpbep_clone_map map;
  cmpbep_block_clone_region(map, children, source->entry, target);
  ASSERT_EQ(target->blocks.size(), source->blocks.size());
  for (size_t i = 0; i < source->blocks.size(); ++i) EXPECT_EQ(target->blocks[i], map(source->blocks[i])) << i;
  cmpbep_node_new_return(Builder(map(join)), {map(cmpbep_node_get_operand(cmpbep_block_get_terminator_node(join), 0))});
  EXPECT_EQ(cmpbep_function_verify(target), "");
}

// A read that a pass moved from one side of the branch to the join keeps its ordering edge from the side's store. The
// join is copied before that side, so the edge waits until the store has its copy.
TEST_F(Clone, AnOrderingEdgeFromABlockCopiedLaterIsKept) {
  Function* source = diamond(1);
  Block* join = source->exit;
  Block* left = source->blocks[2];
  ASSERT_EQ(left->successors().front(), join);
  Node* address = cmpbe_build_alloca(Builder::at_start(source->entry), 4, 4);
  Node* store = Builder::at_start(left).store(address, cmpbep_const_int(Builder::at_start(left), 7), 4);
  Node* load = Builder::after(store).load(kI32, address, 4);
  ASSERT_TRUE(cmpbep_node_has_order_edge(store, load));
  cmpbep_node_move_before(join->last, load);
  ASSERT_EQ(cmpbep_function_verify(source), "");

  cmpbep_clone_map map;
  cmpbep_function_compute_dominators(source);
  const Type results[] = {kI32};
  Function* target = cmpbe_function_create(*context_, results, "target", true, {});
  cmpbep_block_clone_region(map, cmpbep_function_dominator_children(source), source->entry, target);
  EXPECT_TRUE(cmpbep_node_has_order_edge(map(store), map(load)));
  EXPECT_EQ(map(load)->block, map(join));

  Function* copy = cmpbep_function_clone("copy", source);
  EXPECT_EQ(cmpbep_function_verify(copy), "");
  std::vector<Node*> preceding;
  for (Node* node : copy->exit->nodes()) {
    if (node->op != CMPBE_OP_LOAD) continue;
    for (Node* earlier : node->order_predecessors()) preceding.push_back(earlier);
  }
  ASSERT_EQ(preceding.size(), 1u);
  EXPECT_EQ(preceding[0]->op, CMPBE_OP_STORE);
  EXPECT_EQ(preceding[0]->block->function, copy);
}

// Everything that a later pass may read of a function's records, numbers included, in the order of its lists.
std::string records_of(const Function* function) {
  std::string text;
  const auto numbers = [&](const char* label, auto&& list) {
    text += label;
    for (const auto* member : list) text += " " + std::to_string(member->number);
  };
  const auto& last_side_effect = function->context->module->last_side_effect;
  for (const Block* block : function->blocks) {
    text += "block " + std::to_string(block->number) + " kind " + std::to_string(block->terminator);
    numbers(" successors", block->successors());
    numbers(" predecessors", block->predecessors());
    if (block->anchor) text += " anchor " + std::to_string(block->anchor->number);
    if (const auto last = last_side_effect.find(block); last != last_side_effect.end()) {
      text += " last " + std::to_string(last->second->number);
    }
    text += block->side_effects_chained ? "\n" : " unchained\n";
    for (const Node* node : block->nodes()) {
      text += "  " + std::to_string(node->number) + " " + std::to_string(node->op);
      numbers(" operands", node->operands);
      numbers(" incoming", node->incoming);
      numbers(" users", node->users());
      numbers(" before", node->order_predecessors());
      numbers(" after", node->order_successors());
      text += "\n";
    }
  }
  text += "orphans";
  for (const Node* node = function->first_orphan; node; node = node->orphan_next) {
    text += " " + std::to_string(node->number);
  }
  return text;
}

// A body moved into a caller gives the same records as a copy of it: numbers, use lists, ordering edges, branch edges
// and the orphan list, in the same order. The body has a parameter that a condition, a phi and the result read, a side
// effect ordered ahead of a read in a block copied earlier, and a value nothing uses.
TEST_F(Clone, AMovedRegionHasTheRecordsOfACopy) {
  for (const bool later_join : {false, true}) {
    std::string records[2];
    for (const bool move : {false, true}) {
      Function* target = entry_point_in_new_context("target");
      const Type types[] = {kI32};
      const Builder caller(cmpbep_block_new(target));
      Node* argument = caller.iadd(cmpbep_const_int(caller, 1), cmpbep_const_int(caller, 2));

      Function* source = cmpbe_function_create(*context_, types, "callee", false, types);
      const Builder entry(cmpbep_block_new(source));
      Block* join_block = later_join ? nullptr : entry.new_block();
      const Builder left(entry.new_block()), right(entry.new_block());
      const Builder join(join_block ? join_block : entry.new_block());
      Node* parameter = cmpbep_node_new_parameter(entry, 0);
      Node* address = cmpbe_build_alloca(entry, 4, 4);
      entry.store(address, parameter, 4);
      entry.iadd(parameter, parameter);
      entry.branch(entry.compare(Condition::SignedLt, parameter, cmpbep_const_int(entry, 2)), left.block(),
                   right.block());
      Node* store = left.store(address, cmpbep_const_int(left, 7), 4);
      Node* load = Builder::after(store).load(kI32, address, 4);
      left.jump(join.block());
      right.store(address, right.iadd(parameter, cmpbep_const_int(right, 3)), 4);
      right.jump(join.block());
      Node* phi = join.phi(kI32);
      cmpbep_phi_add_incoming(phi, left.iadd(parameter, cmpbep_const_int(left, 1)), left.block());
      cmpbep_phi_add_incoming(phi, parameter, right.block());
      cmpbep_node_move_to_block_end(load, join.block());
      cmpbep_node_new_return(join, {join.iadd(phi, load)});
      ASSERT_EQ(cmpbep_function_verify(source), "");

      const Node* returned = cmpbep_block_get_terminator_node(source->exit);
      std::vector<Node*> results(returned->operands.begin(), returned->operands.end());
      Block* source_entry = source->entry;
      Block* exit = source->exit;
      cmpbep_clone_map map;
      map.nodes[parameter] = argument;
      cmpbep_function_compute_dominators(source);
      if (move) {
        cmpbep_block_move_region(map, cmpbep_function_dominator_children(source), source->entry, target);
        EXPECT_TRUE(source->blocks.empty());
        EXPECT_EQ(source->nodes_by_opcode, decltype(source->nodes_by_opcode){});
      } else {
        cmpbep_block_clone_region(map, cmpbep_function_dominator_children(source), source->entry, target);
      }
      caller.jump(map(source_entry));
      cmpbep_node_new_return(Builder(map(exit)), {map(results[0])});
      cmpbep_node_move_to_block_end(map(address), target->entry);
      EXPECT_EQ(cmpbep_function_verify(target), "") << move;
      records[move] = records_of(target);
    }
    EXPECT_EQ(records[true], records[false]) << later_join;
  }
}

// What records_of leaves out and a later change could still read: the keys of the block lists, the numbers of the use
// records, the orphan states and the edit counts.
std::string all_records_of(const Function* function) {
  std::string text = records_of(function) + "\nedits " + std::to_string(function->edits) + "\n";
  for (const Block* block : function->blocks) {
    text += "block " + std::to_string(block->number) + " count " + std::to_string(block->node_count) + " list edits " +
            std::to_string(block->list_edits) + "\n";
    for (const Node* node : block->nodes()) {
      text += "  " + std::to_string(node->number) + " order " + std::to_string(node->order) + " orphan " +
              std::to_string(static_cast<int>(node->orphan_state)) + " uses";
      for (const cmpbep_edge* use = node->first_use(); use; use = use->next_outgoing) {
        text += " " + std::to_string(use->number);
      }
      text += "\n";
    }
  }
  for (size_t op = 0; op < function->nodes_by_opcode.size(); ++op) {
    if (function->nodes_by_opcode[op] != 0)
      text += std::to_string(op) + ":" + std::to_string(function->nodes_by_opcode[op]) + " ";
  }
  return text;
}

// A copy of the region made through the general node functions, each node placed and each operand set with every
// check that they make: what the copy's own appending must equal.
void clone_region_node_by_node(cmpbep_clone_map& map, std::span<Block* const> blocks, Function* target) {
  std::vector<std::pair<Node*, Node*>> waiting;
  for (Block* block : blocks) {
    Block* copy = map.blocks[block] = cmpbep_block_new(target);
    for (Node* node : block->nodes()) {
      if (node->op == CMPBE_OP_RETURN || map.nodes.contains(node)) continue;
      Node* twin = cmpbep_node_alloc(copy, nullptr, node->op, node->type);
      twin->payload = node->payload;
      twin->pinned = node->pinned;
      cmpbep_node_update_orphan(twin);
      map.nodes[node] = twin;
      if (node->is_phi()) continue;
      for (Node* operand : node->operands) cmpbep_node_set_operand(twin, twin->operands.size(), map(operand));
      if (!node->pinned) continue;
      for (Node* earlier : node->order_predecessors()) {
        if (map.nodes.contains(earlier)) {
          cmpbep_node_add_order_edge(map(earlier), twin);
        } else {
          waiting.emplace_back(earlier, twin);
        }
      }
      target->context->module->last_side_effect[copy] = twin;
    }
  }
  for (const auto& [earlier, later] : waiting) {
    if (map.nodes.contains(earlier)) cmpbep_node_add_order_edge(map(earlier), later);
  }
  for (Block* block : blocks) {
    Block* copy = map(block);
    for (Node* phi : block->phis()) {
      Node* twin = map(phi);
      if (twin->block != copy) continue;
      for (size_t i = 0; i < phi->operands.size(); ++i) {
        cmpbep_phi_add_incoming(twin, map(cmpbep_node_get_operand(phi, i)), map(phi->incoming[i]));
      }
    }
    cmpbep_block_set_terminator(copy, block->terminator, map(cmpbep_block_get_terminator_node(block)),
                                map(block->successors().back()),
                                block->is_conditional() ? map(block->if_false()) : nullptr);
  }
}

// Two copies of a loop's body, as unrolling makes them, give the records that placing each node and setting each
// operand one by one gives. The body reads values from before the loop and from the header's phi, which each copy
// maps to the value its predecessor leaves, so the second copy's nodes use the first's. A side of the body's branch
// stores and loads again, ordered, and the join's phi takes a value from each side.
TEST_F(Clone, CopiedNodesHaveTheRecordsOfNodesMadeOneByOne) {
  std::string records[2];
  for (const bool node_by_node : {false, true}) {
    Function* function = entry_point_in_new_context("loop");
    const Builder entry(cmpbep_block_new(function));
    const Builder header(entry.new_block()), body(entry.new_block()), left(entry.new_block()), right(entry.new_block()),
        join(entry.new_block()), exit(entry.new_block());
    Node* limit = cmpbep_const_int(entry, 3);
    Node* address = cmpbe_build_alloca(entry, 4, 4);
    Node* start = cmpbep_const_int(entry, 0);
    entry.jump(header.block());
    Node* counter = header.phi(kI32);
    header.branch(header.compare(Condition::SignedLt, counter, limit), body.block(), exit.block());
    Node* sum = body.iadd(counter, limit);
    body.branch(body.compare(Condition::SignedLt, sum, cmpbep_const_int(body, 5)), left.block(), right.block());
    left.store(address, sum, 4);
    Node* loaded = left.load(kI32, address, 4);
    left.jump(join.block());
    Node* shifted = right.iadd(sum, cmpbep_const_int(right, 2));
    right.jump(join.block());
    Node* joined = join.phi(kI32);
    cmpbep_phi_add_incoming(joined, loaded, left.block());
    cmpbep_phi_add_incoming(joined, shifted, right.block());
    Node* next = join.iadd(join.iadd(joined, counter), cmpbep_const_int(join, 1));
    join.jump(header.block());
    cmpbep_phi_add_incoming(counter, start, entry.block());
    cmpbep_phi_add_incoming(counter, next, join.block());
    cmpbep_node_new_return(exit, {counter});
    ASSERT_EQ(cmpbep_function_verify(function), "");

    Block* const loop[] = {header.block(), body.block(), left.block(), right.block(), join.block()};
    Node* from = start;
    for (int copy = 0; copy < 2; ++copy) {
      cmpbep_clone_map map;
      map.nodes[counter] = from;
      if (node_by_node) {
        clone_region_node_by_node(map, loop, function);
      } else {
        cmpbep_block_clone_region(map, loop, function);
      }
      from = map(next);
      ASSERT_NE(from, next);
      EXPECT_TRUE(cmpbep_node_has_order_edge(map(left.block()->first), map(loaded)));
    }
    records[node_by_node] = all_records_of(function);
  }
  EXPECT_EQ(records[false], records[true]);
}

}  // namespace
}  // namespace quor::lir

// When a loop is left, and with which values.

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/fold.h"
#include "compiler/shader/lir/loops.h"
#include "compiler/shader/lir/simulate.h"
#include "cutils/scope_guard.h"

namespace quor {

using namespace lir;

namespace {

constexpr unsigned kMaxExpressionLevels = 4;
constexpr uint32_t kMaxSimulatedRuns = 1024;

// A throw-away function that runs one exit's test of a loop and counts the runs that go on:
//
//   entry:  what the test reads from outside the loop; jump test
//   test:   count = phi(0, count + 1); counter = phi(start, next); next; goes_on; branch goes_on, again, done
//   again:  count + 1; jump test
//   done:   return count
//
// The test and the counter's next value are copies of the loop's nodes, so that the function evaluator runs them
// with the bits that the GPU would give.
class CountingFunction {
 public:
  CountingFunction(const cmpbep_loop& loop, Context& context)
      : loop_(loop),
        function_(cmpbep_function_new(context, kResults, "simf", false, {})),
        entry_(cmpbep_block_new(function_)),
        test_(cmpbep_block_new(function_)),
        again_(cmpbep_block_new(function_)),
        done_(cmpbep_block_new(function_)) {}

  // Copies the node into the function, with what it reads down to `levels` levels: constants at any level,
  // operations that fold, and one phi of the loop's header, which becomes the counter with its own values copied
  // likewise. What depends on the counter goes to the test block, the rest to the entry. Null when the node reads
  // anything else, another phi or deeper nodes.
  Node* cmpbep_loop_clone_condition(Node* node, unsigned levels) {
    if (const auto copy = copies_.find(node); copy != copies_.end()) return copy->second;
    if (node->is_constant()) return copies_[node] = Builder(entry_).clone(node, {});
    if (node->is_phi()) return node->block == loop_.header && !counter_ ? copy_counter(node) : nullptr;
    if (!levels || !has_trait(node->op, trait::Foldable)) return nullptr;
    std::vector<Node*> operands;
    Block* place = entry_;
    for (Node* operand : node->operands) {
      Node* copy = cmpbep_loop_clone_condition(operand, levels - 1);
      if (!copy) return nullptr;
      if (copy->block == test_) place = test_;
      operands.push_back(copy);
    }
    return copies_[node] = Builder(place).clone(node, operands);
  }

  // How often the header runs until the exit is taken, with the loop's phi that counts; nothing when the runs do not
  // get there within kMaxSimulatedRuns.
  std::optional<cmpbep_trip_count> count(cmpbep_loop_exit exit) {
    Node* test = cmpbep_loop_clone_condition(cmpbep_block_get_terminator_node(exit.block), kMaxExpressionLevels);
    if (!test || !counter_) return std::nullopt;
    const Builder at_test(test_);
    Node* goes_on = exit.taken_if ? at_test.op(CMPBE_OP_NAND, test, test) : test;
    Node* runs = at_test.phi(kI32);
    cmpbep_phi_add_incoming(runs, cmpbep_const_int(Builder(entry_), 0), entry_);
    const Builder again(again_);
    cmpbep_phi_add_incoming(runs, again.iadd(runs, cmpbep_const_int(again, 1)), again_);
    Builder(entry_).jump(test_);
    at_test.branch(goes_on, again_, done_);
    again.jump(test_);
    cmpbep_node_new_return(Builder(done_), {runs});

    // Each run evaluates the test and the next values once.
    const unsigned nodes_a_run = test_->node_count + again_->node_count;
    const cmpbep_simulation run =
        cmpbep_simulate_function(function_, entry_->node_count + kMaxSimulatedRuns * nodes_a_run + done_->node_count);
    if (!run.returned || run.results.empty()) return std::nullopt;
    const uint64_t header_runs = run.results[0][0] + 1;
    if (header_runs > kMaxSimulatedRuns) return std::nullopt;
    return cmpbep_trip_count{static_cast<uint32_t>(header_runs), counter_, exit};
  }

 private:
  static constexpr Type kResults[] = {kI32};

  Node* copy_counter(Node* phi) {
    counter_ = phi;
    Node* copy = copies_[phi] = Builder(test_).phi(phi->type);
    for (size_t i = 0; i < phi->operands.size(); ++i) {
      Node* value = cmpbep_loop_clone_condition(cmpbep_node_get_operand(phi, i), kMaxExpressionLevels);
      if (!value) return nullptr;
      cmpbep_phi_add_incoming(copy, value, loop_.contains(phi->incoming[i]) ? again_ : entry_);
    }
    return copy;
  }

  const cmpbep_loop& loop_;
  Function* const function_;
  Block* const entry_;
  Block* const test_;
  Block* const again_;
  Block* const done_;
  Node* counter_ = nullptr;
  std::unordered_map<const Node*, Node*> copies_;
};

// The counting function's copies are left as they are: simplifying them could read what the loop's own function
// holds.
std::optional<cmpbep_trip_count> count_runs(const cmpbep_loop& loop, cmpbep_loop_exit exit) {
  Context& context = loop.header->context();
  const ScopeGuard restore(
      [&context, no_simplify = std::exchange(context.no_simplify, true)] { context.no_simplify = no_simplify; });
  return CountingFunction(loop, context).count(exit);
}

// One value of a loop, as the blocks behind the loop see it.
class ExitValue {
 public:
  ExitValue(const cmpbep_loop& loop, Node* value) : loop_(loop), value_(value) {}

  Node* in(Block* block) {
    if (loop_.contains(block)) return value_;
    while (!loop_.contains(cmpbep_block_get_idom(block))) block = cmpbep_block_get_idom(block);
    if (const auto known = phis_.find(block); known != phis_.end()) return known->second;
    Node* phi = phis_[block] = Builder(block).phi(value_->type);
    for (Block* predecessor : block->predecessors()) cmpbep_phi_add_incoming(phi, in(predecessor), predecessor);
    return phi;
  }

 private:
  const cmpbep_loop& loop_;
  Node* value_;
  std::unordered_map<const Block*, Node*> phis_;
};

// Whether a user may stand where the value does not dominate it: only a user in its own block, other than a phi, is
// known not to.
bool may_need_exit_value(const Node* value, const Node* user) { return user->block != value->block || user->is_phi(); }

void repair_value(const cmpbep_loop& loop, Node* value) {
  // Most values are used only in their own block; the users are copied only where one may change.
  bool any_elsewhere = false;
  for (const Node* user : value->users()) any_elsewhere |= may_need_exit_value(value, user);
  if (!any_elsewhere) return;
  ExitValue exit_value(loop, value);
  for (Node* user : std::vector(value->users().begin(), value->users().end())) {
    if (!may_need_exit_value(value, user)) continue;
    for (size_t i = 0; i < user->operands.size(); ++i) {
      if (cmpbep_node_get_operand(user, i) == value)
        cmpbep_node_replace_operand(user, i, exit_value.in(user->is_phi() ? user->incoming[i] : user->block));
    }
  }
}

}  // namespace

std::vector<cmpbep_loop_exit> cmpbep_loop_exits(const cmpbep_loop& loop) {
  std::vector<cmpbep_loop_exit> exits;
  for (Block* block : loop.blocks) {
    if (!block->is_conditional()) continue;
    const Node* condition = cmpbep_block_get_terminator_node(block);
    for (bool value : {false, true}) {
      const bool can_be_taken = !condition->is_constant() || (cmpbep_const_get_lane_int(condition) != 0) == value;
      if (can_be_taken && !loop.contains(value ? block->if_true() : block->if_false())) exits.push_back({block, value});
    }
  }
  return exits;
}

Block* cmpbep_loop_latch(const cmpbep_loop& loop) {
  const auto& predecessors = loop.header->predecessors();
  if (predecessors.size() != 2 || loop.contains(predecessors[0]) == loop.contains(predecessors[1])) return nullptr;
  return predecessors[loop.contains(predecessors[0]) ? 0 : 1];
}

std::optional<cmpbep_trip_count> cmpbep_loop_simulate_trip_count(const cmpbep_loop& loop) {
  const Block* latch = cmpbep_loop_latch(loop);
  if (!latch) return std::nullopt;
  cmpbep_function_compute_dominators(latch->function);
  std::optional<cmpbep_trip_count> least;
  for (cmpbep_loop_exit exit : cmpbep_loop_exits(loop)) {
    if (!cmpbep_block_dominates(exit.block, latch)) continue;
    const std::optional<cmpbep_trip_count> count = count_runs(loop, exit);
    if (count && (!least || count->header_runs < least->header_runs)) least = count;
  }
  return least;
}

void cmpbep_loop_repair_exit_values(const cmpbep_loop& loop) {
  cmpbep_function_compute_dominators(loop.header->function);
  for (const Block* block : loop.blocks) {
    for (Node* node : block->nodes()) repair_value(loop, node);
  }
}

}  // namespace quor

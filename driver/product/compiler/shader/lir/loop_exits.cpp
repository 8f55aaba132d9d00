// When a loop is left, and with which values.

#include <algorithm>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/fold.h"
#include "compiler/shader/lir/loops.h"

namespace quor {

using namespace lir;

namespace {

constexpr unsigned kMaxExpressionLevels = 4;
constexpr uint32_t kMaxSimulatedRuns = 1024;

// A phi of the header that the expression reads.
Node* find_counter(Node* node, const Block* header, unsigned levels = kMaxExpressionLevels) {
  if (node->is_phi() || !levels) return node->is_phi() && node->block == header ? node : nullptr;
  for (Node* operand : node->operands) {
    if (Node* counter = find_counter(operand, header, levels - 1)) return counter;
  }
  return nullptr;
}

// Nothing if the expression reads more than constants and the counter.
std::optional<cmpbep_value> evaluate(const Node* node, const Node* counter, const cmpbep_value& count,
                                     unsigned levels = kMaxExpressionLevels) {
  if (node == counter) return count;
  if (node->is_constant()) return cmpbep_value::of(node);
  if (!levels || !has_trait(node->op, trait::Foldable)) return std::nullopt;
  std::vector<cmpbep_value> operands;
  for (const Node* operand : node->operands) {
    const std::optional<cmpbep_value> value = evaluate(operand, counter, count, levels - 1);
    if (!value) return std::nullopt;
    operands.push_back(*value);
  }
  return cmpbep_eval_node(node, operands);
}

std::optional<cmpbep_trip_count> count_runs(const Block* header, const Block* latch, cmpbep_loop_exit exit) {
  Node* condition = cmpbep_block_get_terminator_node(exit.block);
  Node* counter = find_counter(condition, header);
  if (!counter) return std::nullopt;
  const Node* step = cmpbep_phi_incoming_value(counter, latch);
  const Node* start = cmpbep_node_get_operand(counter, counter->incoming[0] == latch ? 1 : 0);
  std::optional<cmpbep_value> count = evaluate(start, nullptr, {});
  for (uint32_t runs = 1; count && runs <= kMaxSimulatedRuns; ++runs) {
    const std::optional<cmpbep_value> test = evaluate(condition, counter, *count);
    if (!test) break;
    if (((*test)[0] != 0) == exit.taken_if) return cmpbep_trip_count{runs, counter, exit};
    count = evaluate(step, counter, *count);
  }
  return std::nullopt;
}

// One value of a loop, as the blocks behind the loop see it.
class ExitValue {
 public:
  ExitValue(const cmpbep_loop& loop, Node* value) : loop_(loop), value_(value) {}

  Node* in(Block* block) {
    if (loop_.contains(block)) return value_;
    while (!loop_.contains(block->dominator)) block = block->dominator;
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

void repair_value(const cmpbep_loop& loop, Node* value) {
  ExitValue exit_value(loop, value);
  for (Node* user : std::vector(value->users().begin(), value->users().end())) {
    if (user->block == value->block && !user->is_phi()) continue;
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
    const std::optional<cmpbep_trip_count> count = count_runs(loop.header, latch, exit);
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

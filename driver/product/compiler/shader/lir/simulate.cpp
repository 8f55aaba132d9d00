// Runs a small function at compile time, with the bits that the GPU would compute.
#include "compiler/shader/lir/simulate.h"

#include <optional>
#include <unordered_map>
#include <utility>

namespace quor {

using namespace lir;

namespace {

class Run {
 public:
  explicit Run(unsigned budget) : budget_(budget) {}

  // The block to go on with; null when the run has returned, or tells nothing.
  const Block* step(const Block* block, const Block* previous, cmpbep_simulation& outcome) {
    if (!take_phi_values(block, previous)) return nullptr;
    for (const Node* node : block->nodes()) {
      if (budget_ == 0) return nullptr;
      --budget_;
      if (node->op == CMPBE_OP_RETURN) {
        record_results(node, outcome);
        return nullptr;
      }
      if (!evaluate(node)) return nullptr;
    }
    if (block->terminator == CMPBE_TERM_KIND_EXIT) {
      outcome.returned = true;
      return nullptr;
    }
    if (block->terminator != CMPBE_TERM_KIND_JUMP) return nullptr;
    if (!block->is_conditional()) return block->successors()[0];
    const cmpbep_value* condition = value_of(cmpbep_block_get_terminator_node(block));
    if (!condition) return nullptr;
    // A boolean's lowest byte tells it.
    return ((*condition)[0] & UINT8_MAX) ? block->if_true() : block->if_false();
  }

 private:
  const cmpbep_value* value_of(const Node* node) const {
    const auto found = values_.find(node);
    return found == values_.end() ? nullptr : &found->second;
  }

  // Reads every incoming value before any phi of the block changes.
  bool take_phi_values(const Block* block, const Block* previous) {
    // A phi may feed another phi of the same block. If a and b swap the values 1 and 2, writing a
    // first would leave both at 2. The entry block has no previous block at the start, so a phi
    // there ends the run.
    incoming_.clear();
    for (const Node* phi : block->phis()) {
      const cmpbep_value* value = previous ? value_of(cmpbep_phi_incoming_value(phi, previous)) : nullptr;
      if (!value) return false;
      incoming_.emplace(phi, *value);
    }
    return true;
  }

  bool evaluate(const Node* node) {
    if (node->is_phi()) {
      values_.insert_or_assign(node, incoming_.at(node));
      return true;
    }
    if (node->op == CMPBE_OP_UNDEFINED) {
      values_.insert_or_assign(node, cmpbep_value{node->type});
      return true;
    }
    std::vector<cmpbep_value> operands;
    for (const Node* operand : node->operands) {
      const cmpbep_value* value = value_of(operand);
      if (!value) return false;
      operands.push_back(*value);
    }
    const std::optional<cmpbep_value> value = cmpbep_eval_node(node, operands);
    if (!value) return false;
    // A loop reaches the node again, so the new value must replace the old one.
    values_.insert_or_assign(node, *value);
    return true;
  }

  void record_results(const Node* node, cmpbep_simulation& outcome) const {
    for (const Node* operand : node->operands) {
      const cmpbep_value* value = value_of(operand);
      if (!value) return;
      outcome.results.push_back(*value);
    }
    outcome.returned = true;
  }

  unsigned budget_;
  std::unordered_map<const Node*, cmpbep_value> values_;
  std::unordered_map<const Node*, cmpbep_value> incoming_;
};

}  // namespace

cmpbep_simulation cmpbep_simulate_function(const Function* function, unsigned budget) {
  cmpbep_simulation outcome;
  if (!function->parameter_types.empty()) return outcome;
  Run run(budget);
  const Block* previous = nullptr;
  for (const Block* block = function->entry; block && !outcome.returned;) {
    // Step runs with the old block before the exchange, so previous ends up as the block just
    // left.
    previous = std::exchange(block, run.step(block, previous, outcome));
  }
  // Some results may already be stored when a later one turns out to be unknown.
  if (!outcome.returned) outcome.results.clear();
  return outcome;
}

}  // namespace quor

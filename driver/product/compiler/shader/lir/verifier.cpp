// Checks the rules that every pass may rely on and must keep.
#include "compiler/shader/lir/verifier.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/printer.h"

namespace quor {

using namespace lir;

namespace {

// Each check gives the rule that is broken, or null.

// Whether two lists hold the same blocks, each as often, in time n log n in their length: a join of thousands of
// branches has as many predecessors, and its phis as many entries.
template <typename First, typename Second>
bool same_blocks(const First& first, const Second& second) {
  std::vector<const Block*> sorted_first(first.begin(), first.end());
  std::vector<const Block*> sorted_second(second.begin(), second.end());
  if (sorted_first.size() != sorted_second.size()) return false;
  std::ranges::sort(sorted_first);
  std::ranges::sort(sorted_second);
  return sorted_first == sorted_second;
}

const char* check_lanes(const Node* node) {
  const bool is_swizzle = node->op == CMPBE_OP_SWIZZLE;
  if (node->operands.empty()) return "it has no operand";
  for (const Node* operand : node->operands) {
    if (is_swizzle ? !cmpbep_type_same_kind_and_size(operand->type, node->type) : operand->type != node->type) {
      return "an operand's type differs";
    }
  }
  for (unsigned i = 0; i < node->type.lanes; ++i) {
    const size_t limit = is_swizzle ? cmpbep_node_get_operand(node, 0)->type.lanes : node->operands.size();
    if (node->payload.lanes[i] >= limit && (node->payload.lanes.defined(i) || !is_swizzle))
      return "a selector is out of range";
  }
  return nullptr;
}

const char* check_types(const Node* node) {
  const Type type = node->type;
  if (!type.is_none() && (type.lanes == 0 || type.lanes > kMaxLanes)) return "its lane count is out of range";
  if (type.is_float() && type.size == Size::B8) return "there are no 8-bit floats";
  if (info(node->op).payload == PayloadKind::Lanes) return check_lanes(node);
  const auto all_operands = [&](auto holds) { return std::ranges::all_of(node->operands, holds, &Node::type); };

  if (node->is_phi())
    return all_operands([&](Type other) { return other == type; }) ? nullptr : "an operand's type differs";
  if (node->op == CMPBE_OP_BITCAST)
    return cmpbep_type_size_bytes(cmpbep_node_get_operand(node, 0)->type) == cmpbep_type_size_bytes(type)
               ? nullptr
               : "it changes the size";
  if (cmpbep_opcode_is_conversion(node->op))
    return cmpbep_node_get_operand(node, 0)->type.lanes == type.lanes ? nullptr : "it changes the lane count";
  if (node->op == CMPBE_OP_CALL) {
    return std::ranges::equal(node->operands, node->payload.callee->parameter_types, {}, &Node::type)
               ? nullptr
               : "the arguments differ from the parameters";
  }
  if (node->op == CMPBE_OP_CALL_RESULT) {
    const Node* call = cmpbep_node_get_operand(node, 0);
    const bool fits = call->op == CMPBE_OP_CALL && node->payload.index < call->payload.callee->result_types.size();
    return fits ? nullptr : "there is no such result";
  }
  if (node->op == CMPBE_OP_PARAMETER && node->payload.index >= node->block->function->parameter_types.size()) {
    return "there is no such parameter";
  }
  if (cmpbep_opcode_is_lane_separable(node->op) && !type.is_pointer() &&
      !all_operands([&](Type other) { return other.lanes == type.lanes || other.lanes == 1; })) {
    return "an operand's lane count differs";
  }
  return nullptr;
}

const char* check_node(const Node* node) {
  const OpcodeInfo& operation = info(node->op);
  const Block* block = node->block;
  if (operation.name.empty()) return "its opcode is unknown";
  if (operation.operands != kVariadic && operation.operands != node->operands.size())
    return "its operand count is wrong";
  if (node->previous && (node->is_phi() ? !node->previous->is_phi() : node->previous->order >= node->order))
    return "it is out of order";
  if (node->is_phi() && !same_blocks(node->incoming, block->predecessors())) {
    return "its entries differ from the block's predecessors";
  }
  const bool is_orphan = !node->first_use() && cmpbep_node_is_droppable(node);
  if ((node->orphan_state == OrphanState::Listed) != is_orphan) return "its place on the orphan list is wrong";
  size_t records = 0;
  for (cmpbep_edge* use = node->first_edge(kUseKind, GraphDirection::Incoming); use; use = use->next_incoming) {
    const UseSlot index = cmpbep_use_operand_index(use);
    if (index >= node->operands.size() || cmpbep_node_get_operand(node, index) != use->source)
      return "a use record names another operand";
    ++records;
  }
  if (records != node->operands.size()) return "an operand has no use record";
  // Private memory is found through the module's list of its symbols.
  if (node->op == CMPBE_OP_SYMBOL_REF && node->type.space == Space::Private &&
      std::ranges::find(node->context().module->symbols(Space::Private), node->payload.symbol) ==
          node->context().module->symbols(Space::Private).end())
    return "it takes the private address of a symbol that is not listed as private";
  for (const Node* earlier : node->order_predecessors()) {
    if (!earlier->block || earlier->block->function != block->function) return "it follows a deleted or foreign node";
    if (earlier->block == block && earlier->order >= node->order) return "it lies before a side effect it follows";
  }
  for (size_t i = 0; i < node->operands.size(); ++i) {
    const Node* operand = cmpbep_node_get_operand(node, i);
    if (!operand->block || operand->block->function != block->function) return "an operand is deleted or foreign";
    const Block* needed_in = node->is_phi() ? node->incoming[i] : block;
    if (needed_in->postorder == Block::kUnreachable) continue;
    if (node->is_phi() ? !cmpbep_block_dominates(operand->block, needed_in) : !cmpbep_node_dominates(operand, node)) {
      return "an operand does not dominate it";
    }
  }
  return check_types(node);
}

// Each entry of the predecessor lists of the function's blocks, as the pair of the block and the predecessor, sorted:
// how often a block lists a predecessor is the number of equal pairs.
using PredecessorPairs = std::vector<std::pair<const Block*, const Block*>>;

PredecessorPairs list_predecessors(const Function* function) {
  PredecessorPairs pairs;
  for (const Block* block : function->blocks) {
    for (const Block* predecessor : block->predecessors()) pairs.emplace_back(block, predecessor);
  }
  std::ranges::sort(pairs);
  return pairs;
}

// How often the successor lists the block among its predecessors.
size_t times_listed(const PredecessorPairs& predecessors, const Block* successor, const Block* block) {
  const auto listed = std::ranges::equal_range(predecessors, PredecessorPairs::value_type{successor, block});
  if (!listed.empty()) return listed.size();
  // Then the successor does not list it, unless it is a block of another function, which has no pairs here.
  return successor->function == block->function ? 0 : std::ranges::count(successor->predecessors(), block);
}

const char* check_block(const Block* block, const PredecessorPairs& predecessors) {
  for (const Block* successor : block->successors()) {
    if (times_listed(predecessors, successor, block) != 1) return "a successor does not list it once";
  }
  if (block->postorder == Block::kUnreachable) return nullptr;
  const Node* value = cmpbep_block_get_terminator_node(block);
  if (value && (!value->block || !cmpbep_block_dominates(value->block, block)))
    return "the terminator's value does not dominate it";
  if (block->terminator == CMPBE_TERM_KIND_EXIT) {
    if (block != block->function->exit) return "it is a second exit";
    if (value && (value->op != CMPBE_OP_RETURN || value != block->last)) return "it does not end with its return node";
    return (value ? value->operands.size() : 0) == block->function->result_types.size() ? nullptr
                                                                                        : "the results differ";
  }
  if (block->successors().size() != (value ? 2 : 1)) return "its terminator and its edges disagree";
  // Only the second edge of a branch is taken when the condition holds.
  for (const cmpbep_edge* edge = block->first_successor_edge(); edge; edge = edge->next_outgoing) {
    const bool taken_when_true = value && edge != block->first_successor_edge();
    if (edge->flags != (taken_when_true ? kEdgeTakenWhenTrue : 0)) return "an edge's flag disagrees with its place";
  }
  return value && !value->type.is_bool() ? "its condition is no boolean" : nullptr;
}

// The orphan list holds the `listed` nodes that say they are on it, all live and of this function, and its links agree
// both ways.
const char* check_orphans(const Function* function, size_t listed) {
  const Node* previous = nullptr;
  size_t length = 0;
  for (const Node* node = function->first_orphan; node; previous = node, node = node->orphan_next, ++length) {
    if (length == listed) return "it holds more nodes than say they are on it";
    if (node->orphan_previous != previous) return "its links disagree";
    if (!node->block || node->block->function != function) return "it holds a deleted or foreign node";
    if (node->orphan_state != OrphanState::Listed) return "it holds a node that is not marked as listed";
  }
  if (previous != function->last_orphan) return "its last node is another";
  return length == listed ? nullptr : "it misses a node that says it is on it";
}

std::string describe(const Node* node) {
  std::string text = std::string(info(node->op).name) + ' ' + cmpbep_type_to_string(node->type) + " (";
  for (const Node* operand : node->operands) {
    text += ' ' + std::string(info(operand->op).name) + ' ' + cmpbep_type_to_string(operand->type);
  }
  return text + " )";
}

// What the last computation of the dominators left on a block.
struct KeptDominators {
  int32_t postorder;
  const Block* dominator;
  int32_t tree_entry;
  int32_t tree_exit;

  bool operator==(const KeptDominators&) const = default;
};

std::vector<KeptDominators> kept_dominators(const Function* function) {
  std::vector<KeptDominators> kept;
  kept.reserve(function->blocks.size());
  for (const Block* block : function->blocks) {
    kept.push_back({block->postorder, block->dominator, block->dominator_tree_entry, block->dominator_tree_exit});
  }
  return kept;
}

// What one half of the blocks' dominance records holds.
struct KeptRecord {
  int32_t order;
  const Block* immediate;
  std::vector<const Block*> frontier;
  std::vector<const Block*> children;

  bool operator==(const KeptRecord&) const = default;
};

std::vector<KeptRecord> kept_records(const Function* function, DominanceHalf half) {
  std::vector<KeptRecord> kept;
  kept.reserve(function->blocks.size());
  for (const Block* block : function->blocks) {
    const cmpbep_dominance_half& record = block->dominance[static_cast<size_t>(half)];
    kept.push_back({record.order,
                    record.immediate,
                    {record.frontier.begin(), record.frontier.end()},
                    {record.children.begin(), record.children.end()}});
  }
  return kept;
}

// The dominators and the halves of the dominance records stay while the control flow does, and every edit of the
// blocks or their edges drops them. What was kept must be what computing it afresh gives: an edit that failed to drop
// it leaves a stale answer behind.
bool kept_dominance_is_current(Function* function) {
  const bool kept = function->dominators_valid;
  const std::vector<KeptDominators> before = kept ? kept_dominators(function) : std::vector<KeptDominators>{};
  const std::vector<const Block*> numbered_before(function->numbered.begin(), function->numbered.end());
  const std::array<bool, 2> records_kept = function->dominance_valid;
  constexpr std::array kHalves{DominanceHalf::Dominators, DominanceHalf::PostDominators};
  std::array<std::vector<KeptRecord>, 2> records_before;
  for (DominanceHalf half : kHalves) {
    const auto index = static_cast<size_t>(half);
    if (records_kept[index]) records_before[index] = kept_records(function, half);
  }
  cmpbep_function_forget_dominance(function);
  cmpbep_function_compute_dominators(function);
  bool current =
      !kept || (kept_dominators(function) == before && std::ranges::equal(function->numbered, numbered_before));
  // Each half that was kept is kept afresh, so that the passes after the check read what they would without it.
  for (DominanceHalf half : kHalves) {
    const auto index = static_cast<size_t>(half);
    if (!records_kept[index]) continue;
    cmpbep_function_compute_dominance_half(function, half);
    current &= kept_records(function, half) == records_before[index];
  }
  return current;
}

}  // namespace

std::string cmpbep_function_verify(Function* function) {
  const std::string prefix = std::string(function->name) + ": ";
  if (!kept_dominance_is_current(function)) {
    return prefix + "its kept dominance differs from that of its control flow";
  }
  size_t listed = 0;
  std::array<uint32_t, kOpcodeValues> nodes_by_opcode{};
  const PredecessorPairs predecessors = list_predecessors(function);
  for (const Block* block : function->blocks) {
    if (block->function != function)
      return prefix + "block " + std::to_string(block->number) + ": it is listed but removed or of another function";
    if (const char* rule = check_block(block, predecessors))
      return prefix + "block " + std::to_string(block->number) + ": " + rule;
    uint32_t count = 0;
    for (const Node* node : block->nodes()) {
      if (const char* rule = check_node(node)) return prefix + describe(node) + ": " + rule;
      if (node->orphan_state == OrphanState::Listed) ++listed;
      ++nodes_by_opcode[node->op];
      ++count;
    }
    // The node arrays place each node by the counts.
    if (count != block->node_count)
      return prefix + "block " + std::to_string(block->number) + ": its node count differs from its list";
  }
  if (const char* rule = check_orphans(function, listed)) return prefix + "the orphan list: " + rule;
  // Passes skip a function by the counts.
  if (nodes_by_opcode != function->nodes_by_opcode) return prefix + "its node counts by opcode differ from its lists";
  return {};
}

std::string cmpbep_module_verify(Context& context) {
  for (Function* function : context.module->functions) {
    if (std::string fault = cmpbep_function_verify(function); !fault.empty()) return fault;
  }
  return {};
}

}  // namespace quor

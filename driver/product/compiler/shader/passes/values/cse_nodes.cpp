// Computes each value once. Reads of one stage input are first merged into one at the start of the function, as wide
// and as precise as any of them; then every node that equals one in a dominating place is replaced by that.

#include <algorithm>
#include <map>
#include <unordered_set>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/equivalence.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

// The symbol of an input read at its first element, with constant interpolation flags if it has any.
const Symbol* plain_input(const Node* read) {
  if (read->op == CMPBE_OP_VARYING_LOAD_F ? !read->operand(1)->is_constant() : read->op != CMPBE_OP_INPUT_LOAD_F)
    return nullptr;
  const Node* address = read->operand(0);
  if (address->op == CMPBE_OP_ELEMENT_ADDRESS) {
    if (!std::all_of(address->operands.begin() + 1, address->operands.end(), cmpbep_const_is_zero)) return nullptr;
    address = address->operand(0);
  }
  return !read->pinned && address->op == CMPBE_OP_SYMBOL_REF ? address->payload.symbol : nullptr;
}

Node* copy_tree(const Builder& b, const Node* node) {
  std::vector<Node*> operands;
  for (const Node* operand : node->operands) operands.push_back(copy_tree(b, operand));
  return b.clone(node, operands);
}

void share_reads(std::span<Node* const> reads, const Builder& entry) {
  Node* shared = copy_tree(entry, reads[0]);
  for (const Node* read : reads) {
    shared->type.size = std::max(shared->type.size, read->type.size);
    shared->type.lanes = std::max(shared->type.lanes, read->type.lanes);
  }
  for (Node* read : reads)
    cmpbep_node_replace_uses(read, entry.take_lanes(entry.resize(shared, read->type.size), read->type.lanes));
}

void share_inputs(Function* function) {
  std::vector<std::vector<Node*>> groups;
  std::map<std::pair<const Symbol*, uint64_t>, size_t> group_index;
  const Builder entry = Builder::at_start(function->entry);
  for (Node* node : cmpbep_function_node_array(function)) {
    if (node->op >= CMPBE_OP_LOCAL_ID && node->op <= CMPBE_OP_GLOBAL_ID)
      cmpbep_node_replace_uses(node, entry.clone(node, {}));
    const Symbol* input = plain_input(node);
    if (!input) continue;
    const uint64_t flags = node->operands.size() > 1 ? cmpbep_const_get_lane_int(node->operand(1)) : 0;
    const auto [entry_of_group, is_new] = group_index.try_emplace({input, flags}, groups.size());
    (is_new ? groups.emplace_back() : groups[entry_of_group->second]).push_back(node);
  }
  for (const std::vector<Node*>& reads : groups) {
    if (reads.size() > 1) share_reads(reads, entry);
  }
}

void merge_phis(Block* block) {
  for (Node* phi : block->phis()) {
    for (Node* earlier = block->first; earlier != phi; earlier = earlier->next) {
      if (!cmpbep_phi_operands_equivalent(earlier, phi)) continue;
      cmpbep_node_replace(phi, earlier);
      break;
    }
  }
}

// Operands are merged before their users, so it is enough to compare them by identity.
struct ShallowHash {
  size_t operator()(const Node* node) const { return cmpbep_node_hash(node, 0); }
};
struct ShallowEqual {
  bool operator()(const Node* a, const Node* b) const { return cmpbep_node_equivalent(a, b, 0); }
};

void merge_along_dominators(Function* function) {
  cmpbep_function_compute_dominance(function, false);
  std::unordered_set<Node*, ShallowHash, ShallowEqual> available;
  std::vector<Node*> added;
  std::vector<std::pair<Block*, size_t>> pending{{function->entry, 0}};
  while (!pending.empty()) {
    const auto [block, depth] = pending.back();
    pending.pop_back();
    for (; added.size() > depth; added.pop_back()) available.erase(added.back());
    merge_phis(block);
    for (Node* node : block->nodes()) {
      if (node->pinned || node->is_phi() || node->op == CMPBE_OP_RETURN) continue;
      const auto [equal, is_new] = available.insert(node);
      is_new ? added.push_back(node) : cmpbep_node_replace(node, *equal);
    }
    for (Block* child : cmpbep_block_get_dominator_children(block)) pending.emplace_back(child, added.size());
  }
}

}  // namespace

bool cse_nodes(cmpbep_pass_context& pass) {
  share_inputs(pass.function);
  cmpbep_function_remove_dead_nodes(pass.function);
  merge_along_dominators(pass.function);
  return true;
}

}  // namespace quor

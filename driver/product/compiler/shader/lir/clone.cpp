// Copies of blocks and functions, for inlining, unrolling and variants.
#include "compiler/shader/lir/clone.h"

#include <span>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/dominance.h"

namespace quor {

using namespace lir;

namespace {

// An ordering edge of the source whose earlier node had no copy yet when its later node was copied: a side effect in
// a block that the copy walk reaches after this one, such as one arm of a branch ahead of the join.
struct WaitingOrderEdge {
  Node* earlier;
  Node* later_copy;
};

void clone_nodes(cmpbep_clone_map& map, const Block* source, Block* copy, std::vector<WaitingOrderEdge>& waiting) {
  for (Node* node : source->nodes()) {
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
        waiting.push_back({earlier, twin});
      }
    }
    twin->context().module->last_side_effect[copy] = twin;
  }
  if (!source->side_effects_chained) cmpbep_block_unchain_side_effects(copy);
}

// The chain is copied within the region; a side effect outside it is ordered by control flow.
void add_waiting_order_edges(const cmpbep_clone_map& map, std::span<const WaitingOrderEdge> waiting) {
  for (const WaitingOrderEdge& edge : waiting) {
    if (map.nodes.contains(edge.earlier)) cmpbep_node_add_order_edge(map(edge.earlier), edge.later_copy);
  }
}

void clone_edges(const cmpbep_clone_map& map, Block* source) {
  Block* copy = map(source);
  for (Node* phi : source->phis()) {
    Node* twin = map(phi);
    if (twin->block != copy || !twin->is_phi()) continue;
    for (size_t i = 0; i < phi->operands.size(); ++i) {
      // An edge from a block that the copy lacks, such as one the entry block does not reach, is none of the copy's.
      Block* from = map(phi->incoming[i]);
      if (from->function == copy->function) cmpbep_phi_add_incoming(twin, map(cmpbep_node_get_operand(phi, i)), from);
    }
  }
  if (source->successors().empty()) return;
  cmpbep_block_set_terminator(copy, source->terminator, map(cmpbep_block_get_terminator_node(source)),
                              map(source->successors().back()),
                              source->is_conditional() ? map(source->if_false()) : nullptr);
}

}  // namespace

void cmpbep_block_clone_region(cmpbep_clone_map& map, std::span<Block* const> blocks, Function* target) {
  std::vector<WaitingOrderEdge> waiting;
  for (const Block* block : blocks) clone_nodes(map, block, map.blocks[block] = cmpbep_block_new(target), waiting);
  add_waiting_order_edges(map, waiting);
  for (Block* block : blocks) clone_edges(map, block);
}

void cmpbep_block_clone_region(cmpbep_clone_map& map, std::span<const std::vector<Block*>> children, Block* root,
                               Function* target) {
  // By post-order number. The walk keeps its own stack, as the tree of a long chain of blocks is as deep as the chain.
  std::vector<bool> copied(children.size());
  std::vector<Block*> pending{root};
  std::vector<WaitingOrderEdge> waiting;
  while (!pending.empty()) {
    Block* block = pending.back();
    pending.pop_back();
    clone_nodes(map, block, map.blocks[block] = cmpbep_block_new(target), waiting);
    copied[block->postorder] = true;
    const std::vector<Block*>& dominated = children[block->postorder];
    pending.insert(pending.end(), dominated.rbegin(), dominated.rend());
  }
  add_waiting_order_edges(map, waiting);
  for (Block* block : root->function->blocks) {
    if (block->postorder != Block::kUnreachable && copied[block->postorder]) clone_edges(map, block);
  }
}

Function* cmpbep_function_clone(std::string_view name, Function* source) {
  Function* copy = cmpbep_function_new(*source->context, source->result_types, name, source->is_entry_point,
                                       source->parameter_types);
  cmpbep_metadata_copy(copy->metadata, source->metadata);
  cmpbep_function_compute_dominators(source);
  cmpbep_clone_map map;
  cmpbep_block_clone_region(map, cmpbep_function_dominator_children(source), source->entry, copy);
  if (!map.blocks.contains(source->exit)) return copy;

  std::vector<Node*> results;
  if (const Node* result = cmpbep_block_get_terminator_node(source->exit)) {
    for (Node* value : result->operands) results.push_back(map(value));
  }
  cmpbep_node_new_return(Builder(map(source->exit)), results);
  return copy;
}

}  // namespace quor

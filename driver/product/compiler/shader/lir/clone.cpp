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
    // The copy's block is new and takes the copies in the source's order, so an operand there is a copy made before
    // its user's, and every other operand lies in another block: no node has to move.
    Node* twin = cmpbep_node_append_copy(copy, node);
    map.nodes[node] = twin;
    if (node->is_phi()) continue;
    twin->operands.reserve(twin->context().arena, node->operands.size());
    for (Node* operand : node->operands) cmpbep_node_append_operand(twin, map(operand));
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

// The blocks that `root` dominates, each after its immediate dominator and before the blocks that it dominates, and
// its siblings after all of those. The walk keeps its own stack, as the tree of a long chain of blocks is as deep as
// the chain.
std::vector<Block*> dominator_preorder(const cmpbep_dominator_children& children, Block* root) {
  std::vector<Block*> order;
  std::vector<Block*> pending{root};
  while (!pending.empty()) {
    Block* block = pending.back();
    pending.pop_back();
    order.push_back(block);
    const std::span<Block* const> dominated = children[block->postorder];
    pending.insert(pending.end(), dominated.rbegin(), dominated.rend());
  }
  return order;
}

// A moved block's branch, taken off before the block moves and set again where the copy sets its copy's.
struct Branch {
  cmpbep_terminator_kind kind = CMPBE_TERM_KIND_UNKNOWN;  // Left unknown for a block without successors.
  Node* condition = nullptr;
  Block* first = nullptr;
  Block* second = nullptr;
};

// Takes the block's edges and its terminator node, with the return node of an exit block, as a copy is made without
// them.
Branch take_branch(Block* block) {
  Branch branch;
  if (!block->successors().empty()) {
    branch = {block->terminator, cmpbep_block_get_terminator_node(block), block->successors().back(),
              block->is_conditional() ? block->if_false() : nullptr};
  }
  Node* returned = block->successors().empty() ? cmpbep_block_get_terminator_node(block) : nullptr;
  cmpbep_block_set_terminator_node(block, nullptr);
  if (returned && returned->op == CMPBE_OP_RETURN) cmpbep_node_delete(returned);
  if (block->terminator == CMPBE_TERM_KIND_EXIT) block->function->exit = nullptr;
  block->terminator = CMPBE_TERM_KIND_UNKNOWN;
  cmpbep_graph_remove_edges(*block->function->cfg->graph, block, GraphDirection::Outgoing,
                            graph_kind_bit(cmpbep_cfg::kEdgeKind));
  return branch;
}

// The source's orphan list goes with the source; the moved nodes join the target's list at the end, in the copy's
// order.
void forget_orphans(Function* function) {
  for (Node* node = function->first_orphan; node;) {
    Node* next = node->orphan_next;
    node->orphan_state = OrphanState::Kept;
    node->orphan_previous = nullptr;
    node->orphan_next = nullptr;
    node = next;
  }
  function->first_orphan = nullptr;
  function->last_orphan = nullptr;
}

// The block joins the target as a new block would: numbered, at the end of its list and with nothing computed.
void hand_over_block(Block* block, Function* target) {
  cmpbep_graph_node_remove(*block->function->cfg->graph, block);
  cmpbep_graph& graph = *target->cfg->graph;
  cmpbep_graph_node_push_front(graph, block);
  cmpbep_graph_renumber(graph, block);
  block->marks = {};
  block->stamps = {};
  for (const Node* node : block->nodes()) {
    --block->function->nodes_by_opcode[node->op];
    ++target->nodes_by_opcode[node->op];
  }
  block->function = target;
  target->blocks.push_back(block);
  block->postorder = Block::kUnreachable;
  block->dominator = nullptr;
  block->dominator_tree_entry = Block::kUnreachable;
  block->dominator_tree_exit = Block::kUnreachable;
  for (cmpbep_dominance_half& half : block->dominance) {
    half.order = cmpbep_dominance_half::kUnreachable;
    half.immediate = nullptr;
    half.frontier.clear();
    half.children.clear();
  }
  cmpbep_function_invalidate_dominance(target);
}

// Puts the edge at the front of both its lists, as a new edge of the target would be, and numbers it so.
void relink_edge(cmpbep_edge* edge, cmpbep_graph_node* source, Function* target) {
  cmpbep_graph_edge_set_end(edge, EdgeEnd::Source, source);
  cmpbep_graph_edge_set_end(edge, EdgeEnd::Target, edge->target);
  edge->number = ++*target->node_graph->edge_counter;
}

// The use records of the node's operands, by operand index, set again as the copy sets its copy's operands. `uses` is
// room for the records, kept from node to node.
void relink_operands(const cmpbep_clone_map& map, Node* node, Function* target, std::vector<cmpbep_edge*>& uses) {
  uses.resize(node->operands.size());
  for (cmpbep_edge* use = node->first_edge(kUseKind, GraphDirection::Incoming); use; use = use->next_incoming) {
    uses[cmpbep_use_operand_index(use)] = use;
  }
  for (size_t i = 0; i < uses.size(); ++i) {
    Node* value = map(node->operands[i]);
    node->operands[i] = value;
    relink_edge(uses[i], value, target);
    // A value from outside the region that had no use until now leaves the orphan list, as with a new use.
    cmpbep_node_update_orphan(value);
  }
}

// Numbers the block's nodes as their copies would be, and sets again their operands and the ordering edges from the
// nodes already done; the others wait for the walk to end.
template <class MovedAlready>
void renumber_nodes(const cmpbep_clone_map& map, Block* block, const MovedAlready& moved_already,
                    std::vector<cmpbep_edge*>& waiting, std::vector<cmpbep_edge*>& scratch) {
  Function* target = block->function;
  auto& last_side_effect = target->context->module->last_side_effect;
  last_side_effect.erase(block);
  for (Node* node : block->nodes()) {
    if (map.nodes.contains(node)) continue;
    cmpbep_graph_renumber(*target->node_graph, node);
    node->stamps = {};
    node->live_lanes = 0;
    if (node->is_phi()) continue;
    relink_operands(map, node, target, scratch);
    if (!node->pinned) continue;
    std::vector<cmpbep_edge*>& earlier = scratch;
    earlier.clear();
    for (cmpbep_edge* edge = node->first_edge(kOrderKind, GraphDirection::Incoming); edge; edge = edge->next_incoming) {
      earlier.push_back(edge);
    }
    for (cmpbep_edge* edge : earlier) {
      auto* before = static_cast<Node*>(edge->source);
      if (before->block->function != target) {
        cmpbep_graph_edge_remove(edge);
      } else if (moved_already(before)) {
        relink_edge(edge, before, target);
      } else {
        waiting.push_back(edge);
      }
    }
    last_side_effect[block] = node;
  }
  if (!block->side_effects_chained) last_side_effect.erase(block);
}

// Deletes the nodes that the map replaces, which now have no uses.
void delete_replaced_nodes(const cmpbep_clone_map& map, Block* block) {
  for (Node* node : block->nodes()) {
    if (map.nodes.contains(node)) cmpbep_node_delete(node);
  }
}

}  // namespace

void cmpbep_block_clone_region(cmpbep_clone_map& map, std::span<Block* const> blocks, Function* target) {
  size_t nodes = map.nodes.size();
  for (const Block* block : blocks) nodes += block->node_count;
  map.nodes.reserve(nodes);
  map.blocks.reserve(map.blocks.size() + blocks.size());
  std::vector<WaitingOrderEdge> waiting;
  for (const Block* block : blocks) clone_nodes(map, block, map.blocks[block] = cmpbep_block_new(target), waiting);
  add_waiting_order_edges(map, waiting);
  for (Block* block : blocks) clone_edges(map, block);
}

void cmpbep_block_clone_region(cmpbep_clone_map& map, const cmpbep_dominator_children& children, Block* root,
                               Function* target) {
  // By post-order number.
  std::vector<bool> copied(children.size());
  std::vector<WaitingOrderEdge> waiting;
  for (Block* block : dominator_preorder(children, root)) {
    clone_nodes(map, block, map.blocks[block] = cmpbep_block_new(target), waiting);
    copied[block->postorder] = true;
  }
  add_waiting_order_edges(map, waiting);
  for (Block* block : root->function->blocks) {
    if (block->postorder != Block::kUnreachable && copied[block->postorder]) clone_edges(map, block);
  }
}

void cmpbep_block_move_region(const cmpbep_clone_map& map, const cmpbep_dominator_children& children, Block* root,
                              Function* target) {
  Function* source = root->function;
  const std::vector<Block*> source_blocks(source->blocks.begin(), source->blocks.end());
  const std::vector<Block*> region = dominator_preorder(children, root);
  QUOR_ASSERT(region.size() == source_blocks.size());
  // By post-order number, which the blocks lose as they move.
  std::vector<Branch> branches(children.size());
  std::vector<int32_t> postorder;
  postorder.reserve(source_blocks.size());
  for (const Block* block : source_blocks) postorder.push_back(block->postorder);
  for (Block* block : region) branches[block->postorder] = take_branch(block);
  forget_orphans(source);
  for (Block* block : region) hand_over_block(block, target);
  std::erase_if(source->blocks, [&](const Block* block) { return block->function == target; });
  source->entry = nullptr;
  source->exit = nullptr;
  cmpbep_function_invalidate_dominance(source);

  // The copy walks the region twice: nodes in the order of the blocks' making, then edges in the source's order.
  const uint32_t numbered_before = target->context->module->node_counter;
  const auto moved_already = [&](const Node* node) {
    return node->block->function == target && node->number > numbered_before;
  };
  std::vector<cmpbep_edge*> waiting;
  std::vector<cmpbep_edge*> scratch;
  for (Block* block : region) renumber_nodes(map, block, moved_already, waiting, scratch);
  for (cmpbep_edge* edge : waiting) {
    if (static_cast<Node*>(edge->source)->block->function == target) {
      relink_edge(edge, edge->source, target);
    } else {
      cmpbep_graph_edge_remove(edge);
    }
  }
  for (size_t i = 0; i < source_blocks.size(); ++i) {
    Block* block = source_blocks[i];
    for (Node* phi : block->phis()) relink_operands(map, phi, target, scratch);
    const Branch& branch = branches[postorder[i]];
    if (branch.kind == CMPBE_TERM_KIND_UNKNOWN) continue;
    cmpbep_block_set_terminator(block, branch.kind, map(branch.condition), branch.first, branch.second);
  }
  delete_replaced_nodes(map, region.front());
  for (Block* block : region) {
    for (Node* node : block->nodes()) cmpbep_node_update_orphan(node);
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

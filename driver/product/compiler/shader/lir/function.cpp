#include <algorithm>

#include "compiler/shader/lir/builder.h"
#include "cutils/assert.h"

namespace quor {

using namespace lir;

namespace {

void remove_successors(Block* block) {
  while (!block->successors.empty()) cmpbep_edge_remove(block, block->successors.back());
  cmpbep_function_invalidate_dominance(block->function);
}

void rename_incoming_block(Block* block, Block* from, Block* to) {
  for (Node* phi : block->phis()) std::ranges::replace(phi->incoming, from, to);
}

}  // namespace

Function* cmpbep_function_new(Context& context, std::span<const Type> results, std::string_view name,
                              bool is_entry_point, std::span<const Type> parameters) {
  Function* function = context.arena.make<Function>(context.arena);
  function->context = &context;
  function->name = _essl_string_dup(context.arena, name);
  function->result_types = context.arena.copy_array(results);
  function->parameter_types = context.arena.copy_array(parameters);
  function->is_entry_point = is_entry_point;
  return function;
}

Function* cmpbe_function_create(Context& context, std::span<const Type> results, std::string_view name,
                                bool is_entry_point, std::span<const Type> parameters) {
  return context.module->functions.emplace_back(
      cmpbep_function_new(context, results, name, is_entry_point, parameters));
}

Function* cmpbep_function_find(Context& context, std::string_view name) {
  const auto found = std::ranges::find(context.module->functions, name, &Function::name);
  return found == context.module->functions.end() ? nullptr : *found;
}

void cmpbep_function_remove_dead_nodes(Function* function) {
  for (Block* block : function->blocks) {
    for (Node* node : block->nodes()) cmpbep_node_delete_if_dead(node);
  }
  cmpbep_module& module = *function->context->module;
  while (Node* node = module.deleted_nodes) {
    module.deleted_nodes = std::exchange(node->previous, std::exchange(module.free_nodes, node));
  }
}

void cmpbep_function_free_nodes(Function* function) {
  cmpbep_blocks_remove(std::vector<Block*>(function->blocks.begin(), function->blocks.end()));
}

Block* cmpbep_block_new(Function* function) {
  Context& context = *function->context;
  Block* block = function->blocks.emplace_back(context.arena.make<Block>(context.arena));
  block->function = function;
  block->number = ++context.module->block_counter;
  if (!function->entry) function->entry = block;
  cmpbep_function_invalidate_dominance(function);
  return block;
}

void cmpbep_block_set_terminator_node(Block* block, Node* value) {
  if (value) {
    if (!block->anchor) block->anchor = cmpbep_node_alloc(block, nullptr, CMPBE_OP_TERMINATOR, kNoValue);
    cmpbep_node_set_operand(block->anchor, 0, value);
  } else if (block->anchor) {
    cmpbep_node_delete(std::exchange(block->anchor, nullptr));
  }
}

void cmpbep_block_set_terminator(Block* block, cmpbep_terminator_kind kind, Node* condition, Block* first,
                                 Block* second) {
  remove_successors(block);
  block->terminator = kind;
  if (kind == CMPBE_TERM_KIND_EXIT) {
    block->function->exit = block;
    cmpbep_block_set_terminator_node(block, condition);
    return;
  }
  if (block->function->exit == block) block->function->exit = nullptr;
  if (first == second) condition = nullptr;
  cmpbep_block_set_terminator_node(block, condition);
  if (condition) cmpbep_block_add_successor(block, second);
  if (first) cmpbep_block_add_successor(block, first);
}

void cmpbep_block_add_successor(Block* block, Block* target) {
  block->successors.push_back(target);
  target->predecessors.push_back(block);
  cmpbep_function_invalidate_dominance(block->function);
}

void cmpbep_edge_remove(Block* block, Block* target) {
  // A block has no two edges to one target.
  std::erase(block->successors, target);
  std::erase(target->predecessors, block);
  cmpbep_function_invalidate_dominance(block->function);
}

void cmpbep_edge_remove_phi_operands(Block* block, Block* successor) {
  for (Node* phi : successor->phis()) cmpbep_phi_remove_incoming(phi, block);
}

void cmpbep_block_replace_successor(Block* block, Block* from, Block* to) {
  std::ranges::replace(block->successors, from, to);
  std::erase(from->predecessors, block);
  to->predecessors.push_back(block);
  cmpbep_function_invalidate_dominance(block->function);
}

void cmpbep_block_move_terminator(Block* from, Block* to) {
  Block* first = from->successors.empty() ? nullptr : from->successors.back();
  Block* second = from->is_conditional() ? from->if_false() : nullptr;
  for (Block* successor : from->successors) rename_incoming_block(successor, from, to);
  cmpbep_block_set_terminator(to, from->terminator, cmpbep_block_get_terminator_node(from), first, second);
  cmpbep_block_set_terminator(from, CMPBE_TERM_KIND_UNKNOWN, nullptr, nullptr);
}

Block* cmpbep_block_split(Block* block, Node* node) {
  Block* tail = cmpbep_block_new(block->function);
  if (!node && block->last && block->last->op == CMPBE_OP_RETURN) node = block->last;
  while (node) cmpbep_node_move_to_block_end(std::exchange(node, node->next), tail);
  cmpbep_block_move_terminator(block, tail);
  Builder(block).jump(tail);
  return tail;
}

Block* cmpbep_block_split_edge(Block* from, Block* to) {
  Block* middle = cmpbep_block_new(from->function);
  cmpbep_block_replace_successor(from, to, middle);
  Builder(middle).jump(to);
  rename_incoming_block(to, from, middle);
  return middle;
}

void cmpbep_blocks_remove(std::span<Block* const> blocks) {
  if (blocks.empty()) return;
  Function* function = blocks.front()->function;
  for (Block* block : blocks) {
    for (Block* successor : block->successors) cmpbep_edge_remove_phi_operands(block, successor);
    cmpbep_block_set_terminator(block, CMPBE_TERM_KIND_UNKNOWN, nullptr, nullptr);
    for (Node* node : block->nodes()) cmpbep_node_clear_operands(node);
  }
  for (Block* block : blocks) {
    QUOR_ASSERT(block->predecessors.empty());
    for (Node* node : block->nodes()) {
      // Only a block that is itself unreachable, such as the exit block of an endless loop, can still use the node.
      if (!node->users.empty()) {
        cmpbep_node_replace_uses(node,
                                 cmpbep_node_new0(Builder::at_start(function->entry), CMPBE_OP_UNDEFINED, node->type));
      }
      cmpbep_node_delete(node);
    }
  }
  for (Block* block : blocks) block->function = nullptr;
  // Passes remove thousands of blocks one by one, which must not cost a walk over the list each time.
  if (blocks.size() == 1) {
    function->blocks.erase(std::ranges::lower_bound(function->blocks, blocks.front()->number, {}, &Block::number));
  } else {
    std::erase_if(function->blocks, [](const Block* block) { return !block->function; });
  }
  if (!function->entry->function) function->entry = nullptr;
}

void cmpbep_remove_unmarked_blocks(Function* function, cmpbep_stamp stamp) {
  std::vector<Block*> unmarked;
  for (Block* block : function->blocks) {
    if (!cmpbep_stamp_carries(block, stamp) && block != function->exit) unmarked.push_back(block);
  }
  cmpbep_blocks_remove(unmarked);
}

bool cmpbep_function_remove_unreachable_blocks(Function* function) {
  const size_t count = function->blocks.size();
  const lir::ScopedStamp reached(function->block_stamps);
  for (Block* block : cmpbep_cfg_number_blocks(function)) cmpbep_stamp_mark(block, reached);
  cmpbep_remove_unmarked_blocks(function, reached);
  return function->blocks.size() != count;
}

std::vector<Block*> cmpbep_cfg_number_blocks(Function* function) {
  struct Visit {
    Block* block;
    size_t next_successor;
  };
  for (Block* block : function->blocks) block->postorder = Block::kUnreachable;
  std::vector<Block*> order;
  std::vector<Visit> path;
  const auto enter = [&](Block* block) {
    if (!block || block->postorder != Block::kUnreachable) return;
    block->postorder = 0;
    path.push_back({block, 0});
  };
  enter(function->entry);
  while (!path.empty()) {
    auto& [block, next_successor] = path.back();
    if (next_successor < block->successors.size()) {
      enter(block->successors[next_successor++]);
    } else {
      block->postorder = static_cast<int32_t>(order.size());
      order.push_back(block);
      path.pop_back();
    }
  }
  return order;
}

std::vector<Block*> cmpbep_blocks_in_reverse_postorder(Function* function) {
  std::vector<Block*> order = cmpbep_cfg_number_blocks(function);
  std::ranges::reverse(order);
  return order;
}

std::vector<Node*> cmpbep_block_node_array(const Block* block) {
  std::vector<Node*> nodes;
  nodes.reserve(block->node_count);
  for (Node* node : block->nodes()) nodes.push_back(node);
  return nodes;
}

std::vector<Node*> cmpbep_function_node_array(Function* function) {
  std::vector<Node*> nodes;
  for (Block* block : cmpbep_blocks_in_reverse_postorder(function)) {
    for (Node* node : block->nodes()) nodes.push_back(node);
  }
  return nodes;
}

}  // namespace quor

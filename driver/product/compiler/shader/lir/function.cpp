// Functions and their control flow.
#include <algorithm>
#include <array>
#include <bitset>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/node_prefetch.h"
#include "cutils/assert.h"

namespace quor {

using namespace lir;

namespace {

// The arena's typed members throw when memory runs out, and so do the block graph's users here.
template <class Record>
Record* checked(Record* record) {
  if (!record) throw std::bad_alloc();
  return record;
}

cmpbep_graph& block_graph(const Block* block) { return *block->function->cfg->graph; }

void remove_successors(Block* block) {
  cmpbep_graph_remove_edges(block_graph(block), block, GraphDirection::Outgoing, graph_kind_bit(cmpbep_cfg::kEdgeKind));
  cmpbep_function_invalidate_dominance(block->function);
}

}  // namespace

void cmpbep_block_rebind_phi_edges(Block* old_source, Block* new_source) {
  ++new_source->function->edits;
  for (Block* successor : new_source->successors()) {
    for (Node* phi : successor->phis()) std::ranges::replace(phi->incoming, old_source, new_source);
  }
}

Function* cmpbep_function_new(Context& context, std::span<const Type> results, std::string_view name,
                              bool is_entry_point, std::span<const Type> parameters) {
  Function* function = context.arena.make<Function>(context.arena);
  function->context = &context;
  function->cfg = checked(cmpbep_cfg_new(context.arena, *context.module));
  function->node_graph = checked(cmpbep_graph_new(context.arena, &context.module->node_counter, nullptr, sizeof(Node),
                                                  kUseRecordSize, kNodeEdgeKinds));
  cmpbep_graph_use_record_arenas(*function->node_graph, context.node_records, context.node_edge_records);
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
  // Each walk goes from the newest orphan to the oldest; the operands that a deletion leaves unused come behind it
  // and wait for the next walk.
  for (bool deleted = true; deleted && function->last_orphan;) {
    deleted = false;
    for (Node* node = function->last_orphan; node;) {
      Node* older = node->orphan_previous;
      // A pass may have changed the opcode of a pinned node since it was listed.
      if (cmpbep_node_is_droppable(node)) {
        cmpbep_node_delete(node);
        deleted = true;
      } else {
        cmpbep_node_update_orphan(node);
      }
      node = older;
    }
  }
  cmpbep_module& module = *function->context->module;
  while (Node* node = module.deleted_nodes) {
    module.deleted_nodes = std::exchange(node->previous, std::exchange(module.free_nodes, node));
  }
}

void cmpbep_function_free_nodes(Function* function) {
  cmpbep_blocks_remove(std::vector<Block*>(function->blocks.begin(), function->blocks.end()));
}

cmpbep_cfg* cmpbep_cfg_new(essl_mempool& arena, cmpbep_module& module) {
  cmpbep_graph* graph = cmpbep_graph_new(arena, &module.block_counter, nullptr, sizeof(Block), sizeof(cmpbep_edge),
                                         cmpbep_cfg::kEdgeKinds);
  void* memory = graph ? _essl_mempool_alloc(arena, sizeof(cmpbep_cfg)) : nullptr;
  return memory ? new (memory) cmpbep_cfg{graph} : nullptr;
}

Block* cmpbep_block_new(Function* function) {
  Context& context = *function->context;
  cmpbep_graph& graph = *function->cfg->graph;
  Block* block = checked(cmpbep_graph_node_new<Block>(graph, context.arena));
  cmpbep_graph_node_push_front(graph, block);
  function->blocks.push_back(block);
  block->function = function;
  if (!function->entry) function->entry = block;
  cmpbep_function_invalidate_dominance(function);
  return block;
}

void cmpbep_block_set_terminator_node(Block* block, Node* value) {
  if (value) {
    if (!block->anchor) block->anchor = cmpbep_node_alloc(block, nullptr, CMPBE_OP_TERMINATOR, kNoValue);
    if (block->anchor->operands.empty()) return cmpbep_node_set_operand(block->anchor, 0, value);
    cmpbep_node_replace_operand(block->anchor, 0, value);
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
  if (first) cmpbep_block_add_successor(block, first, condition ? kEdgeTakenWhenTrue : 0);
}

cmpbep_edge* cmpbep_block_add_successor(Block* block, Block* target, uint16_t flags) {
  cmpbep_edge* other = block->first_successor_edge();
  cmpbep_edge* edge = checked(cmpbep_graph_edge_new(block_graph(block), block, target, cmpbep_cfg::kEdgeKind));
  edge->flags = flags;
  // The edge for a true condition comes second.
  if (flags & kEdgeTakenWhenTrue && other) cmpbep_graph_edge_swap(edge, other);
  cmpbep_function_invalidate_dominance(block->function);
  return edge;
}

cmpbep_edge* cmpbep_block_find_successor_edge(const Block* block, const Block* target) {
  for (cmpbep_edge* edge = block->first_successor_edge(); edge; edge = edge->next_outgoing) {
    if (edge->target == target) return edge;
  }
  return nullptr;
}

void cmpbep_edge_remove(Block* block, Block* target) {
  // A block has no two edges to one target.
  cmpbep_edge* edge = cmpbep_block_find_successor_edge(block, target);
  if (!edge) return;
  // What stays is an only successor.
  if (edge == block->first_successor_edge() && edge->next_outgoing) edge->next_outgoing->flags = 0;
  cmpbep_graph_edge_remove(edge);
  cmpbep_function_invalidate_dominance(block->function);
}

void cmpbep_edge_remove_phi_operands(Block* block, Block* successor) {
  for (Node* phi : successor->phis()) cmpbep_phi_remove_incoming(phi, block);
}

void cmpbep_edges_remove_phi_operands(std::span<const Block* const> blocks, Block* successor) {
  for (Node* phi : successor->phis()) cmpbep_phi_remove_incoming_blocks(phi, blocks);
}

void cmpbep_block_replace_successor(Block* block, Block* from, Block* to) {
  cmpbep_graph_edge_set_end(cmpbep_block_find_successor_edge(block, from), EdgeEnd::Target, to);
  cmpbep_function_invalidate_dominance(block->function);
}

void cmpbep_block_move_terminator(Block* from, Block* to) {
  remove_successors(to);
  cmpbep_graph_move_edges(block_graph(from), from, to, GraphDirection::Outgoing, graph_kind_bit(cmpbep_cfg::kEdgeKind));
  cmpbep_block_rebind_phi_edges(from, to);
  to->terminator = std::exchange(from->terminator, CMPBE_TERM_KIND_UNKNOWN);
  Function* function = from->function;
  if (function->exit == from) function->exit = nullptr;
  if (to->terminator == CMPBE_TERM_KIND_EXIT) function->exit = to;
  cmpbep_block_set_terminator_node(to, cmpbep_block_get_terminator_node(from));
  cmpbep_block_set_terminator_node(from, nullptr);
}

Block* cmpbep_block_split(Block* block, Node* node) {
  Block* tail = cmpbep_block_new(block->function);
  if (!node && block->last && block->last->op == CMPBE_OP_RETURN) node = block->last;
  if (node) cmpbep_nodes_move_to_new_block(node, tail);
  cmpbep_block_move_terminator(block, tail);
  Builder(block).jump(tail);
  return tail;
}

Block* cmpbep_block_split_edge(Block* from, Block* to) {
  Block* middle = cmpbep_block_new(from->function);
  cmpbep_block_replace_successor(from, to, middle);
  Builder(middle).jump(to);
  cmpbep_block_rebind_phi_edges(from, middle);
  return middle;
}

namespace {

// All that removing the blocks does but taking them out of the function's list.
void detach_blocks(std::span<Block* const> blocks) {
  if (blocks.empty()) return;
  Function* function = blocks.front()->function;
  // The phis of a block that goes too lose all their entries at once below. Taking them out one edge at a time would
  // walk the join of a removed function's switch, thousands of entries long, once for each of its cases.
  std::unordered_set<const Block*> removed;
  if (blocks.size() > 1) removed.insert(blocks.begin(), blocks.end());
  const auto goes = [&](const Block* block) {
    return blocks.size() > 1 ? removed.contains(block) : block == blocks.front();
  };
  // Many of the blocks may jump to one join that stays, whose phis then lose all their entries in one walk.
  PhiEntryCuts cuts;
  for (Block* block : blocks) {
    for (Block* successor : block->successors()) {
      if (!goes(successor)) cuts.add(block, successor);
    }
  }
  cuts.apply_all();
  for (Block* block : blocks) {
    cmpbep_block_set_terminator(block, CMPBE_TERM_KIND_UNKNOWN, nullptr, nullptr);
    for (Node* node : block->nodes()) cmpbep_node_clear_operands(node);
  }
  for (Block* block : blocks) {
    QUOR_ASSERT(block->predecessors().empty());
    for (Node* node : block->nodes()) {
      // Only a block that is itself unreachable, such as the exit block of an endless loop, can still use the node.
      if (node->first_use()) {
        cmpbep_node_replace_uses(node,
                                 cmpbep_node_new0(Builder::at_start(function->entry), CMPBE_OP_UNDEFINED, node->type));
      }
      cmpbep_node_delete(node);
    }
  }
  for (Block* block : blocks) {
    cmpbep_graph_node_remove(block_graph(block), block);
    block->function = nullptr;
  }
  if (!function->entry->function) function->entry = nullptr;
}

void drop_detached_blocks(Function* function) {
  std::erase_if(function->blocks, [](const Block* block) { return !block->function; });
}

}  // namespace

void cmpbep_blocks_remove(std::span<Block* const> blocks) {
  if (blocks.empty()) return;
  Function* function = blocks.front()->function;
  detach_blocks(blocks);
  if (blocks.size() == 1) {
    function->blocks.erase(std::ranges::lower_bound(function->blocks, blocks.front()->number, {}, &Block::number));
  } else {
    drop_detached_blocks(function);
  }
}

void PhiEntryCuts::add(const Block* block, Block* successor) {
  const auto [place, is_new] = places_.try_emplace(successor, targets_.size());
  if (is_new) targets_.push_back({successor, {}});
  targets_[place->second].sources.push_back(block);
}

void PhiEntryCuts::apply(const Block* successor) {
  const auto place = places_.find(successor);
  if (place == places_.end()) return;
  Target& target = targets_[place->second];
  places_.erase(place);
  apply(target);
}

void PhiEntryCuts::apply_all() {
  for (Target& target : targets_) {
    if (!target.sources.empty()) apply(target);
  }
  targets_.clear();
  places_.clear();
}

void PhiEntryCuts::apply(Target& target) {
  cmpbep_edges_remove_phi_operands(target.sources, target.block);
  target.sources = {};
}

BlockRemoval::~BlockRemoval() { drop_detached_blocks(function_); }

void BlockRemoval::remove(Block* block) { detach_blocks({&block, 1}); }

void BlockRemoval::remove(std::span<Block* const> blocks) { detach_blocks(blocks); }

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

int32_t cmpbep_cfg_numbered_block_count(const Function* function) {
  if (function->dominators_valid) return static_cast<int32_t>(function->numbered.size());
  int32_t numbered = 0;
  for (const Block* block : function->blocks) numbered = std::max(numbered, block->postorder + 1);
  return numbered;
}

std::vector<Block*> cmpbep_cfg_number_blocks(Function* function) {
  if (function->dominators_valid) return {function->numbered.begin(), function->numbered.end()};
  for (Block* block : function->blocks) block->postorder = Block::kUnreachable;
  if (!function->entry) return {};
  cmpbep_graph& graph = *function->cfg->graph;
  auto count = static_cast<uint32_t>(function->blocks.size());
  const cmpbep_stamp mark = cmpbep_graph_mark_take(graph);
  QUOR_ASSERT(mark != kCmpbepNoStamp);
  std::vector<cmpbep_graph_node*> reached;
  cmpbep_graph_collect(reached, cmpbep_cfg::kEdgeKind, function->entry, GraphDirection::Outgoing, mark, count);
  cmpbep_graph_mark_release(graph, mark);
  std::vector<Block*> order;
  order.reserve(reached.size());
  for (cmpbep_graph_node* member : reached) {
    auto* block = static_cast<Block*>(member);
    block->postorder = static_cast<int32_t>(order.size());
    order.push_back(block);
  }
  return order;
}

void cmpbep_block_iter_init(Function* function, cmpbep_block_iter& iter) {
  iter = {{function->blocks.rbegin(), function->blocks.rend()}, 0};
}

void cmpbep_block_iter_init_rpo(Function* function, cmpbep_block_iter& iter) {
  if (function->dominators_valid) {
    iter = {{function->numbered.rbegin(), function->numbered.rend()}, 0};
    return;
  }
  iter = {cmpbep_cfg_number_blocks(function), 0};
  std::ranges::reverse(iter.blocks);
}

void cmpbep_block_iter_init_postorder(Function* function, cmpbep_block_iter& iter) {
  iter = {cmpbep_cfg_number_blocks(function), 0};
}

Block* cmpbep_block_iter_next(cmpbep_block_iter& iter) {
  while (iter.position < iter.blocks.size()) {
    Block* block = iter.blocks[iter.position++];
    if (block->function) return block;
  }
  return nullptr;
}

namespace {

// A block's list as it is followed: `count` more nodes go to `place` on.
struct ListWalk {
  Node* node;
  Node** place;
  uint32_t count;
};

// About as many misses as a core keeps waiting at once.
constexpr size_t kListsAtOnce = 16;

// The nodes of a function smaller than this lie in the cache, where following one list after another costs less than
// the bookkeeping of following several at once.
constexpr size_t kNodesInCache = 4096;

// How many nodes of the first blocks a search for a few opcodes follows through the lists before it reads the rest
// from the function's array: few enough that a search which runs to the end loses little by them.
constexpr size_t kNodesFollowedThroughLists = 1024;

// A block whose list is to be followed, and where in the array its nodes go.
struct ListCopy {
  const Block* block;
  Node** place;
};

// Copies the lists of the blocks, each to its place. A list is a chain of loads that each wait for the one before, and
// in a function of hundreds of thousands of nodes each of them waits for memory; so several lists are followed at
// once, which the processor overlaps.
void follow_lists(std::span<const ListCopy> lists, size_t total) {
  if (total < kNodesInCache) {
    for (const auto [block, place] : lists) {
      Node* node = block->first;
      for (Node** at = place; at != place + block->node_count; ++at, node = node->next) *at = node;
    }
    return;
  }
  size_t next = 0;
  // Sets the walk on the next list that has nodes; false when none is left.
  const auto start = [&](ListWalk& walk) {
    while (next < lists.size()) {
      const auto [block, place] = lists[next++];
      if (!block->node_count) continue;
      walk = {block->first, place, block->node_count};
      return true;
    }
    return false;
  };
  std::array<ListWalk, kListsAtOnce> walks;
  size_t active = 0;
  while (active < kListsAtOnce && start(walks[active])) ++active;
  while (active) {
    for (size_t index = 0; index < active;) {
      ListWalk& walk = walks[index];
      *walk.place++ = walk.node;
      walk.node = walk.node->next;
      if (--walk.count || start(walk)) {
        ++index;
      } else {
        walk = walks[--active];
      }
    }
  }
}

// Where each block's nodes go in an array of the nodes of all of them, block after block, and the end, in the storage
// that `starts` has.
void fill_block_starts(std::span<Block* const> blocks, std::vector<size_t>& starts) {
  starts.clear();
  starts.reserve(blocks.size() + 1);
  size_t start = 0;
  for (const Block* block : blocks) {
    starts.push_back(start);
    start += block->node_count;
  }
  starts.push_back(start);
}

// Lists the nodes of the blocks, block after block.
std::vector<Node*> collect_nodes(std::span<Block* const> blocks) {
  std::vector<size_t> starts;
  fill_block_starts(blocks, starts);
  std::vector<Node*> nodes(starts.back());
  std::vector<ListCopy> lists;
  lists.reserve(blocks.size());
  for (size_t index = 0; index < blocks.size(); ++index) lists.push_back({blocks[index], nodes.data() + starts[index]});
  follow_lists(lists, nodes.size());
  return nodes;
}

// Whether the copy holds the nodes of these blocks as their lists stand: every list change counts in its block.
bool copies_blocks(const cmpbep_node_array_copy& copy, std::span<Block* const> blocks) {
  if (!std::ranges::equal(copy.blocks, blocks)) return false;
  for (size_t index = 0; index < blocks.size(); ++index) {
    if (blocks[index]->list_edits != copy.list_edits[index]) return false;
  }
  return true;
}

// Makes `copy` a copy of the nodes of the blocks, block after block, in the storage it has. A block whose list has not
// changed since `old` copied it takes its nodes from there; only the others' lists are followed. A pass that changes a
// few blocks, or walks the same blocks in another order, so costs the copy of an array rather than a walk over every
// record.
void recollect(const cmpbep_node_array_copy& old, std::span<Block* const> blocks, cmpbep_node_array_copy& copy) {
  copy.blocks.assign(blocks.begin(), blocks.end());
  copy.numbers.clear();
  copy.list_edits.clear();
  for (const Block* block : blocks) {
    copy.numbers.push_back(block->number);
    copy.list_edits.push_back(block->list_edits);
  }
  fill_block_starts(blocks, copy.starts);
  copy.nodes.resize(copy.starts.back());
  std::unordered_map<uint32_t, size_t> old_index;  // By block number.
  if (copy.nodes.size() >= kNodesInCache) {
    old_index.reserve(old.blocks.size());
    for (size_t index = 0; index < old.blocks.size(); ++index) old_index.emplace(old.numbers[index], index);
  }
  std::vector<ListCopy> lists;
  lists.reserve(blocks.size());
  for (size_t index = 0; index < blocks.size(); ++index) {
    Block* const block = blocks[index];
    Node** const place = copy.nodes.data() + copy.starts[index];
    const auto found = old_index.find(block->number);
    const bool unchanged = found != old_index.end() && old.blocks[found->second] == block &&
                           old.list_edits[found->second] == block->list_edits &&
                           old.starts[found->second + 1] - old.starts[found->second] == block->node_count;
    if (unchanged) {
      std::ranges::copy_n(old.nodes.begin() + old.starts[found->second], block->node_count, place);
    } else {
      lists.push_back({block, place});
    }
  }
  follow_lists(lists, copy.nodes.size());
}

// The nodes of the blocks, block after block: from the last walk's copy where it holds them, else from the lists, and
// then kept for the next walk. A new copy is made in the storage that the one before it gave up.
std::vector<Node*> shared_node_array(std::span<Block* const> blocks) {
  const auto owner = std::ranges::find_if(blocks, [](const Block* block) { return block->function; });
  if (owner == blocks.end()) return collect_nodes(blocks);
  cmpbep_context& context = *(*owner)->function->context;
  cmpbep_node_array_copy& copy = context.node_array_copies[(*owner)->function];
  if (!copies_blocks(copy, blocks)) {
    recollect(copy, blocks, context.spare_node_array_copy);
    std::swap(copy, context.spare_node_array_copy);
  }
  return copy.nodes;
}

}  // namespace

std::vector<Node*> cmpbep_block_node_array(const Block* block) {
  std::vector<Node*> nodes;
  nodes.reserve(block->node_count);
  for (Node* node : block->nodes()) nodes.push_back(node);
  return nodes;
}

std::vector<Node*> cmpbep_block_iter_node_array(cmpbep_block_iter& blocks) {
  const std::span<Block* const> left = std::span(blocks.blocks).subspan(blocks.position);
  if (std::ranges::all_of(left, [](const Block* block) { return block->function; })) {
    blocks.position = static_cast<uint32_t>(blocks.blocks.size());
    return shared_node_array(left);
  }
  std::vector<Block*> walked;
  walked.reserve(blocks.blocks.size() - blocks.position);
  while (Block* block = cmpbep_block_iter_next(blocks)) walked.push_back(block);
  return shared_node_array(walked);
}

std::vector<Node*> cmpbep_function_node_array(Function* function) {
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init_rpo(function, blocks);
  return cmpbep_block_iter_node_array(blocks);
}

std::vector<Node*> cmpbep_function_nodes_of(Function* function, std::span<const Opcode> ops) {
  std::vector<Node*> found;
  uint64_t left = 0;
  std::bitset<kOpcodeValues> sought;
  for (const Opcode op : ops) {
    if (!sought[op]) left += function->nodes_by_opcode[op];
    sought[op] = true;
  }
  if (left == 0) return found;
  const auto take = [&](Node* node) {
    if (!sought[node->op]) return false;
    found.push_back(node);
    return --left == 0;
  };
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init_rpo(function, blocks);
  // Following a list waits on memory at each node, which reading a large function's array does not.
  size_t followed = 0;
  for (const Block* block : blocks.blocks) {
    if (!block->function || followed + block->node_count > kNodesFollowedThroughLists) break;
    followed += block->node_count;
    for (Node* node : block->nodes()) {
      if (take(node)) return found;
    }
  }
  const std::vector<Node*> nodes = cmpbep_block_iter_node_array(blocks);
  for (Node* node : prefetched(std::span(nodes).subspan(followed))) {
    if (take(node)) return found;
  }
  return found;
}

cmpbep_block_node_arrays::cmpbep_block_node_arrays(const cmpbep_block_iter& walk)
    : blocks_(walk.blocks), nodes_(shared_node_array(blocks_)) {
  starts_.reserve(blocks_.size() + 1);
  edits_.reserve(blocks_.size());
  size_t start = 0;
  for (const Block* block : blocks_) {
    starts_.push_back(start);
    edits_.push_back(block->list_edits);
    start += block->node_count;
  }
  starts_.push_back(start);
}

std::span<Node* const> cmpbep_block_node_arrays::of(const cmpbep_block_iter& walk) {
  QUOR_ASSERT(walk.position > 0 && walk.blocks.data() == blocks_.data());
  const size_t index = walk.position - 1;
  const Block* block = blocks_[index];
  if (block->list_edits == edits_[index])
    return std::span(nodes_).subspan(starts_[index], starts_[index + 1] - starts_[index]);
  recopied_ = cmpbep_block_node_array(block);
  return recopied_;
}

}  // namespace quor

// Functions and their control flow.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "compiler/shader/lir/graph.h"
#include "compiler/shader/lir/metadata_keys.h"
#include "compiler/shader/lir/node.h"

namespace quor {

struct cmpbep_module;

enum cmpbep_terminator_kind : uint8_t {
  CMPBE_TERM_KIND_UNKNOWN = 0,  // The block is still being built.
  CMPBE_TERM_KIND_BRD = 1,      // A branch that is known to be divergent,
  CMPBE_TERM_KIND_BRND = 2,     // or not to be.
  CMPBE_TERM_KIND_JUMP = 5,     // Conditional when it has a value.
  CMPBE_TERM_KIND_EXIT = 6,
};

namespace lir {

// Walks a block's nodes. The current node may be moved and any may be deleted; nodes put right behind it are not
// visited.
class NodeRange {
 public:
  struct Iterator {
    Node* current;
    Node* following;
    bool phis_only;

    Node* operator*() const { return current; }
    void operator++() {
      while (following && !following->block) following = following->next;
      *this = {following, following ? following->next : nullptr, phis_only};
    }
    bool operator==(std::nullptr_t) const { return !current || (phis_only && !current->is_phi()); }
  };

  NodeRange(Node* first, bool phis_only) : begin_{first, first ? first->next : nullptr, phis_only} {}
  Iterator begin() const { return begin_; }
  std::nullptr_t end() const { return nullptr; }

 private:
  Iterator begin_;
};

}  // namespace lir

namespace lir {

// The two halves of a block's dominance record.
enum class DominanceHalf : uint8_t { Dominators = 0, PostDominators = 1 };

}  // namespace lir

// One half of a block's dominance record, set by cmpbep_function_compute_dominance.
struct cmpbep_dominance_half {
  static constexpr int32_t kUnreachable = -1;

  explicit cmpbep_dominance_half(essl_mempool& arena) : frontier(arena), children(arena) {}

  int32_t order = kUnreachable;         // Post-order number in this half's direction.
  cmpbep_block* immediate = nullptr;    // Null for the root and for a block that is not reached.
  ArenaVector<cmpbep_block*> frontier;  // In the order of the function's blocks.
  ArenaVector<cmpbep_block*> children;  // Those whose immediate (post-)dominator this block is, likewise.
};

// The control flow of a function: its blocks are the members of a graph of one edge kind, whose edges are the branches.
// A block's outgoing list holds its only successor, or the one for false and then the one for true, which differ.
struct cmpbep_cfg {
  static constexpr unsigned kEdgeKinds = 1;
  static constexpr unsigned kEdgeKind = 0;

  cmpbep_graph* graph;
};

namespace lir {

// The flag word of a control-flow edge.
inline constexpr uint16_t kEdgeTakenWhenTrue = 1;

}  // namespace lir

// A member of its function's block graph, numbered uniquely in the module.
struct cmpbep_block : cmpbep_graph_listed_node {
  static constexpr int32_t kUnreachable = cmpbep_dominance_half::kUnreachable;

  explicit cmpbep_block(essl_mempool& arena) : dominance{cmpbep_dominance_half(arena), cmpbep_dominance_half(arena)} {}

  cmpbep_function* function = nullptr;
  cmpbep_node* first = nullptr;
  cmpbep_node* last = nullptr;
  uint32_t node_count = 0;
  uint64_t list_edits = 0;  // Grows with each node that joins or leaves the list.
  // Whether each pinned node follows the pinned node before it, as the builders chain them; cleared by
  // cmpbep_block_unchain_side_effects.
  bool side_effects_chained = true;

  cmpbep_terminator_kind terminator = CMPBE_TERM_KIND_UNKNOWN;
  cmpbep_node* anchor = nullptr;  // The user of the terminator's value.

  // Set by cmpbep_function_compute_dominators.
  int32_t postorder = kUnreachable;
  cmpbep_block* dominator = nullptr;  // The immediate one; null for the entry block.
  // The block's span in a depth-first walk of the dominator tree: it dominates exactly the blocks whose spans lie in
  // its own, which answers a dominance question without climbing a tree that may be thousands of blocks deep.
  int32_t dominator_tree_entry = kUnreachable;
  int32_t dominator_tree_exit = kUnreachable;
  std::array<cmpbep_dominance_half, 2> dominance;  // By lir::DominanceHalf.
  lir::StampWords stamps{};

  lir::NodeRange nodes() const { return {first, false}; }
  lir::NodeRange phis() const { return {first, true}; }
  // The edges' other ends, newest edge first; successors in the order above.
  lir::EdgeEnds<cmpbep_block> successors() const {
    return {first_edge(cmpbep_cfg::kEdgeKind, lir::GraphDirection::Outgoing), lir::GraphDirection::Outgoing};
  }
  lir::EdgeEnds<cmpbep_block> predecessors() const {
    return {first_edge(cmpbep_cfg::kEdgeKind, lir::GraphDirection::Incoming), lir::GraphDirection::Incoming};
  }
  cmpbep_edge* first_successor_edge() const { return first_edge(cmpbep_cfg::kEdgeKind, lir::GraphDirection::Outgoing); }
  bool is_conditional() const {
    const cmpbep_edge* first = first_successor_edge();
    return first && first->next_outgoing;
  }
  cmpbep_block* if_false() const { return static_cast<cmpbep_block*>(first_successor_edge()->target); }
  cmpbep_block* if_true() const { return static_cast<cmpbep_block*>(first_successor_edge()->next_outgoing->target); }
  cmpbep_context& context() const;
};

struct cmpbep_function {
  explicit cmpbep_function(essl_mempool& arena) : blocks(arena), numbered(arena), metadata(arena) {}

  cmpbep_context* context = nullptr;
  cmpbep_cfg* cfg = nullptr;
  cmpbep_graph* node_graph = nullptr;  // Numbered by the module's node counter.
  // The nodes that nothing uses and that may go, oldest first; linked through their orphan links.
  cmpbep_node* first_orphan = nullptr;
  cmpbep_node* last_orphan = nullptr;
  std::string_view name;  // Followed by a NUL.
  std::span<cmpbep_type> parameter_types;
  std::span<cmpbep_type> result_types;
  bool is_entry_point = false;
  bool always_inline = false;
  ArenaVector<cmpbep_block*> blocks;  // In the order of their making.
  cmpbep_block* entry = nullptr;      // The first that was made.
  cmpbep_block* exit = nullptr;       // The one block that returns.
  bool dominators_valid = false;      // Every change of the control flow clears it.
  // The blocks by `postorder`, as the last computation of the dominators numbered them; current while they are.
  ArenaVector<cmpbep_block*> numbered;
  // Whether the halves of the blocks' dominance records are current; they too are cleared by every change.
  std::array<bool, 2> dominance_valid{};
  // How many nodes of each opcode the blocks' lists hold, kept as nodes join and leave them, so that a pass can tell
  // without a walk that the function holds none of those it looks for.
  std::array<uint32_t, lir::kOpcodeValues> nodes_by_opcode{};
  // Grows with every change of the nodes or the control flow: a node made, moved or deleted, a change of its opcode,
  // type, payload, operands, pinning or ordering, and every change that invalidates the dominance. The node and block
  // functions count them, so a pass can tell from two readings that nothing changed between them.
  uint64_t edits = 0;
  // The edits when a simplification of every node last changed none, and the stage flags that it ran under.
  std::optional<uint64_t> simplified_at;
  uint32_t simplified_under = 0;
  cmpbep_metadata metadata;
  cmpbep_stamp_pool node_stamps{this, cmpbep_stamp_pool::Records::Nodes};
  cmpbep_stamp_pool block_stamps{this, cmpbep_stamp_pool::Records::Blocks};
};

inline cmpbep_context& cmpbep_block::context() const { return *function->context; }

// Whether the function's blocks hold a node of the opcode.
inline bool cmpbep_function_holds(const cmpbep_function* function, cmpbep_opcode op) {
  return function->nodes_by_opcode[op] != 0;
}

// Whether they hold a node of an opcode for which `is_sought` is true. The predicate has no state, so the opcodes that
// it seeks are found once for the process, and each question looks at the counts of those alone.
template <typename Predicate>
bool cmpbep_function_holds_any(const cmpbep_function* function, Predicate is_sought) {
  static_assert(std::is_empty_v<Predicate>, "the opcodes sought are found once for each predicate");
  static const std::vector<cmpbep_opcode> sought = [&] {
    std::vector<cmpbep_opcode> ops;
    for (size_t op = 0; op < lir::kOpcodeValues; ++op) {
      if (is_sought(static_cast<cmpbep_opcode>(op))) ops.push_back(static_cast<cmpbep_opcode>(op));
    }
    return ops;
  }();
  return std::ranges::any_of(sought, [&](cmpbep_opcode op) { return function->nodes_by_opcode[op] != 0; });
}

// The condition of a branch or the return node of the exit block; else null.
inline cmpbep_node* cmpbep_block_get_terminator_node(const cmpbep_block* block) {
  return block->anchor ? cmpbep_node_get_operand(block->anchor, 0) : nullptr;
}

// Has the next query compute the dominators anew, for a check that they are right; the control flow stays as it is.
inline void cmpbep_function_forget_dominance(cmpbep_function* function) {
  function->dominators_valid = false;
  function->dominance_valid = {};
}

// Every change of the control flow calls this, so that the next query computes the dominators anew; it counts as an
// edit.
inline void cmpbep_function_invalidate_dominance(cmpbep_function* function) {
  ++function->edits;
  cmpbep_function_forget_dominance(function);
}
inline cmpbep_context& cmpbep_node::context() const { return block->context(); }

// A function without blocks that is not yet in the module's list.
cmpbep_function* cmpbep_function_new(cmpbep_context& context, std::span<const cmpbep_type> results,
                                     std::string_view name, bool is_entry_point,
                                     std::span<const cmpbep_type> parameters);

// The same, appended to the module's list.
cmpbep_function* cmpbe_function_create(cmpbep_context& context, std::span<const cmpbep_type> results,
                                       std::string_view name, bool is_entry_point,
                                       std::span<const cmpbep_type> parameters);

// Null when the module lists none of that name.
cmpbep_function* cmpbep_function_find(cmpbep_context& context, std::string_view name);

// Deletes the droppable nodes that nothing uses, and those that only they used. Their records are reused from then on.
void cmpbep_function_remove_dead_nodes(cmpbep_function* function);

// Deletes every node and block.
void cmpbep_function_free_nodes(cmpbep_function* function);

// The control flow of a new function: a block graph numbered by the module's block counter, without blocks.
cmpbep_cfg* cmpbep_cfg_new(essl_mempool& arena, cmpbep_module& module);

cmpbep_block* cmpbep_block_new(cmpbep_function* function);

// Replaces the block's edges: to `first` when there is no condition or it is true, else to `second`. It leaves the
// phis of old and new successors to the caller. A branch with equal targets becomes a jump.
void cmpbep_block_set_terminator(cmpbep_block* block, cmpbep_terminator_kind kind, cmpbep_node* condition,
                                 cmpbep_block* first, cmpbep_block* second = nullptr);
void cmpbep_block_set_terminator_node(cmpbep_block* block, cmpbep_node* value);

// Adds an edge, which becomes the block's first successor; or its second when `flags` says that the branch takes it
// when its condition holds. Phis are left to the caller.
cmpbep_edge* cmpbep_block_add_successor(cmpbep_block* block, cmpbep_block* target, uint16_t flags = 0);
// The block's first edge to `target`, or null.
cmpbep_edge* cmpbep_block_find_successor_edge(const cmpbep_block* block, const cmpbep_block* target);
// Removes the block's edge to `target`, from both ends. Phis are left to the caller.
void cmpbep_edge_remove(cmpbep_block* block, cmpbep_block* target);
// Takes the values that come along the edge from `block` out of the successor's phis.
void cmpbep_edge_remove_phi_operands(cmpbep_block* block, cmpbep_block* successor);
// The same for the edges from each of `blocks`, in one walk over each phi's entries.
void cmpbep_edges_remove_phi_operands(std::span<const cmpbep_block* const> blocks, cmpbep_block* successor);
// Turns the edge to `from` into one to `to`, which must not be a successor yet. Phis are left to the caller.
void cmpbep_block_replace_successor(cmpbep_block* block, cmpbep_block* from, cmpbep_block* to);

// The phis of the new source's successors take the values that came from the old source as coming from the new one,
// once the edges have moved.
void cmpbep_block_rebind_phi_edges(cmpbep_block* old_source, cmpbep_block* new_source);

// Gives the terminator and the edges of `from` to `to`, and tells the successors' phis.
void cmpbep_block_move_terminator(cmpbep_block* from, cmpbep_block* to);

// Moves `node` (no phi; may be null), all behind it and the terminator into a new block that the old one jumps to.
cmpbep_block* cmpbep_block_split(cmpbep_block* block, cmpbep_node* node);

// Puts a new block on an edge.
cmpbep_block* cmpbep_block_split_edge(cmpbep_block* from, cmpbep_block* to);

// Deletes blocks, which no other block may jump to, with their nodes and their entries in the successors' phis.
void cmpbep_blocks_remove(std::span<cmpbep_block* const> blocks);
inline void cmpbep_block_remove(cmpbep_block* block) { cmpbep_blocks_remove({&block, 1}); }

namespace lir {

// Edges whose values are to leave the phis of their targets, gathered so that each target's phis lose the entries of
// all its edges in one walk: the join of a switch of thousands of cases that are cut one at a time would otherwise
// be walked and shifted once for each.
class PhiEntryCuts {
 public:
  // Notes that the values coming along the edge from `block` to `successor` are to go. An edge may be noted once.
  void add(const cmpbep_block* block, cmpbep_block* successor);
  // Takes the values of the edges noted into `successor` out of its phis, in the order in which they were noted.
  void apply(const cmpbep_block* successor);
  // Does that for every target, in the order in which each first had an edge noted.
  void apply_all();

 private:
  struct Target {
    cmpbep_block* block;
    std::vector<const cmpbep_block*> sources;
  };
  void apply(Target& target);

  std::vector<Target> targets_;
  std::unordered_map<const cmpbep_block*, size_t> places_;  // Each noted target's place in targets_.
};

// Deletes blocks one at a time as cmpbep_block_remove does, but takes them out of the function's list all at once, when
// it goes: a pass that removes thousands of blocks one by one would otherwise shift the list behind each. Until then
// they stay in the list with a null function, and only walks that skip such blocks, as a cmpbep_block_iter does, may
// go over it.
class BlockRemoval {
 public:
  explicit BlockRemoval(cmpbep_function* function) : function_(function) {}
  BlockRemoval(const BlockRemoval&) = delete;
  BlockRemoval& operator=(const BlockRemoval&) = delete;
  ~BlockRemoval();

  void remove(cmpbep_block* block);
  // Deletes the blocks together, as cmpbep_blocks_remove does.
  void remove(std::span<cmpbep_block* const> blocks);

 private:
  cmpbep_function* function_;
};

}  // namespace lir

// Deletes the blocks that do not carry the stamp, which a walk from the entry block has left on those it reached; the
// exit block stays.
void cmpbep_remove_unmarked_blocks(cmpbep_function* function, cmpbep_stamp stamp);

// Deletes the blocks that the entry block does not reach, but for the exit block. True when there were any.
bool cmpbep_function_remove_unreachable_blocks(cmpbep_function* function);

// Sets every block's `postorder`: its place in a depth-first walk from the entry block along the successors, or
// kUnreachable. Returns the blocks reached, each after all those that it reaches first, so the entry block comes last.
// While the dominators are current, so are the numbers, and the order is the copy that their computation kept: the
// walk, which goes from block to block through memory, costs several times as much over a function of many blocks.
std::vector<cmpbep_block*> cmpbep_cfg_number_blocks(cmpbep_function* function);
// How many blocks the last numbering reached: one more than the highest `postorder`.
int32_t cmpbep_cfg_numbered_block_count(const cmpbep_function* function);
// A walk over blocks, taken when it starts: a walk that changes the blocks meanwhile sees the order as it was. Blocks
// that the walk has yet to reach and that have since been removed are skipped.
struct cmpbep_block_iter {
  std::vector<cmpbep_block*> blocks;
  uint32_t position = 0;
};

// Every block of the function's list, reached from the entry block or not, the newest first.
void cmpbep_block_iter_init(cmpbep_function* function, cmpbep_block_iter& iter);
// The blocks that the entry block reaches, each after its dominators. This and the next also set every block's
// `postorder`.
void cmpbep_block_iter_init_rpo(cmpbep_function* function, cmpbep_block_iter& iter);
// Each block after all those that it reaches first, so the entry block comes last.
void cmpbep_block_iter_init_postorder(cmpbep_function* function, cmpbep_block_iter& iter);
// The next block, or null at the end.
cmpbep_block* cmpbep_block_iter_next(cmpbep_block_iter& iter);

// A copy of the node list, for a walk that changes it freely. The walk skips nodes whose `block` has become null.
std::vector<cmpbep_node*> cmpbep_block_node_array(const cmpbep_block* block);
// The same for every block of a walk, one block after the other. Walks over the same blocks, in the same order, take
// the copy that the last one made while no node has joined or left any of their lists since; in a large function, any
// walk takes the nodes of each block whose list has not changed from that copy.
std::vector<cmpbep_node*> cmpbep_block_iter_node_array(cmpbep_block_iter& blocks);
// The same for all reachable blocks, in reverse post-order.
std::vector<cmpbep_node*> cmpbep_function_node_array(cmpbep_function* function);
// The nodes of those opcodes in cmpbep_function_node_array, in its order. The walk ends once it has met as many as the
// function's counts hold, so that nodes which lie at the start, as allocations do, are found without reading the rest;
// its first blocks are followed through their lists, and the rest is read from the array.
std::vector<cmpbep_node*> cmpbep_function_nodes_of(cmpbep_function* function, std::span<const cmpbep_opcode> ops);

// The node arrays of the blocks of a walk that changes them freely: all copied at once, which costs far less than a
// block at a time, and each handed out as cmpbep_block_node_array would give it at the time of asking. A block whose
// list has changed since is copied anew. The walk must not change its list of blocks.
class cmpbep_block_node_arrays {
 public:
  explicit cmpbep_block_node_arrays(const cmpbep_block_iter& walk);

  // The array of the block that the walk gave last.
  std::span<cmpbep_node* const> of(const cmpbep_block_iter& walk);

 private:
  std::span<cmpbep_block* const> blocks_;
  std::vector<cmpbep_node*> nodes_;
  std::vector<size_t> starts_;   // Of each block's array in `nodes_`, and the end.
  std::vector<uint64_t> edits_;  // The blocks' list edits when they were copied.
  std::vector<cmpbep_node*> recopied_;
};

}  // namespace quor

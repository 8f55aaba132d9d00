// Dominators and post-dominators, by the iterative algorithm of Cooper, Harvey and Kennedy.
#include "compiler/shader/lir/dominance.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "cutils/assert.h"

namespace quor {

using namespace lir;

namespace {

constexpr int32_t kNone = -1;

// The predecessors of the vertices of a graph, each vertex's in one stretch of a shared array: a graph of many
// vertices costs a few allocations and not one a vertex. Vertices are added in the order of their numbers.
class PredecessorLists {
 public:
  // Room for the lists of that many vertices, of one predecessor each on average.
  explicit PredecessorLists(size_t vertices) {
    starts_.reserve(vertices + 1);
    predecessors_.reserve(vertices);
  }

  void add(int32_t predecessor) { predecessors_.push_back(predecessor); }
  // Closes the list of the next vertex.
  void end_vertex() { starts_.push_back(static_cast<uint32_t>(predecessors_.size())); }

  size_t size() const { return starts_.size() - 1; }
  std::span<const int32_t> operator[](size_t vertex) const {
    return {predecessors_.data() + starts_[vertex], predecessors_.data() + starts_[vertex + 1]};
  }

 private:
  std::vector<uint32_t> starts_{0};
  std::vector<int32_t> predecessors_;
};

// `predecessors` describes a graph whose vertices are numbered in post-order, so that the root comes last.
std::vector<int32_t> immediate_dominators(const PredecessorLists& predecessors) {
  const auto root = static_cast<int32_t>(predecessors.size()) - 1;
  std::vector<int32_t> dominators(predecessors.size(), kNone);
  if (predecessors.size() == 0) return dominators;
  dominators[root] = root;
  for (bool changed = true; std::exchange(changed, false);) {
    for (int32_t vertex = root - 1; vertex >= 0; --vertex) {
      int32_t common = kNone;
      for (int32_t other : predecessors[vertex]) {
        if (dominators[other] == kNone) continue;
        if (common == kNone) common = other;
        while (common != other) {
          int32_t& lower = common < other ? common : other;
          lower = dominators[lower];
        }
      }
      changed |= std::exchange(dominators[vertex], common) != common;
    }
  }
  dominators[root] = kNone;
  return dominators;
}

bool is_reachable(const Block* block) { return block->postorder != Block::kUnreachable; }

// Numbers the spans of the dominator tree below `root`, walked without recursion. `children` is the tree as
// cmpbep_function_dominator_children gives it.
void number_dominator_tree(Block* root, const cmpbep_dominator_children& children) {
  struct Visit {
    Block* block;
    size_t next_child;
  };
  int32_t clock = 0;
  root->dominator_tree_entry = clock++;
  std::vector<Visit> path;
  path.reserve(children.size());
  path.push_back({root, 0});
  while (!path.empty()) {
    Visit& top = path.back();
    const std::span<Block* const> below = children[top.block->postorder];
    if (top.next_child < below.size()) {
      Block* child = below[top.next_child++];
      child->dominator_tree_entry = clock++;
      path.push_back({child, 0});
      continue;
    }
    top.block->dominator_tree_exit = clock++;
    path.pop_back();
  }
}

}  // namespace

void cmpbep_function_compute_dominators(Function* function) {
  if (function->dominators_valid) return;
  const std::vector<Block*> postorder = cmpbep_cfg_number_blocks(function);
  PredecessorLists predecessors(postorder.size());
  for (const Block* block : postorder) {
    for (const Block* predecessor : block->predecessors()) {
      if (is_reachable(predecessor)) predecessors.add(predecessor->postorder);
    }
    predecessors.end_vertex();
  }
  const std::vector<int32_t> dominators = immediate_dominators(predecessors);
  for (Block* block : function->blocks) {
    const int32_t dominator = is_reachable(block) ? dominators[block->postorder] : kNone;
    block->dominator = dominator == kNone ? nullptr : postorder[dominator];
    block->dominator_tree_entry = Block::kUnreachable;
    block->dominator_tree_exit = Block::kUnreachable;
  }
  function->numbered.assign(postorder.begin(), postorder.end());
  function->dominators_valid = true;
  if (!postorder.empty()) number_dominator_tree(postorder.back(), cmpbep_function_dominator_children(function));
}

bool cmpbep_block_dominates(const Block* a, const Block* b) {
  if (a == b) return true;
  const auto numbered = [](const Block* block) { return block->dominator_tree_entry != Block::kUnreachable; };
  if (a->function->dominators_valid && numbered(a) && numbered(b)) {
    return a->dominator_tree_entry < b->dominator_tree_entry && b->dominator_tree_exit < a->dominator_tree_exit;
  }
  while (b && b != a && b->postorder < a->postorder) b = cmpbep_block_get_idom(b);
  return a == b;
}

Block* cmpbep_block_common_dominator(Block* a, Block* b) {
  while (a != b) {
    Block*& lower = a->postorder < b->postorder ? a : b;
    lower = cmpbep_block_get_idom(lower);
  }
  return a;
}

bool cmpbep_node_dominates(const Node* a, const Node* b) {
  return a->block == b->block ? a->order < b->order : cmpbep_block_dominates(a->block, b->block);
}

cmpbep_dominator_children cmpbep_function_dominator_children(const Function* function) {
  QUOR_ASSERT(function->dominators_valid);
  const int32_t numbered = cmpbep_cfg_numbered_block_count(function);
  // Counted first, then placed: each list keeps the order of the function's blocks.
  std::vector<uint32_t> starts(numbered + 1);
  for (const Block* block : function->blocks) {
    if (block->dominator) ++starts[block->dominator->postorder + 1];
  }
  for (int32_t number = 0; number < numbered; ++number) starts[number + 1] += starts[number];
  std::vector<Block*> children(starts.back());
  std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
  for (Block* block : function->blocks) {
    if (block->dominator) children[next[block->dominator->postorder]++] = block;
  }
  return {std::move(starts), std::move(children)};
}

namespace {

const cmpbep_dominance_half& record(const Block* block, DominanceHalf half) {
  QUOR_ASSERT(block->function->dominance_valid[static_cast<size_t>(half)]);
  return block->dominance[static_cast<size_t>(half)];
}

}  // namespace

void cmpbep_function_compute_dominance_half(Function* function, DominanceHalf half) {
  const auto index = static_cast<size_t>(half);
  const bool is_post = half == DominanceHalf::PostDominators;
  const auto half_of = [&](Block* block) -> cmpbep_dominance_half& { return block->dominance[index]; };
  const GraphDirection onward = is_post ? GraphDirection::Incoming : GraphDirection::Outgoing;
  const auto backward = [&](const Block* block) { return is_post ? block->successors() : block->predecessors(); };
  for (Block* block : function->blocks) {
    half_of(block).order = Block::kUnreachable;
    half_of(block).immediate = nullptr;
    half_of(block).frontier.clear();
    half_of(block).children.clear();
  }
  function->dominance_valid[index] = true;

  // Post-dominance only concerns the blocks that the entry reaches.
  Block* root = is_post ? function->exit : function->entry;
  const auto may_enter = [&](Block* block) {
    return block && half_of(block).order == Block::kUnreachable && (!is_post || is_reachable(block));
  };
  if (!may_enter(root)) return;
  std::vector<Block*> order;
  // Each block with the next edge to follow from it.
  std::vector<std::pair<Block*, cmpbep_edge*>> path{{root, root->first_edge(cmpbep_cfg::kEdgeKind, onward)}};
  half_of(root).order = 0;
  while (!path.empty()) {
    auto& [block, next] = path.back();
    if (!next) {
      half_of(block).order = static_cast<int32_t>(order.size());
      order.push_back(block);
      path.pop_back();
      continue;
    }
    auto* other = static_cast<Block*>(std::exchange(next, next->next_in(onward))->far_end(onward));
    if (may_enter(other)) {
      half_of(other).order = 0;
      path.emplace_back(other, other->first_edge(cmpbep_cfg::kEdgeKind, onward));
    }
  }

  PredecessorLists predecessors(order.size());
  for (Block* block : order) {
    for (Block* other : backward(block)) {
      if (half_of(other).order != Block::kUnreachable) predecessors.add(half_of(other).order);
    }
    predecessors.end_vertex();
  }
  const std::vector<int32_t> dominators = immediate_dominators(predecessors);
  for (size_t i = 0; i < order.size(); ++i) {
    if (dominators[i] != kNone) half_of(order[i]).immediate = order[dominators[i]];
  }

  for (Block* block : function->blocks) {
    if (half_of(block).order == Block::kUnreachable) continue;
    // A runner that already has the block in its frontier was reached from an earlier predecessor, and so were the
    // dominators above it: a join of many predecessors under a deep chain of dominators costs its edges, not their
    // product.
    for (Block* runner : backward(block)) {
      for (; runner && runner != half_of(block).immediate && half_of(runner).order != Block::kUnreachable;
           runner = half_of(runner).immediate) {
        ArenaVector<Block*>& frontier = half_of(runner).frontier;
        if (!frontier.empty() && frontier.back() == block) break;
        frontier.push_back(block);
      }
    }
    if (Block* immediate = half_of(block).immediate) half_of(immediate).children.push_back(block);
  }
}

void cmpbep_function_compute_dominance(Function* function, bool with_post_dominators) {
  cmpbep_function_compute_dominators(function);
  cmpbep_function_compute_dominance_half(function, DominanceHalf::Dominators);
  if (with_post_dominators) cmpbep_function_compute_dominance_half(function, DominanceHalf::PostDominators);
}

// What the last computation found: a pass that knows its changes keep it true may go on reading it.
Block* cmpbep_block_get_idom(const Block* block) { return block->dominator; }

Block* cmpbep_block_get_ipdom(const Block* block) { return record(block, DominanceHalf::PostDominators).immediate; }

std::span<Block* const> cmpbep_block_get_frontier(const Block* block) {
  return record(block, DominanceHalf::Dominators).frontier;
}

std::span<Block* const> cmpbep_block_get_dominator_children(const Block* block) {
  return record(block, DominanceHalf::Dominators).children;
}

}  // namespace quor

#include "compiler/shader/lir/dominance.h"

#include <algorithm>

namespace quor {

using namespace lir;

namespace {

constexpr int32_t kNone = -1;

// `predecessors` describes a graph whose vertices are numbered in post-order, so that the root comes last.
std::vector<int32_t> immediate_dominators(const std::vector<std::vector<int32_t>>& predecessors) {
  const auto root = static_cast<int32_t>(predecessors.size()) - 1;
  std::vector<int32_t> dominators(predecessors.size(), kNone);
  if (predecessors.empty()) return dominators;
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

}  // namespace

void cmpbep_function_compute_dominators(Function* function) {
  if (function->dominators_valid) return;
  const std::vector<Block*> postorder = cmpbep_cfg_number_blocks(function);
  std::vector<std::vector<int32_t>> predecessors(postorder.size());
  for (const Block* block : postorder) {
    for (const Block* successor : block->successors) predecessors[successor->postorder].push_back(block->postorder);
  }
  const std::vector<int32_t> dominators = immediate_dominators(predecessors);
  for (Block* block : function->blocks) {
    const int32_t dominator = is_reachable(block) ? dominators[block->postorder] : kNone;
    block->dominator = dominator == kNone ? nullptr : postorder[dominator];
  }
  function->dominators_valid = true;
}

bool cmpbep_block_dominates(const Block* a, const Block* b) {
  while (b && b != a && b->postorder < a->postorder) b = b->dominator;
  return a == b;
}

Block* cmpbep_block_common_dominator(Block* a, Block* b) {
  while (a != b) {
    Block*& lower = a->postorder < b->postorder ? a : b;
    lower = lower->dominator;
  }
  return a;
}

bool cmpbep_node_dominates(const Node* a, const Node* b) {
  return a->block == b->block ? a->order < b->order : cmpbep_block_dominates(a->block, b->block);
}

cmpbep_block_lists cmpbep_function_dominator_children(Function* function) {
  cmpbep_function_compute_dominators(function);
  cmpbep_block_lists children(function->blocks.size());
  for (Block* block : function->blocks) {
    if (block->dominator) children[block->dominator->postorder].push_back(block);
  }
  return children;
}

cmpbep_block_lists cmpbep_function_dominance_frontiers(Function* function) {
  cmpbep_function_compute_dominators(function);
  cmpbep_block_lists frontiers(function->blocks.size());
  for (Block* block : function->blocks) {
    for (Block* runner : block->predecessors) {
      for (; runner && runner != block->dominator && is_reachable(runner); runner = runner->dominator) {
        std::vector<Block*>& frontier = frontiers[runner->postorder];
        if (frontier.empty() || frontier.back() != block) frontier.push_back(block);
      }
    }
  }
  return frontiers;
}

std::vector<Block*> cmpbep_function_post_dominators(Function* function) {
  cmpbep_function_compute_dominators(function);
  std::vector<Block*> result(function->blocks.size());
  if (!function->exit || !is_reachable(function->exit)) return result;

  // The post-order of the reversed graph.
  std::vector<Block*> order;
  std::vector<int32_t> position(function->blocks.size(), kNone);
  std::vector<std::pair<Block*, size_t>> path{{function->exit, 0}};
  position[function->exit->postorder] = 0;
  while (!path.empty()) {
    auto& [block, next] = path.back();
    if (next == block->predecessors.size()) {
      position[block->postorder] = static_cast<int32_t>(order.size());
      order.push_back(block);
      path.pop_back();
    } else if (Block* other = block->predecessors[next++]; is_reachable(other) && position[other->postorder] == kNone) {
      position[other->postorder] = 0;
      path.emplace_back(other, 0);
    }
  }

  std::vector<std::vector<int32_t>> successors(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    for (const Block* successor : order[i]->successors) {
      if (position[successor->postorder] != kNone) successors[i].push_back(position[successor->postorder]);
    }
  }
  const std::vector<int32_t> dominators = immediate_dominators(successors);
  for (size_t i = 0; i < order.size(); ++i) {
    if (dominators[i] != kNone) result[order[i]->postorder] = order[dominators[i]];
  }
  return result;
}

}  // namespace quor

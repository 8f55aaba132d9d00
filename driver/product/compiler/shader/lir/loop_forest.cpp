// Havlak's loop recognition, over the numbers of a depth-first preorder.

#include <algorithm>
#include <utility>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/loops.h"
#include "compiler/shader/lir/pointer_map.h"

namespace quor {

using namespace lir;

namespace {

using LoopKind = cmpbep_loop::Kind;

// Numbers the blocks reachable from the entry in depth-first preorder, splits their predecessors
// into descendants and others, and collapses loops from the highest number down, so that inner
// loops have merged into their headers before outer ones are searched. The forest is then built in
// ascending order from the enclosing header that each vertex has recorded. A separate check needs
// only dominators, and two queries read a finished forest.
struct Vertex {
  Block* block;
  size_t last_descendant = 0;
  size_t header = 0;  // Of the enclosing loop; the entry block stands for the root.
  size_t representative = 0;
  std::optional<LoopKind> heads;
  std::vector<size_t> back_predecessors;
  std::vector<size_t> other_predecessors;
};

class LoopFinder {
 public:
  explicit LoopFinder(Function* function) {
    number_blocks(function);
    // Sorting relies on descends(), which needs the final last_descendant of each vertex, so
    // numbering has to be complete first.
    for (size_t vertex = 0; vertex < vertices_.size(); ++vertex) sort_predecessors(vertex);
    for (size_t vertex = vertices_.size(); vertex-- > 0;) collapse_loop(vertex);
  }

  const std::vector<Vertex>& vertices() const { return vertices_; }

 private:
  // Keeps its own path instead of recursing, so deep control flow does not use up the call stack.
  void number_blocks(Function* function) {
    std::vector<std::pair<size_t, size_t>> path;  // A vertex, and how many of its successors have been seen.
    path.reserve(function->blocks.size());
    vertices_.reserve(function->blocks.size());
    numbers_.reserve(function->blocks.size());
    const auto enter = [&](Block* block) {
      if (numbers_.contains(block)) return;
      numbers_[block] = vertices_.size();
      path.emplace_back(vertices_.size(), 0);
      vertices_.push_back({.block = block, .representative = vertices_.size()});
    };
    enter(function->entry);
    while (!path.empty()) {
      auto& [vertex, seen] = path.back();
      if (const Block* block = vertices_[vertex].block; seen < block->successors().size()) {
        enter(block->successors()[seen++]);
      } else {
        // Whatever was numbered since this vertex was entered descends from it, so the highest
        // number so far ends its range.
        vertices_[vertex].last_descendant = vertices_.size() - 1;
        path.pop_back();
      }
    }
  }

  // A subtree holds consecutive numbers, so a range check is enough. A vertex descends from
  // itself, which makes a block that branches to itself a loop.
  bool descends(size_t vertex, size_t ancestor) const {
    return ancestor <= vertex && vertex <= vertices_[ancestor].last_descendant;
  }

  void sort_predecessors(size_t number) {
    Vertex& vertex = vertices_[number];
    for (const Block* predecessor : vertex.block->predecessors()) {
      const size_t* found = numbers_.find(predecessor);
      // Predecessors that the entry does not reach have no number and take no part.
      if (!found) continue;
      (descends(*found, number) ? vertex.back_predecessors : vertex.other_predecessors).push_back(*found);
    }
  }

  // Finds the header of the outermost loop collapsed so far around the vertex, or the vertex
  // itself, and points the path walked straight at it to shorten later searches.
  size_t cmpbep_uf_find(size_t vertex) {
    size_t root = vertex;
    while (vertices_[root].representative != root) root = vertices_[root].representative;
    while (vertex != root) vertex = std::exchange(vertices_[vertex].representative, root);
    return root;
  }

  // Searches backwards from the back edges. With edges 0-1, 1-2, 2-3, 3-2 and 3-1, header 2 first
  // takes in 3; header 1 then starts from 3, finds its representative 2 and takes that in, so 3
  // stays in the loop of 2, nested in that of 1.
  void collapse_loop(size_t header) {
    if (vertices_[header].back_predecessors.empty()) return;
    vertices_[header].heads = LoopKind::Reducible;
    std::vector<size_t> work = vertices_[header].back_predecessors;
    while (!work.empty()) {
      const size_t vertex = cmpbep_uf_find(work.back());
      work.pop_back();
      if (vertex == header) continue;
      if (descends(vertex, header)) {
        vertices_[vertex].header = vertices_[vertex].representative = header;
        work.insert(work.end(), vertices_[vertex].other_predecessors.begin(),
                    vertices_[vertex].other_predecessors.end());
      } else {
        vertices_[header].heads = LoopKind::Irreducible;
        // This edge enters the loop without passing the header. Kept as a predecessor of the
        // header, it is still followed when an enclosing loop is collapsed.
        vertices_[header].other_predecessors.push_back(vertex);
      }
    }
  }

  std::vector<Vertex> vertices_;
  PointerMap<cmpbep_block, size_t> numbers_;
};

}  // namespace

bool cmpbep_loop::contains(const Block* block) const { return std::ranges::find(blocks, block) != blocks.end(); }

cmpbep_loop_forest cmpbep_function_find_loops(Function* function) {
  const LoopFinder finder(function);
  cmpbep_loop_forest forest;
  forest.innermost[function->entry] = &forest.loops.emplace_back(cmpbep_loop{.header = function->entry});
  for (const Vertex& vertex : finder.vertices()) {
    // A header has a lower number than the vertices in its loop, so its entry in `innermost` is
    // already set here.
    cmpbep_loop* loop = forest.innermost[finder.vertices()[vertex.header].block];
    if (vertex.heads) {
      // A deque keeps its elements in place when it grows at the end, so the pointers held in
      // `parent`, `children` and `innermost` stay valid.
      loop = &forest.loops.emplace_back(
          cmpbep_loop{.kind = *vertex.heads, .header = vertex.block, .depth = loop->depth + 1, .parent = loop});
      loop->parent->children.push_back(loop);
    }
    forest.innermost[vertex.block] = loop;
  }
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init_rpo(function, blocks);
  while (Block* block = cmpbep_block_iter_next(blocks)) {
    // Adds the block to each loop around it up to the root, whose list thus covers the whole walk.
    for (cmpbep_loop* loop = forest.innermost[block]; loop; loop = loop->parent) loop->blocks.push_back(block);
  }
  return forest;
}

bool cmpbep_function_may_have_reducible_loop(Function* function) {
  cmpbep_function_compute_dominators(function);
  return std::ranges::any_of(function->blocks, [](const Block* block) {
    if (block->postorder == Block::kUnreachable) return false;
    return std::ranges::any_of(block->successors(),
                               [&](const Block* successor) { return cmpbep_block_dominates(successor, block); });
  });
}

bool cmpbep_block_in_loop(const cmpbep_loop_forest& forest, const Block* block) {
  const auto found = forest.innermost.find(block);
  return found != forest.innermost.end() && found->second->kind != LoopKind::Root;
}

// A loop that holds an irreducible one is left out too, since `children` counts both kinds.
std::vector<const cmpbep_loop*> cmpbep_loop_collect_innermost(const cmpbep_loop_forest& forest) {
  std::vector<const cmpbep_loop*> innermost;
  for (const cmpbep_loop& loop : forest.loops) {
    if (loop.kind == LoopKind::Reducible && loop.children.empty()) innermost.push_back(&loop);
  }
  return innermost;
}

}  // namespace quor

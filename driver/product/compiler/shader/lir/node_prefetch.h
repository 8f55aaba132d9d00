// A walk over an array of nodes that asks for the records a few nodes ahead of the one it is at.
//
// A large function's node records lie far beyond the caches, and a pass over them waits on memory at each node it
// reads, one node after the other: each step of the walk calls into rewrites, hashes and folders that leave the
// processor no room to run ahead. Asking for the records of the nodes ahead overlaps those waits:
//
//   for (Node* node : nodes) simplify(node);   =>   for (Node* node : lir::prefetched(nodes)) simplify(node);
//
// The request is a hint, which never faults: a node that the walk has deleted meanwhile still has its record.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "compiler/shader/lir/node.h"

namespace quor::lir {

// How many nodes ahead of the walk a record is asked for: about as many misses as a core keeps waiting at once, over
// the lines of each record.
inline constexpr size_t kPrefetchDistance = 8;

inline constexpr size_t kCacheLineBytes = 64;

// Asks for every line of the node's record. Records follow each other in the arena at a size that is no multiple of a
// line, so a record may begin inside a line and end in one more line than its size alone would reach: its last byte is
// asked for too. The count stays fixed, so that the requests unroll.
inline void prefetch_node_record(const cmpbep_node* node) {
  const auto* bytes = reinterpret_cast<const char*>(node);
  for (size_t offset = 0; offset < sizeof(cmpbep_node); offset += kCacheLineBytes) __builtin_prefetch(bytes + offset);
  __builtin_prefetch(bytes + sizeof(cmpbep_node) - 1);
}

// The nodes of `Nodes`, a contiguous range of node pointers that the view either borrows or owns.
template <class Nodes>
class PrefetchedNodes {
 public:
  class Iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using value_type = cmpbep_node*;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(cmpbep_node* const* at, cmpbep_node* const* end) : at_(at), end_(end) {}

    cmpbep_node* operator*() const { return *at_; }
    Iterator& operator++() {
      ++at_;
      if (static_cast<size_t>(end_ - at_) > kPrefetchDistance) prefetch_node_record(at_[kPrefetchDistance]);
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    cmpbep_node* const* at_ = nullptr;
    cmpbep_node* const* end_ = nullptr;
  };

  explicit PrefetchedNodes(Nodes nodes) : nodes_(std::move(nodes)) {}

  // Asks for the first records at once: the walk asks for each later one as it steps.
  Iterator begin() const {
    const std::span<cmpbep_node* const> nodes(nodes_);
    for (size_t index = 0; index <= kPrefetchDistance && index < nodes.size(); ++index)
      prefetch_node_record(nodes[index]);
    return {nodes.data(), nodes.data() + nodes.size()};
  }
  Iterator end() const {
    const std::span<cmpbep_node* const> nodes(nodes_);
    return {nodes.data() + nodes.size(), nodes.data() + nodes.size()};
  }

 private:
  Nodes nodes_;
};

// Borrows the array, which must outlive the walk.
inline PrefetchedNodes<std::span<cmpbep_node* const>> prefetched(std::span<cmpbep_node* const> nodes) {
  return PrefetchedNodes<std::span<cmpbep_node* const>>(nodes);
}

// Takes the array, so that a walk over a temporary holds it to its end.
inline PrefetchedNodes<std::vector<cmpbep_node*>> prefetched(std::vector<cmpbep_node*>&& nodes) {
  return PrefetchedNodes<std::vector<cmpbep_node*>>(std::move(nodes));
}

}  // namespace quor::lir

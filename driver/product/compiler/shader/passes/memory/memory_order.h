// Rebuilds the ordering edges of nodes that a pass has moved or made anew. The pass hands the nodes over one at a time,
// in the order in which it lays them out; each one is left with an edge from every earlier node that it must stay
// behind, and with no other (in chain mode such an edge that is there already stays):
//
//   chain mode:  every ordered node comes after the ordered node handed over before it;
//   alias mode:  an ordered node comes after the earlier ones it may conflict with, unless one of those is already
//                ordered after another through a conflicting node in between.
//
//   store a; store b; load a        =>   chain:  store a -> store b -> load a
//                                         alias:  store a -> load a     (store b touches other bytes)
#pragma once

#include <unordered_map>
#include <vector>

#include "compiler/shader/lir/memory_overlap.h"
#include "compiler/shader/lir/node.h"

namespace quor {

struct cmpbep_memorder {
  lir::Node* current = nullptr;  // Being added, in alias mode.
  lir::Node* last = nullptr;     // Chain mode: the ordered node added last.
  // The ordered nodes that no later one has been ordered behind through a direct conflict, the newest first.
  std::vector<lir::Node*> frontier;
  std::vector<lir::Node*> conflicts;                            // Of the node being added.
  std::unordered_map<const lir::Node*, lir::Node*> lane_forms;  // An address to its lane-0 form.
  bool chain = false;
};

// A tracker in alias mode, with nothing added yet.
void cmpbep_memorder_init(cmpbep_memorder& tracker);
// Chain mode, with no node before the next one; for the start of a block. From there on every pinned node of the
// block is to be added, in its order: an edge that the chain asks for and that is there already stays.
void cmpbep_memorder_reset_chain(cmpbep_memorder& tracker);
// Adds the next node in layout order: its ordering edges are replaced by those its place asks for. A node that
// takes no part in the order is only stripped of its edges.
void cmpbep_memorder_add(cmpbep_memorder& tracker, lir::Node* node);
// Whether `later` must stay behind `earlier`.
bool cmpbep_memorder_conflict(cmpbep_memorder& tracker, const lir::Node* earlier, const lir::Node* later);

// Whether the node is ordered with memory and the fixed-function outputs: a memory access, a call, a subgroup
// operation, a barrier, a fragment test or output, or one of the texture operations that take derivatives.
bool cmpbep_access_needs_order(const lir::Node* node);
// The fragment tests and outputs, the tile reads, the tile writes of the rasteriser's coverage, and the reads of the
// special locations of the generic space (or of one not yet placed), which take part in the order of discards.
bool cmpbep_access_is_ordered(const lir::Node* node);
// Writes that other invocations or the host may see.
bool cmpbep_access_is_visible_write(const lir::Node* node);

// An address as base + index + offset: a pointer plus a constant, plus an index and a constant, or plus an index.
// Anything else is a base of its own at offset 0.
cmpbep_split_address cmpbep_address_decompose(const lir::Node* address);
// The one-lane form of lane `lane` of an address, looking through swizzles and combines and narrowing lane-wise
// operations to that lane, at most `depth` levels deep; deeper, a swizzle of what is left.
lir::Node* cmpbep_address_lane(lir::Node* address, unsigned lane, unsigned depth);

}  // namespace quor

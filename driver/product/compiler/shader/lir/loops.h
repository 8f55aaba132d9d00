// The loops of a function, and what unrolling needs to know about them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "compiler/shader/lir/function.h"

namespace quor {

struct cmpbep_loop {
  enum class Kind { Root, Reducible, Irreducible };

  Kind kind = Kind::Root;
  cmpbep_block* header = nullptr;
  std::vector<cmpbep_block*> blocks;  // The header first, and those of nested loops too; each after its dominators.
  uint32_t depth = 0;
  cmpbep_loop* parent = nullptr;
  std::vector<cmpbep_loop*> children;

  bool contains(const cmpbep_block* block) const;
};

// A picture of the control flow at one time. Its root stands for the whole function.
struct cmpbep_loop_forest {
  std::deque<cmpbep_loop> loops;                                    // The root first; parents before their children.
  std::unordered_map<const cmpbep_block*, cmpbep_loop*> innermost;  // Of each reachable block.
};

cmpbep_loop_forest cmpbep_function_find_loops(cmpbep_function* function);
// Whether a block that the entry reaches branches to one that dominates it. The header of a reducible loop dominates
// the blocks that jump back to it, so a function without such an edge has no reducible loop, which the dominators,
// kept from pass to pass, tell without the walks of finding loops.
bool cmpbep_function_may_have_reducible_loop(cmpbep_function* function);
bool cmpbep_block_in_loop(const cmpbep_loop_forest& forest, const cmpbep_block* block);
// The reducible loops that hold no other.
std::vector<const cmpbep_loop*> cmpbep_loop_collect_innermost(const cmpbep_loop_forest& forest);

struct cmpbep_loop_exit {
  cmpbep_block* block;
  bool taken_if;  // The value of the block's condition that leaves the loop.
};

// Without those that a constant condition never takes.
std::vector<cmpbep_loop_exit> cmpbep_loop_exits(const cmpbep_loop& loop);

// The block that jumps back, if the header has only that and one other predecessor; else null.
cmpbep_block* cmpbep_loop_latch(const cmpbep_loop& loop);

struct cmpbep_trip_count {
  uint32_t header_runs;  // Unless another exit is taken before.
  cmpbep_node* counter;  // A phi of the header.
  cmpbep_loop_exit exit;
};

// Looks for exits that every run passes and that depend on nothing but one counter, and counts up to the first that is
// taken.
std::optional<cmpbep_trip_count> cmpbep_loop_simulate_trip_count(const cmpbep_loop& loop);

// The one edge that leaves the loop, if there is one and it starts at a conditional block. Edges that a constant
// condition never takes do not count.
std::optional<cmpbep_loop_exit> cmpbep_loop_single_exit(const cmpbep_loop& loop);

// A loop that counts a phi of its header up by one from a constant start towards a constant limit, and tests the
// counter in the given block:
//
//   i' = i + 1; if (i' < limit) goto header        (the test leads back)
//   i' = i + 1; if (i' == limit) goto out           (the test leaves)
//
// Only starts from 0 and limits below 128 are taken.
struct cmpbep_counted_loop {
  cmpbep_node* counter;
  int64_t start;
  int64_t limit;
  uint32_t header_runs;
};
std::optional<cmpbep_counted_loop> cmpbep_loop_match_counted(const cmpbep_loop& loop, const cmpbep_block* exiting);

// A loop whose header leaves it once a counter with a constant start and step reaches a constant bound:
//
//   header: i = phi(start, i + step); if (i >= bound) goto out
//
// The count is how often the header runs, the run that leaves included. Loops that only end by wrapping around, or
// never end, are not matched.
struct cmpbep_header_count {
  cmpbep_node* counter;
  uint32_t header_runs;
};
std::optional<cmpbep_header_count> cmpbep_loop_match_header_count(const cmpbep_loop& loop);

// Makes the loop's values reach their users outside through phis on its exit edges, so that its blocks can be copied.
void cmpbep_loop_repair_exit_values(const cmpbep_loop& loop);

}  // namespace quor

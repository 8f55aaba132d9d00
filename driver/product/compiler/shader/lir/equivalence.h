// Whether two nodes, or two lanes of them, compute the same value.
#pragma once

#include <cstdint>

#include "compiler/shader/lir/node.h"

namespace quor {

// Whether the two agree in all but their operands. Allocations, phis, accesses with effects and pinned nodes with a
// lasting effect agree only with themselves; two pinned reads agree when they follow the same side effects.
bool cmpbep_node_same_operation(const cmpbep_node* a, const cmpbep_node* b);

// Compares the operand trees down to `max_depth`, beneath which the nodes must be the very same.
bool cmpbep_node_equivalent(const cmpbep_node* a, const cmpbep_node* b, unsigned max_depth);

// Whether two phis of one block take equivalent values from every predecessor.
bool cmpbep_phi_operands_equivalent(const cmpbep_node* a, const cmpbep_node* b);

// Both null, or the same conversion between the same kinds and widths; a bitcast also between the same types.
bool cmpbep_node_same_conversion(const cmpbep_node* a, const cmpbep_node* b);

// Equal for nodes that are equivalent to that depth.
uint32_t cmpbep_node_hash(const cmpbep_node* node, unsigned max_depth);

struct cmpbep_lane_source {
  cmpbep_node* node;  // Null when the lane is undefined.
  unsigned lane;

  bool operator==(const cmpbep_lane_source&) const = default;
};

// Follows a lane back through swizzles and combines.
cmpbep_lane_source cmpbep_node_trace_lane(cmpbep_node* node, unsigned lane);

bool cmpbep_node_lanes_equivalent(cmpbep_lane_source a, cmpbep_lane_source b, unsigned max_depth);

}  // namespace quor

// Splits a combine whose users read separate groups of its lanes, so that each group lives and dies by itself:
//
//   v = combine(a, b, c, d); v.xy; v.zw     =>     combine(a, b); combine(c, d)
//
// Each group is built compactly and widened back to the combine's lanes by a swizzle, which the users' own swizzles
// then fold into.

#include <array>
#include <bit>

#include "compiler/shader/lir/node_prefetch.h"
#include "compiler/shader/passes/passes.h"
#include "compiler/shader/passes/simplify.h"

namespace quor {

using namespace lir;

namespace {

// Disjoint masks of the combine's lanes, at most one for each lane. Merging leaves empty masks behind.
struct LaneGroups {
  std::array<uint32_t, kMaxLanes> masks{};
  unsigned count = 0;

  // Joins `lanes` with every group that shares one of them, in the first such group; returns the joined mask. A user
  // that reads no lane makes no group, so that the groups stay as many as the lanes at most.
  uint32_t merge(uint32_t lanes) {
    if (!lanes) return 0;
    uint32_t* first = nullptr;
    for (uint32_t& group : std::span(masks).first(count)) {
      if (!(group & lanes)) continue;
      if (!first) {
        first = &group;
      } else {
        *first |= group;
        group = 0;
      }
      *first |= lanes;
    }
    if (first) return *first;
    masks[count++] = lanes;
    return lanes;
  }
};

// The swizzle that a user is, or that is the only user of this conversion.
Node* swizzle_behind(Node* user) {
  if (cmpbep_opcode_is_conversion(user->op)) {
    if (!user->has_one_use()) return nullptr;
    user = user->users()[0];
  }
  return user->op == CMPBE_OP_SWIZZLE ? user : nullptr;
}

uint32_t lanes_read(const Node* swizzle) {
  uint32_t mask = 0;
  for (unsigned i = 0; i < swizzle->type.lanes; ++i) {
    if (swizzle->payload.lanes.defined(i)) mask |= 1u << swizzle->payload.lanes[i];
  }
  return mask;
}

// None when a user is not a swizzle, or when the users together read every lane.
std::optional<LaneGroups> group_lanes(const Node* combine) {
  LaneGroups groups;
  for (Node* user : combine->users()) {
    const Node* swizzle = swizzle_behind(user);
    if (!swizzle) return std::nullopt;
    if (groups.merge(lanes_read(swizzle)) == combine->type.all_lanes()) return std::nullopt;
  }
  return groups;
}

// The lanes of `group` as a combine of their own lanes, then back at their places in the combine's type. The lanes
// of each operand come together, in the order of the operands; an operand that gives none is left out.
Node* build_group(Node* combine, uint32_t group) {
  const Builder b = simplifying_builder(combine);
  const Type type = cmpbep_type_with_lanes(combine->type, std::popcount(group));
  Lanes widen;
  Lanes selectors;
  std::vector<Node*> operands;
  unsigned position = 0;
  for (unsigned operand = 0; operand < combine->operands.size(); ++operand) {
    Lanes gather;
    const unsigned first = position;
    for (unsigned lane = 0; lane < combine->type.lanes; ++lane) {
      if (!(group >> lane & 1) || combine->payload.lanes[lane] != operand) continue;
      gather[position] = lane;
      selectors[position] = operands.size();
      widen[lane] = position++;
    }
    if (position == first) continue;
    Node* value = cmpbep_node_get_operand(combine, operand);
    if (value->op == CMPBE_OP_SWIZZLE) {
      gather = cmpbep_lanes_compose(gather, value->payload.lanes);
      value = cmpbep_node_get_operand(value, 0);
    }
    operands.push_back(cmpbep_node_new_swizzle(b, type, gather, value));
  }
  Node* compact = cmpbep_node_new_combine(b, type, selectors, operands);
  return cmpbep_node_new_swizzle(b, combine->type, widen, compact);
}

// The value that replaces the swizzle of a conversion of the combine, when the conversion reads `group_value` instead.
Node* convert_group(Node* conversion, const Node* swizzle, Node* group_value) {
  const Builder b = simplifying_builder(conversion);
  const Lanes& selectors = swizzle->payload.lanes;
  if (conversion->type.lanes >= swizzle->type.lanes) {
    Node* read = cmpbep_node_new_swizzle(b, cmpbep_type_with_lanes(group_value->type, swizzle->type.lanes), selectors,
                                         group_value);
    return b.node(conversion->op, swizzle->type, {read}, conversion->payload);
  }
  if (group_value->op != CMPBE_OP_SWIZZLE) {
    Node* converted = b.node(conversion->op, conversion->type, {group_value}, conversion->payload);
    return cmpbep_node_new_swizzle(b, swizzle->type, selectors, converted);
  }
  // Only the group's own lanes are converted, so the swizzle's selectors are taken to their compact positions.
  Lanes compact;
  Lanes compact_position;
  unsigned count = 0;
  for (unsigned lane = 0; lane < group_value->type.lanes; ++lane) {
    if (!group_value->payload.lanes.defined(lane)) continue;
    compact[count] = group_value->payload.lanes[lane];
    compact_position[lane] = count++;
  }
  Node* read = cmpbep_node_new_swizzle(b, cmpbep_type_with_lanes(group_value->type, count), compact,
                                       cmpbep_node_get_operand(group_value, 0));
  Node* converted =
      b.node(conversion->op, cmpbep_type_with_lanes(conversion->type, count), {read}, conversion->payload);
  return cmpbep_node_new_swizzle(b, swizzle->type, cmpbep_lanes_compose(selectors, compact_position), converted);
}

void split_combine(Node* combine) {
  const std::optional<LaneGroups> groups = group_lanes(combine);
  if (!groups) return;
  std::array<Node*, kMaxLanes> group_of_lane{};
  for (uint32_t group : std::span(groups->masks).first(groups->count)) {
    if (!group) continue;
    Node* value = build_group(combine, group);
    for (unsigned lane = 0; lane < combine->type.lanes; ++lane) {
      if (group >> lane & 1) group_of_lane[lane] = value;
    }
  }

  const std::vector<Node*> users(combine->users().begin(), combine->users().end());
  for (Node* user : users) {
    Node* swizzle = swizzle_behind(user);
    const Lanes& selectors = swizzle->payload.lanes;
    if (cmpbep_lanes_all_undefined(selectors)) continue;
    // The users' lanes lie in one group each, so their first selector finds it.
    Node* group_value = group_of_lane[cmpbep_lanes_first_defined(selectors)];
    Node* value = user == swizzle
                      ? cmpbep_node_new_swizzle(simplifying_builder(swizzle), swizzle->type, selectors, group_value)
                      : convert_group(user, swizzle, group_value);
    cmpbep_node_replace_uses(swizzle, value);
  }
}

}  // namespace

bool split_vector_combine(cmpbep_pass_context& pass) {
  if (!cmpbep_function_holds(pass.function, CMPBE_OP_SWIZZLE) &&
      !cmpbep_function_holds(pass.function, CMPBE_OP_COMBINE))
    return true;
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init_rpo(pass.function, blocks);
  cmpbep_block_node_arrays arrays(blocks);
  while (cmpbep_block_iter_next(blocks)) {
    for (Node* node : prefetched(arrays.of(blocks))) {
      if (node->op == CMPBE_OP_SWIZZLE && !node->users().empty()) cmpbep_node_simplify(node);
      if (node->op == CMPBE_OP_COMBINE) split_combine(node);
    }
  }
  return true;
}

}  // namespace quor

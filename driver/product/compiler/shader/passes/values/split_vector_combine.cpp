// Splits a combine whose users read separate groups of its lanes, so that each group lives and dies by itself:
//
//   v = combine(a, b, c, d); v.xy; v.zw     =>     combine(a, b); combine(c, d)

#include <algorithm>

#include "compiler/shader/passes/passes.h"
#include "compiler/shader/passes/simplify.h"

namespace quor {

using namespace lir;

namespace {

// The swizzle that a user is, or that is the only user of this conversion.
Node* swizzle_behind(Node* user) {
  if (cmpbep_opcode_is_conversion(user->op) && user->has_one_use()) user = user->users[0];
  return user->op == CMPBE_OP_SWIZZLE ? user : nullptr;
}

uint32_t lanes_read(const Node* swizzle) {
  uint32_t mask = 0;
  for (unsigned i = 0; i < swizzle->type.lanes; ++i) {
    if (swizzle->payload.lanes.defined(i)) mask |= 1u << swizzle->payload.lanes[i];
  }
  return mask;
}

// Disjoint lane masks; none when the combine must stay whole.
std::vector<uint32_t> lane_groups(const Node* combine) {
  std::vector<uint32_t> groups;
  for (Node* user : combine->users) {
    const Node* swizzle = swizzle_behind(user);
    if (!swizzle) return {};
    uint32_t merged = lanes_read(swizzle);
    for (uint32_t group : groups) merged |= group & merged ? group : 0;
    if (merged == combine->type.all_lanes()) return {};
    std::erase_if(groups, [&](uint32_t group) { return group & merged; });
    if (merged) groups.push_back(merged);
  }
  return groups;
}

void split_off(Node* combine, uint32_t group, std::span<Node* const> users) {
  Lanes gather;
  Lanes position;
  unsigned count = 0;
  for (unsigned i = 0; i < combine->type.lanes; ++i) {
    if (!(group >> i & 1)) continue;
    gather[count] = i;
    position[i] = count++;
  }
  const Builder b = simplifying_builder(combine);
  const Type type = cmpbep_type_with_lanes(combine->type, count);
  std::vector<Node*> operands;
  for (Node* operand : combine->operands) operands.push_back(cmpbep_node_new_swizzle(b, type, gather, operand));
  Node* part = cmpbep_node_new_combine(b, type, cmpbep_lanes_compose(gather, combine->payload.lanes), operands);

  for (Node* user : users) {
    Node* swizzle = swizzle_behind(user);
    if (!swizzle || !(lanes_read(swizzle) & group)) continue;
    const Builder there = simplifying_builder(swizzle);
    Node* value =
        user == swizzle ? part : there.node(user->op, cmpbep_type_with_lanes(user->type, count), {part}, user->payload);
    cmpbep_node_replace_uses(
        swizzle,
        cmpbep_node_new_swizzle(there, swizzle->type, cmpbep_lanes_compose(swizzle->payload.lanes, position), value));
  }
}

}  // namespace

bool split_vector_combine(cmpbep_pass_context& pass) {
  for (Node* node : cmpbep_function_node_array(pass.function)) {
    if (node->op == CMPBE_OP_SWIZZLE && !node->users.empty()) cmpbep_node_simplify(node);
    if (node->op != CMPBE_OP_COMBINE) continue;
    const std::vector<Node*> users(node->users.begin(), node->users.end());
    for (uint32_t group : lane_groups(node)) split_off(node, group, users);
  }
  return true;
}

}  // namespace quor

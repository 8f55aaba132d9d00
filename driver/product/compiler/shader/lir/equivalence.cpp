// Whether two nodes, or two lanes of them, compute the same value.
#include "compiler/shader/lir/equivalence.h"

#include <algorithm>

#include "compiler/shader/lir/constant.h"
#include "cutils/golden_ratio_mixer.h"

namespace quor {

using namespace lir;

namespace {

// Incoming values of two phis may differ as nodes, and so may two levels of operands below them;
// one level further down, the operands must be the same nodes.
constexpr unsigned kPhiDepth = 2;

// Nodes that match nothing but themselves, whatever their operands. The hash relies on the same
// test, so both must agree on what is unique.
bool is_unique(const Node* node) {
  return node->is_phi() || node->op == CMPBE_OP_ALLOCA || cmpbep_node_is_atomic_like(node);
}

// Two pinned reads give the same value when they follow the same side effects of one block. A pinned node with a
// lasting effect, such as a store or a call, is only ever the same as itself: two of them are two effects.
bool same_pinning(const Node* a, const Node* b) {
  if (!a->pinned && !b->pinned) return true;
  if (!a->pinned || !b->pinned || a->block != b->block) return false;
  return cmpbep_node_is_droppable(a) && cmpbep_node_is_droppable(b) && cmpbep_node_same_order_preds(a, b);
}

uint32_t mix(uint32_t hash, uint64_t value) { return static_cast<uint32_t>(GoldenRatioMixer(hash).mix(value).value()); }

// Unused payload bytes are zero, so the words hash alike for equal payloads of any kind.
uint32_t cmpbep_node_payload_hash(uint32_t hash, const Node* node) {
  return mix(mix(hash, node->payload.words[0]), node->payload.words[1]);
}

}  // namespace

// Leaves the operands to the caller, so true is not yet equality of value, except for constants,
// whose lanes are compared here.
bool cmpbep_node_same_operation(const Node* a, const Node* b) {
  if (a == b) return true;
  if (a->op != b->op || a->type != b->type || a->operands.size() != b->operands.size()) return false;
  if (is_unique(a) || is_unique(b) || !same_pinning(a, b)) return false;
  return a->is_constant() ? cmpbep_const_lanes_equal(a, b) : a->payload == b->payload;
}

bool cmpbep_node_equivalent(const Node* a, const Node* b, unsigned max_depth) {
  if (a == b) return true;
  if (!cmpbep_node_same_operation(a, b)) return false;
  // The swapped order is tried by identity only; operands that are merely equivalent must stand in
  // the same order.
  if (has_trait(a->op, trait::Commutative) && cmpbep_node_get_operand(a, 0) == cmpbep_node_get_operand(b, 1) &&
      cmpbep_node_get_operand(a, 1) == cmpbep_node_get_operand(b, 0))
    return true;
  return std::ranges::equal(a->operands, b->operands, [&](const Node* x, const Node* y) {
    return x == y || (max_depth > 0 && cmpbep_node_equivalent(x, y, max_depth - 1));
  });
}

bool cmpbep_phi_operands_equivalent(const Node* a, const Node* b) {
  if (a->type != b->type || a->block != b->block) return false;
  for (size_t i = 0; i < a->operands.size(); ++i) {
    // Paired by incoming block, not by index, so the two phis may list their predecessors in
    // different orders.
    const Node* other = cmpbep_phi_incoming_value(b, a->incoming[i]);
    if (!other || !cmpbep_node_equivalent(cmpbep_node_get_operand(a, i), other, kPhiDepth)) return false;
  }
  return true;
}

bool cmpbep_node_same_conversion(const Node* a, const Node* b) {
  // Two nulls count as the same conversion, a null and a node do not.
  if (!a || !b) return a == b;
  if (a->op != b->op) return false;
  const Type from_a = cmpbep_node_get_operand(a, 0)->type;
  const Type from_b = cmpbep_node_get_operand(b, 0)->type;
  if (a->op == CMPBE_OP_BITCAST) return a->type == b->type && from_a == from_b;
  return a->payload == b->payload && cmpbep_type_same_kind_and_size(a->type, b->type) &&
         cmpbep_type_same_kind_and_size(from_a, from_b);
}

// Nodes that are equivalent at some depth hash alike only if the hash goes at least as deep. At
// depth 0, two sums over distinct but equal constants mix in different operand numbers, although a
// comparison at depth 1 finds them equivalent.
uint32_t cmpbep_node_hash(const Node* node, unsigned max_depth) {
  if (is_unique(node)) return mix(0, node->number);
  uint32_t hash = mix(node->op, cmpbep_type_to_u32(node->type));
  if (node->is_constant()) {
    for (unsigned lane = 0; lane < node->type.lanes; ++lane) hash = mix(hash, cmpbep_const_get_lane_int(node, lane));
    return hash;
  }
  hash = cmpbep_node_payload_hash(hash, node);
  // A sum, so that commutative operations may have their operands either way round.
  for (const Node* operand : node->operands) {
    hash += max_depth > 0 ? mix(1, cmpbep_node_hash(operand, max_depth - 1)) : mix(0, operand->number);
  }
  return hash;
}

// A swizzle's selector names a lane of its one source, while a combine's names the operand and
// keeps the lane. Lane 1 with selector 2 thus goes on as lane 2 of operand 0, or as lane 1 of
// operand 2.
cmpbep_lane_source cmpbep_node_trace_lane(Node* node, unsigned lane) {
  while (node->op == CMPBE_OP_SWIZZLE || node->op == CMPBE_OP_COMBINE) {
    const unsigned selector = node->payload.lanes[lane];
    if (selector == kUndefinedLane) return {};
    if (node->op == CMPBE_OP_SWIZZLE) lane = selector;
    node = cmpbep_node_get_operand(node, node->op == CMPBE_OP_SWIZZLE ? 0 : selector);
  }
  return node->op == CMPBE_OP_UNDEFINED ? cmpbep_lane_source{} : cmpbep_lane_source{node, lane};
}

bool cmpbep_node_lanes_equivalent(cmpbep_lane_source a, cmpbep_lane_source b, unsigned max_depth) {
  a = cmpbep_node_trace_lane(a.node, a.lane);
  b = cmpbep_node_trace_lane(b.node, b.lane);
  // Two undefined lanes both trace to the empty source and match here; an undefined lane against a
  // defined one fails below.
  if (a == b) return true;
  if (!a.node || !b.node || a.node->op != b.node->op || !cmpbep_type_same_kind_and_size(a.node->type, b.node->type))
    return false;
  if (a.node->is_constant())
    return cmpbep_const_get_lane_int(a.node, a.lane) == cmpbep_const_get_lane_int(b.node, b.lane);
  // Where a lane of the result may depend on other lanes, the whole nodes have to agree.
  if (!cmpbep_opcode_is_lane_separable(a.node->op))
    return a.lane == b.lane && cmpbep_node_equivalent(a.node, b.node, max_depth);
  if (max_depth == 0 || a.node->payload != b.node->payload) return false;
  return std::ranges::equal(a.node->operands, b.node->operands, [&](Node* x, Node* y) {
    // A one-lane operand is read at lane 0 whichever lane is asked for: lane 3 of a vector times a
    // scalar needs lane 3 of the one and lane 0 of the other.
    return cmpbep_node_lanes_equivalent({x, x->type.lanes == 1 ? 0 : a.lane}, {y, y->type.lanes == 1 ? 0 : b.lane},
                                        max_depth - 1);
  });
}

}  // namespace quor

// Rewrites the operations that the translation to LLVM has no form for, and lets colour outputs go out in the width
// in which they were computed.

#include <algorithm>

#include "compiler/shader/lir/constant_fold.h"
#include "compiler/shader/lir/node_prefetch.h"
#include "compiler/shader/lowering/builtin_functions.h"
#include "compiler/shader/lowering/stage_outputs.h"
#include "compiler/shader/passes/passes.h"
#include "compiler/shader/passes/simplify.h"

namespace quor {

using namespace lir;

namespace {

// An address at which every access faults.
constexpr uint64_t kInvalidGlobalAddress = uint64_t{1} << 63;
// In "gfx.output_precisions", marks an output whose rounding to 16 bits must be kept.
constexpr char kExactHalfOutput = 'B';

// Chains the lanes from the left, ((l0 op l1) op l2) op l3, which fixes the rounding order for
// floats. A single lane comes back without any operation.
Node* reduce_lanes(const Builder& b, Opcode op, Node* vector) {
  Node* result = b.lane(vector, 0);
  for (unsigned i = 1; i < vector->type.lanes; ++i) result = b.op(op, result, b.lane(vector, i));
  return result;
}

// The node's own type has the lane count of the reduced result, so the comparison is rebuilt with
// that of its operands. The payload is passed on because it belongs to the comparison. Four lanes
// under an "all" form become one four-lane comparison and three ANDs.
Node* reduced_comparison(const Builder& b, const Node* node, Opcode comparison, Opcode reduction) {
  const Type type = cmpbep_type_with_lanes(node->type, cmpbep_node_get_operand(node, 0)->type.lanes);
  return b.resize_lanes(reduce_lanes(b, reduction, b.node(comparison, type, node->operands, node->payload)),
                        node->type.lanes);
}

Node* dot_product(const Builder& b, const Node* node, Opcode multiply, Opcode add) {
  // Four 16-bit products p0 to p3 become (p0 + p2, p1 + p3) and then one last addition, two
  // additions in place of three. Other types are added lane by lane. The caller's add opcode
  // serves both stages, so a round-to-zero product keeps its rounding throughout.
  Node* products = b.op(multiply, cmpbep_node_get_operand(node, 0), cmpbep_node_get_operand(node, 1));
  // The GPU adds two halves at a time.
  if (products->type == cmpbep_type_with_lanes(kF16, 4))
    products = b.op(add, cmpbep_node_new_swizzle(b, products, {0, 1}), cmpbep_node_new_swizzle(b, products, {2, 3}));
  return b.resize_lanes(reduce_lanes(b, add, products), node->type.lanes);
}

// Operand 0 is the index, 1 the new value and 2 the vector. The index need not be constant: index
// 2 in four lanes is compared with 0, 1, 2, 3, and only lane 2 takes the value. An index beyond
// the last lane matches none and leaves the vector as it was.
Node* insert_lane(const Builder& b, const Node* node) {
  // Must list every lane up to kMaxLanes; a missing entry would be zero and match index 0 as well.
  constexpr uint64_t kLaneNumbers[kMaxLanes] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const unsigned lanes = node->type.lanes;
  Node* index = b.resize_lanes(cmpbep_node_get_operand(node, 0), lanes);
  Node* is_target = b.compare(Condition::Equal, index, cmpbep_const_from_lanes64(b, index->type, kLaneNumbers));
  return b.select(is_target, cmpbep_node_new_splat_lane(b, cmpbep_node_get_operand(node, 1), 0, lanes),
                  cmpbep_node_get_operand(node, 2));
}

// combine(convert(a), convert(b))  =>  convert(combine(a, b))
Node* convert_once(const Builder& b, Node* combine) {
  const Node* first = cmpbep_node_get_operand(combine, 0);
  if (!cmpbep_opcode_is_conversion(first->op)) return combine;
  std::vector<Node*> sources;
  for (const Node* operand : combine->operands) {
    // Opcode, payload and source type must all agree, since one conversion is to do the work of
    // all of them. A single operand that differs leaves the whole combine as it is.
    if (operand->op != first->op || operand->payload != first->payload ||
        cmpbep_node_get_operand(operand, 0)->type != cmpbep_node_get_operand(first, 0)->type) {
      return combine;
    }
    sources.push_back(cmpbep_node_get_operand(operand, 0));
  }
  // Conversions work lane by lane, so the lane choice in the combine's payload fits the
  // unconverted sources too.
  return b.clone(first, {cmpbep_node_new_combine(b, sources[0]->type, combine->payload.lanes, sources)});
}

// Narrows only if every lane keeps its value; otherwise the 32-bit constant is returned whole. As
// floats, 0.5 survives 16 bits but 0.1 does not.
Node* as_16_bit_constant(const Builder& b, Node* constant) {
  if (constant->type.size != Size::B32) return constant;
  Node* narrow = b.resize(constant, Size::B16);
  for (unsigned i = 0; i < constant->type.lanes; ++i) {
    const bool fits = constant->type.is_float()
                          ? cmpbep_const_get_lane_double(narrow, i) == cmpbep_const_get_lane_double(constant, i)
                          : cmpbep_const_get_lane_int(constant, i) <= INT16_MAX;
    // For integers the limit is 32767, where the top bit of the 16 is still clear and sign and
    // zero extension agree; 40000 therefore stays at 32 bits.
    if (!fits) return constant;
  }
  return narrow;
}

// Extensions and widenings add no information and may always go. Dropping a truncation or
// narrowing changes the value that is written, so it needs `may_be_more_precise`.
Node* unconverted_colour(const Builder& b, Node* colour, bool may_be_more_precise) {
  if (colour->is_constant()) return as_16_bit_constant(b, colour);
  if (colour->op == CMPBE_OP_TRUNC && may_be_more_precise && cmpbep_node_get_operand(colour, 0)->type.size == Size::B32)
    return cmpbep_node_get_operand(colour, 0);
  if (colour->op == CMPBE_OP_SEXT || colour->op == CMPBE_OP_ZEXT)
    return b.resize(cmpbep_node_get_operand(colour, 0), Size::B16, colour->op == CMPBE_OP_SEXT);
  // Peels a whole chain: a widening of a narrowing of x gives x, but when the rounding must be
  // kept the loop stops at the narrowing.
  while (colour->op == CMPBE_OP_FWIDEN || (colour->op == CMPBE_OP_FNARROW && may_be_more_precise))
    colour = cmpbep_node_get_operand(colour, 0);
  return colour;
}

// The alpha test that gave the coverage of a colour output.
Node* alpha_test_before(const Node* output) {
  // The coverage may come by way of a depth and stencil output, which carries it as its own
  // operand 2. A test in another block is not accepted, because the caller compares positions
  // within the block.
  Node* coverage = cmpbep_node_get_operand(output, 2);
  if (coverage->op == CMPBE_OP_ZS_EMIT) coverage = cmpbep_node_get_operand(coverage, 2);
  return coverage->op == CMPBE_OP_ATEST && coverage->block == output->block ? coverage : nullptr;
}

// Replaces the colour operand in place, then lets the alpha test read the same unconverted colour
// where that is possible.
void simplify_colour_output(const Builder& b, Node* output) {
  constexpr unsigned kAlphaLane = 3;
  const Context& context = b.context();
  if (!cmpbep_node_get_operand(output, 1)->is_constant()) return;
  const uint64_t target = cmpbep_const_get_lane_int(cmpbep_node_get_operand(output, 1));
  const std::string_view precisions =
      context.is_spirv() ? cmpbep_metadata_get_string(context.metadata(), key::kOutputPrecisions) : "";
  // A target past the end of the string, or any module that is not SPIR-V, counts as not exact.
  const bool is_exact = target < precisions.size() && precisions[target] == kExactHalfOutput;
  // An extension tells the signedness of a 16-bit integer, so it may go only where the output agrees.
  Node* old_colour = cmpbep_node_get_operand(output, 0);
  if (old_colour->op == (output->op == CMPBE_OP_BLEND ? CMPBE_OP_ZEXT : CMPBE_OP_SEXT)) return;
  Node* colour = unconverted_colour(b, old_colour, !is_exact);
  if (colour == old_colour) return;
  cmpbep_node_replace_operand(output, 0, colour);

  const cmpbep_descriptor_layout* layout = context.module->descriptor_layout;
  if (context.is_spirv() && layout && layout->alpha_to_coverage_at_full_precision) return;
  Node* test = alpha_test_before(output);
  // The alpha test is fed from target 0 only, and the colour must have a fourth lane to take alpha
  // from.
  if (!test || target != 0 || !colour->type.is_float() || colour->type.lanes <= kAlphaLane) return;
  // The test must not read a colour computed after it. In the same block the order decides; a
  // colour from another block already dominates the output, and so the test that shares the
  // output's block.
  if (!cmpbep_node_get_operand(test, 0)->is_constant() &&
      (colour->block != test->block || colour->order < test->order)) {
    // Built at the test, not at the output, so that the lane exists before the test uses it.
    cmpbep_node_replace_operand(test, 0, simplifying_builder(test).lane(colour, kAlphaLane));
  }
}

// The handle of the texture that a colour was sampled from.
Node* texture_of(const Node* colour) {
  // Follows first operands only, and stops at a phi, where a loop could lead the walk round in a
  // circle. Null when it ends on anything but a texture operation.
  while (!cmpbep_opcode_is_texture(colour->op) && !colour->operands.empty() && !colour->is_phi())
    colour = cmpbep_node_get_operand(colour, 0);
  return cmpbep_opcode_is_texture(colour->op) ? cmpbep_node_get_operand(colour, 0) : nullptr;
}

// Returns the replacement for the node, or the node itself when it stays or was changed in place.
Node* normalize(Node* node) {
  // Peephole rewrites could bring back what is being taken apart here, so new nodes are only folded.
  const Builder b = Builder::before(node).simplifying(cmpbep_fold_constant_node);
  switch (node->op) {
    case CMPBE_OP_IEQ_ALL: return reduced_comparison(b, node, CMPBE_OP_IEQ, CMPBE_OP_AND);
    case CMPBE_OP_IEQ_ANY: return reduced_comparison(b, node, CMPBE_OP_IEQ, CMPBE_OP_OR);
    case CMPBE_OP_FCMP_ALL: return reduced_comparison(b, node, CMPBE_OP_FCMP, CMPBE_OP_AND);
    case CMPBE_OP_FCMP_ANY: return reduced_comparison(b, node, CMPBE_OP_FCMP, CMPBE_OP_OR);
    case CMPBE_OP_ICMP_ALL: return reduced_comparison(b, node, CMPBE_OP_ICMP, CMPBE_OP_AND);
    case CMPBE_OP_ICMP_ANY: return reduced_comparison(b, node, CMPBE_OP_ICMP, CMPBE_OP_OR);
    case CMPBE_OP_FDOT: return dot_product(b, node, CMPBE_OP_FMUL, CMPBE_OP_FADD);
    case CMPBE_OP_FDOT_RTZ: return dot_product(b, node, CMPBE_OP_FMUL_RTZ, CMPBE_OP_FADD_RTZ);
    case CMPBE_OP_INSERT: return insert_lane(b, node);
    case CMPBE_OP_COMBINE: return convert_once(b, node);
    case CMPBE_OP_FEXP: return b.op(CMPBE_OP_FEXPE, cmpbep_node_get_operand(node, 0));
    case CMPBE_OP_FNARROW: {
      const Node* source = cmpbep_node_get_operand(node, 0);
      // Widening is exact, so narrowing back to the starting type gives the original value.
      return source->op == CMPBE_OP_FWIDEN && cmpbep_node_get_operand(source, 0)->type == node->type
                 ? cmpbep_node_get_operand(source, 0)
                 : node;
    }
    case CMPBE_OP_SYMBOL_BASE: node->payload.symbol->counted = true; return node;
    case CMPBE_OP_UNDEFINED:
      // Every use gets the same definite value: zero, or the faulting address for a global
      // pointer. A node without a type has no value to replace.
      return node->type.is_none()
                 ? node
                 : cmpbep_const_splat(b, node->type, node->type == kGlobalPointer ? kInvalidGlobalAddress : 0);
    case CMPBE_OP_VIEWPORT_TRANSFORM:
      return cmpbep_context_needs_output_structured_buffer(b.context())
                 ? node
                 : cmpbep_viewport_transform(b, cmpbep_node_get_operand(node, 0));
    case CMPBE_OP_COLOR_TRANSFORM: {
      if (node->operands.size() != 1) return node;
      Node* texture = texture_of(cmpbep_node_get_operand(node, 0));
      // Without a texture to take the conversion from, the colour passes through unchanged.
      return texture ? cmpbep_color_space_convert(b, cmpbep_node_get_operand(node, 0), texture)
                     : cmpbep_node_get_operand(node, 0);
    }
    case CMPBE_OP_BLEND:
    case CMPBE_OP_BLEND_UNSIGNED: simplify_colour_output(b, node); return node;
    default: return node;
  }
}

}  // namespace

bool normalize_before_llvm(cmpbep_pass_context& pass) {
  for (Node* node : prefetched(cmpbep_function_node_array(pass.function))) {
    // Folding comes first, and a node that folds to a constant is not normalized as well. The
    // replaced node stays in its block; only its uses move.
    Node* result = cmpbep_fold_constant_node(node);
    cmpbep_node_replace_uses(node, result == node ? normalize(node) : result);
  }
  // Reports a change even when no node was rewritten.
  return true;
}

}  // namespace quor

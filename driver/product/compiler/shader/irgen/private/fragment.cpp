// The inputs of a fragment shader, and the operations that end it.
//
// A surface may be drawn rotated, for the display. Whatever has a direction on the screen is turned back by a 2 x 2
// matrix that the driver supplies.

#include "compiler/shader/irgen/private/translator.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/stage_inputs.h"
#include "compiler/shader/lowering/stage_outputs.h"
#include "compiler/shader/lowering/texture.h"

namespace quor::irgen {
namespace {

// The number of lanes a color is brought to before it is blended.
constexpr unsigned kColorLanes = 4;
constexpr unsigned kAlphaLane = 3;
// Point coordinates run from 0 to 1, so this is the point that a rotation must leave in place.
constexpr double kPointCenter = 0.5;

// An input with no qualifier is smooth. For the others the cast relies on both enumerations using
// the same numbers.
InterpolationKind interpolation_kind(const Place& place) {
  Interpolation declared = place.qualifiers.interpolation;
  return declared == Interpolation::None ? InterpolationKind::Smooth : static_cast<InterpolationKind>(declared);
}

// The matrix is given row by row.
Node* rotate(const lir::Builder& b, Node* matrix, Node* point) {
  // The four products are x*m0, y*m1, x*m2, y*m3, and adding lanes {0, 2} to lanes {1, 3} gives
  // both rows at once. With the matrix {0, -1, 1, 0} the point (3, 5) has products 0, -5, 3, 0 and
  // becomes (-5, 3).
  Node* terms = b.fmul(cmpbe_build_swizzle(b, point, {0, 1, 0, 1}), matrix);
  Node* from_x = cmpbe_build_swizzle(b, terms, {0, 2});
  return b.fadd(from_x, cmpbe_build_swizzle(b, terms, {1, 3}));
}

}  // namespace

Node* essl_lir_translator::rotation(BuiltinId uniform, lir::Size size) {
  // The uniform is read as four half floats, then brought to the width of the value it will be
  // multiplied with.
  return b_.resize(cmpbep_builtin_uniform_load(b_, uniform, nullptr, cmpbep_type_with_lanes(lir::kF16, 4)), size);
}

Node* essl_lir_translator::load_fragment_input(const Place& place) {
  InterpolationKind kind = interpolation_kind(place);
  // A shader that is not known to run for each sample may still be told to; a later pass makes the variant that is not.
  bool at_sample = !unit_.per_sample_shading || place.qualifiers.auxiliary == Auxiliary::Sample ||
                   (kind != InterpolationKind::Flat &&
                    context_.has_feature(gpu::Feature::ISA_implements_sample_location_message_preloads));
  InterpolationPlace where = at_sample ? InterpolationPlace::Sample : InterpolationPlace::Center;
  // Centroid replaces whatever was chosen above, sample included.
  if (place.qualifiers.auxiliary == Auxiliary::Centroid) where = InterpolationPlace::Centroid;
  lir::Type type = cmpbep_lir_type_from_essl_type(*place.type);
  Node* input = cmpbep_interpolated_load(b_, type, !place.type->is_unsigned, kind, where, stage_address(place));

  if (place.builtin == BuiltinId::FragCoord) {
    Node* position = rotate(b_, rotation(BuiltinId::Rotate, type.size), input);
    // Depth and w have no direction on the screen and pass through unchanged.
    return b_.vector({position, cmpbe_build_swizzle(b_, input, {2, 3})});
  }
  if (place.builtin != BuiltinId::PointCoord || context_.target.fixed_function) return input;
  // Swapping the middle lanes transposes the matrix, which for a rotation reverses the turn.
  Node* matrix = cmpbe_build_swizzle(b_, rotation(BuiltinId::RotatePointCoord, type.size), {0, 2, 1, 3});
  // The turn is about the center of the point, so 0.5 is taken off first and put back after. If
  // the swapped matrix is {0, -1, 1, 0}, (1, 0.5) goes to (0.5, 0), then (0, 0.5), and ends as
  // (0.5, 1).
  return b_.float_op(CMPBE_OP_FADD, rotate(b_, matrix, b_.float_op(CMPBE_OP_FADD, input, -kPointCenter)), kPointCenter);
}

Node* essl_lir_translator::interpolate(const essl_node* node) {
  // The input is taken as a place and not as a value, because it is interpolated anew from its
  // address.
  Place input = place_of(node->child(0));
  lir::Type type = cmpbep_lir_type_from_essl_type(*input.type);
  InterpolationKind kind = interpolation_kind(input);
  Node* address = stage_address(input);
  // This form has no second argument, so it must return before operand 1 is read.
  if (node->op == Op::InterpolateAtCentroid) return cmpbep_interpolate_at_centroid(b_, type, kind, address);
  Node* where = operand(node, 1);
  if (node->op == Op::InterpolateAtSample) return cmpbep_interpolate_at_sample(b_, type, kind, address, where);
  return cmpbep_interpolate_at_offset(b_, type, kind, address, where, true);
}

Node* essl_lir_translator::derivative(Node* value, bool is_x) {
  Node* matrix = rotation(BuiltinId::Rotate, value->type.size);
  // Each row of the matrix mixes both screen slopes: x uses lanes 0 and 1, y uses lanes 2 and 3.
  unsigned row = is_x ? 0 : 2;
  auto term = [&](unsigned axis) {
    Node* slope = cmpbep_derivative(b_, value, axis == 0, false);
    return b_.fmul(slope, cmpbep_node_new_splat_lane(b_, matrix, row + axis, value->type.lanes));
  };
  // A statement of its own fixes the order of the generated code; C++ does not specify the order
  // in which two arguments of one call are evaluated.
  Node* along_x = term(0);
  return b_.fadd(along_x, term(1));
}

// The coverage goes through the alpha test.
Node* essl_lir_translator::final_coverage(Node* color) {
  // The coverage is read in the entry block, whatever block b_ has reached by now.
  lir::Builder at_start = lir::Builder::at_start(b_.function()->entry);
  Node* coverage = cmpbep_cumulative_coverage(at_start);
  if (unit_.layout.early_fragment_tests) {
    if (unit_.language.pragmas.disable_alpha_to_coverage) return coverage;
    // The sample mask has its value only at the end.
    return cmpbep_lower_sample_mask_output(unit_.coverage_modified ? b_ : at_start, nullptr, coverage);
  }
  // Alpha is taken from a float color alone; an integer color, or none, passes null.
  coverage = cmpbep_lower_sample_mask_output(b_, color && color->type.is_float() ? b_.lane(color, kAlphaLane) : nullptr,
                                             coverage);
  if (context_.has_issue(gpu::HwIssue::ExplicitCoverageDiscard) &&
      cmpbep_metadata_get_bool(context_.metadata(), lir::key::kFragHasKill)) {
    // On hardware with this issue, a shader that can kill has to discard explicitly once no sample
    // is left covered.
    cmpbep_lower_discard(b_, false, b_.compare(lir::Condition::Equal, coverage, cmpbep_const_int(b_, 0)));
  }
  return coverage;
}

void essl_lir_translator::_essl_lir_fragment_epilogue() {
  if (unit_.buffer_usage.local_storage_write) return _essl_lir_fragment_epilogue_tile();
  std::array<Node*, essl_translation_unit::kMaxColorOutputs> colors{};
  for (size_t target = 0; target < colors.size(); ++target) {
    const essl_node* output = unit_.color_outputs[target];
    if (!output) continue;
    // Colors are evaluated before the coverage, which needs the alpha of color 0, and the blends
    // wait for the second loop because they need that coverage.
    Node* color = _essl_lir_expr(output).node;
    if (!unit_.language.is_es100()) color = b_.resize(color, lir::Size::B32, !output->type->is_unsigned);
    colors[target] = b_.take_lanes(color, kColorLanes);
  }
  // If target 0 has no output this is null, and coverage does not depend on alpha even when other
  // targets are written.
  Node* coverage = emit_depth_stencil(colors[0]);
  for (uint32_t target = 0; target < colors.size(); ++target) {
    if (!colors[target]) continue;
    const bool is_unsigned = unit_.color_outputs[target]->type->is_unsigned;
    // Blends keep the number of their target, so with outputs 0 and 2 the numbers are 0 and 2, not
    // 0 and 1.
    b_.node(is_unsigned ? CMPBE_OP_BLEND_UNSIGNED : CMPBE_OP_BLEND, lir::kNoValue,
            {colors[target], cmpbep_const_int(b_, target), coverage});
    note_resource(lir::key::kWrittenResources, target);
  }
}

void essl_lir_translator::_essl_lir_fragment_epilogue_tile() {
  // No color is passed, so alpha plays no part in coverage here. The stores below take the
  // resulting coverage, which is why this comes first.
  Node* coverage = emit_depth_stencil(nullptr);
  for (uint32_t word = 0; word < essl_translation_unit::kMaxColorOutputs; ++word) {
    if (const essl_node* output = unit_.color_outputs[word]) store_local_storage(word, place_of(output), coverage);
  }
}

Node* essl_lir_translator::emit_depth_stencil(Node* color) {
  auto value_of = [&](const essl_node* output) { return output ? _essl_lir_expr(output).node : nullptr; };
  // Depth and stencil are evaluated before final_coverage, which may add a discard. Each stays
  // null unless the shader both writes it and has an output for it.
  Node* depth = unit_.buffer_usage.depth_write ? value_of(unit_.depth_output) : nullptr;
  Node* stencil = unit_.buffer_usage.stencil_write ? value_of(unit_.stencil_output) : nullptr;
  return cmpbep_lower_depth_stencil_output(b_, depth, stencil, final_coverage(color));
}

}  // namespace quor::irgen

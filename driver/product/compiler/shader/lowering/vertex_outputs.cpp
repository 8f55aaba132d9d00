// What leaves a vertex stage: the position through the viewport transform, the point size, and their capture.
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/stage_outputs.h"

namespace quor {

using namespace lir;

namespace {

void write_captured(const Builder& b, BuiltinId builtin, Node* value, Node* vertex) {
  Symbol* output = cmpbep_symbol_find(b.context(), builtin_name(builtin), Space::Varying);
  if (!output) return;
  if (vertex) {
    b.node(CMPBE_OP_OUTPUT_STORE_INDEXED_F, value->type, {cmpbe_build_symbol_ref(b, output), vertex, value});
  } else {
    b.node(CMPBE_OP_OUTPUT_STORE_F, value->type, {cmpbe_build_symbol_ref(b, output), value});
  }
}

// 1 / w, with w kept so far from zero that no product with the other coordinates overflows.
Node* guarded_inverse_w(const Builder& b, Node* position) {
  constexpr double kEpsilon = 2.68e-8;
  Node* epsilon = cmpbep_const_float(b, kF32, kEpsilon);
  Node* magnitudes = b.fabs(position);
  Node* bound = b.fmul(b.lane(magnitudes, 2), epsilon);
  bound = b.fmadd(b.lane(magnitudes, 1), epsilon, bound);
  bound = b.fmadd(b.lane(magnitudes, 0), epsilon, bound);
  Node* inverse = b.op(CMPBE_OP_FRCP, b.op(CMPBE_OP_FMAX, b.op(CMPBE_OP_FMAX, b.lane(magnitudes, 3), epsilon), bound));
  return b.select(b.compare(Condition::FloatLt, b.lane(position, 3), cmpbep_const_zero(b, kF32)), b.fneg(inverse),
                  inverse);
}

// The tiler mistakes a far vertex whose 1 / w is exactly 1.
Node* nudge_far_w(const Builder& b, Node* y, Node* inverse_w) {
  constexpr double kFar = 8192;
  Node* is_far = b.compare(Condition::FloatGt, b.fabs(y), cmpbep_const_float(b, kF32, kFar));
  Node* is_one = b.compare(Condition::FloatEq, inverse_w, cmpbep_const_float(b, kF32, 1));
  return b.select(b.bit_and(is_far, is_one), cmpbep_const_splat(b, kF32, cmpbep_f64_to_f32_bits(1) + 1), inverse_w);
}

// A line's end must not lie on the edge of a pixel.
Node* nudge_off_pixel_edges(const Builder& b, Node* xy) {
  constexpr double kSubpixel = 1.0 / 256;
  Node* on_edge = b.compare(Condition::FloatEq, b.op(CMPBE_OP_FFRACT, xy), cmpbep_const_zero_like(b, xy));
  return b.select(b.bit_or(b.lane(on_edge, 0), b.lane(on_edge, 1)), b.float_op(CMPBE_OP_FADD, xy, -kSubpixel), xy);
}

}  // namespace

void cmpbep_xfb_write_position(const Builder& b, Node* position, Node* vertex) {
  write_captured(b, BuiltinId::XfbPosition, position, vertex);
}

Node* cmpbep_xfb_write_point_size(const Builder& b, Node* size, Node* vertex) {
  write_captured(b, BuiltinId::XfbPointSize, size, vertex);
  Node* range =
      cmpbep_builtin_uniform_load(b, BuiltinId::PointSizeParameters, nullptr, cmpbep_type_with_lanes(kF16, 4));
  Node* smallest = b.resize(b.lane(range, 0), size->type.size);
  return b.op(CMPBE_OP_FCLAMP, size, smallest, b.resize(b.lane(range, 1), size->type.size));
}

Node* cmpbep_viewport_transform(const Builder& b, Node* position) {
  // The last lanes of the two vectors mix y into x and x into y, for a rotated surface.
  const Type vector = cmpbep_type_with_lanes(kF32, 4);
  Node* scale = cmpbep_builtin_uniform_load(b, BuiltinId::ViewportTransform, nullptr, vector);
  Node* offset = cmpbep_builtin_uniform_load(b, BuiltinId::ViewportTransform,
                                             cmpbep_const_int(b, cmpbep_type_size_bytes(vector)), vector);
  Node* inverse_w = guarded_inverse_w(b, position);

  Node* mixed = b.fmul(cmpbe_build_swizzle(b, position, {1, 0}), b.vector({b.lane(scale, 3), b.lane(offset, 3)}));
  Node* scaled = b.fmadd(b.take_lanes(position, 2), b.take_lanes(scale, 2), mixed);
  Node* xy = b.fmadd(scaled, b.resize_lanes(inverse_w, 2), b.take_lanes(offset, 2));

  // Rounding must not push a vertex that is inside the depth range out of it.
  Node* z = b.fmul(b.fmul(b.lane(position, 2), b.lane(scale, 2)), inverse_w);
  Node* is_outside = b.compare(Condition::FloatGt, b.fabs(b.lane(position, 2)), b.fabs(b.lane(position, 3)));
  z = b.fadd(b.select(is_outside, z, b.op(CMPBE_OP_FSAT_SIGNED, z)), b.lane(offset, 2));

  const Context& context = b.context();
  if (context.has_issue(gpu::HwIssue::FarFragCoordW)) inverse_w = nudge_far_w(b, b.lane(xy, 1), inverse_w);
  if (context.has_issue(gpu::HwIssue::LineFragCoord) &&
      cmpbep_metadata_get_bool(context.metadata(), key::kPrimitiveTypeLines)) {
    xy = nudge_off_pixel_edges(b, xy);
  }
  return b.vector({xy, z, inverse_w});
}

}  // namespace quor

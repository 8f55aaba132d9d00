// Interpolated inputs, at the centre, the centroid, a sample or an offset.
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/stage_inputs.h"

namespace quor {

using namespace lir;

namespace {

// Flat also sets the Perspective bit, because only NoPerspective leaves it out. A NoPerspective
// input at the centre gives 0.
Node* flags_word(const Builder& b, InterpolationKind kind, InterpolationPlace place = InterpolationPlace::Center) {
  uint32_t flags = 0;
  if (kind != InterpolationKind::NoPerspective) flags |= interpolation::Perspective;
  if (kind == InterpolationKind::Flat) flags |= interpolation::Flat;
  if (place == InterpolationPlace::Centroid) flags |= interpolation::Centroid;
  if (place == InterpolationPlace::Sample) flags |= interpolation::Sample;
  return cmpbep_const_int(b, flags);
}

// Multiplies the offset by a 2x2 matrix held row by row in four lanes: x' = m0*x + m1*y and y' =
// m2*x + m3*y. With the matrix (0, 1, -1, 0), the offset (0.25, 0.125) becomes (0.125, -0.25).
Node* cmpbep_rotate_interpolation_offset(const Builder& b, Node* offset) {
  Node* matrix = cmpbep_builtin_uniform_load(b, BuiltinId::RotateInvert, nullptr, cmpbep_type_with_lanes(kF16, 4));
  Node* products = b.fmul(cmpbe_build_swizzle(b, offset, {0, 1, 0, 1}), b.resize(matrix, offset->type.size));
  return b.fadd(cmpbe_build_swizzle(b, products, {0, 2}), cmpbe_build_swizzle(b, products, {1, 3}));
}

}  // namespace

Node* cmpbep_interpolated_load(const Builder& b, Type type, bool is_signed, InterpolationKind kind,
                               InterpolationPlace place, Node* input) {
  Node* flags = flags_word(b, kind, place);
  if (type.is_float()) return b.node(CMPBE_OP_VARYING_LOAD_F, type, {input, flags});
  const Opcode op = is_signed ? CMPBE_OP_VARYING_LOAD_S : CMPBE_OP_VARYING_LOAD_U;
  if (!type.is_int()) return b.node(op, type, {input, flags});
  // Integers are loaded as 32 bits and then cut to the width of `type`; floats above are loaded at
  // their own width.
  return b.resize(b.node(op, cmpbep_type_with_size_class(type, Size::B32), {input, flags}), type.size);
}

Node* cmpbep_interpolate_at_centroid(const Builder& b, Type type, InterpolationKind kind, Node* input) {
  return cmpbep_interpolated_load(b, type, false, kind, InterpolationPlace::Centroid, input);
}

Node* cmpbep_interpolate_at_sample(const Builder& b, Type type, InterpolationKind kind, Node* input, Node* sample) {
  // A flat input has one value over the whole primitive, so the sample makes no difference and a
  // plain load will do.
  if (kind == InterpolationKind::Flat)
    return cmpbep_interpolated_load(b, type, false, kind, InterpolationPlace::Center, input);
  constexpr unsigned kSampleShift = 16;
  // The sample number goes into the upper half of the word: sample 3 becomes 0x30000.
  Node* sample_word = b.int_op(CMPBE_OP_SHL, b.resize(sample, Size::B32), kSampleShift);
  return b.node(CMPBE_OP_INTERPOLATE_AT_SAMPLE, type, {input, flags_word(b, kind), sample_word});
}

Node* cmpbep_interpolate_at_offset(const Builder& b, Type type, InterpolationKind kind, Node* input, Node* offset,
                                   bool rotate) {
  // The test for zero must see the offset before rotation, which mixes in a loaded matrix and so
  // hides a constant.
  if (kind == InterpolationKind::Flat || cmpbep_const_is_zero(offset)) {
    return cmpbep_interpolated_load(b, type, false, kind, InterpolationPlace::Center, input);
  }
  constexpr double kStepsPerPixel = 256;
  if (rotate) offset = cmpbep_rotate_interpolation_offset(b, offset);
  // Moves the origin from the pixel's centre to its corner, so that offsets from -0.5 up become
  // unsigned steps: -0.5 gives 0, 0.25 gives 192 and 0.5 gives 256. Both 16-bit steps then share
  // one 32-bit operand.
  Node* from_corner = b.float_op(CMPBE_OP_FMUL, b.float_op(CMPBE_OP_FADD, offset, 0.5), kStepsPerPixel);
  Node* steps =
      b.resize(b.convert(CMPBE_OP_F2U, cmpbep_type_with_kind(offset->type, lir::Kind::Int), from_corner), Size::B16);
  return b.node(CMPBE_OP_INTERPOLATE_AT_OFFSET, type, {input, flags_word(b, kind), b.bitcast(kI32, steps)});
}

}  // namespace quor

// Texture lookups, brought into the form that the texture unit takes, and derivatives.
#include "compiler/shader/lowering/texture.h"

namespace quor {

using namespace lir;

namespace {

constexpr int kMinOffset = -8;
constexpr int kMaxOffset = 7;
constexpr Type kOffsetType = cmpbep_type_with_lanes(kI16, 3);

TexturePayload payload_of(const cmpbep_tex_op_desc& desc) {
  return {.result_class = desc.result_class, .tex_dims_override = desc.dim, .sampler_type = desc.sampler_type};
}

Node* clamp_offset(const Builder& b, Node* offset) {
  return b.node(
      CMPBE_OP_SCLAMP, offset->type,
      {offset, cmpbep_const_splat(b, offset->type, kMinOffset), cmpbep_const_splat(b, offset->type, kMaxOffset)});
}

Node* cmpbep_cube_coord_with_layer(const Builder& b, const cmpbep_tex_op_desc& desc, Node* coordinate) {
  Node* on_face = cmpbe_build_swizzle(b, cmpbep_cube_coord(b, coordinate), {0, 1, 0, 0});
  if (!desc.is_array) return on_face;
  return cmpbe_build_combine(b, on_face->type, {0, 0, 0, 1}, {on_face, b.resize(coordinate, Size::B32)});
}

// Four lanes, with the layer in the last.
Node* spread_coordinate(const Builder& b, const cmpbep_tex_op_desc& desc, Node* coordinate) {
  if (desc.coord_op == CMPBE_OP_CUBE_COORD) return cmpbep_cube_coord_with_layer(b, desc, coordinate);
  const unsigned count = coordinate->type.lanes;
  Lanes lanes = cmpbep_lanes_fill_identity(count, 4);
  if (desc.is_array) lanes[3] = count - 1;
  return cmpbe_build_swizzle(b, cmpbep_type_with_lanes(coordinate->type, 4), lanes, coordinate);
}

Node* cmpbep_texture_sample_node(const Builder& b, Type type, const cmpbep_tex_operands& operands,
                                 const cmpbep_tex_op_desc& desc) {
  const bool is_explicit = desc.has_lod || desc.has_grad;
  Node* lod = operands.lod ? operands.lod : cmpbep_const_zero(b, kF32);
  if (!desc.has_grad)
    lod = cmpbep_const_is_zero(lod) ? cmpbep_const_zero(b, kF32) : cmpbep_lod_to_fixed(b, lod, desc.has_lod);
  Node* offset = operands.offset ? b.take_lanes(operands.offset, kOffsetType.lanes) : cmpbep_const_zero(b, kOffsetType);
  if (operands.offset) offset = clamp_offset(b, is_explicit ? b.resize(offset, Size::B16, true) : offset);

  TexturePayload payload = payload_of(desc);
  payload.needs_quad = !is_explicit && b.context().kind() == ShaderKind::Fragment;
  payload.sample_mode = desc.sample_mode;
  payload.coord_mode = desc.coord_mode;
  Node* reference = operands.depth_ref ? operands.depth_ref : cmpbep_const_zero(b, kF32);
  const auto make = is_explicit ? cmpbe_build_op161 : cmpbe_build_op160;
  return make(b, type, operands.texture, operands.sampler, operands.coord, lod, offset, reference, payload);
}

}  // namespace

Node* cmpbep_cube_coord(const Builder& b, Node* direction) {
  return b.node(CMPBE_OP_CUBE_COORD, cmpbep_type_with_lanes(kF32, 2), {b.take_lanes(direction, 3)});
}

Node* cmpbep_lod_to_fixed(const Builder& b, Node* lod, bool is_explicit) {
  constexpr double kOne = 256;
  const bool is_float = lod->type.is_float();
  Node* value = is_float ? b.resize(lod, Size::B32) : b.convert(CMPBE_OP_S2F, kF32, lod, Rounding::TowardZero);
  value = cmpbep_build_fclamp_consts(b, b.float_op(CMPBE_OP_FMUL, value, kOne), INT16_MIN, INT16_MAX);
  Node* fixed = b.convert(CMPBE_OP_F2S, kI32, value, Rounding::TowardZero);
  if (!is_explicit) fixed = b.int_op(CMPBE_OP_AND, fixed, UINT16_MAX);
  return is_float ? b.bitcast(kF32, fixed) : fixed;
}

Node* cmpbep_texture_sample(const Builder& b, Type type, cmpbep_tex_operands operands, const cmpbep_tex_op_desc& desc) {
  operands.coord = spread_coordinate(b, desc, operands.coord);
  if (desc.has_offsets4) {
    // The first lane of a gather is the texel at its offset.
    const Node* offsets = operands.offset;
    Node* texels[4];
    for (unsigned i = 0; i < std::size(texels); ++i) {
      operands.offset = cmpbep_node_get_operand(offsets, i);
      texels[i] = b.lane(cmpbep_texture_sample_node(b, type, operands, desc), 0);
    }
    return b.vector(texels);
  }
  Node* sample = cmpbep_texture_sample_node(b, type, operands, desc);
  return desc.is_gather ? cmpbe_build_swizzle(b, sample, {2, 3, 1, 0}) : sample;
}

Node* cmpbep_texture_grad_descriptor(const Builder& b, Node* texture, Node* sampler, Node* dx, Node* dy,
                                     const cmpbep_tex_op_desc& desc) {
  TexturePayload payload = payload_of(desc);
  payload.clamps = true;
  return cmpbe_build_op159(b, kI64, texture, sampler, dx, dy, cmpbep_const_zero(b, kF32), payload);
}

Node* cmpbep_texel_fetch(const Builder& b, Type type, const cmpbep_tex_operands& operands,
                         const cmpbep_tex_op_desc& desc) {
  Node* lod = cmpbep_const_zero(b, kI32);
  if (desc.has_lod && !desc.is_multisample && !cmpbep_const_is_zero(operands.lod)) {
    lod = cmpbep_lod_to_fixed(b, b.int_op(CMPBE_OP_SMAX, operands.lod, 0), true);
  }

  Node* offset = cmpbep_const_zero(b, kOffsetType);
  if (operands.offset) {
    offset = clamp_offset(b, operands.offset);
    const unsigned missing = kOffsetType.lanes - offset->type.lanes;
    if (missing) offset = b.vector({offset, cmpbep_const_zero(b, cmpbep_type_with_lanes(offset->type, missing))});
  }

  Node* coordinate = spread_coordinate(b, desc, operands.coord);
  if (operands.sample) {
    Node* sample = b.resize_lanes(b.resize(operands.sample, coordinate->type.size, true), 4);
    coordinate = cmpbe_build_combine(b, coordinate->type, {0, 0, 1, !desc.is_array}, {coordinate, sample});
  }
  return cmpbe_build_op162(b, type, operands.texture, operands.sampler, coordinate, lod, offset, payload_of(desc));
}

Node* cmpbep_derivative(const Builder& b, Node* value, bool is_x, bool is_coarse) {
  const TexturePayload payload{.needs_quad = true, .tex_dims_override = 2, .is_y = !is_x, .is_fine = !is_coarse};
  return cmpbe_build_derivative(b, value->type, value, payload);
}

}  // namespace quor

// A cube-map lookup with gradients becomes one with a level of detail:
//
//   (s, t, m) = the direction with its major axis last, (ds, dt, dm) = d/dx likewise
//   dx = ((ds, dt) - (s, t) / m * dm) / m, the rate of change of (s, t) / m; dy likewise
//   lod = log2(max(length(dx), length(dy)) * size / 2)
//
// The rate is that of the projection itself, not the difference between two projected points: a gradient along the
// major axis that reaches the face's plane would otherwise divide by zero.

#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/texture.h"

namespace quor {

using namespace lir;

namespace {

// Which axis is the major one. Only lengths are taken on the face, so the signs of the axes do not matter.
struct MajorAxis {
  Node* is_x;
  Node* is_y;  // Unless it is x.
};

MajorAxis major_axis(const Builder& b, Node* direction) {
  if (b.context().has_feature(gpu::Feature::ISA_implements_texture_projection)) {
    Node* magnitudes = b.fabs(direction);
    const auto exceeds = [&](unsigned i, unsigned j) {
      return b.compare(Condition::FloatGt, b.lane(magnitudes, i), b.lane(magnitudes, j));
    };
    return {b.bit_and(exceeds(0, 1), exceeds(0, 2)), exceeds(1, 2)};
  }
  Node* face = b.node(CMPBE_OP_CUBE_FACE, kI32, {cmpbep_cube_coord(b, direction)});
  Node* axis = b.int_op(CMPBE_OP_LSR, face, 1);
  return {b.compare(Condition::Equal, axis, cmpbep_const_int(b, 0)),
          b.compare(Condition::Equal, axis, cmpbep_const_int(b, 1))};
}

Node* major_last(const Builder& b, Node* vector, MajorAxis axis) {
  return b.select(axis.is_x, cmpbe_build_swizzle(b, vector, {1, 2, 0}),
                  b.select(axis.is_y, cmpbe_build_swizzle(b, vector, {0, 2, 1}), vector));
}

Node* major_lane(const Builder& b, Node* vector) { return cmpbep_node_new_splat_lane(b, vector, 2, 2); }

Node* cmpbep_texcoord_project(const Builder& b, Node* vector, MajorAxis axis) {
  Node* arranged = major_last(b, vector, axis);
  return b.fdiv(b.take_lanes(arranged, 2), major_lane(b, arranged));
}

}  // namespace

Node* cmpbep_texture_sample_cube_grad(const Builder& b, Type type, cmpbep_tex_op_desc desc,
                                      cmpbep_tex_operands operands, Node* dx, Node* dy, Node* table) {
  operands.coord = b.resize(operands.coord, Size::B32);
  Node* direction = b.take_lanes(operands.coord, 3);
  const MajorAxis axis = major_axis(b, direction);
  Node* on_face = cmpbep_texcoord_project(b, direction, axis);

  Node* size = cmpbep_texture_size(b, cmpbep_type_with_lanes(kI32, 2), operands.texture, table, nullptr, 2, false);
  Node* texels_per_unit = b.float_op(CMPBE_OP_FMUL, b.convert(CMPBE_OP_S2F, on_face->type, size), 0.5);
  Node* major = major_lane(b, major_last(b, direction, axis));
  const auto squared_length = [&](Node* gradient) {
    Node* arranged = major_last(b, b.resize(gradient, Size::B32), axis);
    Node* across = b.fsub(b.take_lanes(arranged, 2), b.fmul(on_face, major_lane(b, arranged)));
    Node* step = b.fmul(b.fdiv(across, major), texels_per_unit);
    return b.dot(step, step);
  };
  Node* along_x = squared_length(dx);
  Node* longest = b.op(CMPBE_OP_FMAX_NUM, along_x, squared_length(dy));
  operands.lod = b.float_op(CMPBE_OP_FMUL, b.op(CMPBE_OP_FLOG2, longest), 0.5);

  desc.has_lod = true;
  desc.has_grad = false;
  if (desc.coord_mode != CoordMode::Cube) desc.coord_op = CMPBE_OP_CUBE_COORD;
  return cmpbep_texture_sample(b, type, operands, desc);
}

}  // namespace quor

// Normalised integers and YUV.

#include "compiler/shader/lowering/builtin_functions.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/support/color_space.h"

namespace quor {

using namespace lir;

namespace {

// The integer that stands for 1.0.
double unit_of(Type fields, bool is_signed) { return static_cast<double>(fields.lane_ones() >> is_signed); }

}  // namespace

Node* cmpbep_pack_norm(const Builder& b, Node* value, bool is_signed) {
  const Type fields = cmpbep_type_with_lanes(value->type.lanes == 4 ? kI8 : kI16, value->type.lanes);
  Node* clamped = b.resize(cmpbep_build_fclamp_consts(b, value, is_signed ? -1 : 0, 1), Size::B32);
  Node* scaled = b.float_op(CMPBE_OP_FMUL, clamped, unit_of(fields, is_signed));
  Node* integers =
      b.convert(is_signed ? CMPBE_OP_F2S : CMPBE_OP_F2U, cmpbep_type_with_kind(scaled->type, lir::Kind::Int), scaled);
  return cmpbep_bitcast_to_i32(b, b.resize(integers, fields.size));
}

Node* cmpbep_unpack_norm(const Builder& b, Node* word, bool is_signed, Type fields) {
  Node* floats = b.convert(is_signed ? CMPBE_OP_S2F : CMPBE_OP_U2F, cmpbep_type_with_lanes(kF32, fields.lanes),
                           b.bitcast(fields, word));
  Node* scaled = b.float_op(CMPBE_OP_FDIV, floats, unit_of(fields, is_signed));
  return is_signed ? cmpbep_build_fclamp_consts(b, scaled, -1, 1) : scaled;
}

Node* cmpbep_bitcast_to_i32(const Builder& b, Node* value) { return b.bitcast(kI32, value); }

Node* cmpbep_bitcast_to_f16x2(const Builder& b, Node* word) { return b.bitcast(cmpbep_type_with_lanes(kF16, 2), word); }

std::array<Node*, 4> cmpbep_yuv_matrix_constants(const Builder& b, Type type, uint32_t standard, bool rgb_to_yuv,
                                                 unsigned bit_depth) {
  const ColorMatrix rows = _essl_color_space_coefficients(static_cast<ColorStandard>(standard), rgb_to_yuv, bit_depth);
  std::array<Node*, 4> columns;
  for (size_t i = 0; i < columns.size(); ++i) columns[i] = b.floats(type, {rows[0][i], rows[1][i], rows[2][i]});
  return columns;
}

Node* cmpbep_yuv_apply_matrix(const Builder& b, std::span<Node* const, 4> columns, Node* colour) {
  const auto term = [&](unsigned lane) {
    return b.fmul(columns[lane], cmpbep_node_new_splat_lane(b, colour, lane, columns[lane]->type.lanes));
  };
  Node* sum = term(0);
  sum = b.fadd(sum, term(1));
  sum = b.fadd(sum, term(2));
  return b.fadd(sum, columns[3]);
}

Node* cmpbep_color_space_convert(const Builder& b, Node* sample, Node* texture) {
  constexpr unsigned kRows = 3;
  const Type row_type = cmpbep_type_with_lanes(kF16, 4);
  Symbol* matrices = cmpbep_builtin_uniform_get(b.context(), BuiltinId::ColorSpaceCoeff);
  Node* index = b.resize(b.bitcast(cmpbep_type_with_kind(texture->type, lir::Kind::Int), texture), Size::B32);
  Node* matrix = b.int_op(CMPBE_OP_IMUL, index, kRows * cmpbep_type_size_bytes(row_type));

  Node* channels[kRows + 1];
  for (unsigned i = 0; i < kRows; ++i) {
    Node* row = cmpbep_uniform_load(b, matrices, b.int_op(CMPBE_OP_IADD, matrix, i * cmpbep_type_size_bytes(row_type)),
                                    row_type);
    row = b.resize(row, sample->type.size);
    channels[i] = b.lane(row, kRows);
    for (unsigned j = kRows; j-- > 0;) {
      Node* weight = b.lane(row, j);
      channels[i] = b.fmadd(weight, b.lane(sample, j), channels[i]);
    }
  }
  channels[kRows] = b.lane(sample, kRows);
  return b.vector(channels);
}

}  // namespace quor

// The built-in functions of the shading languages that take more than one operation, or whose operands need shaping.
#pragma once

#include <span>

#include "compiler/shader/lir/builder.h"

namespace quor {

// Fills an out parameter. An empty slot receives the value. Otherwise it holds the load that the caller made of the
// variable, and the value, resized to suit, is stored at that load's address.
void cmpbep_store_out_param(const lir::Builder& b, bool widen_signed, lir::Node* value, lir::Node*& slot);

// Scalar operands serve every lane.
lir::Node* cmpbep_lower_min_max(const lir::Builder& b, bool is_max, bool is_signed, lir::Node* x, lir::Node* y);
lir::Node* cmpbep_lower_clamp(const lir::Builder& b, bool is_signed, lir::Node* x, lir::Node* low, lir::Node* high);
// A boolean weight selects.
lir::Node* cmpbep_lower_mix(const lir::Builder& b, lir::Node* x, lir::Node* y, lir::Node* weight);
lir::Node* cmpbep_lower_smoothstep(const lir::Builder& b, lir::Node* edge0, lir::Node* edge1, lir::Node* x);
lir::Node* cmpbep_lower_isnan(const lir::Builder& b, lir::Node* x);
// x * y + z, rounded once.
lir::Node* cmpbep_lower_fma(const lir::Builder& b, lir::Node* x, lir::Node* y, lir::Node* z);
lir::Node* cmpbep_lower_bitfield_reverse(const lir::Builder& b, lir::Node* x);
lir::Node* cmpbep_lower_pow(const lir::Builder& b, lir::Node* x, lir::Node* y);
lir::Node* cmpbep_lower_sqrt(const lir::Builder& b, lir::Node* x);
lir::Node* cmpbep_lower_frexp(const lir::Builder& b, lir::Node* x, lir::Node*& exponent);
lir::Node* cmpbep_lower_ldexp(const lir::Builder& b, lir::Node* x, lir::Node* exponent, bool toward_zero = false);

lir::Node* cmpbep_lower_uadd_carry(const lir::Builder& b, lir::Node* x, lir::Node* y, lir::Node*& carry);
lir::Node* cmpbep_lower_usub_borrow(const lir::Builder& b, lir::Node* x, lir::Node* y, lir::Node*& borrow);
void cmpbep_lower_mul_extended(const lir::Builder& b, bool is_signed, lir::Node* x, lir::Node* y, lir::Node*& msb,
                               lir::Node*& lsb);
lir::Node* cmpbep_lower_bitfield_extract(const lir::Builder& b, bool is_signed, lir::Node* value, lir::Node* offset,
                                         lir::Node* bits);
lir::Node* cmpbep_lower_bitfield_insert(const lir::Builder& b, lir::Node* base, lir::Node* insert, lir::Node* offset,
                                        lir::Node* bits);
// -1 where there is no such bit. With `narrow` the result has 16-bit lanes.
lir::Node* cmpbep_lower_find_lsb(const lir::Builder& b, lir::Node* x, bool narrow);
lir::Node* cmpbep_lower_find_msb(const lir::Builder& b, bool is_signed, lir::Node* x, bool narrow);

lir::Node* cmpbep_expand_asin(const lir::Builder& b, lir::Node* x);
lir::Node* cmpbep_expand_acos(const lir::Builder& b, lir::Node* x);
lir::Node* cmpbep_expand_sinh(const lir::Builder& b, lir::Node* x);
lir::Node* cmpbep_expand_cosh(const lir::Builder& b, lir::Node* x);
lir::Node* cmpbep_expand_tanh(const lir::Builder& b, lir::Node* x);
lir::Node* cmpbep_expand_asinh(const lir::Builder& b, lir::Node* x);
lir::Node* cmpbep_expand_acosh(const lir::Builder& b, lir::Node* x);
lir::Node* cmpbep_expand_atanh(const lir::Builder& b, lir::Node* x);

// A square matrix is given as its 2 to 4 columns.
lir::Node* cmpbep_matrix_determinant(const lir::Builder& b, lir::Nodes columns);
void cmpbep_matrix_inverse(const lir::Builder& b, lir::Nodes columns, std::span<lir::Node*> inverse);

// Four floats as 8-bit fields, or two as 16-bit fields, of one word; lane 0 is the least significant.
lir::Node* cmpbep_pack_norm(const lir::Builder& b, lir::Node* value, bool is_signed);
// `fields` is i8x4 or i16x2. The result has 32-bit floats.
lir::Node* cmpbep_unpack_norm(const lir::Builder& b, lir::Node* word, bool is_signed, lir::Type fields);
// The 32 bits of two halves, four bytes or one word as one 32-bit integer, and the reverse for two halves.
lir::Node* cmpbep_bitcast_to_i32(const lir::Builder& b, lir::Node* value);
lir::Node* cmpbep_bitcast_to_f16x2(const lir::Builder& b, lir::Node* word);

// The three columns and the offset of a conversion between YUV and RGB, as constants of the three-lane `type`.
std::array<lir::Node*, 4> cmpbep_yuv_matrix_constants(const lir::Builder& b, lir::Type type, uint32_t standard,
                                                      bool rgb_to_yuv, unsigned bit_depth);
lir::Node* cmpbep_yuv_apply_matrix(const lir::Builder& b, std::span<lir::Node* const, 4> columns, lir::Node* colour);
// Multiplies the result of a texture operation by the colour matrix that the driver keeps for the texture.
lir::Node* cmpbep_color_space_convert(const lir::Builder& b, lir::Node* sample, lir::Node* texture);

}  // namespace quor

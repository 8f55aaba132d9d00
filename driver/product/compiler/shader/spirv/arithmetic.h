// The SPIR-V scalar and vector operations on LIR values: arithmetic, comparisons, class tests, bit operations,
// derivatives and conversions. Operands come in already read at the width that each function names; the functions
// build in the builder's block and return the result, or null for an opcode that they do not translate.
#pragma once

#include <optional>

#include <spirv/unified1/spirv.hpp11>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/spirv/translator.h"

namespace quor {

// The float controls that apply to a result of one width.
struct spirv_float_mode {
  bool round_to_zero;
  bool flush_denormals;
};
spirv_float_mode cmpbep_spirv_float_mode(const spirv_float_controls& controls, lir::Size size);

// How a conversion to the result id rounds: by its FPRoundingMode, or else toward zero where the float controls ask it
// for the result's width, and to nearest otherwise.
lir::Rounding cmpbep_spirv_result_rounding(spirv_translator& translator, uint32_t result_id, lir::Size size);

// A row of the table of operations from OpSNegate to OpNot.
struct spirv_arithmetic_row {
  spv::Op opcode;
  lir::Opcode binary;  // CMPBE_OP_UNDEFINED for none.
  lir::Opcode round_to_zero;
  lir::Opcode unary;
  std::optional<lir::Condition> condition;
  bool negate;  // The result is inverted.
  bool flush;   // Operands and result lose their subnormals under the flush control.
};
// Null for an opcode that the table does not translate.
const spirv_arithmetic_row* cmpbep_spirv_arithmetic_row(uint32_t opcode);
// The row's condition reads its operands as signed numbers.
bool cmpbep_spirv_row_is_signed_compare(const spirv_arithmetic_row& row);
bool cmpbep_spirv_row_is_unsigned_compare(const spirv_arithmetic_row& row);

lir::Node* cmpbep_spirv_flush(const lir::Builder& b, lir::Node* value);

// A row's operation. `y` is null for a unary row. Operands of a comparison have their own width; the result is a
// 32-bit boolean.
lir::Node* cmpbep_spirv_emit_table_row(const lir::Builder& b, const spirv_arithmetic_row& row, spirv_float_mode mode,
                                       lir::Node* x, lir::Node* y);

// A lane mask of the operands' width, brought to 32-bit booleans. Operands of two widths are compared at the wider.
lir::Node* cmpbep_spirv_emit_compare(const lir::Builder& b, lir::Condition condition, lir::Node* x, lir::Node* y,
                                     bool is_signed);

// OpUMod, OpSRem, OpSMod, OpFRem and OpFMod.
lir::Node* cmpbep_spirv_emit_remainder(const lir::Builder& b, spv::Op opcode, lir::Node* x, lir::Node* y,
                                       spirv_float_mode mode);
// OpShiftRightLogical, OpShiftRightArithmetic and OpShiftLeftLogical; the count has the base's width.
lir::Node* cmpbep_spirv_emit_shift(const lir::Builder& b, spv::Op opcode, lir::Node* base, lir::Node* count);
// OpIAddCarry, OpISubBorrow, OpUMulExtended and OpSMulExtended: the first member, the second member.
std::optional<std::pair<lir::Node*, lir::Node*>> cmpbep_spirv_emit_wide_arith(const lir::Builder& b, spv::Op opcode,
                                                                              lir::Node* x, lir::Node* y);
// OpIsNan, OpIsInf, OpIsFinite and OpSignBitSet at the operand's own width, as 32-bit booleans.
lir::Node* cmpbep_spirv_emit_class_test(const lir::Builder& b, spv::Op opcode, lir::Node* x);
// OpDPdx to OpFwidthCoarse.
lir::Node* cmpbep_spirv_emit_derivative(const lir::Builder& b, spv::Op opcode, lir::Node* x, spirv_float_mode mode);
lir::Node* cmpbep_spirv_quantize_to_f16(const lir::Builder& b, lir::Node* x);
// OpConvertFToU to OpFConvert to the result type. `rounding` is that of a narrowing OpFConvert and of the integer to
// float conversions.
lir::Node* cmpbep_spirv_emit_conversion(const lir::Builder& b, spv::Op opcode, lir::Type result, lir::Node* x,
                                        lir::Rounding rounding);

}  // namespace quor

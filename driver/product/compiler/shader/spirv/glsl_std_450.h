// The instructions of the GLSL.std.450 extended set on LIR values.
#pragma once

#include <array>
#include <optional>
#include <span>

#include <spirv/unified1/GLSL.std.450.h>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/spirv/arithmetic.h"

namespace quor {

// Which values lose their subnormals under the flush control.
enum class spirv_glsl450_flush : uint8_t {
  None,
  OneOperand,  // The operand, then the result.
  TwoOperand,  // Both operands, then the result.
  Post,        // The result.
};

// The instructions that the set has. Nothing for one that it does not take: 0, IMix, and those past NClamp.
std::optional<spirv_glsl450_flush> cmpbep_spirv_glsl450_flush_form(uint32_t instruction);

// Whether the instruction computes at 32 bits whatever its result says, and ignores RelaxedPrecision.
bool cmpbep_spirv_glsl450_is_pack(uint32_t instruction);

// An instruction whose result is one value of type `type`, from operands already at its working width; the flushing
// of its form included. Null for the instructions that move memory, give two values or take columns: Determinant,
// MatrixInverse, Modf, ModfStruct, Frexp, FrexpStruct and the interpolations, and for those that the set lacks.
lir::Node* cmpbep_spirv_glsl450_build(const lir::Builder& b, uint32_t instruction, lir::Type type,
                                      const spirv_float_controls& controls, std::array<lir::Node*, 3> operands);

// The whole number and the fraction of Modf and ModfStruct.
struct spirv_glsl450_modf {
  lir::Node* whole;
  lir::Node* fraction;
};
spirv_glsl450_modf cmpbep_spirv_glsl450_modf(const lir::Builder& b, lir::Node* x);

// OpExtInst of the set: the operand words from the result type on. False when the instruction could not be
// translated; the caller reports it.
bool cmpbep_spirv_glsl450_translate(spirv_translator& translator, std::span<const uint32_t> words);

}  // namespace quor

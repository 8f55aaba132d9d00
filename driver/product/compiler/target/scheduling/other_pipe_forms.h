// The forms in which the pipe that lacks an instruction's opcode runs the either-pipe instructions of the pipe balancer
// (machine/either_pipe.h). Each form computes what its base computes, for the operands that the balancer admits.

#pragma once

#include <optional>

#include "gpu/isa/clause.h"

namespace llvm::Vestrel {

namespace ISA = quor::gpu::isa;

// The other pipe's form of an either-pipe instruction's base, given by its FMA-pipe opcode; nothing when the base is
// not one of those, or when its operands are no longer such that a form computes the same.
std::optional<ISA::Instruction> getOtherPipeForm(const ISA::Instruction& Base);

// A product by a constant power of two as a change of exponent, in each lane:
//
//   FMUL_F32 r1, r0, 0x3e800000 (0.25)   =>   LDEXP_F32 r1, r0, -2
//
// Nothing when the constant is not a power of two whose exponent the product leaves exact.
std::optional<ISA::Instruction> foldConstantExponent(const ISA::Instruction& Product);

// The smaller or the larger of two NaN-free values as a selection by their comparison:
//
//   FMIN_F32 r2, r0, r1   =>   CSEL_F32.lt r2, r0, r1, r0, r1
//   FMAX_F32 r2, r0, r1   =>   CSEL_F32.lt r2, r0, r1, r1, r0      (Swap)
//
// Of two zeros of opposite signs, which compare equal, the selection gives the second for the smaller and the first
// for the larger, where the instructions order -0 below +0.
ISA::Instruction rewriteTwoSource(const ISA::Instruction& Extreme, ISA::Opcode Select, bool Swap);

// The choice of a multiplexer by a zero condition as a selection by comparison with zero:
//
//   MUX_I32 r3, r0, r1, r2   =>   CSEL_S32.eq r3, r2, 0, r0, r1
ISA::Instruction rewriteZeroTest(const ISA::Instruction& Mux, ISA::Opcode Select);

}  // namespace llvm::Vestrel

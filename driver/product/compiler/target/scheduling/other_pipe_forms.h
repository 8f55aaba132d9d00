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

// The forms that are another opcode over the same operands, one row each: for every source of the new instruction, the
// source of the old one that it reads, or a constant. The new instruction writes the old one's result.
//
//   FMIN_F32 r2, r0, r1        =>   CSEL_F32.lt r2, r0, r1, r0, r1
//   FMAX_F32 r2, r0, r1        =>   CSEL_F32.lt r2, r0, r1, r1, r0
//   MUX_I32  r3, r0, r1, r2    =>   CSEL_S32.eq r3, r2, 0, r0, r1
//
// Of two zeros of opposite signs, which compare equal, the selection gives the second for the smaller and the first for
// the larger, where the instructions order -0 below +0.
struct VestrelExpansionSource {
  enum class Kind : uint8_t { OldSource, Constant };
  Kind kind = Kind::OldSource;
  uint32_t argument = 0;  // The old instruction's source number, or the constant.
};
struct VestrelExpansionRecord {
  ISA::Opcode old;
  ISA::Opcode opcode;
  std::array<VestrelExpansionSource, ISA::kMaxSources> sources;  // Those that the new opcode has.
  ISA::PackedModifierList modifiers;
};

// The row that rewrites `Opcode`, if there is one.
const VestrelExpansionRecord* findExpansionRecord(ISA::Opcode Opcode);

// The new instruction of `Row` in place of `Old`.
ISA::Instruction copyOperandsByRow(const ISA::Instruction& Old, const VestrelExpansionRecord& Row);

}  // namespace llvm::Vestrel

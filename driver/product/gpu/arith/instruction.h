#pragma once

#include <array>
#include <initializer_list>

#include "gpu/arith/primitives.h"
#include "gpu/isa/enumerations.h"

// One instruction of the shader core on constant single-precision operands, with the bits that the core gives. The
// sequences of math_functions.h are written as the instructions that the compiler emits for them, one record a step:
//
//   F32 estimate;
//   GpuAluInstr step(isa::Opcode::FRCP_APPROX_F32, &estimate);
//   step.push(x).evaluate();
namespace quor::gpu {

class GpuAluInstr {
 public:
  GpuAluInstr(isa::Opcode opcode, F32* result) { init(opcode, result); }

  // Starts the record again for another instruction, with no operands.
  void init(isa::Opcode opcode, F32* result);
  // The next source, in the instruction's order; at most four.
  GpuAluInstr& push(uint32_t value);

  // Computes the result, applies `modifier` when it is one of the output clamps, and writes the result to the slot.
  // Any other modifier is a variant of the instruction, as `variant` is; after a clamp, `variant` is the only one.
  // The record is spent: init it again for the next step.
  GpuAluInstr& evaluate(isa::ModId modifier = isa::ModId::none, isa::ModId variant = isa::ModId::none);
  // The result with the two variants, unclamped and not written.
  uint32_t evaluateRaw(isa::ModId variant = isa::ModId::none, isa::ModId second = isa::ModId::none) const;

 private:
  static constexpr unsigned kMaxOperands = 4;

  isa::Opcode opcode_ = isa::Opcode::NOP;
  bool spent_ = false;
  unsigned count_ = 0;
  F32* result_ = nullptr;
  std::array<uint32_t, kMaxOperands> operands_{};
};

// A source modifier on an operand before it is pushed: `h0` reads the low half as a half-precision value widened to
// single, `neg` flips the sign. Any other code leaves the value as it is.
uint32_t gpualu_source_modifier(uint32_t value, isa::ModId code);

// Whether two sets of variants hold the same codes as often, in any order. `none` counts for no code.
bool gpualu_modifier_sets_equal(std::initializer_list<isa::ModId> a, std::initializer_list<isa::ModId> b);

}  // namespace quor::gpu

// Writes sequences of machine instructions as expressions:
//
//   Source Error = B.emit(FMA_F32, {Mantissa, -Estimate, 1.0f});

#pragma once

#include <llvm/CodeGen/MachineInstrBuilder.h>

#include <bit>

#include "compiler/target/machine/operands.h"

namespace llvm::Vestrel {

// What an instruction reads, with the modifiers that it applies to it.
struct Source {
  MachineOperand Operand;
  Modifiers Applied = {};

  Source(Register Reg) : Operand(MachineOperand::CreateReg(Reg, /*isDef=*/false)) {}
  Source(MCRegister Reg) : Source(Register(Reg)) {}
  Source(uint32_t Bits) : Operand(MachineOperand::CreateImm(Bits)) {}
  Source(int32_t Value) : Source(uint32_t(Value)) {}
  Source(float Value) : Source(std::bit_cast<uint32_t>(Value)) {}
  Source(MachineBasicBlock* Target) : Operand(MachineOperand::CreateMBB(Target)) {}
  Source(FauWord Word) : Operand(Word.toOperand()) {}
  // A register is read without the flags that it has in its own instruction.
  Source(const MachineOperand& From, Modifiers Applied = {});

  static Source of(const MachineInstr& MI, unsigned Number) {
    return {getSource(MI, Number), getSourceModifiers(MI, Number)};
  }

  Source with(Mod Modifier) const { return {Operand, Modifiers(Applied).add(Modifier)}; }
  // Of floats.
  Source operator-() const {
    return Applied.has(Mod::neg) ? Source(Operand, Applied.without(Mod::neg)) : with(Mod::neg);
  }
  friend Source abs(const Source& X) { return {X.Operand, X.Applied.without(Mod::neg).add(Mod::abs)}; }
};

class VestrelMIBuilder {
 public:
  // Inserts before `Position`.
  VestrelMIBuilder(MachineBasicBlock& Block, MachineBasicBlock::iterator Position, DebugLoc DL = {})
      : Block(&Block), Position(Position), DL(std::move(DL)) {}
  explicit VestrelMIBuilder(MachineInstr& Position)
      : VestrelMIBuilder(*Position.getParent(), Position.getIterator(), Position.getDebugLoc()) {}

  // `Result` is ignored for an instruction that has none. Sources that are left out at the end are zero.
  MachineInstrBuilder build(unsigned Opcode, Register Result, ArrayRef<Source> Sources, Modifiers List = {}) const;
  MachineInstrBuilder build(unsigned Opcode, ArrayRef<Source> Sources, Modifiers List = {}) const {
    return build(Opcode, Register(), Sources, List);
  }

  // An instruction whose result is a new virtual register of one word.
  Source emit(unsigned Opcode, ArrayRef<Source> Sources, Modifiers List = {}) const;

  // A new register pair whose words are `Low` and `High`.
  Register buildNewPair64(const Source& Low, const Source& High) const;

  MachineFunction& getFunction() const { return *Block->getParent(); }

 private:
  // Appends the operand of a source, then the word of the modifiers applied to it.
  static void addSourceWithModifier(MachineInstrBuilder& MI, const Source& Next);

  MachineBasicBlock* Block;
  MachineBasicBlock::iterator Position;
  DebugLoc DL;
};

}  // namespace llvm::Vestrel

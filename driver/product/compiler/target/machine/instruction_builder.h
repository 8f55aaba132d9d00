// Writes sequences of machine instructions as expressions:
//
//   Source Error = B.emit(FMA_F32, {Mantissa, -Estimate, 1.0f});

#pragma once

#include <llvm/CodeGen/MachineInstrBuilder.h>

#include <bit>
#include <optional>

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

// Writes machine instructions before a position, one operand at a time:
//
//   B.begin(BRANCH_WARP).addSourceOperand(Condition).finishWithBlock(Target, {Mod::all});
//
// The builder knows the operand layout of the target's instructions: each source is followed by its modifier word,
// and the instruction ends with its own. Appending a source appends its modifier word too, where the description has
// one, so an instruction of the framework's own (COPY, INSERT_SUBREG) is written the same way and gets none. An
// instruction is open from `begin` to `finish`. What its sources read is written before `begin`: an instruction
// written while another is open stands after it. Each finished instruction takes the flags of the instruction at
// whose place the builder was made. A new instruction before a member of a bundle that is not its first joins the
// bundle.
class VestrelMIBuilder {
 public:
  // Inserts before `Position`.
  VestrelMIBuilder(MachineBasicBlock& Block, MachineBasicBlock::iterator Position, DebugLoc DL = {})
      : Block(&Block), Position(Position.getInstrIterator()), DL(std::move(DL)) {}
  // Inserts before `Position`, and gives the new instructions its debug location and flags.
  explicit VestrelMIBuilder(MachineInstr& Position)
      : Block(Position.getParent()),
        Position(Position.getIterator()),
        DL(Position.getDebugLoc()),
        InstructionFlags(Position.getFlags() & ~BundleFlags) {}
  // Inserts before `Position`, with the debug location and flags of `Same`: an expansion that goes on in another
  // block of its own.
  VestrelMIBuilder(const VestrelMIBuilder& Same, MachineBasicBlock& Block, MachineBasicBlock::iterator Position)
      : Block(&Block), Position(Position.getInstrIterator()), DL(Same.DL), InstructionFlags(Same.InstructionFlags) {}

  // The instruction being written.
  class Open {
   public:
    Open& addDef(Register Result);
    // A copy of `Operand` (a register keeps its sub-register and loses the flags it has in its own instruction).
    Open& addSourceOperand(const MachineOperand& Operand, Modifiers List = {});
    Open& addSource(const Source& Next) { return addSourceOperand(Next.Operand, Next.Applied); }
    // The low or the high word of a register pair.
    Open& addSourceLow(Register Pair, Modifiers List = {});
    Open& addSourceHigh(Register Pair, Modifiers List = {});
    Open& addSourceImm(uint64_t Value, Modifiers List = {});
    // Appends the modifier word of the instruction, where the description has one, and gives it the builder's flags.
    MachineInstr& finish(Modifiers List = {});
    // For branches: the target block is the last source.
    MachineInstr& finishWithBlock(MachineBasicBlock* Target, Modifiers List = {});

   private:
    friend class VestrelMIBuilder;
    Open(MachineInstrBuilder MI, uint32_t Flags);
    // Appends the modifier word of the source under the cursor, if the description has it, and moves to the next.
    void addSourceModifiers(Modifiers List);
    Open& addSourceWord(Register Pair, unsigned Index, Modifiers List);

    MachineInstrBuilder MI;
    // An instruction of the target has each source followed by its modifier word and ends with its own, so its next
    // source is all that the builder tracks; the description of any other instruction is walked by the cursor.
    std::optional<VestrelOperandCursor> Cursor;
    unsigned NextSource = 0;
    unsigned SourceCount = 0;
    uint32_t Flags;
  };

  Open begin(unsigned Opcode) const;
  // With a result in a new virtual register of the class of the opcode's result, word or pair. For a result of any
  // other class `Result` is the caller's and is kept.
  Open beginWithNewDef(unsigned Opcode, Register& Result) const;

  // `Result` is ignored for an instruction that has none. Sources that are left out at the end are zero.
  MachineInstrBuilder build(unsigned Opcode, Register Result, ArrayRef<Source> Sources, Modifiers List = {}) const;
  MachineInstrBuilder build(unsigned Opcode, ArrayRef<Source> Sources, Modifiers List = {}) const {
    return build(Opcode, Register(), Sources, List);
  }

  // An instruction whose result is a new virtual register of the class of its result (of one word where the class is
  // neither a word nor a pair).
  Source emit(unsigned Opcode, ArrayRef<Source> Sources, Modifiers List = {}) const;

  // A new register pair whose words are `Low` and `High`.
  Register buildNewPair64(const Source& Low, const Source& High) const;
  // A PHI that defines `Result` as `First` where control comes from `FirstBlock` and `Second` from `SecondBlock`.
  MachineInstr& buildPhi2(Register Result, const Source& First, MachineBasicBlock* FirstBlock, const Source& Second,
                          MachineBasicBlock* SecondBlock) const;

  MachineFunction& getFunction() const { return *Block->getParent(); }

 private:
  static constexpr uint32_t BundleFlags = MachineInstr::BundledPred | MachineInstr::BundledSucc;

  // The sources of `Sources`, then zeros up to the opcode's count, then the instruction's modifier word.
  static MachineInstr& finishWithSources(Open Instruction, unsigned Opcode, ArrayRef<Source> Sources, Modifiers List);

  MachineBasicBlock* Block;
  // An instruction, not a bundle, so that an instruction built inside a bundle stays in it.
  MachineBasicBlock::instr_iterator Position;
  DebugLoc DL;
  uint32_t InstructionFlags = 0;
};

}  // namespace llvm::Vestrel

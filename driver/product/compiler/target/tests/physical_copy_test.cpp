// Copies between physical registers, run on a model of the register file: after the moves, the destination holds
// what the source held before them, also when the two tuples overlap.

#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>

#include <array>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"
#include "gpu/isa/registers.h"

namespace llvm::Vestrel {
namespace {

class PhysicalCopy : public OneBlockFunction {
 protected:
  const VestrelRegisterInfo& registers() const {
    return static_cast<const VestrelRegisterInfo&>(*MF->getSubtarget().getRegisterInfo());
  }

  void copy(MCRegister To, MCRegister From) {
    MF->getSubtarget().getInstrInfo()->copyPhysReg(*Block, Block->end(), DebugLoc(), To, From, /*KillSrc=*/true);
  }

  // The general registers after the block's moves, each starting out as its own number.
  std::array<unsigned, quor::gpu::isa::kRegisterCount> run() const {
    std::array<unsigned, quor::gpu::isa::kRegisterCount> File;
    for (unsigned Number = 0; Number < File.size(); ++Number) File[Number] = Number;
    auto NumberOf = [](MCRegister Reg) { return countTrailingZeros(getGeneralRegMask(Reg)); };
    for (const MachineInstr& Move : *Block) {
      EXPECT_EQ(Move.getOpcode(), MOV_I32);
      EXPECT_FALSE(Move.getOperand(1).isKill());
      File[NumberOf(Move.getOperand(0).getReg())] = File[NumberOf(Move.getOperand(1).getReg())];
    }
    return File;
  }
};

TEST_F(PhysicalCopy, TheClassOfARegisterIsTheFirstThatHoldsIt) {
  const VestrelRegisterInfo& TRI = registers();
  struct Case {
    MCRegister Reg;
    const TargetRegisterClass* Class;
  };
  const Case Cases[] = {
      {R0, &GPRegsRegClass},    {T3, &GPRegsRegClass},      {D3, &GP64RegsRegClass},    {DN, &GP64RegsRegClass},
      {P5, &GP96RegsRegClass},  {Q2, &GP128RegsRegClass},   {QUI4, &GP160RegsRegClass}, {QUI3, &GP160RegsRegClass},
      {S2, &GP192RegsRegClass}, {SEP9, &GP224RegsRegClass}, {O56, &GP256RegsRegClass},  {UR7, &FAU32RegsRegClass},
  };
  for (const Case& Each : Cases) EXPECT_EQ(TRI.getPhysRegClass(Each.Reg), Each.Class) << TRI.getName(Each.Reg);
}

// Every word arrives whole: overlapping tuples are walked away from the overlap, and other copies from the top word.
TEST_F(PhysicalCopy, DestinationHoldsTheSourceOfEveryClass) {
  const VestrelRegisterInfo& TRI = registers();
  struct Case {
    MCRegister To, From;
    unsigned Moves;
  };
  const Case Cases[] = {
      {R3, R9, 1},      {D1, D5, 2}, {P2, P9, 3}, {Q1, Q3, 4},     {QUI1, QUI9, 5}, {S0, S30, 6},
      {SEP3, SEP40, 7}, {O1, O0, 8}, {O0, O1, 8}, {QUI2, QUI0, 5}, {S5, S7, 6},     {O9, O9, 8},
  };
  for (const Case& Each : Cases) {
    Block->clear();
    copy(Each.To, Each.From);
    EXPECT_EQ(Block->size(), Each.Moves) << TRI.getName(Each.To) << " <- " << TRI.getName(Each.From);
    std::array<unsigned, quor::gpu::isa::kRegisterCount> File = run();
    unsigned To = countTrailingZeros(getGeneralRegMask(Each.To));
    unsigned From = countTrailingZeros(getGeneralRegMask(Each.From));
    for (unsigned Word = 0; Word < Each.Moves; ++Word)
      EXPECT_EQ(File[To + Word], From + Word) << TRI.getName(Each.To) << " <- " << TRI.getName(Each.From);
  }
}

// Tuples that do not overlap are copied from the top word down.
TEST_F(PhysicalCopy, SeparateTuplesAreCopiedFromTheTopWord) {
  copy(Q1, Q3);
  std::vector<MCRegister> Written;
  for (const MachineInstr& Move : *Block) Written.push_back(Move.getOperand(0).getReg());
  EXPECT_EQ(Written, (std::vector<MCRegister>{R7, R6, R5, R4}));
}

}  // namespace
}  // namespace llvm::Vestrel

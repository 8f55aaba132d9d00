// The check that undoes a renaming: what each read of a region takes, and what each register live below it holds, is
// compared before and after the breaker ran. And the registers live into each block that the breaker reads, against
// LLVM's own liveness of physical registers.

#include <llvm/CodeGen/LivePhysRegs.h>
#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/TargetInstrInfo.h>

#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/scheduling/anti_dependencies.h"
#include "compiler/target/scheduling/breaker_graph.h"
#include "compiler/target/scheduling/physical_liveness.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class ValuesRead : public OneBlockFunction {
 protected:
  const TargetRegisterInfo& TRI = *MF->getSubtarget().getRegisterInfo();
  const MCRegister R0 = getGeneralReg(0), R1 = getGeneralReg(1), R2 = getGeneralReg(2), R3 = getGeneralReg(3);
  VestrelMIBuilder B{*Block, Block->end()};

  std::vector<HeldValue> read(const BitVector& LiveAfter) {
    return getValuesRead(Block->begin(), Block->end(), LiveAfter, TRI);
  }
  std::vector<HeldValue> read() { return read(BitVector(TRI.getNumRegUnits())); }
  BitVector unitsOf(MCRegister Reg) {
    BitVector Units(TRI.getNumRegUnits());
    for (MCRegUnitIterator Unit(Reg, &TRI); Unit.isValid(); ++Unit) Units.set(*Unit);
    return Units;
  }
};

// A value renamed with all of its readers reads as before; a reader left on the old register, or a register live
// below that no longer holds the value, does not.
TEST_F(ValuesRead, OnlyARenamingThatMovesEveryReaderKeepsThem) {
  MachineInstr* Writer = B.build(FMUL_F32, R0, {Source(R2), Source(R2)});
  MachineInstr* Reader = B.build(FADD_F32, R1, {Source(R0), Source(R0)});
  const std::vector<HeldValue> Before = read(), BeforeLive = read(unitsOf(R0));

  Writer->getOperand(0).setReg(R3);
  EXPECT_NE(read(), Before) << "readers left on the old register";
  EXPECT_NE(read(unitsOf(R0)), BeforeLive);
  for (MachineOperand& Operand : Reader->uses()) {
    if (Operand.isReg() && Operand.getReg() == R0) Operand.setReg(R3);
  }
  EXPECT_EQ(read(), Before);
  EXPECT_NE(read(unitsOf(R0)), BeforeLive) << "the value was read below the region in its old register";
}

// Two results of one instruction that trade registers are two different values, though one instruction made both.
TEST_F(ValuesRead, ResultsOfOneInstructionThatTradeRegistersReadAsChanged) {
  MachineInstr* Writer = B.build(FMUL_F32, R0, {Source(R2), Source(R2)});
  Writer->addOperand(*MF, MachineOperand::CreateReg(R1, /*isDef=*/true, /*isImp=*/true));
  B.build(FADD_F32, R3, {Source(R0), Source(R0)});
  const std::vector<HeldValue> Before = read();

  Writer->getOperand(0).setReg(R1);
  Writer->getOperand(Writer->getNumOperands() - 1).setReg(R0);
  EXPECT_NE(read(), Before);
}

// A reader of one word of a renamed pair that takes the other word reads another value, though one operand made both.
TEST_F(ValuesRead, AWordOfAPairIsNotTheOtherWord) {
  auto pair = [&](unsigned First) {
    return TRI.getMatchingSuperReg(getGeneralReg(First), getSubRegIndexOfWords(0), getRegClassOfWords(2));
  };
  MachineInstr* Writer = BuildMI(*Block, Block->end(), DebugLoc(),
                                 MF->getSubtarget().getInstrInfo()->get(TargetOpcode::IMPLICIT_DEF), pair(0));
  MachineInstr* Reader = B.build(FADD_F32, getGeneralReg(4), {Source(R1), Source(R1)});
  const std::vector<HeldValue> Before = read();

  Writer->getOperand(0).setReg(pair(2));
  for (MachineOperand& Operand : Reader->uses()) {
    if (Operand.isReg() && Operand.getReg() == R1) Operand.setReg(R2);
  }
  EXPECT_NE(read(), Before);
}

// What a debug instruction names is no read: the code must not depend on whether it is debugged.
TEST_F(ValuesRead, DebugInstructionsReadNothing) {
  B.build(FMUL_F32, R0, {Source(R2), Source(R2)});
  MachineInstr* Debug =
      BuildMI(*Block, Block->end(), DebugLoc(), MF->getSubtarget().getInstrInfo()->get(TargetOpcode::DBG_VALUE))
          .addReg(R0, RegState::Debug);
  B.build(FADD_F32, R3, {Source(R0), Source(R0)});
  const std::vector<HeldValue> Before = read();

  Debug->getOperand(0).setReg(R1);
  EXPECT_EQ(read(), Before);
}

// Loops, pairs, reserved registers, a register mask, and stale lists that name registers nothing reads: the lists are
// LLVM's, register for register. Round the loop of two blocks, the lower one reads the list of the upper before that
// list changes, and comes out right only when it is computed again.
class LiveIns : public EmptyFunction {
 protected:
  const TargetRegisterInfo& TRI = *MF->getSubtarget().getRegisterInfo();
  using List = std::vector<std::pair<MCPhysReg, LaneBitmask::Type>>;

  MachineBasicBlock* addBlock() {
    MachineBasicBlock* Block = MF->CreateMachineBasicBlock();
    MF->push_back(Block);
    return Block;
  }
  MCRegister pair(unsigned First) {
    return TRI.getMatchingSuperReg(getGeneralReg(First), getSubRegIndexOfWords(0), getRegClassOfWords(2));
  }
  static List listOf(const MachineBasicBlock& Block) {
    List Registers;
    for (const MachineBasicBlock::RegisterMaskPair& Pair : Block.liveins())
      Registers.emplace_back(Pair.PhysReg, Pair.LaneMask.getAsInteger());
    sort(Registers);
    return Registers;
  }
  // A function of one block in which a writer of one word of a pair that an instruction above it reads whole is read
  // below it.
  struct WriterInBlock {
    std::unique_ptr<MachineFunction> Function;
    MachineBasicBlock* Block;
    MachineInstr* Writer;
  };
  WriterInBlock makeWriterOfAWordOfAPairReadAbove() {
    std::unique_ptr<MachineFunction> Function = createMachineFunction("__entry_main");
    MachineBasicBlock* Block = Function->CreateMachineBasicBlock();
    Function->push_back(Block);
    const TargetInstrInfo& TII = *Function->getSubtarget().getInstrInfo();
    BuildMI(*Block, Block->end(), DebugLoc(), TII.get(TargetOpcode::IMPLICIT_DEF), pair(0));
    BuildMI(*Block, Block->end(), DebugLoc(), TII.get(TargetOpcode::KILL)).addReg(pair(0));
    VestrelMIBuilder B(*Block, Block->end());
    MachineInstr* Writer = B.build(FMUL_F32, getGeneralReg(1), {Source(getGeneralReg(2)), Source(getGeneralReg(2))});
    B.build(FADD_F32, getGeneralReg(3), {Source(getGeneralReg(1)), Source(getGeneralReg(1))});
    return {std::move(Function), Block, Writer};
  }
  std::vector<List> lists() const {
    std::vector<List> All;
    for (const MachineBasicBlock& Block : *MF) All.push_back(listOf(Block));
    return All;
  }
};

TEST_F(LiveIns, AreThoseThatLLVMFinds) {
  MachineBasicBlock *Entry = addBlock(), *Loop = addBlock(), *Exit = addBlock(), *Back = addBlock();
  Entry->addSuccessor(Loop);
  Loop->addSuccessor(Loop);
  Loop->addSuccessor(Exit);
  Exit->addSuccessor(Back);
  Back->addSuccessor(Exit);
  const MCRegister R = getGeneralReg(0);
  const TargetInstrInfo& TII = *MF->getSubtarget().getInstrInfo();

  VestrelMIBuilder InEntry(*Entry, Entry->end());
  InEntry.build(FMUL_F32, R, {Source(getGeneralReg(2)), Source(getGeneralReg(2))});
  BuildMI(*Entry, Entry->end(), DebugLoc(), TII.get(TargetOpcode::IMPLICIT_DEF), pair(4));
  VestrelMIBuilder InLoop(*Loop, Loop->end());
  InLoop.build(FADD_F32, getGeneralReg(1), {Source(R), Source(getGeneralReg(5))});
  InLoop.build(FADD_F32, getGeneralReg(3), {Source(MCRegister(T0)), Source(getGeneralReg(3))});
  BuildMI(*Loop, Loop->end(), DebugLoc(), TII.get(TargetOpcode::KILL)).addReg(pair(10)).addReg(getGeneralReg(13));
  Loop->addLiveIn(getGeneralReg(7));
  Exit->addLiveIn(getGeneralReg(30));
  Back->addLiveIn(getGeneralReg(30));
  Exit->addLiveIn(pair(24), TRI.getSubRegIndexLaneMask(getSubRegIndexOfWords(0)));
  VestrelMIBuilder InExit(*Exit, Exit->end());
  MachineInstr* Call = InExit.build(FADD_F32, getGeneralReg(8), {Source(getGeneralReg(1)), Source(getGeneralReg(1))});
  Call->addOperand(*MF, MachineOperand::CreateRegMask(TRI.getCallPreservedMask(*MF, CallingConv::C)));
  InExit.build(FADD_F32, getGeneralReg(9), {Source(getGeneralReg(6)), Source(getGeneralReg(20))});
  MF->getRegInfo().freezeReservedRegs(*MF);
  MF->RenumberBlocks();

  const std::vector<List> Stale = lists();
  for (bool Changed = true; std::exchange(Changed, false);) {
    for (MachineBasicBlock& Block : reverse(*MF)) {
      List Before = listOf(Block);
      recomputeLiveIns(Block);
      Changed |= listOf(Block) != Before;
    }
  }
  const std::vector<List> Expected = lists();
  for (auto [Block, Registers] : zip(*MF, Stale)) {
    Block.clearLiveIns();
    for (auto [Reg, Lanes] : Registers) Block.addLiveIn(Reg, LaneBitmask(Lanes));
  }

  recomputeLiveInLists(*MF);
  EXPECT_EQ(lists(), Expected);
  EXPECT_TRUE(Loop->isLiveIn(pair(10))) << "a pair read whole is listed whole";
  EXPECT_FALSE(Loop->isLiveIn(getGeneralReg(7))) << "a block forgets its own list before it looks at its successors";
  EXPECT_TRUE(Exit->isLiveIn(getGeneralReg(30))) << "carried round the loop of two blocks from the lists they had";
  EXPECT_TRUE(Loop->isLiveIn(getGeneralReg(5))) << "the word of the pair that is read";
  EXPECT_FALSE(Loop->isLiveIn(getGeneralReg(4)));
  EXPECT_TRUE(Back->isLiveIn(getGeneralReg(24)) && !Back->isLiveIn(getGeneralReg(25))) << "the lanes of a stale list";
  EXPECT_FALSE(Loop->isLiveIn(T0)) << "reserved";
  EXPECT_TRUE(Exit->isLiveIn(getGeneralReg(20))) << "preserved across the mask";
  EXPECT_FALSE(Exit->isLiveIn(getGeneralReg(6))) << "clobbered by the mask";
}

// In a function whose blocks go on only to blocks below them, the lists made one block at a time from the last up are
// those of the rounds over the whole function: from stale lists, with a pair read in one word, a register mask and
// two paths that join.
TEST_F(LiveIns, ListsMadeFromBelowAreThoseOfTheRounds) {
  MachineBasicBlock *Entry = addBlock(), *Left = addBlock(), *Right = addBlock(), *Join = addBlock();
  Entry->addSuccessor(Left);
  Entry->addSuccessor(Right);
  Left->addSuccessor(Join);
  Right->addSuccessor(Join);
  VestrelMIBuilder InEntry(*Entry, Entry->end());
  InEntry.build(FMUL_F32, getGeneralReg(0), {Source(getGeneralReg(2)), Source(getGeneralReg(3))});
  VestrelMIBuilder InLeft(*Left, Left->end());
  InLeft.build(FADD_F32, getGeneralReg(1), {Source(getGeneralReg(0)), Source(getGeneralReg(5))});
  MachineInstr* Masked =
      InLeft.build(FADD_F32, getGeneralReg(8), {Source(getGeneralReg(6)), Source(getGeneralReg(20))});
  Masked->addOperand(*MF, MachineOperand::CreateRegMask(TRI.getCallPreservedMask(*MF, CallingConv::C)));
  VestrelMIBuilder InRight(*Right, Right->end());
  InRight.build(FADD_F32, getGeneralReg(1), {Source(pair(10)), Source(getGeneralReg(4))});
  VestrelMIBuilder InJoin(*Join, Join->end());
  InJoin.build(FADD_F32, getGeneralReg(9), {Source(getGeneralReg(1)), Source(getGeneralReg(24))});
  Join->addLiveIn(getGeneralReg(30));
  Entry->addLiveIn(pair(24), TRI.getSubRegIndexLaneMask(getSubRegIndexOfWords(0)));
  Right->addLiveIn(getGeneralReg(7));
  MF->getRegInfo().freezeReservedRegs(*MF);
  MF->RenumberBlocks();
  ASSERT_TRUE(flowsOnlyDown(*MF));

  const std::vector<List> Stale = lists();
  recomputeLiveInLists(*MF);
  const std::vector<List> Expected = lists();
  for (auto [Block, Registers] : zip(*MF, Stale)) {
    Block.clearLiveIns();
    for (auto [Reg, Lanes] : Registers) Block.addLiveIn(Reg, LaneBitmask(Lanes));
  }

  LiveInListsFromBelow FromBelow(*MF);
  for (MachineBasicBlock& Block : reverse(*MF)) FromBelow.recompute(Block);
  EXPECT_EQ(lists(), Expected);
  EXPECT_FALSE(Join->isLiveIn(getGeneralReg(30))) << "a block forgets its own list";
  EXPECT_TRUE(Entry->isLiveIn(getGeneralReg(24))) << "read below both paths";
  EXPECT_TRUE(Entry->isLiveIn(pair(10)) && Entry->isLiveIn(getGeneralReg(6)));
  EXPECT_FALSE(Entry->isLiveIn(getGeneralReg(0)));
}

// A loop, or a branch back to a block above, is no flow only down.
TEST_F(LiveIns, ABranchBackIsNoFlowOnlyDown) {
  MachineBasicBlock *Entry = addBlock(), *Loop = addBlock(), *Exit = addBlock();
  Entry->addSuccessor(Loop);
  Loop->addSuccessor(Exit);
  EXPECT_TRUE(flowsOnlyDown(*MF));
  Exit->addSuccessor(Loop);
  EXPECT_FALSE(flowsOnlyDown(*MF));
  Exit->removeSuccessor(Loop);
  Loop->addSuccessor(Loop);
  EXPECT_FALSE(flowsOnlyDown(*MF));
}

// The kill flags of a block whose successor takes in a register and one word of a pair, against LLVM's own fix-up: a
// register read twice by one instruction, a word of a pair read below the pair, a reserved register, an undefined read,
// a register mask and a debug instruction.
TEST_F(LiveIns, KillFlagsAreThoseThatLLVMSets) {
  MachineBasicBlock *Block = addBlock(), *Next = addBlock();
  Block->addSuccessor(Next);
  Next->addLiveIn(getGeneralReg(9));
  Next->addLiveIn(pair(24), TRI.getSubRegIndexLaneMask(getSubRegIndexOfWords(0)));
  const TargetInstrInfo& TII = *MF->getSubtarget().getInstrInfo();
  BuildMI(*Block, Block->end(), DebugLoc(), TII.get(TargetOpcode::IMPLICIT_DEF), pair(4));
  VestrelMIBuilder B(*Block, Block->end());
  MachineInstr* Twice = B.build(FADD_F32, getGeneralReg(1), {Source(getGeneralReg(0)), Source(getGeneralReg(0))});
  MachineInstr* Reserved = B.build(FADD_F32, getGeneralReg(2), {Source(pair(4)), Source(MCRegister(T0))});
  MachineInstr* Word = B.build(FADD_F32, getGeneralReg(3), {Source(getGeneralReg(4)), Source(getGeneralReg(9))});
  B.build(FADD_F32, getGeneralReg(11), {Source(getGeneralReg(5)), Source(getGeneralReg(5))});
  MachineInstr* Undefined = B.build(FADD_F32, getGeneralReg(6), {Source(getGeneralReg(7)), Source(getGeneralReg(24))});
  Undefined->findRegisterUseOperand(getGeneralReg(7))->setIsUndef();
  BuildMI(*Block, Block->end(), DebugLoc(), TII.get(TargetOpcode::DBG_VALUE)).addReg(getGeneralReg(3), RegState::Debug);
  MachineInstr* Masked = B.build(FADD_F32, getGeneralReg(8), {Source(getGeneralReg(1)), Source(getGeneralReg(20))});
  Masked->addOperand(*MF, MachineOperand::CreateRegMask(TRI.getCallPreservedMask(*MF, CallingConv::C)));
  B.build(FADD_F32, getGeneralReg(10), {Source(getGeneralReg(6)), Source(getGeneralReg(20))});
  MF->getRegInfo().freezeReservedRegs(*MF);

  auto Reads = [&] {
    SmallVector<MachineOperand*, 32> All;
    for (MachineInstr& MI : *Block) {
      for (MachineOperand& MO : MI.operands()) {
        if (MO.isReg() && MO.isUse() && !MO.isDebug()) All.push_back(&MO);
      }
    }
    return All;
  };
  auto Flags = [&] {
    std::vector<bool> All;
    for (const MachineOperand* MO : Reads()) All.push_back(MO->isKill());
    return All;
  };
  auto SetAll = [&](bool Kill) {
    for (MachineOperand* MO : Reads()) MO->setIsKill(Kill);
  };
  // An undefined read keeps its flag, whatever it is.
  for (bool Before : {false, true}) {
    SetAll(Before);
    BreakerGraph(*MF).fixupKills(*Block);
    const std::vector<bool> Expected = Flags();
    SetAll(Before);
    ASSERT_TRUE(fixupKillFlags(*Block));
    EXPECT_EQ(Flags(), Expected) << "from flags all " << Before;
  }
  auto KillsOf = [](const MachineInstr& MI) {
    std::vector<bool> Kills;
    for (const MachineOperand& MO : MI.uses()) {
      if (MO.isReg()) Kills.push_back(MO.isKill());
    }
    return Kills;
  };
  EXPECT_EQ(KillsOf(*Twice), std::vector<bool>({true, false})) << "only the first of two reads kills";
  EXPECT_EQ(KillsOf(*Reserved), std::vector<bool>({false, false})) << "a pair whose words are read below, and reserved";
  EXPECT_EQ(KillsOf(*Word), std::vector<bool>({true, true})) << "the last read of a word, and one that the mask ends";
}

// A writer of one word of a pair that an instruction above it reads whole: the anti-dependence lies in a register
// unit that the two registers share, and the writer is renamed.
TEST_F(LiveIns, AWriterOfAWordOfAPairReadAboveIsRenamed) {
  auto [Function, Block, Writer] = makeWriterOfAWordOfAPairReadAbove();

  EXPECT_EQ(breakAntiDependencies(*Function, nullptr), 1u);
  EXPECT_NE(Writer->getOperand(0).getReg(), getGeneralReg(1));
}

// Each block is handed on, from the function's last to its first, as the breaker leaves it: renamed already, and
// without the reads that the breaker adds to the end of a block that passes registers out for its own walk.
TEST_F(LiveIns, EachBlockIsHandedOnAsTheBreakerLeavesIt) {
  auto [Function, Block, Writer] = makeWriterOfAWordOfAPairReadAbove();
  // Not a successor: what it passes out would keep every register of the block above.
  MachineBasicBlock* Out = Function->CreateMachineBasicBlock();
  Function->push_back(Out);
  MachineInstr* Jump = VestrelMIBuilder(*Out, Out->end()).build(JUMP, {Source(getGeneralReg(40))});
  ASSERT_TRUE(passesRegistersOut(*Out));
  const unsigned JumpOperands = Jump->getNumOperands();

  struct Handed {
    const MachineBasicBlock* Block;
    Register Written;
    unsigned JumpOperands;
  };
  std::vector<Handed> Seen;
  auto Record = [&](MachineBasicBlock& Each) {
    Seen.push_back({&Each, Writer->getOperand(0).getReg(), Jump->getNumOperands()});
  };
  EXPECT_EQ(breakAntiDependencies(*Function, nullptr, createRenamingBreaker, Record), 1u);

  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0].Block, Out);
  EXPECT_EQ(Seen[1].Block, Block);
  EXPECT_NE(Seen[1].Written, getGeneralReg(1)) << "handed on before it was renamed";
  EXPECT_EQ(Seen[1].Written, Writer->getOperand(0).getReg());
  EXPECT_EQ(Seen[0].JumpOperands, JumpOperands) << "handed on with the breaker's reads at its end";
  EXPECT_EQ(Jump->getNumOperands(), JumpOperands);
}

// A function whose end passes registers out from an instruction that is no scheduling boundary keeps every name, and
// each of its blocks is handed on as it came.
TEST_F(LiveIns, AFunctionThatKeepsEveryNameIsHandedOnAsItCame) {
  MachineBasicBlock* Block = addBlock();
  VestrelMIBuilder B(*Block, Block->end());
  B.build(FMUL_F32, getGeneralReg(1), {Source(getGeneralReg(2)), Source(getGeneralReg(2))});
  MachineInstr* Last = B.build(FADD_F32, getGeneralReg(3), {Source(getGeneralReg(1)), Source(getGeneralReg(1))});
  ASSERT_TRUE(passesRegistersOut(*Block));
  const unsigned Operands = Last->getNumOperands();

  std::vector<std::pair<const MachineBasicBlock*, unsigned>> Seen;
  auto Record = [&](MachineBasicBlock& Each) { Seen.emplace_back(&Each, Last->getNumOperands()); };
  EXPECT_EQ(breakAntiDependencies(*MF, nullptr, createRenamingBreaker, Record), 0u);
  EXPECT_EQ(Seen, decltype(Seen)({{Block, Operands}}));
}

// A block whose every definition lies within a run of registers that its successor reads keeps its registers, as that
// run keeps its name; a run that a definition below ends, or one far from the definitions, leaves the writer to rename.
TEST_F(LiveIns, AWriterKeepsItsRegisterOnlyWithinARunThatStaysLiveOut) {
  struct Case {
    const char* name;
    std::optional<unsigned> takenIn;  // the word that the successor reads
    bool endsTheRun;                  // a run from the word defined below, which ends every run over the writer
    bool renamed;
  };
  const Case Cases[] = {
      {"no successor", std::nullopt, false, true},
      {"a word far from the definitions", 60, false, true},
      {"a word whose runs hold every definition", 4, false, false},
      {"a word whose runs a definition below ends", 4, true, true},
  };
  for (const Case& Each : Cases) {
    auto [Function, Block, Writer] = makeWriterOfAWordOfAPairReadAbove();
    const TargetInstrInfo& TII = *Function->getSubtarget().getInstrInfo();
    if (Each.endsTheRun) {
      MCRegister Run = TRI.getMatchingSuperReg(getGeneralReg(4), getSubRegIndexOfWords(0), getRegClassOfWords(6));
      BuildMI(*Block, Block->end(), DebugLoc(), TII.get(TargetOpcode::IMPLICIT_DEF), Run);
    }
    if (Each.takenIn) {
      MachineBasicBlock* Next = Function->CreateMachineBasicBlock();
      Function->push_back(Next);
      Block->addSuccessor(Next);
      VestrelMIBuilder(*Next, Next->end())
          .build(FADD_F32, getGeneralReg(9),
                 {Source(getGeneralReg(*Each.takenIn)), Source(getGeneralReg(*Each.takenIn))});
    }

    breakAntiDependencies(*Function, nullptr);
    EXPECT_EQ(Writer->getOperand(0).getReg() != getGeneralReg(1), Each.renamed) << Each.name;
  }
}

}  // namespace
}  // namespace llvm::Vestrel

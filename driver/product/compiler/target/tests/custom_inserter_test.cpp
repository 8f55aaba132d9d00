// The custom inserter: the expansions that branch write every block as the instruction that they replace.

#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/CodeGen/Passes.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/CodeGen/TargetLowering.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>
#include <llvm/InitializePasses.h>

#include "compiler/target/expansion/expansions.h"
#include "compiler/target/lowering/wide_division_steps.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class CustomInserter : public EmptyFunction {
 protected:
  Register newRegister(const TargetRegisterClass& Class) { return MF->getRegInfo().createVirtualRegister(&Class); }

  // An EXPAND of the routine for `What` on `Type`, with operands of `Operands` words each.
  MachineInstr& buildExpand(Operation What, MVT Type, ArrayRef<unsigned> Operands) {
    SmallVector<Register, 2> Sources;
    for (unsigned Words : Operands) Sources.push_back(newRegister(*getRegClassOfWords(Words)));
    return buildExpandOf(What, Type, Sources);
  }
  MachineInstr& buildExpandOf(Operation What, MVT Type, ArrayRef<Register> Sources) {
    std::optional<unsigned> Routine = findExpansion(What, Type, Type);
    EXPECT_TRUE(Routine);
    MachineInstrBuilder MI =
        BuildMI(*Block, Block->end(), DebugLoc(), getInstrInfo().get(EXPAND), newRegister(GPRegsRegClass))
            .addImm(Routine.value_or(0));
    for (Register Source : Sources) MI.addReg(Source);
    return *MI;
  }

  Register buildUndefined(const TargetRegisterClass& Class) {
    Register Defined = newRegister(Class);
    BuildMI(*Block, Block->end(), DebugLoc(), getInstrInfo().get(TargetOpcode::IMPLICIT_DEF), Defined);
    return Defined;
  }

  // As instruction selection ends: each pseudo is expanded, and the code after it goes on in the block returned.
  void finishSelection() {
    initializeFinalizeISelPass(*PassRegistry::getPassRegistry());
    std::unique_ptr<Pass> Finalize(PassRegistry::getPassRegistry()->getPassInfo(&FinalizeISelID)->createPass());
    runMachinePass(static_cast<MachineFunctionPass&>(*Finalize), *MF);
  }

  MachineInstr& buildWideDivision(WideDivisionForm Form) {
    return *BuildMI(*Block, Block->end(), DebugLoc(), getInstrInfo().get(DIVREM_I64), newRegister(GP64RegsRegClass))
                .addReg(newRegister(GP64RegsRegClass))
                .addReg(newRegister(GP64RegsRegClass))
                .addImm(Form.bits());
  }

  const TargetInstrInfo& getInstrInfo() const { return *MF->getSubtarget().getInstrInfo(); }

  MachineBasicBlock* Block = nullptr;
};

TEST_F(CustomInserter, EveryInstructionOfAnExpansionTakesTheFlagsOfThePseudoInEachOfItsBlocks) {
  struct Case {
    const char* Name;
    std::optional<Operation> What;  // none: the 64-bit division
    MVT Type;
    std::vector<unsigned> Operands;  // their words
  } Cases[] = {
      {"division", ISD::UDIV, MVT::i32, {1, 1}},
      {"remainder", ISD::FREM, MVT::f32, {1, 1}},
      {"sine", Intr::Sin, MVT::f32, {1, 4}},  // the argument, and the words of 2/pi
      {"wide division", std::nullopt, MVT::i64, {2, 2}},
  };
  constexpr MachineInstr::MIFlag Flag = MachineInstr::FmNoNans;
  for (const Case& Row : Cases) {
    MF = createMachineFunction(Row.Name);
    Block = MF->CreateMachineBasicBlock();
    MF->push_back(Block);
    MachineInstr& Pseudo =
        Row.What ? buildExpand(*Row.What, Row.Type, Row.Operands) : buildWideDivision({.IsSigned = true});
    Pseudo.setFlag(Flag);
    MF->getSubtarget().getTargetLowering()->EmitInstrWithCustomInserter(Pseudo, Block);

    EXPECT_GT(MF->size(), 1u) << Row.Name << ": the expansion branches";
    for (const MachineBasicBlock& Each : *MF) {
      for (const MachineInstr& MI : Each) {
        // A PHI is no instruction of the GPU.
        if (MI.isPHI()) continue;
        EXPECT_TRUE(MI.getFlag(Flag)) << Row.Name << ", block " << Each.getNumber() << ": "
                                      << getInstrInfo().getName(MI.getOpcode()).str();
      }
    }
  }
}

// A loop of one block whose sines and division each split it: the block before the loop enters the first part, which
// keeps the PHI, and the last part keeps the back edge and the exit. A block whose address is taken stays the first
// part. The verifier checks the edges against the branches and the PHIs against the predecessors.
TEST_F(CustomInserter, ABlockSplitAtEachOfItsPseudosKeepsItsEdgesAndPHIs) {
  for (bool AddressTaken : {false, true}) {
    SCOPED_TRACE(AddressTaken ? "address taken" : "no address taken");
    MF = createMachineFunction(AddressTaken ? "taken" : "plain");
    MachineBasicBlock* Entry = MF->CreateMachineBasicBlock();
    MachineBasicBlock* Loop = MF->CreateMachineBasicBlock();
    MachineBasicBlock* Exit = MF->CreateMachineBasicBlock();
    for (MachineBasicBlock* Each : {Entry, Loop, Exit}) MF->push_back(Each);
    Entry->addSuccessor(Loop);
    Loop->addSuccessor(Loop);
    Loop->addSuccessor(Exit);
    if (AddressTaken) Loop->setHasAddressTaken();

    Block = Entry;
    Register Initial = buildUndefined(GPRegsRegClass), Table = buildUndefined(*getRegClassOfWords(4));
    VestrelMIBuilder(*Entry, Entry->end()).begin(JUMP).finishWithBlock(Loop);

    Block = Loop;
    Register Carried = newRegister(GPRegsRegClass);
    MachineInstrBuilder Phi = BuildMI(*Loop, Loop->end(), DebugLoc(), getInstrInfo().get(TargetOpcode::PHI), Carried);
    Register Sine = buildExpandOf(Intr::Sin, MVT::f32, {Carried, Table}).getOperand(0).getReg();
    Register Again = buildExpandOf(Intr::Sin, MVT::f32, {Sine, Table}).getOperand(0).getReg();
    Register Next = buildExpandOf(ISD::UDIV, MVT::i32, {Again, Carried}).getOperand(0).getReg();
    Phi.addReg(Initial).addMBB(Entry).addReg(Next).addMBB(Loop);
    VestrelMIBuilder(*Loop, Loop->end()).begin(BRANCH_WARP).addSource(Next).finishWithBlock(Loop, {Mod::any});
    VestrelMIBuilder(*Loop, Loop->end()).begin(JUMP).finishWithBlock(Exit);
    BuildMI(*Exit, Exit->end(), DebugLoc(), getInstrInfo().get(RETURN));

    finishSelection();

    EXPECT_TRUE(MF->verify(nullptr, nullptr, /*AbortOnErrors=*/false));
    EXPECT_EQ(MF->size(), 3u + 2 + 2 + 3) << "a sine adds two blocks, the division three";
    ASSERT_EQ(Entry->succ_size(), 1u);
    MachineBasicBlock* Head = *Entry->succ_begin();
    ASSERT_FALSE(Head->empty());
    EXPECT_TRUE(Head->front().isPHI()) << "the loop is entered where its PHI stands";
    EXPECT_EQ(Head, &*std::next(Entry->getIterator())) << "the first part follows the block before the loop";
    if (AddressTaken) {
      EXPECT_EQ(Head, Loop);
    }
    EXPECT_EQ(Head->pred_size(), 2u);
    MachineBasicBlock* Last = &*std::prev(Exit->getIterator());
    EXPECT_TRUE(Last->isSuccessor(Head)) << "the back edge goes to the first part";
    EXPECT_TRUE(Last->isSuccessor(Exit));
  }
}

}  // namespace
}  // namespace llvm::Vestrel

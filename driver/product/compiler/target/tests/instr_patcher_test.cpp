// The instruction patcher's calls: each call ends its block, and the code after it goes on in a block of its own, which
// the call returns to and whose live-ins are the registers that code reads.

#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/TargetInstrInfo.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/operands.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class InstrPatcher : public EmptyFunction {
 protected:
  InstrPatcher() {
    MF->getProperties().set(MachineFunctionProperties::Property::NoPHIs);
    MF->getProperties().set(MachineFunctionProperties::Property::NoVRegs);
    MF->getProperties().reset(MachineFunctionProperties::Property::IsSSA);
    MF->getRegInfo().freezeReservedRegs(*MF);
  }

  MachineBasicBlock* addBlock() {
    MachineBasicBlock* Block = MF->CreateMachineBasicBlock();
    MF->push_back(Block);
    return Block;
  }

  const uint32_t* preservedByCalls() const {
    return MF->getSubtarget().getRegisterInfo()->getCallPreservedMask(*MF, CallingConv::C);
  }

  // A call as selection writes it: to a function of the module, clobbering what the calling convention lets it.
  MachineInstr& buildCall(MachineBasicBlock& Block, unsigned Opcode) {
    return *BuildMI(Block, Block.end(), DebugLoc(), MF->getSubtarget().getInstrInfo()->get(Opcode))
                .addGlobalAddress(F)
                .addRegMask(preservedByCalls());
  }

  // The first `Count` general registers that calls keep.
  std::vector<MCRegister> keptByCalls(unsigned Count) const {
    std::vector<MCRegister> Kept;
    for (unsigned Number = 0; Kept.size() < Count; ++Number) {
      if (!MachineOperand::clobbersPhysReg(preservedByCalls(), getGeneralReg(Number)))
        Kept.push_back(getGeneralReg(Number));
    }
    return Kept;
  }

  void runPatcher() {
    std::unique_ptr<Pass> Patcher(createVestrelInstrPatcherPass());
    runMachinePass(static_cast<MachineFunctionPass&>(*Patcher), *MF);
  }

  template <typename Range>
  static std::vector<MachineBasicBlock*> listOf(Range Blocks) {
    return {Blocks.begin(), Blocks.end()};
  }

  static std::vector<MCRegister> liveInsOf(const MachineBasicBlock& Block) {
    std::vector<MCRegister> Registers;
    for (const MachineBasicBlock::RegisterMaskPair& LiveIn : Block.liveins()) Registers.push_back(LiveIn.PhysReg);
    sort(Registers);
    return Registers;
  }

  const std::vector<MCRegister> KeptRegisters = keptByCalls(4);
  const MCRegister Carried = KeptRegisters[0], Kept = KeptRegisters[1], Between = KeptRegisters[2],
                   Input = KeptRegisters[3];
};

// A loop of one block with three calls: a value that the whole block keeps, one made after the first call and read
// after the second, and one carried round the loop. The loop becomes four blocks in a row, the last of which keeps
// the back edge and the exit; each call returns to the block after its own, which knows what lives into it. The
// verifier checks the edges against the branches and each read against the live-ins.
TEST_F(InstrPatcher, ABlockOfManyCallsIsSplitAfterEachWithTheLiveInsOfEachPart) {
  MachineBasicBlock* Entry = addBlock();
  MachineBasicBlock* Loop = addBlock();
  MachineBasicBlock* Exit = addBlock();
  Entry->addSuccessor(Loop);
  Loop->addSuccessor(Loop);
  Loop->addSuccessor(Exit);
  Entry->addLiveIn(Input);
  for (MCRegister LiveIn : {Carried, Input}) Loop->addLiveIn(LiveIn);

  VestrelMIBuilder(*Entry, Entry->end()).build(FMUL_F32, Carried, {Source(Input), Source(Input)});
  VestrelMIBuilder B(*Loop, Loop->end());
  B.build(FMUL_F32, Kept, {Source(Input), Source(Carried)});
  buildCall(*Loop, CALL);
  B.build(FADD_F32, Between, {Source(Kept), Source(Kept)});
  buildCall(*Loop, CALL);
  B.build(FADD_F32, Carried, {Source(Between), Source(Carried)});
  buildCall(*Loop, CALL);
  B.build(FADD_F32, Carried, {Source(Kept), Source(Carried)});
  B.begin(BRANCH_WARP).addSource(Carried).finishWithBlock(Loop, {Mod::any});
  B.begin(JUMP).finishWithBlock(Exit);
  BuildMI(*Exit, Exit->end(), DebugLoc(), MF->getSubtarget().getInstrInfo()->get(RETURN_ENTRY));
  ASSERT_TRUE(MF->verify(nullptr, "before", /*AbortOnErrors=*/false));

  runPatcher();

  EXPECT_TRUE(MF->verify(nullptr, "after", /*AbortOnErrors=*/false));
  ASSERT_EQ(MF->size(), 3u + 3);
  std::vector<MachineBasicBlock*> Parts = {Loop};
  for (int Part = 0; Part < 3; ++Part) Parts.push_back(&*std::next(Parts.back()->getIterator()));
  EXPECT_EQ(&*std::next(Parts.back()->getIterator()), Exit);
  for (size_t Part = 0; Part + 1 < Parts.size(); ++Part) {
    SCOPED_TRACE(Part);
    MachineBasicBlock& Calling = *Parts[Part];
    EXPECT_EQ(listOf(Calling.successors()), std::vector{Parts[Part + 1]});
    EXPECT_EQ(listOf(Parts[Part + 1]->predecessors()), std::vector{&Calling});
    EXPECT_LT(Calling.getNumber(), Parts[Part + 1]->getNumber()) << "blocks are numbered as they are laid out";
    ASSERT_EQ(Calling.back().getOpcode(), JUMP) << "the call ends its block";
    const MachineInstr& Link = *std::prev(Calling.back().getIterator());
    ASSERT_EQ(Link.getOpcode(), MOV_I32);
    EXPECT_EQ(getSource(Link, 0).getMBB(), Parts[Part + 1]) << "the call returns to the next part";
  }
  EXPECT_EQ(listOf(Parts.back()->successors()), (std::vector{Loop, Exit}));
  EXPECT_EQ(listOf(Loop->predecessors()), (std::vector{Entry, Parts.back()}));

  using Registers = std::vector<MCRegister>;
  EXPECT_EQ(liveInsOf(*Loop), (Registers{Carried, Input}));
  EXPECT_EQ(liveInsOf(*Parts[1]), (Registers{Carried, Kept, Input}));
  EXPECT_EQ(liveInsOf(*Parts[2]), (Registers{Carried, Kept, Between, Input}));
  EXPECT_EQ(liveInsOf(*Parts[3]), (Registers{Carried, Kept, Input}));
}

// A call that does not return ends its block, and takes with it the calls after it: the block is split only after
// the calls before it.
TEST_F(InstrPatcher, ACallThatDoesNotReturnEndsTheSplitting) {
  MachineBasicBlock* Block = addBlock();
  MachineBasicBlock* Exit = addBlock();
  Block->addSuccessor(Exit);
  Block->addLiveIn(Input);
  VestrelMIBuilder B(*Block, Block->end());
  buildCall(*Block, CALL);
  B.build(FMUL_F32, Kept, {Source(Input), Source(Input)});
  buildCall(*Block, CALL_PRELOADS);
  buildCall(*Block, CALL);
  B.build(FADD_F32, Kept, {Source(Kept), Source(Kept)});
  B.begin(JUMP).finishWithBlock(Exit);
  BuildMI(*Exit, Exit->end(), DebugLoc(), MF->getSubtarget().getInstrInfo()->get(RETURN_ENTRY));

  runPatcher();

  EXPECT_TRUE(MF->verify(nullptr, "after", /*AbortOnErrors=*/false));
  ASSERT_EQ(MF->size(), 3u);
  MachineBasicBlock& Return = *std::next(Block->getIterator());
  EXPECT_EQ(listOf(Block->successors()), std::vector{&Return});
  EXPECT_TRUE(Return.succ_empty()) << "the call that does not return leaves no edge";
  ASSERT_EQ(Return.size(), 2u) << "what follows that call is gone";
  EXPECT_EQ(Return.front().getOpcode(), FMUL_F32);
  EXPECT_EQ(Return.back().getOpcode(), JUMP);
  EXPECT_EQ(liveInsOf(Return), std::vector{Input});
  EXPECT_TRUE(Exit->pred_empty());
}

}  // namespace
}  // namespace llvm::Vestrel

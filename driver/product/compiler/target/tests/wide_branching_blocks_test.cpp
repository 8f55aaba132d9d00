// A block of hundreds of successors without probabilities, as the selector leaves a divergent switch's indirect branch,
// goes into the block before it as branch folding would merge it: with its instructions after that block's, its
// successors in their order, and the merged block as their predecessor in its place; and that block into the one before
// it where it falls through to it alone. A block that another block also enters, or one of few successors, stays as it
// is.
//
// Early tail duplication's rounds, with such a block merged as the duplicator would merge it, leave the function as
// LLVM's duplicator alone leaves it.

#include <llvm/Analysis/ProfileSummaryInfo.h>
#include <llvm/CodeGen/MachineBranchProbabilityInfo.h>
#include <llvm/CodeGen/TailDuplicator.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/Support/raw_ostream.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

// More successors than the branch folder weighs; and a few.
constexpr unsigned kWideSuccessors = 300;
constexpr unsigned kNarrowSuccessors = 3;

struct MergeCase {
  const char* Name;
  unsigned Successors;
  bool BranchesToIt;  // the block before ends in an unconditional branch to it, else falls through
  bool OtherEntry;    // a third block also enters it
  bool AfterARun;     // a block before the block before it falls through to that one alone
  bool Merges;
};

class WideBranchingBlocks : public EmptyFunction, public testing::WithParamInterface<MergeCase> {
 protected:
  MachineBasicBlock* appendBlock() {
    MachineBasicBlock* Block = MF->CreateMachineBasicBlock();
    MF->push_back(Block);
    return Block;
  }
  MachineInstr* appendAddition(MachineBasicBlock& Block) {
    return VestrelMIBuilder(Block, Block.end())
        .build(FADD_F32, getGeneralReg(0), {Source(getGeneralReg(1)), Source(getGeneralReg(2))});
  }
};

TEST_P(WideBranchingBlocks, MergeIntoTheBlockBeforeAsBranchFoldingWould) {
  const MergeCase& Case = GetParam();
  const TargetInstrInfo& TII = *MF->getSubtarget().getInstrInfo();
  MachineBasicBlock* RunStart = Case.AfterARun ? appendBlock() : nullptr;
  MachineBasicBlock* Before = appendBlock();
  MachineBasicBlock* Wide = appendBlock();
  MachineInstr* Start = RunStart ? appendAddition(*RunStart) : nullptr;
  MachineInstr* First = appendAddition(*Before);
  MachineInstr* Second = appendAddition(*Wide);
  if (RunStart) RunStart->addSuccessor(Before);
  Before->addSuccessor(Wide);
  if (Case.BranchesToIt) TII.insertBranch(*Before, Wide, nullptr, {}, DebugLoc());
  SmallVector<MachineBasicBlock*, 0> Targets;
  for (unsigned Index = 0; Index < Case.Successors; ++Index) {
    Targets.push_back(appendBlock());
    Wide->addSuccessorWithoutProb(Targets.back());
  }
  if (Case.OtherEntry) {
    MachineBasicBlock* Other = appendBlock();
    Other->addSuccessor(Wide);
    TII.insertBranch(*Other, Wide, nullptr, {}, DebugLoc());
  }

  EXPECT_EQ(mergeWideBranchingBlocks(*MF), Case.Merges);
  MachineBasicBlock* Holder = !Case.Merges ? Wide : RunStart ? RunStart : Before;
  EXPECT_EQ(First->getParent(), RunStart ? RunStart : Before);
  EXPECT_EQ(Second->getParent(), Holder);
  if (Start) {
    EXPECT_EQ(&RunStart->front(), Start);
  }
  if (Case.Merges) {
    EXPECT_EQ(&Holder->back(), Second) << "the branch to the merged block is left";
    for (MachineBasicBlock* Merged : {Before, Wide}) {
      if (Merged == Holder) continue;
      EXPECT_TRUE(Merged->empty());
      EXPECT_TRUE(Merged->pred_empty());
      EXPECT_TRUE(Merged->succ_empty());
    }
  }
  EXPECT_TRUE(equal(Holder->successors(), Targets));
  EXPECT_FALSE(Holder->hasSuccessorProbabilities());
  for (const MachineBasicBlock* Target : Targets) {
    ASSERT_EQ(Target->pred_size(), 1u);
    EXPECT_EQ(*Target->pred_begin(), Holder);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WideBranchingBlocks,
                         testing::Values(MergeCase{"FallsThrough", kWideSuccessors, false, false, false, true},
                                         MergeCase{"BranchesToIt", kWideSuccessors, true, false, false, true},
                                         MergeCase{"AfterARunOfBlocks", kWideSuccessors, true, false, true, true},
                                         MergeCase{"AlsoEnteredElsewhere", kWideSuccessors, false, true, false, false},
                                         MergeCase{"FewSuccessors", kNarrowSuccessors, false, false, false, false}),
                         [](const testing::TestParamInfo<MergeCase>& Info) { return Info.param.Name; });

// Where a value that the wide block defines is read: after it, or only by its own branch, as the last read.
enum class ReadAfter { ByPhiOnItsEdge, ByTarget, OnlyByItsBranch };

struct TailCase {
  const char* Name;
  unsigned Successors;
  bool BranchesToIt;  // the block before ends in an unconditional branch to it, else falls through
  ReadAfter Read;
  bool MergedHere;
};

class WideTailDuplication : public EmptyFunction, public testing::WithParamInterface<TailCase> {
 protected:
  // before: %in = FADD ...; [JUMP %wide]
  // wide:   %sum = FADD %in, %in; JUMP %in, or JUMP killed %sum     (to each target and to the join)
  // target: [FADD %sum, %sum, in the first]; JUMP %join
  // join:   %x = PHI [%sum or %in, %wide], [%in, %target]...; RETURN
  // The wide block is the one that the duplicator chooses, as small as it duplicates.
  static MachineBasicBlock* build(MachineFunction& Function, const TailCase& Case) {
    const TargetInstrInfo& TII = *Function.getSubtarget().getInstrInfo();
    MachineRegisterInfo& MRI = Function.getRegInfo();
    auto newBlock = [&] {
      MachineBasicBlock* Block = Function.CreateMachineBasicBlock();
      Function.push_back(Block);
      return Block;
    };
    auto newRegister = [&] { return MRI.createVirtualRegister(&GPRegsRegClass); };
    MachineBasicBlock* Before = newBlock();
    MachineBasicBlock* Wide = newBlock();
    const Register In = newRegister();
    const Register Sum = newRegister();
    VestrelMIBuilder(*Before, Before->end()).build(FADD_F32, In, {Source(getGeneralReg(1)), Source(getGeneralReg(2))});
    Before->addSuccessor(Wide);
    if (Case.BranchesToIt) TII.insertBranch(*Before, Wide, nullptr, {}, DebugLoc());
    VestrelMIBuilder(*Wide, Wide->end()).build(FADD_F32, Sum, {Source(In), Source(In)});
    const bool BranchReadsSum = Case.Read == ReadAfter::OnlyByItsBranch;
    MachineInstr* Branch = VestrelMIBuilder(*Wide, Wide->end()).build(JUMP, {Source(BranchReadsSum ? Sum : In)});
    if (BranchReadsSum) Branch->findRegisterUseOperand(Sum)->setIsKill();
    SmallVector<MachineBasicBlock*, 0> Targets;
    for (unsigned Index = 0; Index < Case.Successors; ++Index) Targets.push_back(newBlock());
    MachineBasicBlock* Join = newBlock();
    for (MachineBasicBlock* Target : Targets) Wide->addSuccessorWithoutProb(Target);
    Wide->addSuccessorWithoutProb(Join);
    if (Case.Read == ReadAfter::ByTarget) {
      VestrelMIBuilder(*Targets.front(), Targets.front()->end())
          .build(FADD_F32, newRegister(), {Source(Sum), Source(Sum)});
    }
    for (MachineBasicBlock* Target : Targets) {
      TII.insertBranch(*Target, Join, nullptr, {}, DebugLoc());
      Target->addSuccessor(Join);
    }
    MachineInstrBuilder Phi = BuildMI(*Join, Join->begin(), DebugLoc(), TII.get(TargetOpcode::PHI), newRegister());
    Phi.addReg(Case.Read == ReadAfter::ByPhiOnItsEdge ? Sum : In).addMBB(Wide);
    for (MachineBasicBlock* Target : Targets) Phi.addReg(In).addMBB(Target);
    BuildMI(*Join, Join->end(), DebugLoc(), TII.get(RETURN));
    return Wide;
  }

  // Early tail duplication's rounds over `Function`, by LLVM's duplicator alone or by the rounds here.
  std::string duplicateTails(MachineFunction& Function, bool Here) {
    const MachineBranchProbabilityInfo Probabilities;
    ProfileSummaryInfo Profile(*M);
    TailDuplicator Duplicator;
    Duplicator.initMF(Function, /*PreRegAlloc=*/true, &Probabilities, nullptr, &Profile, /*LayoutMode=*/false);
    while (Here ? duplicateTailsOnce(Function, Duplicator) : Duplicator.tailDuplicateBlocks()) {
    }
    std::string Printed;
    raw_string_ostream Out(Printed);
    for (const MachineBasicBlock& Block : Function) Block.print(Out);
    return Out.str();
  }
};

TEST_P(WideTailDuplication, LeavesTheFunctionAsLLVMsDuplicatorLeavesIt) {
  const TailCase& Case = GetParam();
  std::unique_ptr<MachineFunction> Alone = createMachineFunction("alone");
  build(*Alone, Case);
  build(*MF, Case);
  const std::string LLVMs = duplicateTails(*Alone, /*Here=*/false);
  EXPECT_EQ(duplicateTails(*MF, /*Here=*/true), LLVMs);
  EXPECT_EQ(MF->size(), Case.Successors + 2) << "the wide block is merged";

  std::unique_ptr<MachineFunction> Merged = createMachineFunction("merged");
  MachineBasicBlock* Wide = build(*Merged, Case);
  EXPECT_EQ(mergeAsTailDuplication(*Wide), Case.MergedHere);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WideTailDuplication,
    testing::Values(TailCase{"FallsThrough", kWideSuccessors, false, ReadAfter::ByPhiOnItsEdge, true},
                    TailCase{"BranchesToIt", kWideSuccessors, true, ReadAfter::ByPhiOnItsEdge, true},
                    TailCase{"ReadByATarget", kWideSuccessors, false, ReadAfter::ByTarget, false},
                    TailCase{"ReadOnlyByItsBranch", kWideSuccessors, false, ReadAfter::OnlyByItsBranch, true},
                    TailCase{"FewSuccessors", kNarrowSuccessors, false, ReadAfter::ByPhiOnItsEdge, true}),
    [](const testing::TestParamInfo<TailCase>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace llvm::Vestrel

// A block of hundreds of successors without probabilities, as the selector leaves a divergent switch's indirect branch,
// goes into the block before it as branch folding would merge it: with its instructions after that block's, its
// successors in their order, and the merged block as their predecessor in its place. A block that another block also
// enters, or one of few successors, stays as it is.

#include <llvm/CodeGen/TargetInstrInfo.h>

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
  MachineBasicBlock* Before = appendBlock();
  MachineBasicBlock* Wide = appendBlock();
  MachineInstr* First = appendAddition(*Before);
  MachineInstr* Second = appendAddition(*Wide);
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
  MachineBasicBlock* Holder = Case.Merges ? Before : Wide;
  EXPECT_EQ(First->getParent(), Before);
  EXPECT_EQ(Second->getParent(), Holder);
  if (Case.Merges) {
    EXPECT_EQ(&Before->back(), Second) << "the branch to the merged block is left";
    EXPECT_TRUE(Wide->empty());
    EXPECT_TRUE(Wide->pred_empty());
    EXPECT_TRUE(Wide->succ_empty());
  }
  EXPECT_TRUE(equal(Holder->successors(), Targets));
  EXPECT_FALSE(Holder->hasSuccessorProbabilities());
  for (const MachineBasicBlock* Target : Targets) {
    ASSERT_EQ(Target->pred_size(), 1u);
    EXPECT_EQ(*Target->pred_begin(), Holder);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WideBranchingBlocks,
                         testing::Values(MergeCase{"FallsThrough", kWideSuccessors, false, false, true},
                                         MergeCase{"BranchesToIt", kWideSuccessors, true, false, true},
                                         MergeCase{"AlsoEnteredElsewhere", kWideSuccessors, false, true, false},
                                         MergeCase{"FewSuccessors", kNarrowSuccessors, false, false, false}),
                         [](const testing::TestParamInfo<MergeCase>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace llvm::Vestrel

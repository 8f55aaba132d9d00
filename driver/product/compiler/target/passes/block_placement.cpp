// LLVM's block placement, left out of a function that joins more branches in one block than it can weigh. For each
// block that it places before such a join, the placement weighs every other predecessor of the join, so that a
// switch of thousands of cases costs the square of their number. The layout is only a first guess: the convergence
// pass lays the blocks out again after register allocation.

#include <llvm/CodeGen/Passes.h>
#include <llvm/PassInfo.h>

#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// A join of more predecessors leaves the function as instruction selection laid it out.
constexpr unsigned MaxPlacedJoinPredecessors = 256;

class QuorBlockPlacement : public MachineFunctionPass {
 public:
  QuorBlockPlacement()
      : MachineFunctionPass(QuorBlockPlacementID),
        Placement(PassRegistry::getPassRegistry()->getPassInfo(&MachineBlockPlacementID)->createPass()) {}
  // The resolver is only lent, and a pass deletes the one that it holds.
  ~QuorBlockPlacement() override { Placement->setResolver(nullptr); }

  StringRef getPassName() const override { return Placement->getPassName(); }

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    static_cast<const Pass&>(*Placement).getAnalysisUsage(Usage);
  }

  bool runOnMachineFunction(MachineFunction& MF) override {
    for (const MachineBasicBlock& Block : MF) {
      if (Block.pred_size() > MaxPlacedJoinPredecessors) return false;
    }
    if (!Placement->getResolver()) Placement->setResolver(getResolver());
    return static_cast<FunctionPass&>(*Placement).runOnFunction(MF.getFunction());
  }

 private:
  std::unique_ptr<Pass> Placement;
};

}  // namespace

char QuorBlockPlacementID;
Pass* createQuorBlockPlacementPass() { return new QuorBlockPlacement(); }

}  // namespace llvm::Vestrel

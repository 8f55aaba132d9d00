// LLVM's hoisting of loop invariants before register allocation, which gives a loop without a preheader one where it
// hoists something: it splits the edge that enters the loop, and the dominator tree takes the new block in before the
// next loop. The block moves the loop's header and every block that the header dominates one level down the tree; in a
// function of thousands of loops one after another, where the simplification of the CFG has left none its preheader,
// that is the rest of the function for each loop, the square of their number. In a function of more loops than the
// passes take one by one, every loop without a preheader gets one first and the tree is built once after them:
//
//   latch0: ... br %cond, %header0, %header1         =>   latch0: ... br %cond, %header0, %preheader1
//                                                          preheader1: br %header1

#include <llvm/CodeGen/MachineDominators.h>
#include <llvm/CodeGen/MachineLoopInfo.h>
#include <llvm/CodeGen/Passes.h>

#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// It keeps what the hoisting declares kept, no more: an edge that either splits leaves the block frequencies behind,
// and the dominator tree takes the new block in where a fresh tree could order it otherwise.
class QuorEarlyMachineLICM : public WrappedMachinePass {
 public:
  QuorEarlyMachineLICM() : WrappedMachinePass(QuorEarlyMachineLICMID, &EarlyMachineLICMID) {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    const bool Split = hasMoreLoopsThan(getAnalysis<MachineLoopInfo>(), MaxLoopsTakenOneByOne) && addPreheaders(MF);
    return runWrapped(MF) || Split;
  }

 private:
  // The edges are split as the hoisting would split them, which keeps the loop information current.
  bool addPreheaders(MachineFunction& MF) {
    bool Changed = false;
    for (MachineLoop* Loop : getAnalysis<MachineLoopInfo>().getBase().getLoopsInPreorder()) {
      if (Loop->getLoopPreheader()) continue;
      if (MachineBasicBlock* Entering = Loop->getLoopPredecessor())
        Changed |= Entering->SplitCriticalEdge(Loop->getHeader(), *this) != nullptr;
    }
    if (Changed) getAnalysis<MachineDominatorTree>().calculate(MF);
    return Changed;
  }
};

}  // namespace

bool hasMoreLoopsThan(const MachineLoopInfo& Loops, unsigned Limit) {
  unsigned Count = 0;
  SmallVector<const MachineLoop*, 16> Nested(Loops.begin(), Loops.end());
  while (!Nested.empty() && Count <= Limit) {
    const MachineLoop* Loop = Nested.pop_back_val();
    ++Count;
    Nested.append(Loop->begin(), Loop->end());
  }
  return Count > Limit;
}

char QuorEarlyMachineLICMID;
Pass* createQuorEarlyMachineLICMPass() { return new QuorEarlyMachineLICM(); }

}  // namespace llvm::Vestrel

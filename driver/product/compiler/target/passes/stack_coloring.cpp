// LLVM's merging of stack slots whose lifetimes are disjoint, which first has the function's instructions numbered for
// the lifetimes of the slots. A function without stack objects has no slot to merge and no lifetime marker to remove,
// and LLVM's pass then leaves it at once, untouched; most shaders keep nothing in private memory. The numbering is a
// walk of the whole function and a record for each of its instructions, so it is made here, for the merging alone,
// only where the function has stack objects:
//
//   no stack object:    (nothing runs)
//   stack objects:      number the instructions; merge the slots of disjoint lifetimes; release the numbering
//
// The numbering made for the merging is this pass's own, and nothing after it sees it: LLVM's pass keeps no result of
// the numbering either.

#include <llvm/CodeGen/MachineFrameInfo.h>
#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/CodeGen/Passes.h>
#include <llvm/CodeGen/SlotIndexes.h>

#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

class QuorStackColoring : public MachineFunctionPass {
 public:
  QuorStackColoring()
      : MachineFunctionPass(QuorStackColoringID),
        Merging(PassRegistry::getPassRegistry()->getPassInfo(&StackColoringID)->createPass()) {}
  // The merging's resolver is owned here, and a pass deletes the one that it holds.
  ~QuorStackColoring() override { Merging->setResolver(nullptr); }

  StringRef getPassName() const override { return Merging->getPassName(); }

  // What LLVM's merging needs and keeps, but the numbering, which it is given here where it needs it.
  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    const AnalysisUsage Merged = getMergingUsage();
    for (AnalysisID Required : Merged.getRequiredSet()) {
      if (Required != &SlotIndexes::ID) Usage.addRequiredID(Required);
    }
    for (AnalysisID Used : Merged.getUsedSet()) Usage.addUsedIfAvailableID(Used);
    for (AnalysisID Preserved : Merged.getPreservedSet()) Usage.addPreservedID(Preserved);
    if (Merged.getPreservesAll()) Usage.setPreservesAll();
  }

  bool runOnMachineFunction(MachineFunction& MF) override {
    if (!MF.getFrameInfo().getObjectIndexEnd()) return false;
    lendAnalyses();
    Numbering.runOnMachineFunction(MF);
    const bool Changed = static_cast<FunctionPass&>(*Merging).runOnFunction(MF.getFunction());
    Numbering.releaseMemory();
    return Changed;
  }

 private:
  AnalysisUsage getMergingUsage() const {
    AnalysisUsage Merged;
    static_cast<const Pass&>(*Merging).getAnalysisUsage(Merged);
    return Merged;
  }

  // The merging gets what this pass was given for the function, and the numbering in place of the manager's. The
  // results may be other passes from one function to the next, so they are handed over at each run. What it would use
  // where available it finds through the manager, which a resolver asks for those rather than its own pairs.
  void lendAnalyses() {
    auto Lent = std::make_unique<AnalysisResolver>(getResolver()->getPMDataManager());
    const AnalysisUsage Merged = getMergingUsage();
    for (AnalysisID Required : Merged.getRequiredSet()) {
      if (Required != &SlotIndexes::ID) Lent->addAnalysisImplsPair(Required, getResolver()->findImplPass(Required));
    }
    Lent->addAnalysisImplsPair(&SlotIndexes::ID, &Numbering);
    Merging->setResolver(nullptr);
    Merging->setResolver(Lent.get());
    LentResolver = std::move(Lent);
  }

  SlotIndexes Numbering;
  std::unique_ptr<AnalysisResolver> LentResolver;  // What the merging is lent.
  std::unique_ptr<Pass> Merging;
};

}  // namespace

char QuorStackColoringID;
Pass* createQuorStackColoringPass() { return new QuorStackColoring(); }

}  // namespace llvm::Vestrel

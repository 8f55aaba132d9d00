// In a shader that discards, moves the alpha test up into the entry block when nothing stands in its way, so that the
// fragments behind this one wait less.

#include <llvm/Analysis/AliasAnalysis.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using Id = VestrelIntrinsic;

// Tells whether the test would pass an access to memory that it may not be reordered with. Paths
// are not traced: outside the entry block, each instruction of another block counts as passed, and
// in the test's own block those before it. The entry block does not count, as the test lands at
// its end.
bool hasConflict(CallInst& test, AAResults& aliases) {
  return any_of(instructions(*test.getFunction()), [&](Instruction& other) {
    bool isPassed =
        other.getParent() == test.getParent() ? other.comesBefore(&test) : !other.getParent()->isEntryBlock();
    return isPassed && other.mayReadOrWriteMemory() && isModOrRefSet(aliases.getModRefInfo(&other, &test));
  });
}

// The comparison by which a thread discards itself when the test leaves it no coverage.
Instruction* findEmptyCoverageCheck(CallInst& test) {
  for (User* user : test.users()) {
    ICmpInst::Predicate predicate;
    // Both the comparison and its place as the discard's operand matter: with a single use,
    // `user_back()` is the one user, and the pair can move without leaving another reader behind.
    if (match(user, m_OneUse(m_c_ICmp(predicate, m_Specific(&test), m_Zero()))) && predicate == ICmpInst::ICMP_EQ &&
        asIntrinsicCall(user->user_back(), Id::Discard)) {
      return cast<Instruction>(user);
    }
  }
  return nullptr;
}

bool isInEntryBlock(Value* value) {
  // Constants and arguments give false, as they are in no block.
  return isa<Instruction>(value) && cast<Instruction>(value)->getParent()->isEntryBlock();
}

struct Hoisting : QuorPass<Hoisting, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<TargetPassConfig>();
    usage.addRequired<AAResultsWrapperPass>();
    usage.setPreservesCFG();
  }

  bool runOnFunction(Function& function) override {
    if (collectIntrinsicCalls(function, Id::Discard).empty()) return false;
    bool changed = false;
    for (CallInst* test : collectIntrinsicCalls(function, Id::AlphaTest)) changed |= hoist(*test);
    return changed;
  }

  bool hoist(CallInst& test) const {
    // A test in the entry block has nothing to gain, and its second operand is not moved along, so
    // it must be there already.
    if (isInEntryBlock(&test) || !isInEntryBlock(test.getArgOperand(1))) return false;
    SmallVector<Instruction*, 4> moved;
    if (Value* alpha = test.getArgOperand(0); !isInEntryBlock(alpha)) {
      Value* colour;
      // An extract with a constant index depends on the vector alone, so it can follow the test
      // up.
      if (!match(alpha, m_ExtractElt(m_Value(colour), m_Constant())) || !isInEntryBlock(colour)) return false;
      moved.push_back(cast<Instruction>(alpha));
    }
    moved.push_back(&test);
    // With this issue the comparison and the discard have to go along with the test, and without
    // them it stays.
    if (TargetGpu(*this).hasIssue(gpu::HwIssue::ExplicitCoverageDiscard)) {
      Instruction* check = findEmptyCoverageCheck(test);
      if (!check) return false;
      moved.append({check, check->user_back()});
    }
    if (hasConflict(test, getAnalysis<AAResultsWrapperPass>().getAAResults())) return false;
    // Nothing has changed before this point, so the returns above leave the function as it was.
    // Each instruction goes right before the terminator, which keeps the order of `moved`:
    // extract, test, comparison, discard, definitions before uses.
    for (Instruction* instruction : moved) instruction->moveBefore(test.getFunction()->getEntryBlock().getTerminator());
    return true;
  }
};

}  // namespace

Pass* createQuorHoistingPass() { return new Hoisting; }

}  // namespace quor

// Turns each chain of equality tests of one value into a switch. The translation makes a switch of the source a chain
// of two-way branches, and the LIR passes move the cases' arithmetic into the blocks of the chain. On a chain, the IR
// passes that learn a value from each branch walk every use of the tested value once a case, which is quadratic in
// the cases; a switch uses the value once.
//
//   head:  br (k == 0), case0, next              head:  switch k, other [0 -> case0, 1 -> edge]
//   next:  t = a + 1.5                      =>   edge:  t = a + 1.5
//          br (k == 1), case1, other                    br case1
//
// Each test after the first must hold, beside its compare, only values that its case alone uses: they move onto the
// case's edge, and so run only where the chain would have used them.

#include <llvm/ADT/DenseMap.h>
#include <llvm/IR/PatternMatch.h>

#include "compiler/shader/to_llvm/translator.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor::to_llvm {
namespace {

// A block that ends in a branch on whether `value` equals `constant`.
struct EqualityTest {
  BasicBlock* block;
  Value* value;
  ConstantInt* constant;
  BasicBlock* ifEqual;
  BasicBlock* otherwise;
  // The compare, when it lies in the block and the branch is its only user: it goes with the branch.
  Instruction* ownCompare;
};

std::optional<EqualityTest> getEqualityTest(BasicBlock& block) {
  auto* branch = dyn_cast<BranchInst>(block.getTerminator());
  if (!branch || !branch->isConditional()) return std::nullopt;
  ICmpInst::Predicate predicate;
  Value* value;
  ConstantInt* constant;
  if (!match(branch->getCondition(), m_ICmp(predicate, m_Value(value), m_ConstantInt(constant))) ||
      constant->getBitWidth() < 2)
    return std::nullopt;
  BasicBlock* ifTrue = branch->getSuccessor(0);
  BasicBlock* ifFalse = branch->getSuccessor(1);
  if (ifTrue == ifFalse) return std::nullopt;
  EqualityTest test{&block, value, constant, ifTrue, ifFalse, nullptr};
  if (predicate == ICmpInst::ICMP_NE) {
    std::swap(test.ifEqual, test.otherwise);
  } else if (predicate != ICmpInst::ICMP_EQ) {
    return std::nullopt;
  }
  auto* compare = cast<Instruction>(branch->getCondition());
  if (compare->getParent() == &block && compare->hasOneUse()) test.ownCompare = compare;
  return test;
}

// Whether each instruction of the test's block, but its compare and branch, may move onto the edge to its case: none
// has an effect or depends on where it runs, and each is used only there.
bool holdsOnlyItsCase(const EqualityTest& test) {
  SmallPtrSet<const Instruction*, 8> moving;
  for (Instruction& instruction : reverse(*test.block)) {
    if (instruction.isTerminator() || &instruction == test.ownCompare) continue;
    const auto* call = dyn_cast<CallBase>(&instruction);
    if (isa<PHINode>(instruction) || instruction.mayHaveSideEffects() || (call && call->isConvergent())) return false;
    for (const Use& use : instruction.uses()) {
      const auto* phi = dyn_cast<PHINode>(use.getUser());
      const bool alongTheCase = phi ? phi->getParent() == test.ifEqual && phi->getIncomingBlock(use) == test.block
                                    : moving.contains(cast<Instruction>(use.getUser()));
      if (!alongTheCase) return false;
    }
    moving.insert(&instruction);
  }
  return true;
}

// The tests that follow `head` along the way where each fails, as long as they test its value against constants not
// tested before.
SmallVector<EqualityTest, 16> collectChain(const EqualityTest& head) {
  SmallVector<EqualityTest, 16> chain{head};
  SmallPtrSet<const ConstantInt*, 16> constants{head.constant};
  for (;;) {
    BasicBlock* next = chain.back().otherwise;
    if (next == head.block || next->getSinglePredecessor() != chain.back().block || !next->phis().empty()) break;
    const std::optional<EqualityTest> test = getEqualityTest(*next);
    if (!test || test->value != head.value || !constants.insert(test->constant).second || !holdsOnlyItsCase(*test))
      break;
    chain.push_back(*test);
  }
  return chain;
}

// The predecessors that the phis of each target block must name anew once the chain is replaced, from the old one to
// the new one: the cases of a switch of thousands meet in one join, whose phis are walked once for all of them rather
// than once a case.
using PhiRebinds = DenseMap<BasicBlock*, DenseMap<BasicBlock*, BasicBlock*>>;

void rebindPhis(const PhiRebinds& rebinds) {
  for (const auto& [target, predecessors] : rebinds) {
    for (PHINode& phi : target->phis()) {
      for (unsigned index = 0; index < phi.getNumIncomingValues(); ++index) {
        if (BasicBlock* now = predecessors.lookup(phi.getIncomingBlock(index))) phi.setIncomingBlock(index, now);
      }
    }
  }
}

// The block that the switch gives the test's case: the case itself, or a new block on the edge when values move there
// or the case's phis must tell this edge from the others.
BasicBlock* makeCaseEdge(const EqualityTest& test, bool isHead, PhiRebinds& rebinds) {
  const size_t kept = test.ownCompare ? 2 : 1;  // The branch, and the compare that goes with it.
  const bool moves = !isHead && test.block->size() > kept;
  if (!moves && test.ifEqual->phis().empty()) return test.ifEqual;
  BasicBlock* edge =
      BasicBlock::Create(test.block->getContext(), "case", test.block->getParent(), isHead ? test.ifEqual : test.block);
  if (!isHead) {
    for (Instruction& instruction : make_early_inc_range(*test.block)) {
      if (!instruction.isTerminator() && &instruction != test.ownCompare) instruction.moveBefore(*edge, edge->end());
    }
  }
  BranchInst::Create(test.ifEqual, edge);
  if (!test.ifEqual->phis().empty()) rebinds[test.ifEqual][test.block] = edge;
  return edge;
}

void eraseTest(const EqualityTest& test) {
  test.block->getTerminator()->eraseFromParent();
  if (test.ownCompare) test.ownCompare->eraseFromParent();
}

void replaceChain(ArrayRef<EqualityTest> chain) {
  const EqualityTest& head = chain.front();
  BasicBlock* fallback = chain.back().otherwise;
  auto* switchInst = SwitchInst::Create(head.value, fallback, chain.size(), head.block->getTerminator());
  PhiRebinds rebinds;
  for (const EqualityTest& test : chain)
    switchInst->addCase(test.constant, makeCaseEdge(test, &test == &head, rebinds));
  rebindPhis(rebinds);
  for (PHINode& phi : fallback->phis()) phi.replaceIncomingBlockWith(chain.back().block, head.block);
  for (const EqualityTest& test : chain) eraseTest(test);
  for (const EqualityTest& test : chain.drop_front()) test.block->eraseFromParent();
}

}  // namespace

void formSwitches(Function& function) {
  SmallPtrSet<const BasicBlock*, 32> replaced;
  SmallVector<BasicBlock*, 32> blocks;
  for (BasicBlock& block : function) blocks.push_back(&block);
  for (BasicBlock* block : blocks) {
    if (replaced.contains(block)) continue;
    const std::optional<EqualityTest> head = getEqualityTest(*block);
    if (!head) continue;
    const SmallVector<EqualityTest, 16> chain = collectChain(*head);
    if (chain.size() < 2) continue;
    for (const EqualityTest& test : chain) replaced.insert(test.block);
    replaceChain(chain);
  }
}

}  // namespace quor::to_llvm

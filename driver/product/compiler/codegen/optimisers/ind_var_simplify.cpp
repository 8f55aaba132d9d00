// Fits simple counting loops to a 32-bit GPU: a 64-bit counter with small bounds becomes a 32-bit one, a shifted
// counter gets a counter of its own, and a counter that only ends the loop counts down to zero.

#include <llvm/Analysis/LoopPass.h>
#include <llvm/Analysis/ScalarEvolution.h>
#include <llvm/Transforms/Utils/Local.h>
#include <llvm/Transforms/Utils/LoopUtils.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

// phi = start on entry, then next = phi + step.
struct Counter {
  PHINode* phi;
  // Comes in from the preheader, so it is available there.
  Value* start;
  // The value that comes in from the latch.
  Instruction* next;
  ConstantInt* step;
};

// Takes the phis of the header from a list of pending ones and rewrites each that counts by a
// constant. Counters made on the way join the list, so a 64-bit one can be narrowed, then have its
// shift taken over, then count down.
class CounterRewriter {
 public:
  // Needs a loop in simplified form, which has one preheader and one latch; runOnLoop checks that.
  explicit CounterRewriter(Loop& loop)
      : loop_(loop), preheader_(loop.getLoopPreheader()), latch_(loop.getLoopLatch()) {}

  bool run() {
    for (PHINode& phi : loop_.getHeader()->phis()) pending_.emplace_back(&phi);
    while (!pending_.empty()) {
      auto* phi = cast_or_null<PHINode>(pending_.pop_back_val());
      // An earlier rewrite may have deleted this phi, which leaves null in its handle.
      if (!phi) continue;
      Counter counter{phi, phi->getIncomingValueForBlock(preheader_),
                      dyn_cast<Instruction>(phi->getIncomingValueForBlock(latch_)), nullptr};
      if (!counter.next || !match(counter.next, m_Add(m_Specific(phi), m_ConstantInt(counter.step)))) continue;
      // A shift goes first: it may leave the counter with no use but its exit test, which is what
      // countDown asks for.
      changed_ |=
          phi->getType()->isIntegerTy(kRegisterBits) ? reduceShift(counter) || countDown(counter) : narrow(counter);
    }
    return changed_;
  }

 private:
  // The comparison for equality that alone reads the next value, and leaves the loop when it holds.
  ICmpInst* findExitTest(const Counter& counter) const {
    // The two uses are the phi and the test. A further reader would still need the old value.
    if (!counter.next->hasNUses(2)) return nullptr;
    auto* test = dyn_cast<ICmpInst>(*find_if(counter.next->users(), [&](User* user) { return user != counter.phi; }));
    auto* branch = test && test->isEquality() && test->hasOneUse() ? dyn_cast<BranchInst>(test->user_back()) : nullptr;
    if (!branch || branch->getParent() != latch_) return nullptr;
    // The loop goes on where the values differ: the first successor for "not equal", the second
    // for "equal".
    unsigned onward = test->getPredicate() == ICmpInst::ICMP_NE ? 0 : 1;
    return branch->getSuccessor(onward) == loop_.getHeader() && !loop_.contains(branch->getSuccessor(1 - onward))
               ? test
               : nullptr;
  }

  // A new counter whose next value is computed before `place`.
  Counter addCounter(Value* start, ConstantInt* step, Instruction* place) {
    // The phi needs an entry for each predecessor of the header, and in this form these are the
    // preheader and the latch.
    PHINode* phi = PHINode::Create(step->getType(), 2, "", &loop_.getHeader()->front());
    Instruction* next = BinaryOperator::CreateAdd(phi, step, "", place);
    phi->addIncoming(start, preheader_);
    phi->addIncoming(next, latch_);
    pending_.emplace_back(phi);
    return {phi, start, next, step};
  }

  static void replaceTest(ICmpInst& test, Value* next, Value* bound) {
    replaceAndErase(test, IRBuilder<>(&test).CreateICmp(test.getPredicate(), next, bound));
  }

  // Turns a 64-bit counter with constant start, step and bound into a 32-bit one. Each constant
  // has to lie from -2^30 to 2^30 - 1, so that the sum of two of them still fits 32 signed bits.
  bool narrow(const Counter& counter) {
    constexpr unsigned kSmallBits = 31;
    ICmpInst* test = counter.phi->getType()->isIntegerTy(2 * kRegisterBits) ? findExitTest(counter) : nullptr;
    auto isSmall = [](Value* value) {
      return isa<ConstantInt>(value) && cast<ConstantInt>(value)->getValue().isSignedIntN(kSmallBits);
    };
    if (!test || !isSmall(counter.start) || !isSmall(counter.step) || !isSmall(test->getOperand(1))) return false;

    IRBuilder<> builder(&*loop_.getHeader()->getFirstInsertionPt());
    auto toWord = [&](Value* constant) {
      // The builder folds the truncation of a constant, so the cast holds and no instruction is
      // added.
      return cast<ConstantInt>(builder.CreateTrunc(constant, builder.getInt32Ty()));
    };
    Counter word = addCounter(toWord(counter.start), toWord(counter.step), counter.next);
    word.next->copyIRFlags(counter.next);
    replaceTest(*test, word.next, toWord(test->getOperand(1)));
    builder.SetInsertPoint(&*loop_.getHeader()->getFirstInsertionPt());
    // Other readers of the 64-bit counter get the sign-extended word, as the value may be
    // negative.
    replaceAndErase(*counter.phi, builder.CreateSExt(word.phi, counter.phi->getType()));
    // With the phi and the test gone, nothing reads the old sum.
    RecursivelyDeleteTriviallyDeadInstructions(counter.next);
    return true;
  }

  // Replaces `phi << amount` by a counter that starts at `start << amount` and steps by `step <<
  // amount`: for start 0, step 1 and amount 2 it runs 0, 4, 8.
  bool reduceShift(const Counter& counter) {
    ConstantInt* amount;
    auto shift = find_if(counter.phi->users(), [&](User* user) {
      // The search stops at its first match, so `amount` belongs to the shift that was found.
      return match(user, m_Shl(m_Specific(counter.phi), m_ConstantInt(amount))) &&
             amount->getValue().ult(kRegisterBits) && loop_.contains(cast<Instruction>(user));
    });
    if (shift == counter.phi->user_end()) return false;
    IRBuilder<> builder(preheader_->getTerminator());
    // The start may be a variable, so its shift is computed in the preheader, once. The step is
    // constant and its shift folds.
    Counter scaled = addCounter(builder.CreateShl(counter.start, amount),
                                cast<ConstantInt>(builder.CreateShl(counter.step, amount)), latch_->getTerminator());
    replaceAndErase(*cast<Instruction>(*shift), scaled.phi);
    // A counter that lives on is looked at again for its next shift or for countDown. Each round
    // removes one shift, so this ends.
    if (!RecursivelyDeleteDeadPHINode(counter.phi)) pending_.emplace_back(counter.phi);
    return true;
  }

  // Counting from the bound down by the step reaches zero in the same round as counting up reaches
  // the bound: for bound 12 and step 4 the next values are 8, 4, 0 instead of 4, 8, 12.
  bool countDown(const Counter& counter) {
    ICmpInst* test = match(counter.start, m_Zero()) && counter.phi->hasOneUse() ? findExitTest(counter) : nullptr;
    if (!test) return false;
    Value* bound = test->getOperand(test->getOperand(0) == counter.next ? 1 : 0);
    // A test against zero already has the wanted form. Making the bound invariant may move
    // instructions to the preheader, which `changed_` records even if it fails in the end.
    if (match(bound, m_Zero()) || !loop_.makeLoopInvariant(bound, changed_)) return false;
    Counter remaining = addCounter(bound, cast<ConstantInt>(ConstantExpr::getNeg(counter.step)), test);
    // The start is the zero to compare with. The new counter does not start at zero, so countDown
    // refuses it when its turn comes.
    replaceTest(*test, remaining.next, counter.start);
    RecursivelyDeleteDeadPHINode(counter.phi);
    return true;
  }

  Loop& loop_;
  BasicBlock* preheader_;
  BasicBlock* latch_;
  // Weak handles turn null when their phi is deleted, and the rewrites delete phis that may still
  // be listed here.
  SmallVector<WeakVH, 8> pending_;
  bool changed_ = false;
};

struct IndVarSimplify : QuorPass<IndVarSimplify, LoopPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.setPreservesCFG();
    getLoopAnalysisUsage(usage);
  }

  bool runOnLoop(Loop* loop, LPPassManager&) override {
    if (!loop->isLoopSimplifyForm() || !CounterRewriter(*loop).run()) return false;
    // What scalar evolution has cached speaks of the replaced phis and exit test, for this loop
    // and for those around it.
    getAnalysis<ScalarEvolutionWrapperPass>().getSE().forgetTopmostLoop(loop);
    return true;
  }
};

}  // namespace

Pass* createQuorIndVarSimplifyPass() { return new IndVarSimplify; }

}  // namespace quor

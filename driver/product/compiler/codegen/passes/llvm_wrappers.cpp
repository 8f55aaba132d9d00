// Passes of LLVM with settings of ours, under registry arguments of their own or in the place of LLVM's pass; and the
// slot for a verifier of the GPU's rules, which has none to check.

#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/MapVector.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/Analysis/AssumptionCache.h>
#include <llvm/Analysis/CFG.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/MemoryDependenceAnalysis.h>
#include <llvm/Analysis/MemorySSA.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/ProfileData/InstrProf.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar.h>
#include <llvm/Transforms/Scalar/GVN.h>
#include <llvm/Transforms/Utils.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Local.h>
#include <llvm/Transforms/Utils/LoopSimplify.h>
#include <llvm/Transforms/Utils/LoopUtils.h>
#include <llvm/Transforms/Utils/SimplifyCFGOptions.h>

#include <optional>

#include "compiler/codegen/passes/function_fingerprint.h"
#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

// The identity of a pass of LLVM, for a wrapper that stands in for it.
char& identityOfPass(const Pass& pass) { return *const_cast<char*>(static_cast<const char*>(pass.getPassID())); }

// Takes the identity of its own, or that of the pass that it stands in for.
template <typename Derived>
class PassWrapper : public FunctionPass {
 public:
  static inline char ID = 0;

  explicit PassWrapper(FunctionPass* wrapped, char& identity = ID) : FunctionPass(identity), wrapped_(wrapped) {}
  // The resolver is only lent, and a pass deletes the one that it holds.
  ~PassWrapper() override { wrapped_->setResolver(nullptr); }

  StringRef getPassName() const override { return wrapped_->getPassName(); }
  void getAnalysisUsage(AnalysisUsage& usage) const override { wrapped_->getAnalysisUsage(usage); }

  bool runOnFunction(Function& function) override {
    if (!wrapped_->getResolver()) wrapped_->setResolver(getResolver());
    return wrapped_->runOnFunction(function);
  }

 private:
  std::unique_ptr<FunctionPass> wrapped_;
};

// LLVM's combiner, at most four rounds over a function. It runs twice in the list, and on most shaders the second run
// finds the function as the first left it, where it can find nothing. So the rounds are run here one at a time: when a
// round changes nothing the combiner has finished with the function, and its fingerprint is kept; a later run that
// finds the same fingerprint leaves the function alone. A run that used up its rounds, or combined a gathered form of
// the function, keeps none.
struct QuorInexpensiveIC : PassWrapper<QuorInexpensiveIC> {
  static constexpr unsigned kRounds = 4;

  QuorInexpensiveIC() : PassWrapper(createInstructionCombiningPass(/*MaxIterations=*/1)) {}
  StringRef getPassName() const override { return "Combine redundant instructions inexpensively"; }

  bool doInitialization(Module&) override { return finished_.forget(); }
  bool doFinalization(Module&) override { return finished_.forget(); }

  // The combining walks the entries of a phi for each instruction that it reads: a wide join is gathered for it.
  bool runOnFunction(Function& function) override {
    if (finished_.contains(function)) return false;
    auto* loops = getAnalysisIfAvailable<LoopInfoWrapperPass>();
    const GatheredJoins gathered = gatherWideJoins(function, loops ? &loops->getLoopInfo() : nullptr);
    if (gathered.empty()) {
      const Rounds rounds = combine(function);
      if (rounds.finished) {
        finished_.finish(function, rounds.changed);
      } else {
        finished_.forget(function);
      }
      return rounds.changed;
    }
    finished_.forget(function);
    updateDominatorTrees(function);
    combine(function);
    scatterGatheredJoins(gathered);
    updateDominatorTrees(function);
    return true;
  }

 private:
  struct Rounds {
    bool changed = false;
    bool finished = false;  // The last round changed nothing.
  };

  Rounds combine(Function& function) {
    Rounds rounds;
    for (unsigned round = 0; round < kRounds; ++round) {
      if (!PassWrapper::runOnFunction(function)) {
        rounds.finished = true;
        break;
      }
      rounds.changed = true;
    }
    return rounds;
  }

  void updateDominatorTrees(Function& function) {
    getAnalysis<DominatorTreeWrapperPass>().getDomTree().recalculate(function);
    if (auto* postDominators = getAnalysisIfAvailable<PostDominatorTreeWrapperPass>())
      postDominators->getPostDomTree().recalculate(function);
  }

  UnchangedFunctions finished_;
};

// LLVM's simplification of the CFG, which first takes out the blocks that the entry no longer reaches, one at a time
// with a walk of every phi after each: here they are taken out before it, each phi rebuilt once.
//
// The pass then walks the function's blocks in order, again and again until a walk changes nothing, and simplifies
// each in turn. A block that holds only a branch, from a block that branches elsewhere too, it folds into the join
// that it branches to: each phi of the join moves the block's entry to its end, for the predecessor. LLVM walks every
// entry of each phi to find whether it may, then builds a map of them to fold it, and a join of a switch's thousands
// of cases has thousands of entries, each of whose blocks may come to hold only its branch: the square of the cases.
// Here the pass's walks are run in LLVM's order and LLVM simplifies each block, but such a block: where the join's
// phis hold no undefined value, for which alone the map is read, it is folded here by the same steps without the map,
// and it is kept, as LLVM keeps it, where a phi takes another value from its predecessor. Where the pass would do
// more than its walks (keep the dominator tree, take options of the command line, or merge blocks that end in
// returns), LLVM's pass runs whole.
template <typename Derived>
struct SimplifyCFGWrapper : PassWrapper<Derived> {
  explicit SimplifyCFGWrapper(const SimplifyCFGOptions& options)
      : PassWrapper<Derived>(createCFGSimplificationPass(options)), options_(options) {}

  bool runOnFunction(Function& function) override {
    if (this->skipFunction(function)) return false;
    const bool removed = removeDeadBlocks(function);
    if (!isOnlyWalked(function)) return PassWrapper<Derived>::runOnFunction(function) || removed;
    return simplifyFunction(function) || removed;
  }

 private:
  // Whether LLVM's pass does no more to `function` than take out unreached blocks and walk its blocks: it keeps no
  // dominator tree, takes no option of the command line, and has no two returns or resumes to merge.
  static bool isOnlyWalked(const Function& function) {
    static const SmallVector<const cl::Option*, 8> overrides =
        findOptions({"bonus-inst-threshold", "forward-switch-cond", "switch-to-lookup", "keep-loops",
                     "hoist-common-insts", "sink-common-insts", "simplifycfg-require-and-preserve-domtree"});
    if (any_of(overrides, [](const cl::Option* option) { return option->getNumOccurrences() > 0; })) return false;
    unsigned returns = 0;
    unsigned resumes = 0;
    for (const BasicBlock& block : function) {
      returns += isa<ReturnInst>(block.getTerminator());
      resumes += isa<ResumeInst>(block.getTerminator());
    }
    return returns < 2 && resumes < 2;
  }

  // The options of LLVM of those names that there are.
  static SmallVector<const cl::Option*, 8> findOptions(std::initializer_list<StringRef> names) {
    SmallVector<const cl::Option*, 8> options;
    for (StringRef name : names) {
      if (const cl::Option* option = cl::getRegisteredOptions().lookup(name)) options.push_back(option);
    }
    return options;
  }

  // LLVM's pass on a function that it only walks, with the options that it takes for it.
  bool simplifyFunction(Function& function) {
    SimplifyCFGOptions options = options_;
    options.AC = &this->template getAnalysis<AssumptionCacheTracker>().getAssumptionCache(function);
    const bool fuzzing = function.hasFnAttribute(Attribute::OptForFuzzing);
    options.setSimplifyCondBranch(!fuzzing).setFoldTwoEntryPHINode(!fuzzing);
    const TargetTransformInfo& costs = this->template getAnalysis<TargetTransformInfoWrapperPass>().getTTI(function);
    bool changed = removeUnreachableBlocks(function);
    changed |= walkUntilSettled(function, costs, options);
    if (!changed) return false;
    if (!removeUnreachableBlocks(function)) return true;
    for (bool again = true; again;) {
      again = walkUntilSettled(function, costs, options);
      again |= removeUnreachableBlocks(function);
    }
    return true;
  }

  // What becomes of a block that holds only its branch to a join: LLVM's simplification of the block folds it into
  // the join, or finds that the join's phis take other values from its predecessor and changes nothing, or it is
  // left to that simplification.
  enum class Forwarding { kFolded, kKept, kLeft };

  // Walks the blocks in order until a walk changes nothing; returns whether any changed.
  static bool walkUntilSettled(Function& function, const TargetTransformInfo& costs,
                               const SimplifyCFGOptions& options) {
    SmallVector<std::pair<const BasicBlock*, const BasicBlock*>, 32> backEdges;
    FindFunctionBackedges(function, backEdges);
    SmallPtrSet<BasicBlock*, 16> headers;
    for (const auto& [latch, header] : backEdges) headers.insert(const_cast<BasicBlock*>(header));
    const SmallVector<WeakVH, 16> loopHeaders(headers.begin(), headers.end());
    bool changed = false;
    for (bool walked = true; walked; changed |= walked) {
      walked = false;
      for (auto next = function.begin(); next != function.end();) {
        BasicBlock& block = *next++;
        switch (forwardIntoJoin(block)) {
          case Forwarding::kFolded: walked = true; break;
          case Forwarding::kKept: break;
          case Forwarding::kLeft: walked |= simplifyCFG(&block, costs, nullptr, options, loopHeaders);
        }
      }
    }
    return changed;
  }

  // Folds `block` into its successor, as LLVM's simplification of the block would, by the same steps, where it holds
  // only its branch, one edge from a block that branches elsewhere too enters it, and the successor is a join whose
  // phis hold no undefined value and take from that predecessor, where it enters the join too, what they take from
  // `block`. Where a phi takes another value from the predecessor, neither undefined, that simplification keeps the
  // block and changes nothing.
  static Forwarding forwardIntoJoin(BasicBlock& block) {
    auto* branch = dyn_cast<BranchInst>(&block.front());
    BasicBlock* predecessor = block.getSinglePredecessor();
    if (!branch || !branch->isUnconditional() || branch->hasMetadata(LLVMContext::MD_loop) || block.hasAddressTaken() ||
        !predecessor || predecessor == &block) {
      return Forwarding::kLeft;
    }
    BasicBlock* join = branch->getSuccessor(0);
    const Instruction* choice = predecessor->getTerminator();
    const auto isElsewhere = [&](const BasicBlock* successor) { return successor != &block; };
    if (join == &block || !join->hasNPredecessorsOrMore(2) || !isa<BranchInst, SwitchInst>(choice) ||
        none_of(successors(choice), isElsewhere)) {
      return Forwarding::kLeft;
    }
    bool undefined = false;
    for (const PHINode& phi : join->phis()) {
      switch (compareEntries(phi, block, *predecessor)) {
        case Entries::kConflicting: return Forwarding::kKept;
        case Entries::kUndefined: undefined = true; break;
        case Entries::kAgreeing: break;
      }
    }
    if (undefined) return Forwarding::kLeft;
    for (PHINode& phi : join->phis()) {
      Value* value = phi.removeIncomingValue(&block, /*DeletePHIIfEmpty=*/false);
      phi.addIncoming(value, predecessor);
    }
    block.replaceAllUsesWith(join);
    if (!join->hasName()) join->takeName(&block);
    branch->eraseFromParent();
    new UnreachableInst(block.getContext(), &block);
    DeleteDeadBlock(&block);
    return Forwarding::kFolded;
  }

  // How the entries of a phi of the join compare with its entry for `block`: one from `predecessor` takes another
  // value, neither undefined; or else one takes an undefined value; or else they agree.
  enum class Entries { kConflicting, kUndefined, kAgreeing };

  static Entries compareEntries(const PHINode& phi, const BasicBlock& block, const BasicBlock& predecessor) {
    const Value* value = phi.getIncomingValueForBlock(&block);
    bool undefined = isa<UndefValue>(value);
    for (unsigned index = 0; index != phi.getNumIncomingValues(); ++index) {
      const Value* incoming = phi.getIncomingValue(index);
      if (isa<UndefValue>(incoming)) {
        undefined = true;
      } else if (phi.getIncomingBlock(index) == &predecessor && incoming != value && !isa<UndefValue>(value)) {
        return Entries::kConflicting;
      }
    }
    return undefined ? Entries::kUndefined : Entries::kAgreeing;
  }

  SimplifyCFGOptions options_;
};

struct QuorSimplifyCFG : SimplifyCFGWrapper<QuorSimplifyCFG> {
  QuorSimplifyCFG() : SimplifyCFGWrapper(SimplifyCFGOptions()) {}
};

struct QuorLateSimplifyCFG : SimplifyCFGWrapper<QuorLateSimplifyCFG> {
  QuorLateSimplifyCFG() : SimplifyCFGWrapper(SimplifyCFGOptions().needCanonicalLoops(false)) {}
};

// LLVM's canonical form of loops, under LLVM's own identity, so that the passes that require it find it.
//
// LLVM gives each loop a preheader and dedicated exits one loop at a time, and updates the dominator tree after each
// block that it inserts: the loop's header and every block that the header dominates move one level down. In a
// function of loops one after another, where the simplification of the CFG has left none of them its preheader, that
// is the rest of the function for each loop, the square of their number. Here those blocks are inserted for all loops
// first, in the order in which LLVM would insert them and with only the loop information kept current, and the tree is
// built once after them; LLVM's pass then finds them in place and does the rest. Where the loops of the cases of a
// switch each leave for the join after it, each loop's exits take their entries out of the phis of that join, which
// LLVM walks whole each time: the phis of a block that is split are rewritten once, after its last split.
//
// LLVM's pass may also rebuild a loop before it reaches the next one: a header with several latches becomes a nest of
// loops, and a block other than the header that is entered from outside its loop, which only unreached code does, loses
// that edge. A function with such a loop, or whose loop-closed form or memory SSA the inserted blocks would have to
// keep, is left to LLVM's pass alone.
struct QuorLoopSimplify : PassWrapper<QuorLoopSimplify> {
  QuorLoopSimplify() : PassWrapper(static_cast<FunctionPass*>(createLoopSimplifyPass()), LoopSimplifyID) {}

  bool runOnFunction(Function& function) override {
    LoopInfo& loops = getAnalysis<LoopInfoWrapperPass>().getLoopInfo();
    const SmallVector<Loop*, 16> order = orderOfSimplification(loops);
    if (order.empty() || mustPreserveAnalysisID(LCSSAID) || getAnalysisIfAvailable<MemorySSAWrapperPass>() ||
        any_of(order, isRebuilt)) {
      return PassWrapper::runOnFunction(function);
    }
    bool changed = false;
    PredecessorSplits splits;
    for (Loop* loop : order) {
      if (!loop->getLoopPreheader()) changed |= insertPreheader(*loop, loops, splits);
      changed |= insertDedicatedExits(*loop, loops, splits);
    }
    splits.writeBackAll();
    if (changed) getAnalysis<DominatorTreeWrapperPass>().getDomTree().recalculate(function);
    return PassWrapper::runOnFunction(function) || changed;
  }

 private:
  // Each outermost loop with its nest, the innermost loops first, as LLVM's pass visits them.
  static SmallVector<Loop*, 16> orderOfSimplification(const LoopInfo& loops) {
    SmallVector<Loop*, 16> order;
    for (Loop* outermost : loops) {
      SmallVector<Loop*, 4> nest{outermost};
      for (size_t index = 0; index != nest.size(); ++index) nest.append(nest[index]->begin(), nest[index]->end());
      order.append(nest.rbegin(), nest.rend());
    }
    return order;
  }

  static bool isRebuilt(const Loop* loop) {
    auto isEnteredFromOutside = [&](BasicBlock* block) {
      return block != loop->getHeader() &&
             any_of(predecessors(block), [&](BasicBlock* predecessor) { return !loop->contains(predecessor); });
    };
    return !loop->getLoopLatch() || any_of(loop->blocks(), isEnteredFromOutside);
  }

  // A block inserted between `loop` and a block outside it belongs to the innermost loop that holds them both.
  static void addToEnclosingLoop(BasicBlock& inserted, const Loop& loop, const BasicBlock& outside, LoopInfo& loops) {
    Loop* enclosing = loop.getParentLoop();
    while (enclosing && !enclosing->contains(&outside)) enclosing = enclosing->getParentLoop();
    if (enclosing) enclosing->addBasicBlockToLoop(&inserted, loops);
  }

  // LLVM's preheader, placed as LLVM places it.
  static bool insertPreheader(Loop& loop, LoopInfo& loops, PredecessorSplits& splits) {
    BasicBlock* preheader = splits.insertPreheader(loop);
    if (preheader) addToEnclosingLoop(*preheader, loop, *loop.getHeader(), loops);
    return preheader;
  }

  // Splits each exit that a block outside the loop also enters, as LLVM does: the exits in the order in which the
  // blocks of the loop reach them.
  static bool insertDedicatedExits(Loop& loop, LoopInfo& loops, PredecessorSplits& splits) {
    bool changed = false;
    MapVector<BasicBlock*, SmallVector<Use*, 2>> exits;
    for (BasicBlock* block : loop.blocks()) {
      Instruction* terminator = block->getTerminator();
      for (BasicBlock* exit : successors(block)) {
        if (!loop.contains(exit)) exits.insert({exit, {}});
      }
      for (Use& operand : terminator->operands()) {
        auto found = exits.find(dyn_cast_or_null<BasicBlock>(operand.get()));
        if (found != exits.end()) found->second.push_back(&operand);
      }
    }
    for (auto& [exit, edges] : exits) changed |= dedicateExit(*exit, edges, loop, loops, splits);
    return changed;
  }

  // `edges` are the uses of `exit` by the terminators of the loop. The exit of a loop in a switch of thousands of
  // cases is their join: the edges of the loop are found from its blocks, and the join is only looked through as far
  // as its first predecessor outside the loop, rather than whole for each loop.
  static bool dedicateExit(BasicBlock& exit, MutableArrayRef<Use*> edges, Loop& loop, LoopInfo& loops,
                           PredecessorSplits& splits) {
    auto isUnsplittable = [](const Use* edge) {
      return isa<IndirectBrInst, CallBrInst>(cast<Instruction>(edge->getUser()));
    };
    if (any_of(edges, isUnsplittable)) return false;
    if (all_of(predecessors(&exit), [&](BasicBlock* predecessor) { return loop.contains(predecessor); })) return false;
    SmallVector<BasicBlock*, 4> inside;
    if (!inUseListOrder(edges)) {
      for (BasicBlock* predecessor : predecessors(&exit)) {
        if (loop.contains(predecessor)) inside.push_back(predecessor);
      }
    } else {
      for (const Use* edge : edges) inside.push_back(cast<Instruction>(edge->getUser())->getParent());
    }
    if (BasicBlock* inserted = splits.split(exit, inside, ".loopexit"))
      addToEnclosingLoop(*inserted, loop, exit, loops);
    return true;
  }

  // The most uses that the ordering of the edges of one exit steps over before it walks the exit's uses whole.
  static constexpr unsigned kOrderingSteps = 256;

  // Puts `edges`, uses of one value, in the order of its list of uses, which is the order in which LLVM takes the
  // predecessors, by walks from the edges themselves; returns false where that would step over more than
  // `kOrderingSteps` uses.
  static bool inUseListOrder(MutableArrayRef<Use*> edges) {
    unsigned steps = 0;
    bool withinSteps = true;
    // Walks on from each of the two at once: the first to meet the other comes before it, and one that reaches the
    // end of the list comes after it.
    auto comesBefore = [&](const Use* left, const Use* right) {
      for (const Use *fromLeft = left, *fromRight = right; withinSteps; steps += 2) {
        if (steps >= kOrderingSteps) withinSteps = false;
        fromLeft = fromLeft->getNext();
        fromRight = fromRight->getNext();
        if (fromLeft == right || !fromRight) return true;
        if (fromRight == left || !fromLeft) return false;
      }
      return false;
    };
    stable_sort(edges, comesBefore);
    return withinSteps;
  }
};

// LLVM's deletion of dead code by liveness, under LLVM's own identity, skipped where it can find nothing dead. The
// pass marks live what has an effect, the return and, again and again, the operands of what is live, over the
// post-dominance of the blocks; what stays unmarked goes. In one block that returns, an instruction reads only those
// before it, so each chain of dead instructions ends in one that nothing reads and that has no effect. Where no such
// instruction is found, every instruction is live and the pass would change nothing. Most shaders are one block by
// then, and the walk costs a small part of the pass.
//
// A function of several blocks is marked here by a part of the pass's own rules, each of which the pass applies too,
// so that what is live here is live for it; where that is every instruction and every branch that chooses, the pass
// would change nothing. The pass itself takes a block's branch out of its list of dead branches by a search of that
// list once the branch is found live: for a switch of thousands of cases, each case's branch, the square of the cases.
struct QuorAggressiveDCE : PassWrapper<QuorAggressiveDCE> {
  QuorAggressiveDCE() : QuorAggressiveDCE(createAggressiveDCEPass()) {}

  bool runOnFunction(Function& function) override {
    if (isOneBlockAllLive(function)) return false;
    if (function.size() > 1 && marksAllLive(function, getAnalysis<PostDominatorTreeWrapperPass>().getPostDomTree()))
      return false;
    return PassWrapper::runOnFunction(function);
  }

 private:
  explicit QuorAggressiveDCE(FunctionPass* wrapped) : PassWrapper(wrapped, identityOfPass(*wrapped)) {}

  // The instructions that the pass keeps whether or not anything reads them, as it tells them: those with an effect,
  // but for the calls that profile a constant value, and the terminators other than branches.
  static bool isAlwaysLive(const Instruction& instruction) {
    if (instruction.isTerminator()) return !isa<BranchInst, SwitchInst>(instruction);
    return (instruction.mayHaveSideEffects() || instruction.isEHPad()) && !isProfileOfConstant(instruction);
  }

  static bool isProfileOfConstant(const Instruction& instruction) {
    const auto* call = dyn_cast<CallInst>(&instruction);
    const Function* callee = call ? call->getCalledFunction() : nullptr;
    return callee && callee->getName() == getInstrProfValueProfFuncName() && isa<Constant>(call->getArgOperand(0));
  }

  // A branch that goes one of several ways, which the pass may find dead and make unconditional.
  static bool isChoice(const Instruction& terminator) {
    const auto* branch = dyn_cast<BranchInst>(&terminator);
    return isa<SwitchInst>(terminator) || (branch && branch->isConditional());
  }

  static bool isOneBlockAllLive(const Function& function) {
    if (function.size() != 1 || !isa<ReturnInst>(function.front().getTerminator())) return false;
    return all_of(function.front(),
                  [](const Instruction& instruction) { return !instruction.use_empty() || isAlwaysLive(instruction); });
  }

  // The pass's marking, by these of its rules: an instruction that always lives is live, and so are the operands of a
  // live instruction; a block is live that holds a live instruction, or that a live phi takes a value from; and a
  // block that goes to a live block which does not post-dominate it lives by its choice there, so its branch is live.
  class Liveness {
   public:
    // The set is sized for all `instructions` at once: growing it again and again cost more than the marking.
    Liveness(const PostDominatorTree& postDominators, unsigned instructions) : postDominators_(postDominators) {
      live_.reserve(instructions);
    }

    void mark(const Instruction& instruction) {
      if (live_.insert(&instruction).second) worklist_.push_back(&instruction);
    }

    void propagate() {
      while (!worklist_.empty()) {
        const Instruction& instruction = *worklist_.pop_back_val();
        for (const Value* operand : instruction.operand_values()) {
          if (const auto* source = dyn_cast<Instruction>(operand)) mark(*source);
        }
        const BasicBlock& block = *instruction.getParent();
        markBlock(block);
        if (isa<PHINode>(instruction) && blocksOfLivePhis_.insert(&block).second) {
          for (const BasicBlock* predecessor : predecessors(&block)) markBlock(*predecessor);
        }
      }
    }

    bool isLive(const Instruction& instruction) const { return live_.contains(&instruction); }

   private:
    void markBlock(const BasicBlock& block) {
      if (!liveBlocks_.insert(&block).second) return;
      for (const BasicBlock* predecessor : predecessors(&block)) {
        const Instruction& terminator = *predecessor->getTerminator();
        if (predecessor != &block && isChoice(terminator) && !postDominators_.dominates(&block, predecessor))
          mark(terminator);
      }
    }

    const PostDominatorTree& postDominators_;
    DenseSet<const Instruction*> live_;
    SmallPtrSet<const BasicBlock*, 16> liveBlocks_;
    SmallPtrSet<const BasicBlock*, 16> blocksOfLivePhis_;
    SmallVector<const Instruction*, 64> worklist_;
  };

  // Whether the marking above finds live every instruction but the unconditional branches, which the pass never
  // changes.
  static bool marksAllLive(const Function& function, const PostDominatorTree& postDominators) {
    if (any_of(function, [&](const BasicBlock& block) { return !postDominators.getNode(&block); })) return false;
    unsigned count = 0;
    for (const BasicBlock& block : function) count += block.size();
    Liveness liveness(postDominators, count);
    for (const Instruction& instruction : instructions(function)) {
      if (isAlwaysLive(instruction)) liveness.mark(instruction);
    }
    liveness.propagate();
    return all_of(instructions(function), [&](const Instruction& instruction) {
      return liveness.isLive(instruction) || (instruction.isTerminator() && !isChoice(instruction));
    });
  }
};

// LLVM's deletion of trivially dead instructions, under LLVM's own identity, left out where it would find nothing. The
// pass deletes each instruction that nothing reads and that has no effect, then each one that a deletion leaves so;
// so it changes a function only where at least one of its instructions is trivially dead to begin with, by the same
// test of LLVM's, with the same library information, that the pass applies. It runs four or five times a shader in
// the lists and more than half of the runs find nothing, where this walk costs a small part of the pass's own: it
// reads whether each instruction is read, where the pass also looks each one up in its list to come back to.
struct QuorDeadCodeElimination : PassWrapper<QuorDeadCodeElimination> {
  QuorDeadCodeElimination() : QuorDeadCodeElimination(createDeadCodeEliminationPass()) {}

  bool runOnFunction(Function& function) override {
    auto* library = getAnalysisIfAvailable<TargetLibraryInfoWrapperPass>();
    if (!hasTriviallyDeadInstruction(function, library ? &library->getTLI(function) : nullptr)) return false;
    return PassWrapper::runOnFunction(function);
  }

 private:
  explicit QuorDeadCodeElimination(FunctionPass* wrapped) : PassWrapper(wrapped, identityOfPass(*wrapped)) {}

  static bool hasTriviallyDeadInstruction(Function& function, const TargetLibraryInfo* library) {
    return any_of(instructions(function), [&](Instruction& instruction) {
      return instruction.use_empty() && isInstructionTriviallyDead(&instruction, library);
    });
  }
};

// LLVM's global value numbering, under LLVM's own identity, left out where a function is as its last run here left it.
// The numbering walks the function again and again until a walk finds nothing, so a run ends where a run after it
// would walk once, over the same function, with the same dominator tree, memory dependences and alias results, which
// follow from the function, and find nothing either. The blocks that a branch on a constant leaves dead it finds dead
// again, with their edges already split and the entries of their phis already poison. Only the elimination of
// partial redundancies comes after the walks, and a run that it may change ends where more may be found: the code
// generator leaves it off. The list has the numbering twice, and on most shaders nothing between the two changes the
// function.
//
// The numbering gives a block that only the edge of one case of a switch enters the case's value for the switch's
// condition: it adds the value, with the block, to the leaders of the condition's number, and an instruction that
// computes the same as the condition and that the block dominates finds it there. It keeps the leaders of a number in
// one list, walked at each look-up past every leader that does not dominate the instruction, one dominance query each,
// and a switch of thousands of cases puts thousands of them there: the square of the cases. Here those instructions
// are given the case's value before the numbering runs, for the first switch that every run of the function reaches:
//
//   entry:                                  entry:
//     %k = call i32 @read(i32 0)              %k = call i32 @read(i32 0)
//     switch i32 %k, ... [i32 7, label %a]    switch i32 %k, ... [i32 7, label %a]
//   a:                                      a:
//     %j = call i32 @read(i32 0)     =>       %x = add i32 7, 1
//     %x = add i32 %j, 1
//
// The value is the one that the numbering would give, as nothing before such a switch can make its condition a
// constant. Only in a block that the numbering finds dead, once it folds a branch, would it have left the instruction
// as it was; the combiner that follows it deletes what such a block holds. A case's block that a latch of its own
// also enters is left to the numbering where the condition has readers before the switch: there such an instruction
// takes the condition, and what reads it may then be found the same as one of those readers, before a second walk
// gives the case's value to what still reads the condition.
struct QuorGVN : PassWrapper<QuorGVN> {
  QuorGVN() : QuorGVN(createGVNPass()) {}

  bool doInitialization(Module&) override {
    endsWithTheWalks_ = !isOptionOn("enable-pre");
    return finished_.forget();
  }
  bool doFinalization(Module&) override { return finished_.forget(); }

  bool runOnFunction(Function& function) override {
    if (finished_.contains(function)) return false;
    auto* dependences = getAnalysisIfAvailable<MemoryDependenceWrapperPass>();
    const bool propagated = propagateCaseValues(function, getAnalysis<DominatorTreeWrapperPass>().getDomTree(),
                                                dependences ? &dependences->getMemDep() : nullptr);
    const bool changed = PassWrapper::runOnFunction(function) || propagated;
    if (endsWithTheWalks_) {
      finished_.finish(function, changed);
    } else {
      finished_.forget(function);
    }
    return changed;
  }

 private:
  explicit QuorGVN(FunctionPass* wrapped) : PassWrapper(wrapped, identityOfPass(*wrapped)) {}

  // Whether the numbering gives an instruction the number of what it computes from its operands, which an instruction
  // the same as it shares: calls that touch no memory, arithmetic, comparisons, casts and selects.
  static bool isNumberedByValue(const Instruction& instruction) {
    if (instruction.mayHaveSideEffects()) return false;
    if (const auto* call = dyn_cast<CallInst>(&instruction))
      return call->doesNotAccessMemory() && !call->isConvergent();
    return isa<BinaryOperator, UnaryOperator, CmpInst, CastInst, SelectInst>(instruction);
  }

  // The switch that ends the blocks that every run of the function goes through, from the entry on while each has one
  // successor, none with an assumption: no edge on the way can make its condition a constant or leave it dead. Those
  // blocks, the switch's own last, are left in `way`.
  static SwitchInst* findSwitchOfEveryRun(Function& function, SmallSetVector<const BasicBlock*, 8>& way) {
    for (BasicBlock* block = &function.getEntryBlock(); block && way.insert(block);
         block = block->getSingleSuccessor()) {
      auto* choice = dyn_cast<SwitchInst>(block->getTerminator());
      if (!choice) continue;
      const bool assumes = any_of(way, [](const BasicBlock* passed) {
        return any_of(*passed, [](const Instruction& instruction) { return isa<AssumeInst>(instruction); });
      });
      return assumes ? nullptr : choice;
    }
    return nullptr;
  }

  // Whether an instruction on the way to the switch other than the switch reads the condition, or what the numbering
  // may find the same as it: an instruction of its operation and type, and for a call of its callee.
  static bool isConditionReadOnTheWay(const Instruction& condition, ArrayRef<const BasicBlock*> way) {
    const auto* call = dyn_cast<CallInst>(&condition);
    const auto isLikeCondition = [&](const Value* operand) {
      if (operand == &condition) return true;
      const auto* other = dyn_cast<Instruction>(operand);
      if (!other || other->getOpcode() != condition.getOpcode() || other->getType() != condition.getType())
        return false;
      return !call || cast<CallInst>(other)->getCalledOperand() == call->getCalledOperand();
    };
    return any_of(way, [&](const BasicBlock* block) {
      return any_of(*block, [&](const Instruction& instruction) {
        return !instruction.isTerminator() && any_of(instruction.operand_values(), isLikeCondition);
      });
    });
  }

  // The blocks of the cases of `choice` that the numbering gives the case's value, with that value: each block that
  // the case's edge dominates, which the switch enters by that edge alone, not by a second case or the default too,
  // and whose other predecessors it dominates, as a loop's header its latches. Where the switch is the block's one
  // predecessor, the numbering gives the value at once to what computes the same as the condition; in a loop's header
  // it gives such an instruction the condition, and the value only on its next walk, after what reads it has been
  // numbered. So a loop's header is taken only where nothing before the switch reads the condition: what reads it in
  // the case then computes nothing that comes before the switch. The switch's edges are counted once, and each block
  // that one edge enters walks its predecessors once.
  static SmallVector<std::pair<BasicBlock*, ConstantInt*>, 16> findCaseValues(SwitchInst& choice,
                                                                              const Instruction& condition,
                                                                              ArrayRef<const BasicBlock*> way,
                                                                              const DominatorTree& dominators) {
    SmallDenseMap<const BasicBlock*, unsigned, 16> edges;
    for (const BasicBlock* successor : successors(choice.getParent())) ++edges[successor];
    std::optional<bool> readOnTheWay;
    SmallVector<std::pair<BasicBlock*, ConstantInt*>, 16> values;
    for (const auto& entry : choice.cases()) {
      BasicBlock* target = entry.getCaseSuccessor();
      if (edges.lookup(target) != 1) continue;
      if (!target->getSinglePredecessor()) {
        if (!isEnteredOnlyByItsEdge(*target, *choice.getParent(), dominators)) continue;
        if (!readOnTheWay) readOnTheWay = isConditionReadOnTheWay(condition, way);
        if (*readOnTheWay) continue;
      }
      values.emplace_back(target, entry.getCaseValue());
    }
    return values;
  }

  // Whether every way into `target`, which one edge from `from` enters, passes that edge: each of its other
  // predecessors is one that it dominates.
  static bool isEnteredOnlyByItsEdge(const BasicBlock& target, const BasicBlock& from,
                                     const DominatorTree& dominators) {
    return all_of(predecessors(&target), [&](const BasicBlock* predecessor) {
      return predecessor == &from || dominators.dominates(&target, predecessor);
    });
  }

  // Whether an instruction of the function other than `condition` is the same as it. Such an instruction reads the
  // same operands: it is among the readers of the first that is not a constant, or of the function that a call of
  // constants calls, which comes last.
  static bool hasTwin(const Instruction& condition) {
    const auto isAnchor = [](const Value* operand) { return !isa<Constant>(operand) || isa<Function>(operand); };
    const auto anchor = find_if(condition.operand_values(), isAnchor);
    if (anchor == condition.operand_values().end()) return false;
    return any_of((*anchor)->users(), [&](const User* reader) {
      const auto* twin = dyn_cast<Instruction>(reader);
      return twin && twin != &condition && twin->getFunction() == condition.getFunction() &&
             twin->isIdenticalTo(&condition);
    });
  }

  // Gives each instruction the same as the condition of that switch, in a block where the numbering holds a case's
  // value or that such a block dominates, the case's value. Each case's blocks are walked once. Returns whether it
  // gave any.
  static bool propagateCaseValues(Function& function, const DominatorTree& dominators,
                                  MemoryDependenceResults* dependences) {
    SmallSetVector<const BasicBlock*, 8> way;
    SwitchInst* choice = findSwitchOfEveryRun(function, way);
    auto* condition = choice ? dyn_cast<Instruction>(choice->getCondition()) : nullptr;
    if (!condition || !isNumberedByValue(*condition) || !hasTwin(*condition)) return false;
    bool changed = false;
    SmallVector<const DomTreeNode*, 16> walk;
    for (const auto& [target, value] : findCaseValues(*choice, *condition, way.getArrayRef(), dominators)) {
      walk.assign({dominators.getNode(target)});
      while (!walk.empty()) {
        const DomTreeNode* node = walk.pop_back_val();
        walk.append(node->begin(), node->end());
        for (Instruction& instruction : make_early_inc_range(*node->getBlock())) {
          if (!instruction.isIdenticalTo(condition)) continue;
          instruction.replaceAllUsesWith(value);
          salvageDebugInfo(instruction);
          if (dependences) dependences->removeInstruction(&instruction);
          instruction.eraseFromParent();
          changed = true;
        }
      }
    }
    return changed;
  }

  // An option of LLVM that is on, or that is not there to read.
  static bool isOptionOn(StringRef name) {
    auto* option = static_cast<cl::opt<bool>*>(cl::getRegisteredOptions().lookup(name));
    return !option || option->getValue();
  }

  bool endsWithTheWalks_ = !isOptionOn("enable-pre");  // Read again for each module: a run may have set it.
  UnchangedFunctions finished_;
};

struct VerifyIR : QuorPass<VerifyIR, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesAll(); }
  bool runOnFunction(Function&) override { return false; }
};

}  // namespace

Pass* createQuorAggressiveDCEPass() { return new QuorAggressiveDCE; }
Pass* createQuorDeadCodeEliminationPass() { return new QuorDeadCodeElimination; }
Pass* createQuorGVNPass() { return new QuorGVN; }
Pass* createQuorInexpensiveICPass() { return new QuorInexpensiveIC; }
Pass* createQuorLateSimplifyCFGPass() { return new QuorLateSimplifyCFG; }
Pass* createQuorSimplifyCFGPass() { return new QuorSimplifyCFG; }
Pass* createQuorLoopSimplifyPass() { return new QuorLoopSimplify; }
Pass* createQuorVerifyIRPass() { return new VerifyIR; }

}  // namespace quor

// A tree of branches would part the lanes of a warp again at each level. A divergent switch instead lets every lane
// choose its target, and parts them once:
//
//   switch x: default d, 1 p, 2 q   =>   indirectbr (x == 2 ? &q : x == 1 ? &p : &d)
//
// A uniform switch of many cases that fill at least half their range is guarded by one check of the range, and has a
// case for every value within it. Its default is then never taken, so the tree of comparisons that selection makes of
// it leads each leaf straight to its case, not also to the default: a switch of thousands of cases would otherwise join
// thousands of extra edges at the default's block.
//
//   switch x: default d, 0 a, 1 b, 3 c   =>   br (x - 0 <u 4), dense, d
//                                             dense: switch x: default unreachable, 0 a, 1 b, 2 d, 3 c
//
// An indirect branch of thousands of targets goes into a block of its own, as the selector takes it, and its chain of
// selects into blocks of a bounded length.
//
// Both dominator trees are kept up to date, so that the passes after this one need not build them again.

#include <llvm/Analysis/LegacyDivergenceAnalysis.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/IR/Dominators.h>

#include <optional>

#include "compiler/codegen/passes/pass_support.h"
#include "compiler/target/selection/wide_indirect_branches.h"

using namespace llvm;

namespace quor {
namespace {

bool isDeadEnd(const BasicBlock* block) { return isa<UnreachableInst>(block->getFirstNonPHI()); }

// Edges that the rewrites removed from the CFG, for the dominator trees.
using CfgUpdates = SmallVector<DominatorTree::UpdateType, 16>;

// Notes each edge from `block` to `targets` once.
void noteRemovedEdges(BasicBlock* block, ArrayRef<BasicBlock*> targets, CfgUpdates& updates) {
  SmallPtrSet<BasicBlock*, 8> removed;
  for (BasicBlock* target : targets) {
    if (removed.insert(target).second) updates.push_back({DominatorTree::Delete, block, target});
  }
}

// Block addresses are taken in the space of constant data, whose pointers are one word. In the default space they are
// two, and selection revisits the words of a chain of thousands of selects once for each link of it.
constexpr unsigned kBlockAddressSpace = 8;

Constant* blockAddressOf(BasicBlock* target) {
  return ConstantExpr::getAddrSpaceCast(BlockAddress::get(target),
                                        Type::getInt32PtrTy(target->getContext(), kBlockAddressSpace));
}

// The selector's table of the nodes of a block keeps the size that its largest block gave it, and is cleared after
// every block: a chain of thousands of selects in one block would cost each of the thousands of target blocks after it
// the length of the chain. A longer chain is cut into blocks of this many selects, each falling through to the next,
// which the branch folder joins again after register allocation.
constexpr unsigned kMaxSelectsABlock = 256;

// Cuts the chain of `selects` before every `kMaxSelectsABlock`-th, with the comparison that it reads, from the last
// cut to the first, so that each cut moves one piece and the branch's many targets move once. Returns whether it cut.
bool cutSelectChain(ArrayRef<Instruction*> selects) {
  if (selects.size() <= kMaxSelectsABlock) return false;
  BasicBlock& block = *selects.front()->getParent();
  for (size_t index = (selects.size() - 1) / kMaxSelectsABlock * kMaxSelectsABlock; index > 0;
       index -= kMaxSelectsABlock) {
    Instruction* cut = selects[index];
    auto* comparison = dyn_cast<Instruction>(cut->getOperand(0));
    if (comparison && comparison->getParent() == &block && comparison->getNextNode() == cut) cut = comparison;
    block.splitBasicBlock(cut, block.getName() + ".select");
  }
  return true;
}

// Returns whether it cut the chain of selects into blocks of their own.
bool lowerToIndirectBranch(SwitchInst& choice, CfgUpdates& updates) {
  IRBuilder<> builder(&choice);
  Value* address = nullptr;
  SmallVector<Instruction*, 0> selects;
  SmallVector<BasicBlock*, 8> targets;
  SmallVector<BasicBlock*, 4> deadEnds;
  // The first target that remains is taken when no other is.
  auto addTarget = [&](BasicBlock* target, ConstantInt* value) {
    if (isDeadEnd(target)) {
      deadEnds.push_back(target);
      return target->removePredecessor(choice.getParent(), /*KeepOneInputPHIs=*/true);
    }
    Value* own = blockAddressOf(target);
    address = address ? builder.CreateSelect(builder.CreateICmpEQ(choice.getCondition(), value), own, address) : own;
    if (auto* select = dyn_cast<SelectInst>(address)) selects.push_back(select);
    targets.push_back(target);
  };
  addTarget(choice.getDefaultDest(), nullptr);
  for (const auto& entry : choice.cases()) addTarget(entry.getCaseSuccessor(), entry.getCaseValue());

  IndirectBrInst* branch = builder.CreateIndirectBr(address, targets.size());
  for (BasicBlock* target : targets) branch->addDestination(target);
  noteRemovedEdges(choice.getParent(), deadEnds, updates);
  choice.eraseFromParent();
  return cutSelectChain(selects);
}

// Fewer cases cost selection little either way.
constexpr unsigned kMinGuardedCases = 256;
// The share of the values of the range, in percent, that must be cases; the others become cases of the default.
constexpr unsigned kMinGuardedDensityPercent = 50;

// The values from `low` to `high` of a switch whose cases may be guarded by their range.
struct CaseRange {
  APInt low;
  APInt high;
  uint64_t size() const { return (high - low).getZExtValue() + 1; }
};

std::optional<CaseRange> findGuardedRange(const SwitchInst& choice) {
  const unsigned cases = choice.getNumCases();
  if (cases < kMinGuardedCases || isDeadEnd(choice.getDefaultDest())) return std::nullopt;
  APInt low = choice.case_begin()->getCaseValue()->getValue();
  APInt high = low;
  for (const auto& entry : choice.cases()) {
    const APInt& value = entry.getCaseValue()->getValue();
    if (value.slt(low)) low = value;
    if (value.sgt(high)) high = value;
  }
  const uint64_t maxSize = uint64_t(cases) * 100 / kMinGuardedDensityPercent;
  // The size of the range must also fit the condition's type, as the bound of the check.
  if ((high - low).uge(maxSize) || (high - low).isMaxValue()) return std::nullopt;
  return CaseRange{low, high};
}

// A switch in `block` on the condition of `choice` that takes its cases, and the default's block for the values of
// `range` that are none. Its own default is unreachable. Returns the number of those values.
unsigned createDenseSwitch(SwitchInst& choice, const CaseRange& range, BasicBlock& block) {
  LLVMContext& context = block.getContext();
  BasicBlock* never = BasicBlock::Create(context, block.getName() + ".never", block.getParent(), block.getNextNode());
  new UnreachableInst(context, never);
  SwitchInst* dense = SwitchInst::Create(choice.getCondition(), never, unsigned(range.size()), &block);
  dense->setDebugLoc(choice.getDebugLoc());
  SmallVector<APInt, 0> values;
  values.reserve(choice.getNumCases());
  for (const auto& entry : choice.cases()) {
    dense->addCase(entry.getCaseValue(), entry.getCaseSuccessor());
    values.push_back(entry.getCaseValue()->getValue());
  }
  sort(values, [](const APInt& left, const APInt& right) { return left.slt(right); });
  unsigned holes = 0;
  APInt value = range.low;
  for (const APInt& taken : values) {
    for (; value != taken; ++value, ++holes) dense->addCase(ConstantInt::get(context, value), choice.getDefaultDest());
    ++value;
  }
  return holes;
}

// Moves the switch behind a check of `range`, into a block of its own.
void guardByRange(SwitchInst& choice, const CaseRange& range) {
  BasicBlock* head = choice.getParent();
  BasicBlock* fallback = choice.getDefaultDest();
  BasicBlock* dense =
      BasicBlock::Create(head->getContext(), head->getName() + ".dense", head->getParent(), head->getNextNode());
  const unsigned holes = createDenseSwitch(choice, range, *dense);

  // Every edge from the head is now one from the dense block, but for the default's one edge from the check.
  SmallPtrSet<BasicBlock*, 16> targets(succ_begin(&choice), succ_end(&choice));
  for (BasicBlock* target : targets) target->replacePhiUsesWith(head, dense);
  for (PHINode& phi : fallback->phis()) {
    const int fromDense = phi.getBasicBlockIndex(dense);
    Value* incoming = phi.getIncomingValue(fromDense);
    phi.setIncomingBlock(fromDense, head);
    for (unsigned hole = 0; hole < holes; ++hole) phi.addIncoming(incoming, dense);
  }

  IRBuilder<> builder(&choice);
  auto* type = cast<IntegerType>(choice.getCondition()->getType());
  Value* offset = builder.CreateSub(choice.getCondition(), ConstantInt::get(type, range.low));
  builder.CreateCondBr(builder.CreateICmpULT(offset, ConstantInt::get(type, range.size())), dense, fallback);
  choice.eraseFromParent();
}

struct OptimizeSwitch : QuorPass<OptimizeSwitch, FunctionPass> {
  // Not the loops, which a guard inside a loop adds a block to, nor the divergence, which does not know the selects.
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<LegacyDivergenceAnalysis>();
    usage.addPreserved<DominatorTreeWrapperPass>();
    usage.addPreserved<PostDominatorTreeWrapperPass>();
  }

  // The attribute changes no analysis, but it changes the function, and so is reported as a change where it is added.
  bool runOnFunction(Function& function) override {
    const bool marked = markNoJumpTables(function);
    SmallVector<SwitchInst*, 16> switches = collectInstructions<SwitchInst>(function);
    const auto& divergence = getAnalysis<LegacyDivergenceAnalysis>();
    CfgUpdates removedEdges;
    // Whether the CFG changed more than by the removed edges: a guard, a cut chain or a block of its own for a branch.
    bool guarded = false;
    bool changed = false;
    for (SwitchInst* choice : switches) {
      if (!divergence.isDivergent(choice->getCondition())) {
        std::optional<CaseRange> range = findGuardedRange(*choice);
        if (range) guardByRange(*choice, *range);
        guarded |= range.has_value();
      } else if (!all_of(successors(choice), isDeadEnd)) {
        guarded |= lowerToIndirectBranch(*choice, removedEdges);
        changed = true;
      }
    }
    if (changed) guarded |= Vestrel::isolateWideIndirectBranches(function);
    updateDominatorTrees(function, removedEdges, guarded);
    return marked || changed || guarded;
  }

  // Selection makes a tree of comparisons of every switch, never a table of jumps. Returns whether the function did not
  // say so yet.
  static bool markNoJumpTables(Function& function) {
    constexpr StringLiteral kNoJumpTables = "no-jump-tables";
    if (function.getFnAttribute(kNoJumpTables).getValueAsString() == "true") return false;
    function.addFnAttr(kNoJumpTables, "true");
    return true;
  }

  // Brings the trees that are kept after the pass up to date with its changes to the CFG. A guard, a cut chain or a
  // block of its own for an indirect branch moves thousands of edges, which the trees take faster built anew than edge
  // by edge.
  void updateDominatorTrees(Function& function, ArrayRef<DominatorTree::UpdateType> removedEdges, bool guarded) {
    if (removedEdges.empty() && !guarded) return;
    auto* dominators = getAnalysisIfAvailable<DominatorTreeWrapperPass>();
    auto* postDominators = getAnalysisIfAvailable<PostDominatorTreeWrapperPass>();
    if (guarded) {
      if (dominators) dominators->getDomTree().recalculate(function);
      if (postDominators) postDominators->getPostDomTree().recalculate(function);
      return;
    }
    if (dominators) dominators->getDomTree().applyUpdates(removedEdges);
    if (postDominators) postDominators->getPostDomTree().applyUpdates(removedEdges);
  }
};

}  // namespace

Pass* createQuorOptimizeSwitchPass() { return new OptimizeSwitch; }

}  // namespace quor

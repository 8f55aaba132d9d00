// Gathers the predecessors of a join of thousands of branches into a tree of joins of a bounded width, each a block of
// phis that branches to the next:
//
//   p1..pN: br %join                             p1..p64: br %join.gather   (and so on for each run of 64)
//   join:   %x = phi [%x1, %p1], ..., [%xN, %pN]   =>   join.gather: %x.gather = phi [%x1, %p1], ..., [%x64, %p64]
//                                                                    br %join
//                                                       join: %x = phi [%x.gather, %join.gather], ...
//
// The combining of instructions, for each instruction that a phi reads, walks every entry of that phi: the square of
// the number of cases of a switch whose cases join after it. Afterwards the blocks of the tree that still only pass
// their phis on are taken out again, and the join's phis take back their entries in their places, so that the
// simplification of the CFG need not take them out one by one, each time walking the whole join.
//
// Global value numbering runs on the tree between a pass that gathers and one that scatters. Each time that it finds a
// block dead, it walks the predecessors of each block on the edge of the dead region, and for each dead one among them
// sets its entry in each phi there by a walk of all the entries: after a switch whose cases it finds dead one at a
// time, the cube of the number of cases. In the tree, a block on that edge has at most 64 predecessors. In between, it
// may split an edge into a block of the tree or merge a predecessor into its own, and the scattering takes the tree
// out as it finds it.

#include <llvm/ADT/DenseMap.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

// Wider joins are gathered; no shader of common size has one.
constexpr unsigned kMaxJoinPredecessors = 256;
// The predecessors of one block of the tree.
constexpr unsigned kGatheredPredecessors = 64;

// Only a branch or a switch can be pointed at the new block.
bool canBranchElsewhere(const BasicBlock* predecessor) {
  return isa<BranchInst, SwitchInst>(predecessor->getTerminator());
}

SmallVector<WeakTrackingVH, 0> toHandles(ArrayRef<BasicBlock*> blocks) {
  SmallVector<WeakTrackingVH, 0> handles;
  handles.reserve(blocks.size());
  for (BasicBlock* block : blocks) handles.emplace_back(block);
  return handles;
}

// The places of blocks in an order recorded before a pass that may have split the edges from them or merged them into
// their predecessors. A block put on the edge from a recorded block takes its place; a block that is not in the order
// comes after all that are.
class RecordedOrder {
 public:
  explicit RecordedOrder(ArrayRef<WeakTrackingVH> blocks) : end_(blocks.size()) {
    for (size_t place = 0; place < blocks.size(); ++place) {
      if (blocks[place]) places_.try_emplace(blocks[place], place);
    }
  }

  size_t placeOf(const BasicBlock* block) const {
    auto found = places_.find(block);
    if (found == places_.end() && block->getSinglePredecessor()) found = places_.find(block->getSinglePredecessor());
    return found == places_.end() ? end_ : found->second;
  }

 private:
  DenseMap<const Value*, size_t> places_;
  size_t end_;
};

// The predecessors of `block`, one an edge, in the order of `recorded`.
SmallVector<BasicBlock*, 0> orderPredecessors(BasicBlock& block, ArrayRef<WeakTrackingVH> recorded) {
  const RecordedOrder order(recorded);
  SmallVector<BasicBlock*, 0> ordered(predecessors(&block));
  stable_sort(ordered, [&](const BasicBlock* left, const BasicBlock* right) {
    return order.placeOf(left) < order.placeOf(right);
  });
  return ordered;
}

// The predecessors of `join` that may move to a block of the tree, in the order of its first phi: those that a branch
// or a switch leaves by one edge.
SmallVector<BasicBlock*, 0> findMovablePredecessors(BasicBlock& join) {
  PHINode& first = *join.phis().begin();
  DenseMap<BasicBlock*, unsigned> edges;
  for (BasicBlock* block : first.blocks()) ++edges[block];
  SmallVector<BasicBlock*, 0> movable;
  for (BasicBlock* block : first.blocks()) {
    if (edges.lookup(block) == 1 && canBranchElsewhere(block)) movable.push_back(block);
  }
  return movable;
}

// One level of the tree: each run of `kGatheredPredecessors` movable predecessors branches to a block of its own,
// whose phis take their entries, and each phi of the join takes one entry from that block in the place of the first.
GatheredJoin::Level gatherOneLevel(BasicBlock& join, ArrayRef<BasicBlock*> movable) {
  LLVMContext& context = join.getContext();
  const size_t groups = (movable.size() + kGatheredPredecessors - 1) / kGatheredPredecessors;
  DenseMap<BasicBlock*, unsigned> groupOf;
  for (size_t index = 0; index < movable.size(); ++index) groupOf[movable[index]] = index / kGatheredPredecessors;
  SmallVector<BasicBlock*, 0> gathering(groups);
  for (BasicBlock*& block : gathering) {
    block = BasicBlock::Create(context, join.getName() + ".gather", join.getParent(), &join);
    BranchInst::Create(&join, block);
  }

  SmallVector<PHINode*, 8> phis(make_pointer_range(join.phis()));
  for (PHINode* phi : phis) {
    SmallVector<SmallVector<std::pair<Value*, BasicBlock*>, 0>, 0> entries(groups);
    SmallVector<std::pair<Value*, BasicBlock*>, 0> kept;
    SmallVector<size_t, 0> groupPlaces;  // Of each group's entry in `kept`.
    groupPlaces.assign(groups, SIZE_MAX);
    for (auto [value, block] : zip(phi->incoming_values(), phi->blocks())) {
      auto found = groupOf.find(block);
      if (found == groupOf.end()) {
        kept.emplace_back(value, block);
        continue;
      }
      if (groupPlaces[found->second] == SIZE_MAX) {
        groupPlaces[found->second] = kept.size();
        kept.emplace_back(nullptr, gathering[found->second]);
      }
      entries[found->second].emplace_back(value, block);
    }
    for (size_t group = 0; group < groups; ++group) {
      auto& own = entries[group];
      const bool alike = all_of(own, [&](const auto& entry) { return entry.first == own.front().first; });
      Value* value = own.front().first;
      if (!alike) {
        PHINode* gathered = PHINode::Create(phi->getType(), own.size(), phi->getName() + ".gather",
                                            &*gathering[group]->getFirstInsertionPt());
        for (auto [incoming, block] : own) gathered->addIncoming(incoming, block);
        value = gathered;
      }
      kept[groupPlaces[group]].first = value;
    }
    PHINode* replacement = PHINode::Create(phi->getType(), kept.size(), "", phi);
    for (auto [value, block] : kept) replacement->addIncoming(value, block);
    replacement->takeName(phi);
    phi->replaceAllUsesWith(replacement);
    phi->eraseFromParent();
  }
  for (BasicBlock* block : movable) block->getTerminator()->replaceSuccessorWith(&join, gathering[groupOf[block]]);

  GatheredJoin::Level level;
  for (size_t group = 0; group < groups; ++group) {
    const size_t start = group * kGatheredPredecessors;
    ArrayRef<BasicBlock*> members =
        movable.slice(start, std::min<size_t>(kGatheredPredecessors, movable.size() - start));
    level.push_back({gathering[group], toHandles(members)});
  }
  return level;
}

GatheredJoin gatherJoin(BasicBlock& join) {
  SmallVector<BasicBlock*, 0> before(predecessors(&join));
  GatheredJoin gathered{&join, {}, toHandles(before)};
  for (;;) {
    SmallVector<BasicBlock*, 0> movable = findMovablePredecessors(join);
    if (movable.size() <= kMaxJoinPredecessors) return gathered;
    // A run of one would gain nothing, and a pass in between could merge its block into the predecessor.
    if (movable.size() % kGatheredPredecessors == 1) movable.pop_back();
    gathered.levels.push_back(gatherOneLevel(join, movable));
  }
}

// Whether `block` of the tree only passes on to the join what its predecessors bring.
bool onlyPassesOn(const BasicBlock& block, const BasicBlock& join) {
  for (const Instruction& instruction : block) {
    if (instruction.isTerminator()) return instruction.getNumSuccessors() == 1 && instruction.getSuccessor(0) == &join;
    if (!isa<PHINode>(instruction)) return false;
    for (const User* user : instruction.users()) {
      if (!isa<PHINode>(user) || cast<Instruction>(user)->getParent() != &join) return false;
    }
  }
  return false;
}

// Takes the blocks of one level of the tree of `join` that only pass on what they gather out again. Returns whether
// all are gone.
bool scatterLevel(BasicBlock& join, const GatheredJoin::Level& level) {
  SmallVector<std::pair<BasicBlock*, SmallVector<BasicBlock*, 0>>, 0> scattered;
  DenseMap<const BasicBlock*, size_t> placeOf;  // In `scattered`.
  for (const GatheredJoin::Gathering& gathering : level) {
    auto* block = cast_or_null<BasicBlock>(gathering.block);
    if (!block || !onlyPassesOn(*block, join)) continue;
    placeOf[block] = scattered.size();
    scattered.emplace_back(block, orderPredecessors(*block, gathering.predecessors));
  }
  if (scattered.empty()) return false;
  SmallVector<PHINode*, 8> phis(make_pointer_range(join.phis()));
  for (PHINode* phi : phis) {
    PHINode* replacement = PHINode::Create(phi->getType(), phi->getNumIncomingValues(), "", phi);
    for (auto [value, block] : zip(phi->incoming_values(), phi->blocks())) {
      auto found = placeOf.find(block);
      if (found == placeOf.end()) {
        replacement->addIncoming(value, block);
        continue;
      }
      auto* gathered = dyn_cast<PHINode>(value);
      if (gathered && gathered->getParent() != block) gathered = nullptr;
      for (BasicBlock* predecessor : scattered[found->second].second)
        replacement->addIncoming(gathered ? gathered->getIncomingValueForBlock(predecessor) : value, predecessor);
    }
    replacement->takeName(phi);
    phi->replaceAllUsesWith(replacement);
    phi->eraseFromParent();
  }
  for (auto& [block, predecessors] : scattered) {
    for (BasicBlock* predecessor : predecessors) predecessor->getTerminator()->replaceSuccessorWith(block, &join);
    block->eraseFromParent();
  }
  return scattered.size() == level.size();
}

// The predecessors of `join` in the order of `before`.
void restorePredecessorOrder(BasicBlock& join, ArrayRef<WeakTrackingVH> before) {
  const RecordedOrder order(before);
  auto placeOf = [&](const Use& use) {
    const auto* branch = dyn_cast<Instruction>(use.getUser());
    return branch ? order.placeOf(branch->getParent()) : before.size();
  };
  join.sortUseList([&](const Use& left, const Use& right) { return placeOf(left) < placeOf(right); });
}

// The trees that the gathering before value numbering built in each function, with the edges into them that it split,
// until the scattering after it takes them out. They live no longer than one run of the manager over a module.
struct WideJoinTrees : QuorPass<WideJoinTrees, ImmutablePass> {
  struct Trees {
    GatheredJoins joins;
    SmallVector<WeakVH, 0> splitEdges;
  };

  bool doInitialization(Module&) override {
    trees.clear();
    return false;
  }
  bool doFinalization(Module&) override {
    trees.clear();
    return false;
  }

  DenseMap<const Function*, Trees> trees;
};

// The gathering and the scattering keep the dominator tree up to date, and the blocks of the trees belong to no
// loop: a join in a loop is not gathered. Nor do the blocks on the edges split into them.
void requireWideJoinTrees(AnalysisUsage& usage) {
  usage.addRequired<DominatorTreeWrapperPass>();
  usage.addRequired<LoopInfoWrapperPass>();
  usage.addRequired<WideJoinTrees>();
  usage.addPreserved<DominatorTreeWrapperPass>();
  usage.addPreserved<LoopInfoWrapperPass>();
  preserveAliasResults(usage);
}

struct GatherWideJoins : QuorPass<GatherWideJoins, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { requireWideJoinTrees(usage); }

  bool runOnFunction(Function& function) override {
    auto& trees = getAnalysis<WideJoinTrees>().trees;
    trees.erase(&function);
    const LoopInfo& loops = getAnalysis<LoopInfoWrapperPass>().getLoopInfo();
    GatheredJoins gathered = gatherWideJoins(function, &loops);
    if (gathered.empty()) return false;
    DominatorTree& dominators = getAnalysis<DominatorTreeWrapperPass>().getDomTree();
    SmallVector<WeakVH, 0> splitEdges = splitEdgesIntoTrees(gathered, loops, dominators);
    trees[&function] = {std::move(gathered), std::move(splitEdges)};
    dominators.recalculate(function);
    return true;
  }
};

struct ScatterWideJoins : QuorPass<ScatterWideJoins, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { requireWideJoinTrees(usage); }

  bool runOnFunction(Function& function) override {
    auto& trees = getAnalysis<WideJoinTrees>().trees;
    auto found = trees.find(&function);
    if (found == trees.end()) return false;
    const WideJoinTrees::Trees gathered = std::move(found->second);
    trees.erase(found);
    DominatorTree& dominators = getAnalysis<DominatorTreeWrapperPass>().getDomTree();
    joinEdgesLeftLive(gathered.splitEdges, gathered.joins, dominators);
    scatterGatheredJoins(gathered.joins);
    dominators.recalculate(function);
    return true;
  }
};

}  // namespace

Pass* createQuorWideJoinTreesPass() { return new WideJoinTrees; }
Pass* createQuorGatherWideJoinsPass() { return new GatherWideJoins; }
Pass* createQuorScatterWideJoinsPass() { return new ScatterWideJoins; }

GatheredJoins gatherWideJoins(Function& function, const LoopInfo* loops) {
  SmallVector<BasicBlock*, 4> joins;
  for (BasicBlock& block : function) {
    if (block.phis().empty() || !block.hasNPredecessorsOrMore(kMaxJoinPredecessors + 1)) continue;
    // The blocks of the tree would have to join the loop.
    if (loops && loops->getLoopFor(&block)) continue;
    joins.push_back(&block);
  }
  GatheredJoins gathered;
  for (BasicBlock* join : joins) {
    GatheredJoin tree = gatherJoin(*join);
    if (!tree.levels.empty()) gathered.push_back(std::move(tree));
  }
  return gathered;
}

void scatterGatheredJoins(const GatheredJoins& gathered) {
  for (const GatheredJoin& tree : gathered) {
    auto* join = cast_or_null<BasicBlock>(tree.join);
    if (!join) continue;
    bool whole = true;
    for (const GatheredJoin::Level& level : reverse(tree.levels)) whole &= scatterLevel(*join, level);
    if (whole) restorePredecessorOrder(*join, tree.predecessors);
  }
}

}  // namespace quor

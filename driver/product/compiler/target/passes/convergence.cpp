// Lays every block out after its predecessors, loop back edges aside. A warp runs the lanes with the lowest program
// counter first, so lanes that diverged then wait for each other at the join:
//
//   test, then, join, else   =>   test, then, else, join

#include <llvm/CodeGen/MachineDominators.h>

#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

using BlockList = SmallVector<MachineBasicBlock*, 16>;
using BlockSet = SmallPtrSet<MachineBasicBlock*, 16>;

// How many predecessors of a block the walk compares with each other to choose the next.
constexpr unsigned MaxComparedPredecessors = 8;

// The predecessors of a block in the order in which the walk takes them, and how many it has taken.
struct PredecessorQueue {
  BlockList Blocks;
  size_t Next = 0;
};

class QuorConvergence : public MachineFunctionPass {
 public:
  QuorConvergence() : MachineFunctionPass(QuorConvergenceID) {}

  StringRef getPassName() const override { return "Quor Convergence"; }

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.addRequired<MachineDominatorTree>();
    MachineFunctionPass::getAnalysisUsage(Usage);
  }

  bool runOnMachineFunction(MachineFunction& MF) override {
    if (MF.size() < 2) return false;
    MF.RenumberBlocks();

    SmallDenseMap<MachineBasicBlock*, MachineBasicBlock*, 4> OldSuccessor;
    for (MachineBasicBlock& Block : MF) OldSuccessor[&Block] = Block.getNextNode();

    getAnalysis<MachineDominatorTree>().getBase().updateDFSNumbers();
    Queues.clear();
    MachineBasicBlock& Entry = MF.front();
    if (!moveBlocks(orderBlocks(MF))) return false;
    if (&Entry != &MF.front()) Entry.moveBefore(&MF.front());

    for (MachineBasicBlock& Block : MF) repairBranches(Block, OldSuccessor[&Block]);
    return true;
  }

 private:
  // The unplaced predecessor that the backward walk takes next, and that is therefore laid out first: one that it
  // dominates in place of a dominator, else the first in the layout. The walk comes back to a block once for each
  // predecessor that it takes, so a block of more predecessors than a few takes them from a queue, in which each
  // comes before those that dominate it: a join of thousands of branches would otherwise cost their square.
  MachineBasicBlock* choosePredecessor(MachineBasicBlock& Block, const BlockSet& Visited) {
    if (Block.pred_size() > MaxComparedPredecessors) {
      PredecessorQueue& Queue = getPredecessorQueue(Block);
      while (Queue.Next < Queue.Blocks.size() && Visited.contains(Queue.Blocks[Queue.Next])) ++Queue.Next;
      return Queue.Next < Queue.Blocks.size() ? Queue.Blocks[Queue.Next] : nullptr;
    }
    const auto& Tree = getAnalysis<MachineDominatorTree>();
    MachineBasicBlock* Choice = nullptr;
    for (MachineBasicBlock* Other : Block.predecessors()) {
      if (Visited.contains(Other)) continue;
      if (!Choice) {
        Choice = Other;
        continue;
      }
      bool ChoiceDominates = Tree.dominates(Choice, Other);
      bool Unrelated = !ChoiceDominates && !Tree.dominates(Other, Choice);
      if (Choice->getNumber() < Other->getNumber() ? ChoiceDominates : Unrelated) Choice = Other;
    }
    return Choice;
  }

  // The predecessors in the order in which a walk of the dominator tree leaves them; those that the entry does not
  // reach, last.
  PredecessorQueue& getPredecessorQueue(MachineBasicBlock& Block) {
    auto [Entry, IsNew] = Queues.try_emplace(&Block);
    PredecessorQueue& Queue = Entry->second;
    if (!IsNew) return Queue;
    const auto& Tree = getAnalysis<MachineDominatorTree>();
    auto Order = [&](MachineBasicBlock* Predecessor) {
      const MachineDomTreeNode* Node = Tree.getNode(Predecessor);
      return Node ? Node->getDFSNumOut() : std::numeric_limits<unsigned>::max();
    };
    Queue.Blocks.assign(Block.pred_begin(), Block.pred_end());
    llvm::stable_sort(Queue.Blocks, [&](auto* A, auto* B) { return Order(A) < Order(B); });
    return Queue;
  }

  // Blocks that reach no exit are left out.
  BlockList orderBlocks(MachineFunction& MF) {
    BlockList Stack;
    BlockSet Visited;
    for (MachineBasicBlock& Block : reverse(MF)) {
      if (!Block.succ_empty()) continue;
      Stack.push_back(&Block);
      Visited.insert(&Block);
    }

    BlockList Order;
    while (!Stack.empty()) {
      if (MachineBasicBlock* Predecessor = choosePredecessor(*Stack.back(), Visited)) {
        Stack.push_back(Predecessor);
        Visited.insert(Predecessor);
      } else {
        Order.push_back(Stack.pop_back_val());
      }
    }
    return Order;
  }

  static bool moveBlocks(const BlockList& Order) {
    bool Moved = false;
    for (size_t I = 1; I < Order.size(); ++I) {
      if (Order[I - 1]->getNextNode() == Order[I]) continue;
      Order[I]->moveAfter(Order[I - 1]);
      Moved = true;
    }
    return Moved;
  }

  static void repairBranches(MachineBasicBlock& Block, MachineBasicBlock* OldSuccessor) {
    const TargetInstrInfo& TII = *Block.getParent()->getSubtarget().getInstrInfo();
    MachineBasicBlock* Taken = nullptr;
    MachineBasicBlock* NotTaken = nullptr;
    SmallVector<MachineOperand, 8> Condition;
    if (!TII.analyzeBranch(Block, Taken, NotTaken, Condition)) Block.updateTerminator(OldSuccessor);
  }

  DenseMap<MachineBasicBlock*, PredecessorQueue> Queues;
};

}  // namespace

char QuorConvergenceID;
Pass* createQuorConvergencePass() { return new QuorConvergence(); }

}  // namespace llvm::Vestrel

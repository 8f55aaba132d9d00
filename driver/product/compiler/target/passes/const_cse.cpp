// Removes a move of a constant that a dominating move has already made, and plain copies between virtual registers.

#include <llvm/ADT/DepthFirstIterator.h>
#include <llvm/CodeGen/MachineDominators.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>

#include "compiler/target/machine/operands.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

void replaceResult(MachineInstr& MI, Register With) {
  MachineRegisterInfo& MRI = MI.getMF()->getRegInfo();
  Register Result = MI.getOperand(0).getReg();
  MI.eraseFromParent();
  MRI.replaceRegWith(Result, With);
  MRI.clearKillFlags(With);
}

// Such a register is merged with that of the phi. Reading it further on would cost a copy.
bool leavesBlockOnlyThroughPhis(const MachineInstr& Move) {
  bool Leaves = false;
  for (const MachineOperand& Use : Move.getMF()->getRegInfo().use_nodbg_operands(Move.getOperand(0).getReg())) {
    const MachineInstr& User = *Use.getParent();
    const MachineBasicBlock* From =
        User.isPHI() ? User.getOperand(User.getOperandNo(&Use) + 1).getMBB() : User.getParent();
    if (From != Move.getParent()) return false;
    Leaves |= User.getParent() != Move.getParent();
  }
  return Leaves;
}

bool tryRemoveCopy(MachineInstr& MI) {
  if (!MI.isFullCopy()) return false;
  const MachineRegisterInfo& MRI = MI.getMF()->getRegInfo();
  Register To = MI.getOperand(0).getReg(), From = MI.getOperand(1).getReg();
  if (!To.isVirtual() || !From.isVirtual() || MRI.getRegClass(To) != MRI.getRegClass(From)) return false;
  replaceResult(MI, From);
  return true;
}

// The latest move of each constant, by the opcode of the move, which gives its width: a word and a pair of words
// with the same constant are different values. The walk never returns to what a move dominates once it has left it.
using LatestMoves = DenseMap<std::pair<unsigned, MachineOperand>, MachineInstr*>;

// Replaces a move of a constant by the result of a dominating one.
bool tryReplaceConstant(MachineInstr& MI, LatestMoves& Moves, const MachineDominatorTree& Tree) {
  MachineInstr*& Earlier = Moves[{MI.getOpcode(), getSource(MI, 0)}];
  if (!Earlier || !Tree.dominates(Earlier->getParent(), MI.getParent())) {
    Earlier = &MI;
    return false;
  }
  if (leavesBlockOnlyThroughPhis(*Earlier)) return false;
  replaceResult(MI, Earlier->getOperand(0).getReg());
  return true;
}

bool processBlock(MachineBasicBlock& Block, LatestMoves& Moves, const MachineDominatorTree& Tree) {
  bool Changed = false;
  for (MachineInstr& MI : make_early_inc_range(Block)) {
    bool IsConstantMove = getImmediateFirstSource(MI) && MI.getOperand(0).getReg().isVirtual();
    Changed |= IsConstantMove ? tryReplaceConstant(MI, Moves, Tree) : tryRemoveCopy(MI);
  }
  return Changed;
}

class VestrelConstCSE : public CFGPreservingPass {
 public:
  VestrelConstCSE() : CFGPreservingPass(VestrelConstCSEID, "Quor Constant CSE") {}

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.addRequired<MachineDominatorTree>();
    CFGPreservingPass::getAnalysisUsage(Usage);
  }

  bool runOnMachineFunction(MachineFunction&) override {
    auto& Tree = getAnalysis<MachineDominatorTree>();
    LatestMoves Moves;
    bool Changed = false;
    for (MachineDomTreeNode* Node : depth_first(Tree.getRootNode()))
      Changed |= processBlock(*Node->getBlock(), Moves, Tree);
    return Changed;
  }
};

}  // namespace

char VestrelConstCSEID;
Pass* createVestrelConstCSEPass() { return new VestrelConstCSE(); }

}  // namespace llvm::Vestrel

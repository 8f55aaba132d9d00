// Removes a move of a constant that a dominating move has already made, and plain copies between virtual registers.

#include <llvm/ADT/DepthFirstIterator.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/CodeGen/MachineDominators.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>

#include "compiler/target/machine/operands.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// The registers that now live longer than their kill flags say. The flags are cleared once at the end: clearing them
// at each replacement would walk all the uses of a constant read across the whole function again for each of its moves.
using LongerLived = SmallSetVector<Register, 16>;

void replaceResult(MachineInstr& MI, Register With, LongerLived& Lengthened) {
  MachineRegisterInfo& MRI = MI.getMF()->getRegInfo();
  Register Result = MI.getOperand(0).getReg();
  MI.eraseFromParent();
  MRI.replaceRegWith(Result, With);
  Lengthened.insert(With);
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

bool tryRemoveCopy(MachineInstr& MI, LongerLived& Lengthened) {
  if (!MI.isFullCopy()) return false;
  const MachineRegisterInfo& MRI = MI.getMF()->getRegInfo();
  Register To = MI.getOperand(0).getReg(), From = MI.getOperand(1).getReg();
  if (!To.isVirtual() || !From.isVirtual() || MRI.getRegClass(To) != MRI.getRegClass(From)) return false;
  replaceResult(MI, From, Lengthened);
  return true;
}

// The latest move of each constant, by the opcode of the move, which gives its width: a word and a pair of words
// with the same constant are different values. The walk never returns to what a move dominates once it has left it.
using LatestMoves = DenseMap<std::pair<unsigned, MachineOperand>, MachineInstr*>;

// Replaces a move of a constant by the result of a dominating one.
bool tryReplaceConstant(MachineInstr& MI, LatestMoves& Moves, const MachineDominatorTree& Tree,
                        LongerLived& Lengthened) {
  MachineInstr*& Earlier = Moves[{MI.getOpcode(), getSource(MI, 0)}];
  if (!Earlier || !Tree.dominates(Earlier->getParent(), MI.getParent())) {
    Earlier = &MI;
    return false;
  }
  if (leavesBlockOnlyThroughPhis(*Earlier)) return false;
  replaceResult(MI, Earlier->getOperand(0).getReg(), Lengthened);
  return true;
}

bool processBlock(MachineBasicBlock& Block, LatestMoves& Moves, const MachineDominatorTree& Tree,
                  LongerLived& Lengthened) {
  bool Changed = false;
  for (MachineInstr& MI : make_early_inc_range(Block)) {
    bool IsConstantMove = getImmediateFirstSource(MI) && MI.getOperand(0).getReg().isVirtual();
    Changed |= IsConstantMove ? tryReplaceConstant(MI, Moves, Tree, Lengthened) : tryRemoveCopy(MI, Lengthened);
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

  bool runOnMachineFunction(MachineFunction& MF) override {
    auto& Tree = getAnalysis<MachineDominatorTree>();
    LatestMoves Moves;
    LongerLived Lengthened;
    bool Changed = false;
    for (MachineDomTreeNode* Node : depth_first(Tree.getRootNode()))
      Changed |= processBlock(*Node->getBlock(), Moves, Tree, Lengthened);
    for (Register Longer : Lengthened) MF.getRegInfo().clearKillFlags(Longer);
    return Changed;
  }
};

}  // namespace

char VestrelConstCSEID;
Pass* createVestrelConstCSEPass() { return new VestrelConstCSE(); }

}  // namespace llvm::Vestrel

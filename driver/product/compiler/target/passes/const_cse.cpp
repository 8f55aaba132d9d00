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

// How the value of a register leaves a block: read elsewhere than by a phi on an edge from the block, not at all, or
// only by such phis. Such a register is merged with that of the phi, and reading it further on would cost a copy.
enum class BlockExit { Elsewhere, None, ThroughPhisOnly };

BlockExit findExit(Register Reg, const MachineBasicBlock& Block, const MachineRegisterInfo& MRI) {
  bool Leaves = false;
  for (const MachineOperand& Use : MRI.use_nodbg_operands(Reg)) {
    const MachineInstr& User = *Use.getParent();
    const MachineBasicBlock* From =
        User.isPHI() ? User.getOperand(User.getOperandNo(&Use) + 1).getMBB() : User.getParent();
    if (From != &Block) return BlockExit::Elsewhere;
    Leaves |= User.getParent() != &Block;
  }
  return Leaves ? BlockExit::ThroughPhisOnly : BlockExit::None;
}

// The exit of a register that takes over the readers of another.
BlockExit joinExits(BlockExit Kept, BlockExit Taken) {
  if (Kept == BlockExit::Elsewhere || Taken == BlockExit::Elsewhere) return BlockExit::Elsewhere;
  if (Kept == BlockExit::ThroughPhisOnly || Taken == BlockExit::ThroughPhisOnly) return BlockExit::ThroughPhisOnly;
  return BlockExit::None;
}

// The exit from its block of each register of a move that others were merged into, kept up to date as it takes their
// readers, so that a move that thousands of others were merged into is not walked again for each.
using KeptExits = DenseMap<Register, BlockExit>;

bool tryRemoveCopy(MachineInstr& MI, LongerLived& Lengthened, KeptExits& Exits) {
  if (!MI.isFullCopy()) return false;
  const MachineRegisterInfo& MRI = MI.getMF()->getRegInfo();
  Register To = MI.getOperand(0).getReg(), From = MI.getOperand(1).getReg();
  if (!To.isVirtual() || !From.isVirtual() || MRI.getRegClass(To) != MRI.getRegClass(From)) return false;
  replaceResult(MI, From, Lengthened);
  Exits.erase(From);
  return true;
}

// The latest move of each constant, by the opcode of the move, which gives its width: a word and a pair of words
// with the same constant are different values. The walk never returns to what a move dominates once it has left it.
using LatestMoves = DenseMap<std::pair<unsigned, MachineOperand>, MachineInstr*>;

// Replaces a move of a constant by the result of a dominating one.
bool tryReplaceConstant(MachineInstr& MI, LatestMoves& Moves, const MachineDominatorTree& Tree, LongerLived& Lengthened,
                        KeptExits& Exits) {
  MachineInstr*& Earlier = Moves[{MI.getOpcode(), getSource(MI, 0)}];
  if (!Earlier || !Tree.dominates(Earlier->getParent(), MI.getParent())) {
    Earlier = &MI;
    return false;
  }
  const MachineRegisterInfo& MRI = MI.getMF()->getRegInfo();
  const Register Kept = Earlier->getOperand(0).getReg();
  auto [Exit, IsNew] = Exits.try_emplace(Kept, BlockExit::None);
  if (IsNew) Exit->second = findExit(Kept, *Earlier->getParent(), MRI);
  if (Exit->second == BlockExit::ThroughPhisOnly) return false;
  Exit->second = joinExits(Exit->second, findExit(MI.getOperand(0).getReg(), *Earlier->getParent(), MRI));
  replaceResult(MI, Kept, Lengthened);
  return true;
}

bool processBlock(MachineBasicBlock& Block, LatestMoves& Moves, const MachineDominatorTree& Tree,
                  LongerLived& Lengthened, KeptExits& Exits) {
  bool Changed = false;
  for (MachineInstr& MI : make_early_inc_range(Block)) {
    bool IsConstantMove = getImmediateFirstSource(MI) && MI.getOperand(0).getReg().isVirtual();
    Changed |=
        IsConstantMove ? tryReplaceConstant(MI, Moves, Tree, Lengthened, Exits) : tryRemoveCopy(MI, Lengthened, Exits);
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
    KeptExits Exits;
    bool Changed = false;
    for (MachineDomTreeNode* Node : depth_first(Tree.getRootNode()))
      Changed |= processBlock(*Node->getBlock(), Moves, Tree, Lengthened, Exits);
    for (Register Longer : Lengthened) MF.getRegInfo().clearKillFlags(Longer);
    return Changed;
  }
};

}  // namespace

char VestrelConstCSEID;
Pass* createVestrelConstCSEPass() { return new VestrelConstCSE(); }

}  // namespace llvm::Vestrel

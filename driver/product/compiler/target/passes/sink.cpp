// Moves instructions of the ADD pipe from the end of a block into a successor that has more FMA work to pair them with.

#include <llvm/CodeGen/MachineDominators.h>
#include <llvm/CodeGen/MachineLoopInfo.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>

#include "compiler/target/machine/operands.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// The pipe counts of the blocks that the pass has looked at, counted when it first looks and kept up to date as
// instructions move. Only instructions of the ADD pipe move, between blocks that have both been counted, so a block
// counted late is counted as it stands and agrees with counts kept from the start.
class BlockPipeCounts {
 public:
  explicit BlockPipeCounts(const MachineFunction& MF) : Counts(MF.getNumBlockIDs()) {}

  PipeCounts& of(const MachineBasicBlock& Block) {
    std::optional<PipeCounts>& Known = Counts[Block.getNumber()];
    if (!Known) Known = PipeCounts::of(Block);
    return *Known;
  }

 private:
  std::vector<std::optional<PipeCounts>> Counts;
};

class VestrelSink : public CFGPreservingPass {
 public:
  VestrelSink() : CFGPreservingPass(VestrelSinkID, "Vestrel Sink") {}

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.addRequired<MachineDominatorTree>().addRequired<MachineLoopInfo>();
    CFGPreservingPass::getAnalysisUsage(Usage);
  }

  bool runOnMachineFunction(MachineFunction& MF) override {
    if (MF.size() == 1) return false;
    const auto& Loops = getAnalysis<MachineLoopInfo>();
    const auto& Tree = getAnalysis<MachineDominatorTree>();
    BlockPipeCounts Counts(MF);
    bool Changed = false;
    for (MachineBasicBlock& Block : MF) {
      // Taken when the first successor is found, before anything moves out of the block.
      std::optional<PipeCounts> From;
      for (MachineBasicBlock* Target : Block.successors()) {
        if (!Tree.properlyDominates(&Block, Target)) continue;
        if (Loops.getLoopDepth(Target) > Loops.getLoopDepth(&Block)) continue;
        if (!From) From = Counts.of(Block);
        // A block with nothing for the ADD pipe has nothing to give.
        if (!From->AddOnly) break;
        // As many as make the ratio between the pipes equal in both blocks.
        PipeCounts& To = Counts.of(*Target);
        int Moved =
            sink(Block, *Target,
                 (From->AddOnly * To.FmaOnly - To.AddOnly * From->FmaOnly) / std::max(From->FmaOnly + To.FmaOnly, 1));
        To.AddOnly += Moved;
        Counts.of(Block).AddOnly -= Moved;
        Changed |= Moved;
      }
    }
    return Changed;
  }

 private:
  bool canSink(const MachineInstr& MI, const MachineBasicBlock& Target) const {
    if (getPipeField(MI) != PipeClass::AddOnly || isMessage(MI) || MI.getNumDefs() != 1) return false;
    if (MI.hasUnmodeledSideEffects() || MI.isConvergent()) return false;
    if (any_of(MI.operands(),
               [](const MachineOperand& Operand) { return Operand.isReg() && !Operand.getReg().isVirtual(); }))
      return false;
    return all_of(MI.getMF()->getRegInfo().use_instructions(MI.getOperand(0).getReg()), [&](const MachineInstr& User) {
      return !User.isPHI() && getAnalysis<MachineDominatorTree>().dominates(&Target, User.getParent());
    });
  }

  // Returns how many instructions it moved.
  int sink(MachineBasicBlock& Block, MachineBasicBlock& Target, int Limit) const {
    int Moved = 0;
    for (MachineInstr& MI : make_early_inc_range(reverse(Block))) {
      if (Moved >= Limit) break;
      if (!canSink(MI, Target)) continue;
      Target.splice(Target.getFirstNonPHI(), &Block, MI);
      for (const MachineOperand& Use : MI.uses()) {
        if (Use.isReg()) Block.getParent()->getRegInfo().clearKillFlags(Use.getReg());
      }
      ++Moved;
    }
    return Moved;
  }
};

}  // namespace

char VestrelSinkID;
Pass* createVestrelSinkPass() { return new VestrelSink(); }

}  // namespace llvm::Vestrel

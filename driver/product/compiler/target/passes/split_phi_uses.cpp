// Gives phis that take the same register along the same edge a copy each, made where the value is defined. Each can
// then share its register with its phi.

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>

#include "compiler/target/machine/subtarget.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// Walks blocks from successors to predecessors and counts, per incoming edge, how often the phis
// take one register. The first use keeps the register. Later ones take copies, which other edges
// and blocks share through one list per value. With six phis on an edge, the second to fifth get
// copies 1 to 4, and the sixth keeps the original.
constexpr unsigned MaxCopies = 4;

// Needs SSA form, where `Value` has one definition. The copy directly follows it, so it reaches
// whatever `Value` reaches.
Register duplicate(Register Value, MachineFunction& MF) {
  MachineRegisterInfo& MRI = MF.getRegInfo();
  MachineInstr& Definition = *MRI.getVRegDef(Value);
  Register Copy = MRI.cloneVirtualRegister(Value);
  auto After = std::next(Definition.getIterator());
  // A COPY here could land between phis, which must stay together at the top of a block, so the
  // phi is cloned instead.
  if (Definition.isPHI()) {
    MachineInstr* Twin = MF.CloneMachineInstr(&Definition);
    Twin->getOperand(0).setReg(Copy);
    Definition.getParent()->insert(After, Twin);
  } else {
    BuildMI(*Definition.getParent(), After, Definition.getDebugLoc(), getSubtarget(MF).getInstrInfo()->get(COPY), Copy)
        .addReg(Value);
  }
  return Copy;
}

class VestrelSplitPhiUses : public CFGPreservingPass {
 public:
  VestrelSplitPhiUses() : CFGPreservingPass(VestrelSplitPhiUsesID, "SplitPhiUses") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    // The copies made of each value, in the order of their making.
    DenseMap<Register, SmallVector<Register, MaxCopies>> copiesByDef;
    SmallPtrSet<const MachineBasicBlock*, 16> Visited;
    for (MachineBasicBlock* Block : post_order(&MF)) {
      Visited.insert(Block);
      DenseMap<std::pair<Register, const MachineBasicBlock*>, unsigned> edgeUseCounts;
      for (MachineInstr* Phi : to_vector<8>(make_pointer_range(Block->phis()))) {
        for (unsigned Index = 1; Index < Phi->getNumOperands(); Index += 2) {
          MachineOperand& Use = Phi->getOperand(Index);
          const MachineBasicBlock* From = Phi->getOperand(Index + 1).getMBB();
          // In post-order, a predecessor already visited means a back edge, a block's edge to
          // itself included. Its uses stay as they are.
          if (Visited.contains(From) ||
              !isOneOf(MF.getRegInfo().getRegClass(Use.getReg()), &GPRegsRegClass, &GP64RegsRegClass))
            continue;
          unsigned EarlierUses = edgeUseCounts[{Use.getReg(), From}]++;
          if (EarlierUses == 0 || EarlierUses > MaxCopies) continue;
          SmallVector<Register, MaxCopies>& Made = copiesByDef[Use.getReg()];
          // Uses on an edge are counted one by one, so at most one copy is lacking here.
          if (Made.size() < EarlierUses) Made.push_back(duplicate(Use.getReg(), MF));
          Use.setReg(Made[EarlierUses - 1]);
        }
      }
    }
    // An entry is only created together with its first copy.
    return !copiesByDef.empty();
  }
};

}  // namespace

char VestrelSplitPhiUsesID;
Pass* createVestrelSplitPhiUsesPass() { return new VestrelSplitPhiUses(); }

}  // namespace llvm::Vestrel

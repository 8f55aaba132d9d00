// An ordered comparison of floats has no opposite, so a branch on one to the next block cannot be turned round. Its
// result can:
//
//   BRANCH_F32.lt a, b, next;  JUMP other   =>   t = FCMP_F32.lt a, b;  BRANCHZ_I32.eq t, other

#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

bool fixUp(MachineBasicBlock& Block) {
  SmallVector<MachineInstr*, 2> Branches(make_pointer_range(Block.terminators()));
  if (Branches.size() != 2) return false;
  MachineInstr &Branch = *Branches.front(), &Jump = *Branches.back();
  if (Branch.getOpcode() != BRANCH_F32 || getBranchTarget(Branch) != Block.getNextNode() || !getBranchTarget(Jump))
    return false;
  Mod Test = ISA::getModifier(getModifiers(Branch), FamId::test);
  if (Test == Mod::eq || Test == Mod::ne) return false;

  VestrelMIBuilder B(Branch);
  Source Holds = B.emit(FCMP_F32, {Source::of(Branch, 0), Source::of(Branch, 1)}, {Test});
  B.begin(BRANCHZ_I32).addSource(Holds).finishWithBlock(getBranchTarget(Jump), {Mod::eq});
  Branch.eraseFromParent();
  Jump.eraseFromParent();
  return true;
}

class VestrelFPBranchFixup : public CFGPreservingPass {
 public:
  VestrelFPBranchFixup() : CFGPreservingPass(VestrelFPBranchFixupID, "Vestrel FP Branch Fixup") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    bool Changed = false;
    for (MachineBasicBlock& Block : MF) Changed |= fixUp(Block);
    return Changed;
  }
};

}  // namespace

char VestrelFPBranchFixupID;
Pass* createVestrelFPBranchFixupPass() { return new VestrelFPBranchFixup(); }

}  // namespace llvm::Vestrel

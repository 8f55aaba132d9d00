// LLVM's passes that weigh each predecessor of a join against the others, held back in a function that joins more
// branches in one block than they can weigh: a switch of thousands of cases would cost the square of their number.
//
// - Block placement, for each block that it places before such a join, weighs every other predecessor of the join.
//   It is left out: the layout is only a first guess, and the convergence pass lays the blocks out again after
//   register allocation.
// - Branch folding merges tails a bounded number of a join's predecessors at a time, and after each round that merges
//   it optimises the whole function again. It runs without tail merging; the rest of the folding is as before.
// - Branch folding merges a block into the block before it that alone falls through to it, and moves the block's
//   successors one by one from the front of their list: the square of the number of targets of a divergent switch's
//   indirect branch, for each block that the branch is merged into. Such a block, whose successors have no
//   probabilities, is merged first here, in the same way but with its successors moved all at once.
// - Early tail duplication merges such a block in the same way where it would duplicate it and the block before it
//   alone enters it. Its rounds are run here, each block that it would duplicate handed to LLVM's duplicator in its
//   turn, but such a block is merged here with its instructions copied as the duplicator copies them and its
//   successors moved all at once.
//
// The register coalescer weighs every value of a register for each copy that it joins into it, and leaves a register
// of many values alone after a hundred such copies. A join of thousands of branches leaves it a copy into the join's
// register at the end of each branch, which would cost the square of their number and keep most of them. Before it
// runs, a copy into a register that so many copies write is folded into the definition of the value that it copies,
// where that is the copy's only use and in the same block:
//
//   %value = FADD_F32 ...              =>   %join = FADD_F32 ...
//   %join = COPY killed %value
//
// The same holds for a value that thousands of copies read, as each access through a generic pointer reads the bounds
// of the address spaces: the coalescer walks the value's operands for each copy that it joins with it. Before it runs,
// a copy of such a value that alone defines its register hands its uses the value itself, where
// the value is one that the allocator can make again wherever it is read, as a constant: keeping it live costs no
// register. Other values are left to the coalescer, which may keep some of their copies apart to free registers.
//
//   %bound = MOV_I32 ...                 =>   %bound = MOV_I32 ...
//   %copy = COPY %bound                       %x = ICMP_S32 %bound, ...
//   %x = ICMP_S32 %copy, ...

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/ScopeExit.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/Analysis/ProfileSummaryInfo.h>
#include <llvm/CodeGen/MachineBranchProbabilityInfo.h>
#include <llvm/CodeGen/MachineLoopInfo.h>
#include <llvm/CodeGen/Passes.h>
#include <llvm/CodeGen/TailDuplicator.h>
#include <llvm/PassInfo.h>

#include "compiler/target/machine/pass_config.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// Whether a block of `MF` joins more than `Limit` branches.
bool hasJoinWiderThan(const MachineFunction& MF, unsigned Limit) {
  return any_of(MF, [&](const MachineBasicBlock& Block) { return Block.pred_size() > Limit; });
}

// A join of more predecessors, or a register that more copies write, is too wide for the passes here.
constexpr unsigned MaxWeighedJoinPredecessors = 256;

// Block placement is also left out of a function of many loops: after laying out each loop, it looks for the first
// block not yet placed from the top of the function.
class QuorBlockPlacement : public WrappedMachinePass {
 public:
  QuorBlockPlacement() : WrappedMachinePass(QuorBlockPlacementID, &MachineBlockPlacementID) {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    return !hasJoinWiderThan(MF, MaxWeighedJoinPredecessors) &&
           !hasMoreLoopsThan(getAnalysis<MachineLoopInfo>(), MaxLoopsTakenOneByOne) && runWrapped(MF);
  }
};

// The successors of `From`, which have no probabilities, as successors of `To` in the same order.
void moveUnweighedSuccessors(MachineBasicBlock& From, MachineBasicBlock& To) {
  SmallVector<MachineBasicBlock*, 0> Successors(From.successors());
  // From the back, each without moving the others.
  while (!From.succ_empty()) From.removeSuccessor(std::prev(From.succ_end()));
  for (MachineBasicBlock* Successor : Successors) To.addSuccessorWithoutProb(Successor);
}

// Merges the instructions of `Block` into the block before it, as branch folding would: where that block falls
// through to it alone, with no branch or an unconditional one to it, and it has no other predecessor. The successors of
// `Block` stay with it, for the caller to move. Returns the block merged into, or null.
MachineBasicBlock* mergeInstructionsIntoBlockBefore(MachineBasicBlock& Block, const TargetInstrInfo& TII) {
  MachineFunction& MF = *Block.getParent();
  if (&Block == &MF.front() || Block.pred_size() != 1 || Block.hasAddressTaken() || Block.isEHPad()) return nullptr;
  MachineBasicBlock& Before = *std::prev(Block.getIterator());
  if (*Block.pred_begin() != &Before || Before.succ_size() != 1) return nullptr;
  MachineBasicBlock* Taken = nullptr;
  MachineBasicBlock* NotTaken = nullptr;
  SmallVector<MachineOperand, 4> Condition;
  if (TII.analyzeBranch(Before, Taken, NotTaken, Condition) || !Condition.empty() || (Taken && Taken != &Block))
    return nullptr;
  if (Taken) TII.removeBranch(Before);
  Before.splice(Before.end(), &Block, Block.begin(), Block.end());
  Before.removeSuccessor(Before.succ_begin());
  return &Before;
}

class QuorBranchFolding : public WrappedMachinePass {
 public:
  QuorBranchFolding() : WrappedMachinePass(QuorBranchFoldingID, &BranchFolderPassID) {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    const bool Merged = mergeWideBranchingBlocks(MF);
    if (!hasJoinWiderThan(MF, MaxWeighedJoinPredecessors)) return runWrapped(MF) || Merged;
    auto& Config = static_cast<VestrelPassConfigBase&>(getAnalysis<TargetPassConfig>());
    const bool TailMerge = Config.getEnableTailMerge();
    Config.setTailMergeOfNextFunction(false);
    auto Restore = make_scope_exit([&] { Config.setTailMergeOfNextFunction(TailMerge); });
    return runWrapped(MF) || Merged;
  }
};

// Whether `Block` branches to more blocks than the passes here weigh, without probabilities.
bool isWideUnweighed(const MachineBasicBlock& Block) {
  return Block.succ_size() > MaxWeighedJoinPredecessors && !Block.hasSuccessorProbabilities();
}

// Whether `Use` is a phi's entry on the edge from `Block`.
bool isPhiEntryFrom(const MachineOperand& Use, const MachineBasicBlock& Block) {
  const MachineInstr& User = *Use.getParent();
  return User.isPHI() && User.getOperand(User.getOperandNo(&Use) + 1).getMBB() == &Block;
}

// Whether each register that an instruction of `Block` defines is read outside it only by phis on the edges from it.
// After a merge the duplicator then has no reads of such a register to rewrite but those.
bool isReadAfterOnlyByPhis(const MachineBasicBlock& Block, const MachineRegisterInfo& MRI) {
  for (const MachineInstr& MI : Block) {
    for (const MachineOperand& Def : MI.operands()) {
      if (!Def.isReg() || !Def.isDef() || !Def.getReg().isVirtual()) continue;
      for (const MachineOperand& Use : MRI.use_operands(Def.getReg())) {
        if (Use.getParent()->getParent() != &Block && !isPhiEntryFrom(Use, Block)) return false;
      }
    }
  }
  return true;
}

// The registers that the phis of the successors of `Block` read on the edges from it.
DenseSet<Register> readByPhisAfter(const MachineBasicBlock& Block) {
  DenseSet<Register> Read;
  for (const MachineBasicBlock* Successor : Block.successors()) {
    for (const MachineInstr& Phi : Successor->phis()) {
      for (unsigned Index = 1; Index < Phi.getNumOperands(); Index += 2) {
        if (Phi.getOperand(Index + 1).getMBB() == &Block) Read.insert(Phi.getOperand(Index).getReg());
      }
    }
  }
  return Read;
}

// Whether an instruction outside `Block` other than a debug value reads the register.
bool isReadOutside(Register Reg, const MachineBasicBlock& Block, const MachineRegisterInfo& MRI) {
  return any_of(MRI.use_nodbg_instructions(Reg), [&](const MachineInstr& User) { return User.getParent() != &Block; });
}

// The block that the duplicator would merge `Tail` into, having duplicated it into no other: the block before it,
// which alone enters it, falling through or by an unconditional branch, and enters nothing else. Null also where the
// merge here would not be the duplicator's: where `Tail` has phis, an instruction that the duplicator copies
// otherwise, or a register that is read after it other than by the phis on its edges.
MachineBasicBlock* findBlockToMergeInto(MachineBasicBlock& Tail, const TargetInstrInfo& TII) {
  MachineFunction& MF = *Tail.getParent();
  if (&Tail == &MF.front() || Tail.pred_size() != 1 || Tail.hasAddressTaken() || !Tail.phis().empty()) return nullptr;
  MachineBasicBlock& Before = *std::prev(Tail.getIterator());
  if (*Tail.pred_begin() != &Before || Before.succ_size() != 1 || !Before.canFallThrough()) return nullptr;
  MachineBasicBlock* Taken = nullptr;
  MachineBasicBlock* NotTaken = nullptr;
  SmallVector<MachineOperand, 4> Condition;
  if (TII.analyzeBranch(Before, Taken, NotTaken, Condition) || !Condition.empty() || (Taken && Taken != &Tail))
    return nullptr;
  // The duplicator leaves the blocks apart where a terminator would stay after the branch is taken out.
  if (std::distance(Before.getFirstTerminator(), Before.end()) != (Taken ? 1 : 0)) return nullptr;
  const auto CopiedOtherwise = [](const MachineInstr& MI) { return MI.isBundle() || MI.isCFIInstruction(); };
  if (any_of(Tail, CopiedOtherwise) || !isReadAfterOnlyByPhis(Tail, MF.getRegInfo())) return nullptr;
  return &Before;
}

// The instructions of `Tail` copied to the end of `Before` and taken out of `Tail`, each definition in a new register
// of its class, which the copies after it read. Returns the new register of each definition that is read after `Tail`.
DenseMap<Register, Register> copyInstructions(MachineBasicBlock& Tail, MachineBasicBlock& Before,
                                              const TargetInstrInfo& TII) {
  MachineRegisterInfo& MRI = Tail.getParent()->getRegInfo();
  const DenseSet<Register> ReadByPhis = readByPhisAfter(Tail);
  DenseMap<Register, Register> Renamed;
  DenseMap<Register, Register> ReadAfter;
  for (MachineInstr& MI : make_early_inc_range(Tail)) {
    MachineInstr& Copy = TII.duplicate(Before, Before.end(), MI);
    for (MachineOperand& Operand : Copy.operands()) {
      if (!Operand.isReg() || !Operand.getReg().isVirtual()) continue;
      const Register Reg = Operand.getReg();
      if (Operand.isDef()) {
        const Register New = MRI.createVirtualRegister(MRI.getRegClass(Reg));
        Operand.setReg(New);
        Renamed.try_emplace(Reg, New);
        if (isReadOutside(Reg, Tail, MRI) || ReadByPhis.contains(Reg)) ReadAfter.try_emplace(Reg, New);
        continue;
      }
      auto Found = Renamed.find(Reg);
      if (Found == Renamed.end()) continue;
      // Of the same class, which the duplicator constrains to the class of the register that it replaces. It also
      // takes the kill off each read that it renames.
      MRI.constrainRegClass(Found->second, MRI.getRegClass(Reg));
      Operand.setReg(Found->second);
      Operand.setIsKill(false);
    }
    MI.eraseFromParent();
  }
  return ReadAfter;
}

// Each phi of the blocks in `Successors` takes its value from `Before` in the place of its first entry from `Tail`, in
// the new register where `Tail` defined it, and loses its other entries from `Tail`.
void movePhiEntries(ArrayRef<MachineBasicBlock*> Successors, const MachineBasicBlock& Tail, MachineBasicBlock& Before,
                    const DenseMap<Register, Register>& Renamed) {
  for (MachineBasicBlock* Successor : Successors) {
    for (MachineInstr& Phi : Successor->phis()) {
      unsigned Entry = 1;
      while (Phi.getOperand(Entry + 1).getMBB() != &Tail) Entry += 2;
      for (unsigned Index = Phi.getNumOperands() - 2; Index != Entry; Index -= 2) {
        if (Phi.getOperand(Index + 1).getMBB() != &Tail) continue;
        Phi.RemoveOperand(Index + 1);
        Phi.RemoveOperand(Index);
      }
      MachineOperand& Value = Phi.getOperand(Entry);
      if (auto Found = Renamed.find(Value.getReg()); Found != Renamed.end()) Value.setReg(Found->second);
      Phi.getOperand(Entry + 1).setMBB(&Before);
    }
  }
}

// Early tail duplication, whose rounds are run here in a function with a block of more successors than the passes
// here weigh. It keeps what LLVM's pass declares kept.
class QuorEarlyTailDuplication : public WrappedMachinePass {
 public:
  QuorEarlyTailDuplication() : WrappedMachinePass(QuorEarlyTailDuplicationID, &EarlyTailDuplicateID) {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    ProfileSummaryInfo& Profile = getAnalysis<ProfileSummaryInfoWrapperPass>().getPSI();
    // With a profile, the duplicator also weighs the frequencies of blocks, which LLVM's pass gives it.
    if (none_of(MF, isWideUnweighed) || Profile.hasProfileSummary() || skipFunction(MF.getFunction()))
      return runWrapped(MF);
    TailDuplicator Duplicator;
    Duplicator.initMF(MF, /*PreRegAlloc=*/true, &getAnalysis<MachineBranchProbabilityInfo>(), /*MBFI=*/nullptr,
                      &Profile, /*LayoutMode=*/false);
    bool Changed = false;
    while (duplicateTailsOnce(MF, Duplicator)) Changed = true;
    return Changed;
  }
};

// A copy of a whole virtual register into another.
bool isVirtualCopy(const MachineInstr& MI) {
  if (!MI.isCopy()) return false;
  const MachineOperand& To = MI.getOperand(0);
  const MachineOperand& From = MI.getOperand(1);
  return To.getReg().isVirtual() && From.getReg().isVirtual() && !To.getSubReg() && !From.getSubReg();
}

// Whether an operand of the instruction names the register.
bool refersTo(const MachineInstr& MI, Register Reg) {
  return any_of(MI.operands(),
                [&](const MachineOperand& Operand) { return Operand.isReg() && Operand.getReg() == Reg; });
}

// The definition that `Copy` may take over: the only one of the value that it copies, in its block and whole, with
// nothing up to the copy that reads or writes the register copied into.
MachineOperand* foldableDefinition(MachineInstr& Copy, const MachineRegisterInfo& MRI) {
  const Register Join = Copy.getOperand(0).getReg();
  const Register Value = Copy.getOperand(1).getReg();
  if (!MRI.hasOneDef(Value) || !MRI.hasOneUse(Value) || MRI.getRegClass(Value) != MRI.getRegClass(Join)) return nullptr;
  MachineOperand& Definition = *MRI.def_begin(Value);
  const MachineInstr& Defining = *Definition.getParent();
  if (Defining.getParent() != Copy.getParent() || Defining.isBundled() || Definition.getSubReg() ||
      Definition.isTied() || Definition.isEarlyClobber() || Definition.isImplicit()) {
    return nullptr;
  }
  for (auto Before = std::next(Copy.getReverseIterator()); Before != Copy.getParent()->rend(); ++Before) {
    if (refersTo(*Before, Join)) return nullptr;
    if (&*Before == &Defining) return &Definition;
  }
  return nullptr;
}

// The virtual copies of a function in its order, and how many copies read each register and write each.
struct FunctionCopies {
  SmallVector<MachineInstr*, 0> Copies;  // an erased copy leaves a null
  DenseMap<Register, unsigned> CopiesOf, CopiesInto;
  unsigned MostCopiesInto = 0;
};

FunctionCopies findCopies(MachineFunction& MF) {
  FunctionCopies Found;
  for (MachineBasicBlock& Block : MF) {
    for (MachineInstr& MI : Block) {
      if (!isVirtualCopy(MI)) continue;
      Found.Copies.push_back(&MI);
      ++Found.CopiesOf[MI.getOperand(1).getReg()];
      Found.MostCopiesInto = std::max(Found.MostCopiesInto, ++Found.CopiesInto[MI.getOperand(0).getReg()]);
    }
  }
  return Found;
}

class QuorWideJoinCopies : public CFGPreservingPass {
 public:
  QuorWideJoinCopies() : CFGPreservingPass(QuorWideJoinCopiesID, "Fold the copies into wide joins") {}

  // One walk finds the copies for both steps. The first erases only copies that alone write their register, and
  // renames only that register, so the copies left in the list, and the counts of copies into each other register,
  // are what a walk after it would find.
  bool runOnMachineFunction(MachineFunction& MF) override {
    FunctionCopies Found = findCopies(MF);
    bool Changed = foldCopiesOfWideValues(MF, Found);
    if (Found.MostCopiesInto <= MaxWeighedJoinPredecessors) return Changed;
    // The copies in the order of the function, folded from the last: folding one erases only it and rewrites only an
    // instruction before it. Each folded definition goes to the front of the join's list of definitions, which then
    // lists them in the order of the function. The live intervals insert the definitions of that list one by one into
    // a sorted array: in that order at its end, in the reverse order at its front, moving all the others each time.
    MachineRegisterInfo& MRI = MF.getRegInfo();
    for (MachineInstr* Copy : reverse(Found.Copies)) {
      if (!Copy || Found.CopiesInto.lookup(Copy->getOperand(0).getReg()) <= MaxWeighedJoinPredecessors) continue;
      MachineOperand* Definition = foldableDefinition(*Copy, MRI);
      if (!Definition) continue;
      Definition->setReg(Copy->getOperand(0).getReg());
      Definition->setIsDead(Copy->getOperand(0).isDead());
      Copy->eraseFromParent();
      Changed = true;
    }
    return Changed;
  }

 private:
  // Whether the uses of the register that `Copy` alone defines may read what the copy reads instead: a value that the
  // allocator can make again where it is read.
  static bool mayReadSource(const MachineInstr& Copy, const MachineRegisterInfo& MRI, const TargetInstrInfo& TII) {
    const Register Copied = Copy.getOperand(0).getReg();
    const Register Source = Copy.getOperand(1).getReg();
    return MRI.hasOneDef(Copied) && MRI.hasOneDef(Source) && MRI.getRegClass(Copied) == MRI.getRegClass(Source) &&
           TII.isTriviallyReMaterializable(*MRI.getVRegDef(Source));
  }

  // Folds each copy of such a value that more copies read than the coalescer weighs, and leaves a null in its place
  // in the list. Returns whether any was folded.
  static bool foldCopiesOfWideValues(MachineFunction& MF, FunctionCopies& Found) {
    MachineRegisterInfo& MRI = MF.getRegInfo();
    const TargetInstrInfo& TII = *MF.getSubtarget().getInstrInfo();
    SmallSetVector<Register, 4> Folded;
    for (MachineInstr*& Copy : Found.Copies) {
      const Register Source = Copy->getOperand(1).getReg();
      if (Found.CopiesOf.lookup(Source) <= MaxWeighedJoinPredecessors || !mayReadSource(*Copy, MRI, TII)) continue;
      // The value lives on past the kills of its copies: its own kill flags are cleared once, below.
      MRI.replaceRegWith(Copy->getOperand(0).getReg(), Source);
      Folded.insert(Source);
      Copy->eraseFromParent();
      Copy = nullptr;
    }
    for (Register Value : Folded) MRI.clearKillFlags(Value);
    return !Folded.empty();
  }
};

}  // namespace

bool mergeAsTailDuplication(MachineBasicBlock& Tail) {
  const TargetInstrInfo& TII = *Tail.getParent()->getSubtarget().getInstrInfo();
  MachineBasicBlock* Before = findBlockToMergeInto(Tail, TII);
  if (!Before) return false;
  const bool UpdatesTerminator = Tail.canFallThrough();
  const SmallSetVector<MachineBasicBlock*, 8> Successors(Tail.succ_begin(), Tail.succ_end());
  TII.removeBranch(*Before);
  const DenseMap<Register, Register> Renamed = copyInstructions(Tail, *Before, TII);
  Before->removeSuccessor(Before->succ_begin());
  moveUnweighedSuccessors(Tail, *Before);
  if (UpdatesTerminator) Before->updateTerminator(Tail.getNextNode());
  movePhiEntries(Successors.getArrayRef(), Tail, *Before, Renamed);
  Tail.eraseFromParent();
  return true;
}

bool duplicateTailsOnce(MachineFunction& MF, TailDuplicator& Duplicator) {
  bool Changed = false;
  for (MachineBasicBlock& Block : make_early_inc_range(MF)) {
    const bool IsSimple = TailDuplicator::isSimpleBB(&Block);
    if (!Duplicator.shouldTailDuplicate(IsSimple, Block)) continue;
    if (isWideUnweighed(Block) && mergeAsTailDuplication(Block)) {
      Changed = true;
      continue;
    }
    Changed |= Duplicator.tailDuplicateAndUpdate(IsSimple, &Block, nullptr);
  }
  return Changed;
}

bool mergeWideBranchingBlocks(MachineFunction& MF) {
  const TargetInstrInfo& TII = *MF.getSubtarget().getInstrInfo();
  SmallVector<MachineBasicBlock*, 2> Wide;
  for (MachineBasicBlock& Block : MF) {
    if (isWideUnweighed(Block)) Wide.push_back(&Block);
  }
  bool Changed = false;
  // The folder would merge each block of a run of blocks that fall through one to the next into the one before it,
  // from the wide block back, moving the wide block's successors at each merge: here they move once, to the first.
  for (MachineBasicBlock* Block : Wide) {
    MachineBasicBlock* First = Block;
    while (MachineBasicBlock* Before = mergeInstructionsIntoBlockBefore(*First, TII)) First = Before;
    if (First == Block) continue;
    moveUnweighedSuccessors(*Block, *First);
    Changed = true;
  }
  return Changed;
}

char QuorBlockPlacementID;
Pass* createQuorBlockPlacementPass() { return new QuorBlockPlacement(); }

char QuorEarlyTailDuplicationID;
Pass* createQuorEarlyTailDuplicationPass() { return new QuorEarlyTailDuplication(); }

char QuorBranchFoldingID;
Pass* createQuorBranchFoldingPass() { return new QuorBranchFolding(); }

char QuorWideJoinCopiesID;
Pass* createQuorWideJoinCopiesPass() { return new QuorWideJoinCopies(); }

}  // namespace llvm::Vestrel

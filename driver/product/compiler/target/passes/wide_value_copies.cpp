// Gives a value that thousands of blocks read a copy in each subtree of the dominator tree that holds a bounded number
// of those blocks, at the subtree's root, which the blocks of the subtree read instead:
//
//   bb.0:    %k = ...                             bb.0:    %k = ...
//   bb.1:    BRANCH %k, 4999, %bb.5000            bb.1:    BRANCH %k, 4999, %bb.5000
//   ...                                      =>   ...
//   bb.14:   BRANCH %k, 255, %bb.142              bb.14:   %k.14 = COPY %k
//   bb.15 .. bb.300: BRANCH %k, ...                        BRANCH %k.14, 255, %bb.142
//                                                 bb.15 .. bb.300: BRANCH %k.14, ...
//
// LLVM's live variables walk a value's list of the blocks where it dies for each block that reads it: the tree of
// comparisons of a switch of thousands of cases reads its value in each of its blocks and lets it die in half of them,
// which would cost the square of the number of cases. The lists are now bounded by a subtree. The register coalescer
// joins each copy with its value again, as the two never differ.

#include <llvm/ADT/DepthFirstIterator.h>
#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/CodeGen/MachineDominators.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>

#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// A value that more blocks read is given copies; no shader of common size has one.
constexpr unsigned MaxReadingBlocks = 256;
// A subtree in which fewer blocks read the value is not worth a copy, as where a block branches to thousands.
constexpr unsigned MinReadingBlocksOfCopy = MaxReadingBlocks / 8;

using DominatorTree = DomTreeBase<MachineBasicBlock>;
using DominatorNode = DomTreeNodeBase<MachineBasicBlock>;

// The block in which `Use` reads its value: that of its instruction, or for a phi the block that its value comes from.
MachineBasicBlock* readingBlock(MachineOperand& Use) {
  MachineInstr& Reader = *Use.getParent();
  if (!Reader.isPHI()) return Reader.getParent();
  return Reader.getOperand(Reader.getOperandNo(&Use) + 1).getMBB();
}

// The blocks that read `Reg`, where they are more than the bound; else none.
SmallPtrSet<MachineBasicBlock*, 16> findWideReaders(Register Reg, MachineRegisterInfo& MRI) {
  SmallPtrSet<MachineBasicBlock*, 16> Readers;
  if (!MRI.hasOneDef(Reg)) return Readers;
  unsigned Uses = 0;
  for (auto Use = MRI.use_begin(Reg); Use != MRI.use_end() && Uses <= MaxReadingBlocks; ++Use) ++Uses;
  if (Uses <= MaxReadingBlocks) return Readers;
  for (MachineOperand& Use : MRI.use_operands(Reg)) Readers.insert(readingBlock(Use));
  if (Readers.size() <= MaxReadingBlocks) Readers.clear();
  return Readers;
}

// The roots of the subtrees below the block of the definition of the value that get a copy: the highest whose blocks
// hold at most the bound of readers, where they hold enough.
SmallVector<DominatorNode*, 8> findCopyRoots(DominatorNode& Defining,
                                             const SmallPtrSetImpl<MachineBasicBlock*>& Readers, unsigned Blocks) {
  SmallVector<unsigned, 0> ReadersBelow(Blocks);  // By the number of the block.
  for (DominatorNode* Node : post_order(&Defining)) {
    unsigned& Count = ReadersBelow[Node->getBlock()->getNumber()];
    Count = Readers.contains(Node->getBlock());
    for (const DominatorNode* Child : Node->children()) Count += ReadersBelow[Child->getBlock()->getNumber()];
  }
  SmallVector<DominatorNode*, 8> Roots;
  SmallVector<DominatorNode*, 16> Wide{&Defining};
  while (!Wide.empty()) {
    for (DominatorNode* Child : Wide.pop_back_val()->children()) {
      const unsigned Count = ReadersBelow[Child->getBlock()->getNumber()];
      if (Count > MaxReadingBlocks) {
        Wide.push_back(Child);
      } else if (Count >= MinReadingBlocksOfCopy) {
        Roots.push_back(Child);
      }
    }
  }
  return Roots;
}

// Copies `Reg` at the top of each root, and has the readers of each subtree read its copy.
void copyIntoSubtrees(Register Reg, ArrayRef<DominatorNode*> Roots, unsigned Blocks, MachineRegisterInfo& MRI,
                      const TargetInstrInfo& TII) {
  SmallVector<Register, 0> CopyOf(Blocks);  // By the number of the block.
  SmallPtrSet<const MachineInstr*, 8> Copies;
  for (DominatorNode* Root : Roots) {
    MachineBasicBlock& Block = *Root->getBlock();
    const Register Copy = MRI.createVirtualRegister(MRI.getRegClass(Reg));
    Copies.insert(BuildMI(Block, Block.getFirstNonPHI(), DebugLoc(), TII.get(TargetOpcode::COPY), Copy).addReg(Reg));
    for (const DominatorNode* Node : depth_first(Root)) CopyOf[Node->getBlock()->getNumber()] = Copy;
  }
  SmallVector<MachineOperand*, 0> Uses;
  for (MachineOperand& Use : MRI.use_operands(Reg)) {
    if (!Copies.contains(Use.getParent())) Uses.push_back(&Use);
  }
  for (MachineOperand* Use : Uses) {
    const Register Copy = CopyOf[readingBlock(*Use)->getNumber()];
    if (!Copy) continue;
    Use->setReg(Copy);
    Use->setIsKill(false);
  }
}

class QuorWideValueCopies : public CFGPreservingPass {
 public:
  QuorWideValueCopies() : CFGPreservingPass(QuorWideValueCopiesID, "Copy values of thousands of readers") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    // A value is read in no more blocks than the function has, so a function of few blocks has no value to copy, and
    // its registers need not be walked.
    if (MF.size() <= MaxReadingBlocks) return false;
    MachineRegisterInfo& MRI = MF.getRegInfo();
    SmallVector<std::pair<Register, SmallPtrSet<MachineBasicBlock*, 16>>, 2> Wide;
    for (unsigned Index = 0, End = MRI.getNumVirtRegs(); Index != End; ++Index) {
      const Register Reg = Register::index2VirtReg(Index);
      SmallPtrSet<MachineBasicBlock*, 16> Readers = findWideReaders(Reg, MRI);
      if (!Readers.empty()) Wide.emplace_back(Reg, std::move(Readers));
    }
    if (Wide.empty()) return false;
    // The passes since the selector keep the blocks and edges, and most keep the tree.
    std::optional<DominatorTree> Own;
    auto* Kept = getAnalysisIfAvailable<MachineDominatorTree>();
    if (!Kept) Own.emplace().recalculate(MF);
    DominatorTree& Tree = Kept ? Kept->getBase() : *Own;
    const TargetInstrInfo& TII = *MF.getSubtarget().getInstrInfo();
    bool Changed = false;
    for (const auto& [Reg, Readers] : Wide) {
      DominatorNode* Defining = Tree.getNode(MRI.getVRegDef(Reg)->getParent());
      if (!Defining) continue;
      const SmallVector<DominatorNode*, 8> Roots = findCopyRoots(*Defining, Readers, MF.getNumBlockIDs());
      copyIntoSubtrees(Reg, Roots, MF.getNumBlockIDs(), MRI, TII);
      Changed |= !Roots.empty();
    }
    return Changed;
  }
};

}  // namespace

char QuorWideValueCopiesID;
Pass* createQuorWideValueCopiesPass() { return new QuorWideValueCopies(); }

}  // namespace llvm::Vestrel

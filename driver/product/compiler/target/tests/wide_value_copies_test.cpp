// A value that a tree of a thousand blocks reads, as a switch's tree of comparisons reads its value, is read in each
// subtree of at most a few hundred of them from a copy at the subtree's root, which dominates all its readers; every
// reader still reads the value or a copy of it. A tree of fewer readers, or a block that branches to hundreds that each
// read the value, keeps the value as it was. The pass takes the dominator tree that the passes before it kept, or
// builds its own.

#include <llvm/CodeGen/MachineDominators.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/IR/LegacyPassManager.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

// The most blocks that read one register after the pass.
constexpr unsigned kMaxReadingBlocks = 256;

enum class Shape { BinaryTree, FanOut };

struct CopyCase {
  const char* Name;
  Shape Form;
  unsigned Size;  // The depth of the tree, or the number of blocks branched to.
  bool Copies;
};

class WideValueCopies : public EmptyFunction, public testing::WithParamInterface<CopyCase> {
 protected:
  MachineBasicBlock* appendBlock(MachineFunction& Function) {
    MachineBasicBlock* Block = Function.CreateMachineBasicBlock();
    Function.push_back(Block);
    return Block;
  }
  void appendReader(MachineBasicBlock& Block) {
    const Register Sum = Block.getParent()->getRegInfo().createVirtualRegister(&GPRegsRegClass);
    VestrelMIBuilder(Block, Block.end()).build(IADD_I32, Sum, {Source(Value), Source(Value)});
  }

  // The entry defines the value; each block below it reads it.
  void fill(MachineFunction& Function, const CopyCase& Case) {
    MachineBasicBlock* Entry = appendBlock(Function);
    Value = Function.getRegInfo().createVirtualRegister(&GPRegsRegClass);
    VestrelMIBuilder(*Entry, Entry->end()).build(MOV_I32, Value, {Source(5u)});
    if (Case.Form == Shape::FanOut) {
      for (unsigned Index = 0; Index < Case.Size; ++Index) {
        MachineBasicBlock* Target = appendBlock(Function);
        Entry->addSuccessorWithoutProb(Target);
        appendReader(*Target);
      }
      return;
    }
    SmallVector<MachineBasicBlock*, 0> Level{Entry};
    for (unsigned Depth = 0; Depth <= Case.Size; ++Depth) {
      SmallVector<MachineBasicBlock*, 0> Next;
      for (MachineBasicBlock* Parent : Level) {
        for (unsigned Side = 0; Side < (Depth == 0 ? 1 : 2); ++Side) {
          Next.push_back(appendBlock(Function));
          Parent->addSuccessor(Next.back());
          appendReader(*Next.back());
        }
      }
      Level = std::move(Next);
    }
  }

  void check(MachineFunction& Function, const CopyCase& Case) {
    MachineRegisterInfo& MRI = Function.getRegInfo();
    MachineDominatorTree Tree;
    Tree.calculate(Function);
    unsigned Readers = 0;
    unsigned CopiesMade = 0;
    for (MachineBasicBlock& Block : Function) {
      for (MachineInstr& MI : Block) {
        if (MI.isCopy()) {
          ++CopiesMade;
          EXPECT_EQ(MI.getOperand(1).getReg(), Value);
          EXPECT_EQ(&MI, &*Block.getFirstNonPHI());
          const Register Copy = MI.getOperand(0).getReg();
          for (const MachineInstr& Reader : MRI.use_instructions(Copy))
            EXPECT_TRUE(Tree.dominates(&Block, Reader.getParent()));
          continue;
        }
        if (MI.getOpcode() != IADD_I32) continue;
        ++Readers;
        const Register Read = MI.getOperand(1).getReg();
        EXPECT_TRUE(Read == Value || MRI.getVRegDef(Read)->isCopy());
      }
    }
    EXPECT_EQ(CopiesMade != 0, Case.Copies);
    EXPECT_EQ(Readers, Case.Form == Shape::FanOut ? Case.Size : (2u << Case.Size) - 1);
    if (!Case.Copies) return;
    for (unsigned Index = 0, End = MRI.getNumVirtRegs(); Index != End; ++Index) {
      SmallPtrSet<const MachineBasicBlock*, 16> Reading;
      for (const MachineInstr& Reader : MRI.use_instructions(Register::index2VirtReg(Index)))
        Reading.insert(Reader.getParent());
      EXPECT_LE(Reading.size(), kMaxReadingBlocks);
    }
  }

  Register Value;
};

TEST_P(WideValueCopies, EachSubtreeReadsACopyOfItsOwn) {
  const CopyCase& Case = GetParam();
  for (const bool KeptTree : {false, true}) {
    SCOPED_TRACE(KeptTree ? "with the dominator tree kept" : "with a dominator tree of its own");
    legacy::PassManager Manager;
    Manager.add(new MachineModuleInfoWrapperPass(Machine.get()));
    Manager.add(new TestStep<0>([&](MachineFunction& Filled) { fill(Filled, Case); }));
    if (KeptTree) Manager.add(new MachineDominatorTree());
    Manager.add(createQuorWideValueCopiesPass());
    Manager.add(new TestStep<1>([&](MachineFunction& Checked) { check(Checked, Case); }));
    Manager.run(*M);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WideValueCopies,
                         testing::Values(CopyCase{"ThousandBlockTree", Shape::BinaryTree, 9, true},
                                         CopyCase{"NarrowTree", Shape::BinaryTree, 7, false},
                                         CopyCase{"FanOut", Shape::FanOut, 300, false}),
                         [](const testing::TestParamInfo<CopyCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace llvm::Vestrel

// Which pairs of memory accesses the target tells apart before LLVM's memory dependence asks alias analysis: accesses
// into different objects, and accesses at constant offsets into one object that do not overlap.

#include <llvm/Analysis/MemoryLocation.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/IR/IRBuilder.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

// Builds pairs of machine instructions whose memory operands point into two 64-byte IR arrays, and
// asks the target's instruction info whether the two accesses are trivially disjoint. The
// constructor makes the arrays and a variable index, the address helpers derive a pointer from
// them, and each store hangs such a pointer on a new machine instruction. No test runs the IR: it
// serves as the value behind a memory operand, from which an object and an offset can be traced.
class MemoryDisjointness : public OneBlockFunction {
 protected:
  MemoryDisjointness() : Builder(BasicBlock::Create(Context, "entry", F)) {
    Array = Builder.CreateAlloca(ArrayType::get(Builder.getInt8Ty(), kArrayBytes));
    Other = Builder.CreateAlloca(ArrayType::get(Builder.getInt8Ty(), kArrayBytes));
    // The index is the result of a load, so an address made with it has no constant offset to add
    // up.
    Index = Builder.CreateLoad(Builder.getInt64Ty(), Builder.CreateAlloca(Builder.getInt64Ty()));
  }

  // The address `Offset` bytes into the object, through a cast as the translation writes it.
  Value* atIndex(Value* Object, Value* Offset) {
    Value* Start = Builder.CreateConstInBoundsGEP2_32(ArrayType::get(Builder.getInt8Ty(), kArrayBytes), Object, 0, 0);
    return Builder.CreateBitCast(Builder.CreateInBoundsGEP(Builder.getInt8Ty(), Start, Offset),
                                 Builder.getFloatTy()->getPointerTo());
  }
  Value* at(Value* Object, int64_t Offset) { return atIndex(Object, Builder.getInt64(Offset)); }

  // A store of `Bytes` bytes to the address, `Extra` bytes further on.
  MachineInstr& store(Value* Address, uint64_t Bytes, int64_t Extra = 0) {
    // The registers are new for each instruction, so two stores have no register in common and
    // only the memory operand relates them.
    MachineInstr& MI = VestrelMIBuilder(*Block, Block->end())
                           .begin(LOAD_I32)
                           .addDef(newRegister(GPRegsRegClass))
                           .addSource(newRegister(GPRegsRegClass))
                           .addSource(newRegister(GPRegsRegClass))
                           .addSource(newRegister(GPRegsRegClass))
                           .finish();
    // The access starts at Address plus Extra: at(Array, 0) with an Extra of 8 and 4 bytes covers
    // bytes 8 to 11.
    MI.addMemOperand(
        *MF, MF->getMachineMemOperand(MachinePointerInfo(Address, Extra), MachineMemOperand::MOStore, Bytes, Align(4)));
    return MI;
  }

  bool disjoint(const MachineInstr& First, const MachineInstr& Second) const {
    const TargetInstrInfo& Info = *MF->getSubtarget().getInstrInfo();
    // The answer must not depend on the order of the two, so a pair counts as disjoint only if
    // both orders say so.
    return Info.areMemAccessesTriviallyDisjoint(First, Second) && Info.areMemAccessesTriviallyDisjoint(Second, First);
  }

  static constexpr uint64_t kArrayBytes = 64;
  IRBuilder<> Builder;
  Value* Array = nullptr;
  Value* Other = nullptr;
  Value* Index = nullptr;  // Unknown to the compiler.
};

TEST_F(MemoryDisjointness, AccessesAtConstantOffsetsIntoOneObjectAreApartUnlessTheyOverlap) {
  struct Case {
    const char* name;
    int64_t first, second;
    uint64_t firstBytes, secondBytes;
    bool disjoint;
  };
  // Sixteen bytes at 16 cover bytes 16 to 31: they overlap a word at 20 and end just before one at
  // 32. The highest access, four bytes at 60, ends exactly at the array's 64 bytes.
  const Case Cases[] = {
      {"neighbours", 0, 4, 4, 4, true},
      {"far apart", 8, 60, 4, 4, true},
      {"the same word", 12, 12, 4, 4, false},
      {"overlapping halves", 0, 2, 4, 4, false},
      {"a wide one over a word", 16, 20, 16, 4, false},
      {"a wide one up to a word", 16, 32, 16, 4, true},
  };
  for (const Case& Each : Cases) {
    EXPECT_EQ(disjoint(store(at(Array, Each.first), Each.firstBytes), store(at(Array, Each.second), Each.secondBytes)),
              Each.disjoint)
        << Each.name;
  }
}

TEST_F(MemoryDisjointness, TheOffsetOfTheMemoryOperandCounts) {
  EXPECT_TRUE(disjoint(store(at(Array, 0), 4, 8), store(at(Array, 4), 4)));
  // This is the case that shows a dropped operand offset: bytes 0 to 3 would be apart from 4 to 7,
  // but the extra 4 moves the first access onto the second.
  EXPECT_FALSE(disjoint(store(at(Array, 0), 4, 4), store(at(Array, 4), 4)));
}

TEST_F(MemoryDisjointness, AnAddressThatVariesIsLeftToAliasAnalysis) {
  EXPECT_FALSE(disjoint(store(atIndex(Array, Index), 4), store(at(Array, 0), 4)));
  // Offsets 4 and 0 would be apart for two words; without a known size there is no range to
  // compare.
  EXPECT_FALSE(disjoint(store(at(Array, 4), MemoryLocation::UnknownSize), store(at(Array, 0), 4)));
}

TEST_F(MemoryDisjointness, AccessesIntoDifferentObjectsAreApartWhereverTheyPoint) {
  EXPECT_TRUE(disjoint(store(at(Array, 0), 4), store(at(Other, 0), 4)));
  // The variable index does not matter here, because the two addresses start from different
  // allocas.
  EXPECT_TRUE(disjoint(store(atIndex(Array, Index), 4), store(at(Other, 0), 4)));
}

}  // namespace
}  // namespace llvm::Vestrel

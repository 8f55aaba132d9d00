// The values that an instruction reads through its tuple's FAU port, and how many entries they take.

#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/IR/Constants.h>

#include "compiler/target/machine/const_read.h"
#include "compiler/target/machine/fau.h"
#include "compiler/target/machine/fau_budget.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

using Kind = VestrelConstRead::Kind;
using Outcome = FauBudget::Outcome;

// The operand keeps all 64 bits of Value whatever the flags; they alone say which word is read. So
// immediate(0x100000002, MO_HighWord) still holds the whole number and reads as 1.
MachineOperand immediate(int64_t Value, unsigned Flags = MO_WholeValue) {
  MachineOperand Operand = MachineOperand::CreateImm(Value);
  Operand.setTargetFlags(Flags);
  return Operand;
}

// Type must be a scalar type: for a vector type ConstantFP::get returns a splat, for which the
// cast does not hold. The value is rounded to the type, so the operand carries the bits of that
// precision.
MachineOperand floatImmediate(Type* Type, double Value) {
  return MachineOperand::CreateFPImm(cast<ConstantFP>(ConstantFP::get(Type, Value)));
}

// The uniforms that these tests use are numbered from 0x80, so uniform 7 is slot 0x87. IsHigh
// picks one of the two words of the slot and is no part of the slot's number.
MachineOperand fauWord(unsigned Slot, bool IsHigh) { return FauWord{ISA::FauSlot(Slot), IsHigh}.toOperand(); }

TEST(ConstRead, TellsTheValueThatAnOperandReads) {
  LLVMContext Context;
  struct Case {
    const char* Name;
    MachineOperand Operand;
    Kind ExpectedKind;
    // For an immediate these are the bits that the read delivers: 0x100000002 splits into the
    // words 1 and 2, and a float gives its encoding. For a special read it is the number of the
    // slot, the same for a slot given directly or by name ("u7" is 0x80 + 7 = 0x87).
    uint64_t ExpectedValue;
  } Cases[] = {
      {"whole immediate", immediate(0x100000002), Kind::Immediate, 0x100000002},
      {"low word of an immediate", immediate(0x100000002, MO_LowWord), Kind::Immediate, 2},
      {"high word of an immediate", immediate(0x100000002, MO_HighWord), Kind::Immediate, 1},
      {"single-precision float", floatImmediate(Type::getFloatTy(Context), 1.0), Kind::Immediate, 0x3f800000},
      {"double-precision float", floatImmediate(Type::getDoubleTy(Context), 1.0), Kind::Immediate, 0x3ff0000000000000},
      {"uniform slot", fauWord(0x85, false), Kind::Special, 0x85},
      {"uniform by name", MachineOperand::CreateES("u7"), Kind::Special, 0x87},
      {"special value by name", MachineOperand::CreateES("lane_id"), Kind::Special, 1},
      {"symbol without a slot", MachineOperand::CreateES("lane"), Kind::Other, 0},
  };
  for (const Case& Row : Cases) {
    VestrelConstRead Read = VestrelConstRead::fromOperand(Row.Operand);
    EXPECT_EQ(Read.ReadKind, Row.ExpectedKind) << Row.Name;
    // A read of kind Other is not compared by value, so the 0 in its row stands for nothing. That
    // row also shows that a name must match whole: "lane_id" has a slot, "lane" has none.
    if (Row.ExpectedKind != Kind::Other) {
      EXPECT_EQ(Read.Value, Row.ExpectedValue) << Row.Name;
    }
  }
}

// The word flags of an operand take no part in the comparison, so the low and high words of table
// + 8 name one address. Immediates and registers give false even when the two operands are
// identical, so a false result does not mean that two operands differ.
TEST(ConstRead, OperandsNameOneAddressByKindAndOffset) {
  // CreateES takes a name and flags but no offset, so the offset is set afterwards.
  auto symbol = [](const char* Name, int64_t Offset, unsigned Flags = MO_WholeValue) {
    MachineOperand Operand = MachineOperand::CreateES(Name, Flags);
    Operand.setOffset(Offset);
    return Operand;
  };
  struct Case {
    const char* Name;
    MachineOperand A, B;
    bool Same;
  } Cases[] = {
      {"one symbol", symbol("table", 8), symbol("table", 8), true},
      {"its two words", symbol("table", 8, MO_LowWord), symbol("table", 8, MO_HighWord), true},
      {"another offset", symbol("table", 8), symbol("table", 16), false},
      {"another symbol", symbol("table", 8), symbol("tables", 8), false},
      {"one slot", fauWord(0x81, false), fauWord(0x81, true), true},
      {"another slot", fauWord(0x81, false), fauWord(0x82, false), false},
      {"another kind", symbol("table", 0), MachineOperand::CreateCPI(0, 0), false},
      {"one constant pool entry", MachineOperand::CreateCPI(2, 4), MachineOperand::CreateCPI(2, 4), true},
      {"one jump table", MachineOperand::CreateJTI(1), MachineOperand::CreateJTI(1), true},
      {"immediates name none", immediate(5), immediate(5), false},
      {"registers name none", MachineOperand::CreateReg(1, false), MachineOperand::CreateReg(1, false), false},
  };
  for (const Case& Row : Cases) EXPECT_EQ(sameAddressOperand(Row.A, Row.B), Row.Same) << Row.Name;
}

// With Loose false, equals ignores which word of a slot is read; with Loose true it tells the
// words apart. Slots of different numbers, such as 0x81 and 0x82, differ even when Loose is false.
TEST(ConstRead, TheTwoWordsOfASlotAreOneValueOnlyWhenAskedStrictly) {
  VestrelConstRead Low = VestrelConstRead::fromOperand(fauWord(0x81, false));
  VestrelConstRead High = VestrelConstRead::fromOperand(fauWord(0x81, true));
  VestrelConstRead Other = VestrelConstRead::fromOperand(fauWord(0x82, false));
  EXPECT_TRUE(equals(Low, High, /*Loose=*/false));
  EXPECT_FALSE(equals(Low, High, /*Loose=*/true));
  EXPECT_FALSE(equals(Low, Other, /*Loose=*/false));

  // The flags differ, but the low word of 5 is 5, so both operands read the same value.
  VestrelConstRead Whole = VestrelConstRead::fromOperand(immediate(5));
  VestrelConstRead LowWord = VestrelConstRead::fromOperand(immediate(5, MO_LowWord));
  EXPECT_TRUE(equals(Whole, LowWord, /*Loose=*/true));

  // A stack slot, like an address, is one value in each of its words.
  auto slotWord = [](int Index, unsigned Flags) {
    MachineOperand Operand = MachineOperand::CreateFI(Index);
    Operand.setTargetFlags(Flags);
    return VestrelConstRead::fromOperand(Operand);
  };
  EXPECT_TRUE(equals(slotWord(3, MO_WholeValue), slotWord(3, MO_LowWord), /*Loose=*/true));
  // Its words, like those of an address, pair in an entry only where the instruction pairs them.
  EXPECT_FALSE(sharesEntry(slotWord(3, MO_LowWord), slotWord(3, MO_HighWord)));
  auto uniformWord = [](unsigned Slot, bool IsHigh) { return VestrelConstRead::fromOperand(fauWord(Slot, IsHigh)); };
  // Sharing an entry goes by the slot: both words of 0x83 fit in one, while the low words of the
  // neighbours 0x83 and 0x84 need two.
  EXPECT_TRUE(sharesEntry(uniformWord(0x83, false), uniformWord(0x83, true)));
  EXPECT_FALSE(sharesEntry(uniformWord(0x83, false), uniformWord(0x84, false)));

  // The second member of addUnique's result tells whether the list grew. High is added beside Low
  // although equals takes them for one value when Loose is false, so the list holds words and not
  // slots. The third call finds Low again, which leaves two entries.
  SmallVector<VestrelConstRead, 4> List;
  EXPECT_TRUE(addUnique(List, Low).second);
  EXPECT_TRUE(addUnique(List, High).second);
  EXPECT_FALSE(addUnique(List, Low).second);
  EXPECT_EQ(List.size(), 2u);
}

// Gives each test a global and a block to which build appends instructions. The global starts
// without an initializer, and a test that needs it defined sets one itself before it reads the
// global, because the kind of a read depends on it.
class FunctionReads : public EmptyFunction {
 protected:
  explicit FunctionReads(StringRef Triple = "vestrel") : EmptyFunction({}, Triple) {
    // A null initializer makes this a declaration. The module owns the global, so the fixture
    // keeps a plain pointer.
    Table = new GlobalVariable(*M, Type::getInt32Ty(Context), false, GlobalValue::ExternalLinkage, nullptr, "table");
    // CreateMachineBasicBlock allocates the block without placing it in the function; push_back
    // does that.
    Block = MF->CreateMachineBasicBlock();
    MF->push_back(Block);
  }

  // Every call defines a fresh virtual register and appends to the same block. Earlier
  // instructions stay where they are, so a reference returned here still holds after further
  // calls.
  MachineInstr& build(unsigned Opcode, ArrayRef<Source> Sources) {
    Register Result = MF->getRegInfo().createVirtualRegister(&GPRegsRegClass);
    return *VestrelMIBuilder(*Block, Block->end()).build(Opcode, Result, Sources);
  }

  MachineOperand tableWord(unsigned Flags) { return MachineOperand::CreateGA(Table, 0, Flags); }

  GlobalVariable* Table = nullptr;
  MachineBasicBlock* Block = nullptr;
};

TEST_F(FunctionReads, AnInstructionReadsEachValueOnce) {
  Register Value = MF->getRegInfo().createVirtualRegister(&GPRegsRegClass);
  // The sources are a slot, a register and a constant. The register is no constant read, which
  // leaves two reads, in the order of the sources.
  MachineInstr& MI = build(FMA_F32, {Source(fauWord(0x83, true)), Source(Value), 5.0f});
  SmallVector<VestrelConstRead, 4> Reads;
  collectConstReads(MI, /*SkipSpecial=*/false, Reads);
  ASSERT_EQ(Reads.size(), 2u);
  EXPECT_EQ(Reads[0].ReadKind, Kind::Special);
  EXPECT_EQ(Reads[1].ReadKind, Kind::Immediate);

  // The list is emptied between the calls so that its size counts the reads of one instruction
  // alone.
  Reads.clear();
  collectConstReads(build(FMA_F32, {5.0f, 5.0f, 0u}), /*SkipSpecial=*/false, Reads);
  EXPECT_EQ(Reads.size(), 1u) << "a repeated constant and a free zero take nothing more";

  Reads.clear();
  // Without the slot, the constant 5.0 is the one read left of the two found above.
  collectConstReads(MI, /*SkipSpecial=*/true, Reads);
  EXPECT_EQ(Reads.size(), 1u);
}

TEST_F(FunctionReads, TheHighWordOfAnAddressAlsoReadsItsLowWord) {
  Table->setInitializer(ConstantInt::get(Type::getInt32Ty(Context), 0));
  SmallVector<VestrelConstRead, 4> Reads;
  collectConstReads(build(FMA_F32, {Source(tableWord(MO_HighWord)), 1.0f}), /*SkipSpecial=*/false, Reads);
  // One source gives two reads here: the high word, then right after it the low word of the same
  // address. With the constant 1.0 that makes three.
  ASSERT_EQ(Reads.size(), 3u);
  EXPECT_EQ(Reads[0].Operand.getTargetFlags(), MO_HighWord);
  EXPECT_EQ(Reads[1].Operand.getTargetFlags(), MO_LowWord);
}

TEST_F(FunctionReads, ASymbolThatOnlyTheLinkerPlacesIsToldApart) {
  // This must come before the initializer is set. The same operand is read twice, and the kind
  // changes from LinkTimeSymbol to Other because the global has become a definition in between.
  EXPECT_EQ(VestrelConstRead::fromOperand(tableWord(MO_LowWord)).ReadKind, Kind::LinkTimeSymbol);
  Table->setInitializer(ConstantInt::get(Type::getInt32Ty(Context), 0));
  EXPECT_EQ(VestrelConstRead::fromOperand(tableWord(MO_LowWord)).ReadKind, Kind::Other);
}

TEST_F(FunctionReads, ATupleReadsTwoConstantsOrOneSlot) {
  // The constants 1 and 2 fill the budget. Adding 2 repeats a value already read and costs
  // nothing; 3 would be a third constant, and a slot cannot join constants.
  FauBudget Constants(build(FMA_F32, {1u, 2u}));
  EXPECT_EQ(Constants.tryAdd(immediate(2)), Outcome::Added);
  EXPECT_EQ(Constants.tryAdd(immediate(3)), Outcome::OverBudget);
  EXPECT_EQ(Constants.tryAdd(fauWord(0x80, false)), Outcome::OverBudget);

  FauBudget Slot(build(FMA_F32, {Source(fauWord(0x80, false))}));
  EXPECT_EQ(Slot.tryAdd(fauWord(0x80, true)), Outcome::Added) << "both words of a slot are one entry";
  EXPECT_EQ(Slot.tryAdd(fauWord(0x81, false)), Outcome::OverBudget);

  Register Pair = MF->getRegInfo().createVirtualRegister(&GP64RegsRegClass);
  FauBudget Wide(build(IADD_I64, {Source(Pair), 1u}));
  EXPECT_EQ(Wide.tryAdd(immediate(1)), Outcome::Added);
  EXPECT_EQ(Wide.tryAdd(immediate(2)), Outcome::OverBudget) << "a 64-bit clause reads one constant a tuple";

  // Defined first, the global is read as an ordinary address. Its two words then take the whole
  // entry, which leaves no room for the constant 7.
  Table->setInitializer(ConstantInt::get(Type::getInt32Ty(Context), 0));
  FauBudget Address(build(FMA_F32, {Source(tableWord(MO_HighWord))}));
  EXPECT_EQ(Address.tryAdd(tableWord(MO_LowWord)), Outcome::Added) << "both words of an address are one entry";
  EXPECT_EQ(Address.tryAdd(immediate(7)), Outcome::OverBudget);

  // This instruction starts with two slots, more than the one that a tuple reads. Repeating a word
  // that it reads is still accepted, but the high word of 0x81 is a new read and is refused,
  // although its low word is there already.
  FauBudget Full(build(FMA_F32, {Source(fauWord(0x80, false)), Source(fauWord(0x81, false))}));
  EXPECT_EQ(Full.tryAdd(fauWord(0x81, false)), Outcome::Added) << "what it reads already costs nothing";
  EXPECT_EQ(Full.tryAdd(fauWord(0x81, true)), Outcome::OverBudget);
}

// Words that are no slot of the fast-access uniforms pair up in an entry, whatever they are: constants, words of
// addresses, words of the globals that the loader places. Two of those globals share one only where the low words
// of both are not read, and only where addresses have two words.
class FoldBudgets : public FunctionReads {
 protected:
  // Table becomes a definition, while the two Externals stay declarations, so that the cases can
  // set ordinary addresses against loaded globals. Both are created as "loaded"; the module
  // renames the second, since names in a module are unique.
  explicit FoldBudgets(StringRef Triple = "vestrel") : FunctionReads(Triple) {
    Table->setInitializer(ConstantInt::get(Type::getInt32Ty(Context), 0));
    for (GlobalVariable*& Loaded : Externals)
      Loaded =
          new GlobalVariable(*M, Type::getInt32Ty(Context), false, GlobalValue::ExternalLinkage, nullptr, "loaded");
  }

  // Read is what the instruction reads from the start and Added is what the budget is then
  // offered. Each row carries the outcome for both address widths, so the two fixtures share one
  // table.
  struct Case {
    const char* Name;
    MachineOperand Read, Added;
    Outcome With64BitAddresses, With32BitAddresses;
  };

  // The rows are built anew for each test because their operands point at globals of that test's
  // own module.
  std::vector<Case> cases() {
    auto Loaded = [&](unsigned Which, unsigned Flags) { return MachineOperand::CreateGA(Externals[Which], 0, Flags); };
    // This lambda hides the member of the same name inside cases(); SecondTable still sees the
    // member.
    auto Second = [&](unsigned Flags) { return MachineOperand::CreateGA(SecondTable(), 0, Flags); };
    // The high word of a defined address brings its low word along and so leaves no room for a
    // constant. The high word of a loaded global does not: with 64-bit addresses the high words of
    // two such globals fit together. With 32-bit addresses that pair is refused as
    // ExternalGlobals, as two low words are at either width.
    return {
        {"a constant beside the low word of an address", tableWord(MO_LowWord), immediate(7), Outcome::Added,
         Outcome::Added},
        {"the low words of two addresses", tableWord(MO_LowWord), Second(MO_LowWord), Outcome::Added, Outcome::Added},
        {"a constant beside the high word of an address, which reads its low word too", tableWord(MO_HighWord),
         immediate(7), Outcome::OverBudget, Outcome::OverBudget},
        {"a constant beside a word of a loaded global", Loaded(0, MO_LowWord), immediate(7), Outcome::Added,
         Outcome::Added},
        {"the low words of two loaded globals", Loaded(0, MO_LowWord), Loaded(1, MO_LowWord), Outcome::ExternalGlobals,
         Outcome::ExternalGlobals},
        {"the high words of two loaded globals", Loaded(0, MO_HighWord), Loaded(1, MO_HighWord), Outcome::Added,
         Outcome::ExternalGlobals},
        {"the low word of one loaded global and the high word of another", Loaded(0, MO_LowWord),
         Loaded(1, MO_HighWord), Outcome::Added, Outcome::ExternalGlobals},
        {"both words of one loaded global", Loaded(0, MO_LowWord), Loaded(0, MO_HighWord), Outcome::Added,
         Outcome::Added},
        {"a constant beside a slot", fauWord(0x80, false), immediate(7), Outcome::OverBudget, Outcome::OverBudget},
    };
  }

  // Creates the global on first use and returns the same one afterwards. Its initializer makes it
  // a definition, so its words count as those of an ordinary address.
  GlobalVariable* SecondTable() {
    if (!Second)
      Second = new GlobalVariable(*M, Type::getInt32Ty(Context), false, GlobalValue::ExternalLinkage,
                                  ConstantInt::get(Type::getInt32Ty(Context), 0), "second");
    return Second;
  }

  std::array<GlobalVariable*, 2> Externals = {};
  GlobalVariable* Second = nullptr;
};

// The triple is fixed while the fixture is constructed, before a test body runs, so the other
// address width needs a fixture of its own.
class FoldBudgetsOf32BitAddresses : public FoldBudgets {
 protected:
  FoldBudgetsOf32BitAddresses() : FoldBudgets("vestrel32") {}
};

TEST_F(FoldBudgets, PairWordsThatAreNoSlot) {
  for (Case& Each : cases()) {
    // Each row gets its own instruction and budget, so nothing that one row adds counts against
    // the next.
    FauBudget Budget(build(FMA_F32, {Source(Each.Read)}));
    EXPECT_EQ(Budget.tryAdd(Each.Added), Each.With64BitAddresses) << Each.Name;
  }
}

TEST_F(FoldBudgetsOf32BitAddresses, PairWordsThatAreNoSlot) {
  for (Case& Each : cases()) {
    FauBudget Budget(build(FMA_F32, {Source(Each.Read)}));
    EXPECT_EQ(Budget.tryAdd(Each.Added), Each.With32BitAddresses) << Each.Name;
  }
}

// The sign bit of -0.0 makes its encoding nonzero, so it is not free, while the integer 0 and the
// float 0.0 are. The instruction itself reads 1 and 2: the operand asked about need not be one of
// its own.
TEST_F(FunctionReads, OnlyAPositiveZeroIsFree) {
  MachineInstr& MI = build(FMA_F32, {1u, 2u});
  MachineOperand Zero = floatImmediate(Type::getFloatTy(Context), 0.0);
  MachineOperand NegativeZero = floatImmediate(Type::getFloatTy(Context), -0.0);
  EXPECT_TRUE(isFreeZero(MI, 0, Zero));
  EXPECT_FALSE(isFreeZero(MI, 0, NegativeZero));
  EXPECT_TRUE(isFreeZero(MI, 0, immediate(0)));
}

}  // namespace
}  // namespace llvm::Vestrel

// The operand-role cursor over made-up instruction descriptions: the roles and operand indices that each group visits.

#include <gmock/gmock.h>

#include "compiler/target/machine/operands.h"

namespace llvm::Vestrel {
namespace {

using namespace VestrelOperandRole;

// One stop of the cursor. Tests compare whole lists of stops, so a wrong role, a wrong index, a
// missing stop and a wrong order each fail.
struct Visit {
  unsigned Role;
  unsigned OperandIndex;
  bool operator==(const Visit&) const = default;
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of Visit. Without it a failed comparison would show the raw bytes of the struct.
void PrintTo(const Visit& Step, std::ostream* Out) { *Out << "role " << Step.Role << " at " << Step.OperandIndex; }

// A description of a target instruction with `Results` results and `Sources` sources, each with its modifier word,
// and the instruction's modifier word.
struct TargetDesc {
  explicit TargetDesc(unsigned Results, unsigned Sources) {
    // The layout is the results, then a source and its modifier word for each source, then the
    // instruction's word. One result and two sources give 1 + 2 * 2 + 1 = 6 operands: result 0,
    // sources 1 and 3, their modifiers 2 and 4, the instruction's word 5. With neither results nor
    // sources even the last word is left out, so that a description with no operands at all can be
    // made.
    unsigned Operands = Sources == 0 && Results == 0 ? 0 : Results + 2 * Sources + 1;
    Info.resize(Operands);
    // The opcode matters as well as the counts: with one of LLVM's own opcodes the same operands
    // are told apart by their types, as the COPY test below shows.
    Desc.Opcode = MOV_I32;
    Desc.NumDefs = Results;
    Desc.NumOperands = Operands;
    // The description points into Info's storage. Resizing Info later, or copying this struct and
    // letting the first one go, would leave the pointer dangling; changing elements in place is
    // seen through it.
    Desc.OpInfo = Info.data();
  }
  std::vector<MCOperandInfo> Info;
  MCInstrDesc Desc{};
};

// Records the role and index before each step. A cursor that starts at its end, as for the
// Finished group or a group without operands, gives an empty list.
std::vector<Visit> walk(const MCInstrDesc& Desc, VestrelRoleGroup Group) {
  std::vector<Visit> Visits;
  for (VestrelOperandCursor Cursor(Desc, Group); !Cursor.atEnd(); Cursor.next())
    Visits.push_back({Cursor.Role, Cursor.OperandIndex});
  return Visits;
}

TEST(OperandCursor, VisitsTheRolesOfEachGroup) {
  const TargetDesc OneResultTwoSources(1, 2), NoResults(0, 2), NoSources(1, 0), TwoResults(2, 1), Empty(0, 0),
      SixSources(1, ISA::kMaxSources);
  struct Case {
    // A reference, because a copied TargetDesc would still point at the operand array of the one
    // it was copied from.
    const TargetDesc& Instruction;
    VestrelRoleGroup Group;
    std::vector<Visit> Visits;
  } Cases[] = {
      {OneResultTwoSources, VestrelRoleGroup::Defs, {{FirstResult, 0}}},
      {OneResultTwoSources, VestrelRoleGroup::Sources, {{FirstSource, 1}, {FirstSource + 1, 3}}},
      {OneResultTwoSources,
       VestrelRoleGroup::DefsAndSources,
       {{FirstResult, 0}, {FirstSource, 1}, {FirstSource + 1, 3}}},
      {OneResultTwoSources, VestrelRoleGroup::InstrModifiers, {{InstructionModifiers, 5}}},
      {OneResultTwoSources,
       VestrelRoleGroup::SourceModifiers,
       {{FirstSourceModifiers, 2}, {FirstSourceModifiers + 1, 4}}},
      {OneResultTwoSources,
       VestrelRoleGroup::AllModifiers,
       {{FirstSourceModifiers, 2}, {FirstSourceModifiers + 1, 4}, {InstructionModifiers, 5}}},
      {OneResultTwoSources,
       VestrelRoleGroup::AllOperands,
       {{FirstResult, 0},
        {FirstSource, 1},
        {FirstSourceModifiers, 2},
        {FirstSource + 1, 3},
        {FirstSourceModifiers + 1, 4},
        {InstructionModifiers, 5}}},
      {TwoResults, VestrelRoleGroup::Defs, {{FirstResult, 0}, {SecondResult, 1}}},
      {TwoResults, VestrelRoleGroup::DefsAndSources, {{FirstResult, 0}, {SecondResult, 1}, {FirstSource, 2}}},
      {NoResults, VestrelRoleGroup::Defs, {}},
      {NoResults, VestrelRoleGroup::DefsAndSources, {{FirstSource, 0}, {FirstSource + 1, 2}}},
      {NoSources, VestrelRoleGroup::Sources, {}},
      {NoSources, VestrelRoleGroup::AllModifiers, {{InstructionModifiers, 1}}},
      {NoSources, VestrelRoleGroup::AllOperands, {{FirstResult, 0}, {InstructionModifiers, 1}}},
      {Empty, VestrelRoleGroup::AllOperands, {}},
      {Empty, VestrelRoleGroup::Defs, {}},
      {OneResultTwoSources, VestrelRoleGroup::Finished, {}},
      // The instruction's modifier word follows the modifier word of the last of all possible sources.
      {SixSources,
       VestrelRoleGroup::AllModifiers,
       {{FirstSourceModifiers, 2},
        {FirstSourceModifiers + 1, 4},
        {FirstSourceModifiers + 2, 6},
        {FirstSourceModifiers + 3, 8},
        {FirstSourceModifiers + 4, 10},
        {FirstSourceModifiers + 5, 12},
        {InstructionModifiers, 13}}},
  };
  for (const Case& Row : Cases)
    EXPECT_EQ(walk(Row.Instruction.Desc, Row.Group), Row.Visits)
        << Row.Instruction.Desc.getNumDefs() << " results, group " << unsigned(Row.Group);
}

TEST(OperandCursor, WalksEverythingUpToTheModifierWordAfterTheLastOfAllSources) {
  const TargetDesc Instruction(1, ISA::kMaxSources);
  const std::vector<Visit> Visits = walk(Instruction.Desc, VestrelRoleGroup::AllOperands);
  // Every operand has a role here, so there are as many visits as operands. The assertion also
  // stops the test before back() could be called on an empty list.
  ASSERT_EQ(Visits.size(), Instruction.Desc.getNumOperands());
  EXPECT_EQ(Visits.back(), (Visit{InstructionModifiers, Instruction.Desc.getNumOperands() - 1U}));
}

TEST(OperandCursor, SeekingNoRoleEndsTheCursor) {
  const TargetDesc Instruction(1, 2);
  VestrelOperandCursor Cursor(Instruction.Desc, VestrelRoleGroup::AllOperands);
  // Steps once first, so that the seek starts from the middle of a walk.
  Cursor.next();
  Cursor.seek(None);
  EXPECT_TRUE(Cursor.atEnd());
  EXPECT_EQ(Cursor.Group, VestrelRoleGroup::Finished);
}

// Instructions of LLVM's own have their sources and modifier words found by operand type.
TEST(OperandCursor, FindsTheOperandsOfOtherInstructionsByType) {
  TargetDesc Instruction(1, 2);
  Instruction.Desc.Opcode = TargetOpcode::COPY;
  // The types are still unset, so only the result is found, which is known from the number of
  // definitions.
  EXPECT_THAT(walk(Instruction.Desc, VestrelRoleGroup::AllOperands), testing::ElementsAre(Visit{FirstResult, 0}));
  for (unsigned Operand : {1, 3}) Instruction.Info[Operand].OperandType = OPERAND_SOURCE;
  // Operand 4 is left without a type on purpose. The word at 2 directly follows the source at 1
  // and belongs to it; the word at 5 does not directly follow the source at 3, so it is the
  // instruction's.
  for (unsigned Operand : {2, 5}) Instruction.Info[Operand].OperandType = OPERAND_MODIFIERS;
  EXPECT_THAT(walk(Instruction.Desc, VestrelRoleGroup::AllOperands),
              testing::ElementsAre(Visit{FirstResult, 0}, Visit{FirstSource, 1}, Visit{FirstSourceModifiers, 2},
                                   Visit{FirstSource + 1, 3}, Visit{InstructionModifiers, 5}));
}

// The layout that is read off a description without a cursor is the one that the cursor walks: for every opcode of
// the target, and for made-up descriptions with no sources, no operands, or a last source without a modifier word.
TEST(DescribedLayout, IsTheOneThatTheCursorWalks) {
  TargetDesc LastSourceBare(1, 2), NoSources(1, 0), NoResults(0, 3), Empty(0, 0);
  // Five operands remain: the result, a source with its modifiers at 1 and 2, a source at 3 and
  // one word at 4. The checks at the end expect that word not to count as the second source's
  // modifiers.
  LastSourceBare.Desc.NumOperands -= 1;
  std::vector<const MCInstrDesc*> Descs = {&LastSourceBare.Desc, &NoSources.Desc, &NoResults.Desc, &Empty.Desc};
  for (unsigned Opcode = TargetOpcode::GENERIC_OP_END + 1; Opcode < INSTRUCTION_LIST_END; ++Opcode)
    Descs.push_back(&getInstrDesc(Opcode));
  for (const MCInstrDesc* Desc : Descs) {
    // Both the number of sources passed and the index of the current one, so it must advance
    // together with the cursor. For NoResults the sources are expected at 0, 2 and 4.
    unsigned Count = 0;
    for (VestrelOperandCursor Cursor(*Desc, VestrelRoleGroup::Sources); !Cursor.atEnd(); Cursor.next(), ++Count) {
      EXPECT_EQ(Cursor.OperandIndex, Desc->getNumDefs() + OperandsPerSource * Count) << "opcode " << Desc->Opcode;
      EXPECT_EQ(hasDescribedSourceModifiers(*Desc, Count), Cursor.hasSourceModifiers()) << "opcode " << Desc->Opcode;
    }
    EXPECT_EQ(getDescribedSourceCount(*Desc), Count) << "opcode " << Desc->Opcode;
    // Uses a new cursor, since the one in the loop has run to its end. Without sources the new one
    // starts at its end too, and must still answer for the instruction.
    EXPECT_EQ(hasDescribedInstructionModifiers(*Desc),
              VestrelOperandCursor(*Desc, VestrelRoleGroup::Sources).hasInstructionModifiers())
        << "opcode " << Desc->Opcode;
  }
  // The loop only shows that the two readings agree; these fixed answers catch both being wrong in
  // the same way.
  EXPECT_EQ(getDescribedSourceCount(LastSourceBare.Desc), 2U);
  EXPECT_FALSE(hasDescribedSourceModifiers(LastSourceBare.Desc, 1));
}

TEST(OperandIndex, IsWhereTheRoleStandsOrNone) {
  const TargetDesc OneResultTwoSources(1, 2), NoResults(0, 1);
  struct Case {
    const TargetDesc& Instruction;
    unsigned Role;
    // Signed, because -1 means that the instruction has no operand in that role.
    int Index;
  } Cases[] = {
      {OneResultTwoSources, FirstResult, 0},
      {OneResultTwoSources, SecondResult, -1},
      {OneResultTwoSources, FirstSource + 1, 3},
      {OneResultTwoSources, FirstSourceModifiers + 1, 4},
      {OneResultTwoSources, FirstSource + 2, -1},
      {OneResultTwoSources, InstructionModifiers, 5},
      {OneResultTwoSources, None, -1},
      {OneResultTwoSources, 0, -1},
      {NoResults, FirstResult, -1},
      {NoResults, FirstSource, 0},
  };
  for (const Case& Row : Cases)
    EXPECT_EQ(getOperandIndex(Row.Instruction.Desc, Row.Role), Row.Index) << "role " << Row.Role;
}

// A source's description is found by its role in the generated description of the opcode.
TEST(SourceDescriptor, IsThatOfTheSourceInTheRole) {
  const MCInstrDesc& Fma = getInstrDesc(FMA_F32);
  ASSERT_EQ(Fma.getOpcode(), FMA_F32);
  const ISA::VestrelSourceOperandDesc* Addend = getSourceDescriptor(Fma, FirstSource + 2);
  // Asserted rather than expected, because the next check dereferences the pointer.
  ASSERT_NE(Addend, nullptr);
  EXPECT_EQ(Addend->name, "c");
  // Compares addresses: the result must be the entry in the opcode's own record, not an equal
  // copy.
  EXPECT_EQ(Addend, &getOpcodeRecord(FMA_F32)->sources()[2]);
  // FirstSource + 3 is one past the last of the three sources. The casts give the list a single
  // element type, which the loop needs to deduce it.
  for (unsigned Role : {unsigned(FirstResult), FirstSource + 3, unsigned(FirstSourceModifiers),
                        unsigned(InstructionModifiers), unsigned(None)})
    EXPECT_EQ(getSourceDescriptor(Fma, Role), nullptr) << "role " << Role;
  EXPECT_EQ(getSourceDescriptor(getInstrDesc(TargetOpcode::COPY), FirstSource), nullptr);
}

}  // namespace
}  // namespace llvm::Vestrel

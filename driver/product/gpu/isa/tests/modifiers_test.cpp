// Finding, reading and replacing the member of a family in a packed list of modifiers, and the tables of the families
// and of what each slot accepts.

#include <gtest/gtest.h>

#include "gpu/isa/modifier_state.h"

namespace quor::gpu::isa {
namespace {

TEST(PackedModifierList, FindsTheMemberOfAFamily) {
  PackedModifierList list{ModId::abs, ModId::clamp_0_inf};
  EXPECT_EQ(findNonDefaultModifier(list, FamId::clamp), 1u);
  EXPECT_EQ(getNonDefaultModifier(list, FamId::clamp), ModId::clamp_0_inf);
  // No member: the position after the list, and the family's default.
  EXPECT_EQ(findNonDefaultModifier(list, FamId::round), list.size());
  EXPECT_EQ(getNonDefaultModifier(list, FamId::round), ModId::none);
  EXPECT_EQ(findNonDefaultModifier(PackedModifierList(), FamId::clamp), 0u);

  PackedModifierList changed = setModifier(list, FamId::clamp, ModId::clamp_0_1);
  EXPECT_EQ(getNonDefaultModifier(changed, FamId::clamp), ModId::clamp_0_1);
  EXPECT_TRUE(changed.has(ModId::abs));
  EXPECT_EQ(changed.size(), 2u);
}

// A family's default is its choice 0, which has a name in some families, none in others, and does not exist where a
// member must be chosen.
TEST(ModifierFamily, FindsItsMembersByValue) {
  struct Case {
    FamId family;
    uint8_t value;
    ModId member;
  } cases[] = {
      {FamId::round, 0, ModId::none},    {FamId::round, 1, ModId::round_up},   {FamId::round, 3, ModId::round_zero},
      {FamId::round, 4, ModId::none},    {FamId::nan, 0, ModId::nan_suppress}, {FamId::nan, 1, ModId::nan_propagate},
      {FamId::float_test, 0, ModId::eq}, {FamId::float_test, 7, ModId::total},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(getModifierFamily(row.family).modifierWithValue(row.value), row.member)
        << getModifierFamily(row.family).name << " " << unsigned(row.value);
  }
  EXPECT_EQ(getDefaultModifier(FamId::round), ModId::none);
  EXPECT_EQ(getDefaultModifier(FamId::nan), ModId::nan_suppress);
  EXPECT_EQ(getModifierFamily(FamId::float_test).defaultValue, kNoDefaultValue);
  EXPECT_EQ(getDefaultModifier(FamId::float_test), ModId::none);
}

VestrelModifierRef slotOf(Opcode opcode, unsigned slot = kInstructionSlot) {
  VestrelModifierRef reference;
  initModifierRef(reference, opcode, slot);
  return reference;
}

TEST(ModifierSlot, KnowsTheFamilyOfEachModifierThatItAccepts) {
  VestrelModifierRef fma = slotOf(Opcode::FMA_F32);
  VestrelModifierRef fadd = slotOf(Opcode::FADD_F32);
  struct Case {
    const VestrelModifierRef& slot;
    ModId modifier;
    std::optional<FamId> family;
  } cases[] = {
      {fma, ModId::clamp_0_1, FamId::clamp}, {fma, ModId::round_up, FamId::round},
      {fma, ModId::round_na, std::nullopt},  {fadd, ModId::round_na, FamId::round_any},
      {fadd, ModId::abs, std::nullopt},
  };
  for (const Case& row : cases)
    EXPECT_EQ(row.slot.familyOfModifier(row.modifier), row.family) << getModifierName(row.modifier);

  // The accepted modifiers are those of the slot's families, each once and in order, at their family's position.
  std::vector<ModId> accepted;
  const VestrelSlotFamily* families = getModifierSlotInfo(fma);
  for (const VestrelSlotModifier* each = fma.slotModifiersBegin(); each != fma.slotModifiersEnd(); ++each) {
    EXPECT_EQ(families[each->familyIndex].family, each->family);
    EXPECT_EQ(families[each->familyIndex].position, each->position);
    accepted.push_back(each->modifier);
  }
  EXPECT_EQ(accepted, (std::vector{ModId::clamp_0_1, ModId::clamp_0_inf, ModId::clamp_m1_1, ModId::round_down,
                                   ModId::round_up, ModId::round_zero}));
  // clamp and round, and the condition family of the field that they share; the plain families first.
  ASSERT_EQ(getModifierSlotEntry(fma).count, 3u);
  EXPECT_EQ(getModifierSlotEntry(fma).end, families + 3);
  EXPECT_EQ(getModifierFamily(families[2].family).kind, FamilyKind::Condition);
}

// A list encodes into the slot's fields, and the fields below the indicators read as the number of its combination,
// whatever its order and whether it names defaults; the number decodes to the list without defaults. Two members of one
// family, a modifier that the slot does not accept or a family that must be chosen and is not encode as nothing;
// families that share a field and are both chosen leave the field's condition without a member that holds.
TEST(ModifierSlot, EncodesAListIntoTheFieldsOfItsCombination) {
  VestrelModifierRef fma = slotOf(Opcode::FMA_F32);
  VestrelModifierRef fmin = slotOf(Opcode::FMIN_F32);
  VestrelModifierRef fcmp = slotOf(Opcode::FCMP_F32);
  enum Outcome { Encodes, NoFields, NoCondition };
  struct Case {
    const char* name;
    const VestrelModifierRef& slot;
    PackedModifierList list;
    Outcome outcome;
    PackedModifierList combination;  // the list that the fields decode to
    uint32_t value;                  // what the hardware fields read as
  } cases[] = {
      {"empty", fma, {}, Encodes, {}, 0},
      // nan is the more significant digit.
      {"two families",
       fmin,
       {ModId::nan_propagate, ModId::clamp_0_1},
       Encodes,
       {ModId::clamp_0_1, ModId::nan_propagate},
       7},
      // The shared field counts clamp's members, then round's.
      {"one of a shared field", fma, {ModId::round_zero}, Encodes, {ModId::round_zero}, 6},
      {"named default", fmin, {ModId::nan_suppress, ModId::clamp_0_1}, Encodes, {ModId::clamp_0_1}, 3},
      // ge is the third member of float_test, the more significant digit, and truth counts three.
      {"chosen family", fcmp, {ModId::ge}, Encodes, {ModId::ge}, 6},
      {"families that share a field", fma, {ModId::round_up, ModId::clamp_0_1}, NoCondition, {}, 0},
      {"one family twice", fma, {ModId::round_up, ModId::round_down}, NoFields, {}, 0},
      {"default beside a member", fmin, {ModId::nan_suppress, ModId::nan_propagate}, NoFields, {}, 0},
      {"not accepted", fma, {ModId::abs}, NoFields, {}, 0},
      {"family that must be chosen", fcmp, {}, NoFields, {}, 0},
  };
  for (const Case& row : cases) {
    std::optional<uint64_t> fields = row.slot.encodeModifiers(row.list, true);
    ASSERT_EQ(fields.has_value(), row.outcome != NoFields) << row.name;
    if (!fields) continue;
    uint64_t derived = *fields;
    ASSERT_EQ(row.slot.deriveFamilies(derived), row.outcome == Encodes) << row.name;
    if (row.outcome != Encodes) continue;
    uint32_t value = row.slot.hardwareValue(derived);
    EXPECT_EQ(value, row.value) << row.name;
    ASSERT_LT(value, row.slot.hardwareValueCount()) << row.name;
    EXPECT_EQ(row.slot.decodeModifiers(value), row.combination) << row.name;
    EXPECT_EQ(derived & ~row.slot.sharedBits(), 0u) << row.name;
  }
}

// A condition that holds for no indicator word clears its field and fails.
TEST(ModifierSlot, ConditionWithoutAHoldingMemberClearsItsField) {
  VestrelModifierRef fma = slotOf(Opcode::FMA_F32);
  const VestrelSlotFamily& shared = getModifierSlotInfo(fma)[2];
  const VestrelModifierFamily& condition = getModifierFamily(shared.family);
  uint64_t word = *fma.encodeModifiers(PackedModifierList{ModId::clamp_0_1, ModId::round_up}, true);
  word |= condition.fieldMask() << shared.position;
  EXPECT_FALSE(fma.deriveFamilies(word));
  EXPECT_EQ(word >> shared.position & condition.fieldMask(), 0u);
  for (const VestrelModifierEntry& member : condition.members()) {
    EXPECT_GE(static_cast<unsigned>(member.modifier), kFirstConditionModifier);
    EXPECT_LT(member.value, 1u << condition.fieldWidth);
  }
  // Its default member, where neither family is chosen, tests both fields for 0.
  uint32_t none = getModifierCondition(condition.members()[0].modifier);
  EXPECT_TRUE(conditionHolds(none, 0));
  EXPECT_FALSE(conditionHolds(none, static_cast<uint32_t>(word >> 32)));
}

// The check takes the slots of whichever opcode the state names, so the same lists can be tried on a twin; a slot that
// a pass changes is encoded again.
TEST(ModifierState, ChecksTheListsUnderItsOpcode) {
  std::array<PackedModifierList, 2> sources{};
  VestrelModifierState state;
  state.initFromLists(Opcode::FADD_F32, sources, {ModId::round_na});
  std::string message;
  EXPECT_EQ(state.checkCombination(&message), CombinationCheck::Valid);
  EXPECT_EQ(message, "");
  EXPECT_EQ(state.slotKeys[kInstructionSlot], VestrelModifierState::kEncodedForm);

  VestrelModifierState twin;
  twin.initFromLists(getOpcodeRecord(Opcode::FADD_F32).related, sources, {ModId::round_na});
  EXPECT_EQ(twin.checkCombination(&message), CombinationCheck::Invalid);
  EXPECT_EQ(message, kInvalidModifiers);

  state.setSlot(kInstructionSlot, {ModId::clamp_0_1, ModId::round_up});
  EXPECT_EQ(state.checkCombination(), CombinationCheck::Invalid);
  // A list that does not encode leaves its slot 0, and the instruction invalid.
  state.setSlot(kInstructionSlot, {ModId::round_up, ModId::round_down});
  EXPECT_EQ(state.checkCombination(), CombinationCheck::Invalid);
  EXPECT_EQ(state.slotValues[kInstructionSlot], 0u);
  state.setSlot(kInstructionSlot, {ModId::clamp_0_1});
  state.setSlot(0, {ModId::abs, ModId::neg});
  EXPECT_EQ(state.checkCombination(), CombinationCheck::Valid);
  state.setSlot(1, {ModId::not_});
  EXPECT_EQ(state.checkCombination(), CombinationCheck::Invalid);

  VestrelInstrRecord record;
  record.setOpcode(Opcode::FMA_F32);
  VestrelModifierRef ofRecord;
  initModifierRef(ofRecord, record, kInstructionSlot);
  EXPECT_TRUE(ofRecord.familyOfModifier(ModId::round_up));
  record.setOpcode(Opcode::FMIN_F32);
  EXPECT_FALSE(ofRecord.familyOfModifier(ModId::round_up));
  EXPECT_EQ(ofRecord.familyOfModifier(ModId::nan_propagate), FamId::nan);
}

}  // namespace
}  // namespace quor::gpu::isa

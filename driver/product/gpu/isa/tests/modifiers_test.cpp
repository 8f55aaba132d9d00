// Finding, reading and replacing the member of a family in a packed list of modifiers, and the tables of the families
// and of what each slot accepts.

#include <gtest/gtest.h>

#include "gpu/isa/opcodes.h"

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

TEST(ModifierSlot, KnowsTheFamilyOfEachModifierThatItAccepts) {
  const ModifierSlot& fma = getOpcodeRecord(Opcode::FMA_F32).modifiers;
  const ModifierSlot& fadd = getOpcodeRecord(Opcode::FADD_F32).modifiers;
  struct Case {
    const ModifierSlot& slot;
    ModId modifier;
    std::optional<FamId> family;
  } cases[] = {
      {fma, ModId::clamp_0_1, FamId::clamp}, {fma, ModId::round_up, FamId::round},
      {fma, ModId::round_na, std::nullopt},  {fadd, ModId::round_na, FamId::round_any},
      {fadd, ModId::abs, std::nullopt},
  };
  for (const Case& row : cases)
    EXPECT_EQ(row.slot.familyOfModifier(row.modifier), row.family) << getModifierName(row.modifier);

  // The accepted modifiers are those of the slot's families, each once and in order.
  std::vector<ModId> accepted;
  for (const VestrelSlotModifier* each = fma.slotModifiersBegin(); each != fma.slotModifiersEnd(); ++each) {
    EXPECT_EQ(fma.families()[each->familyIndex].family, each->family);
    accepted.push_back(each->modifier);
  }
  EXPECT_EQ(accepted, (std::vector{ModId::clamp_0_1, ModId::clamp_0_inf, ModId::clamp_m1_1, ModId::round_down,
                                   ModId::round_up, ModId::round_zero}));
}

// A list encodes as the position of its combination, whatever its order and whether it names defaults; two members of
// one family, a modifier that the slot does not accept, or a list that is no combination encode as nothing.
TEST(ModifierSlot, EncodesAListAsThePositionOfItsCombination) {
  const ModifierSlot& fma = getOpcodeRecord(Opcode::FMA_F32).modifiers;
  const ModifierSlot& fmin = getOpcodeRecord(Opcode::FMIN_F32).modifiers;
  struct Case {
    const char* name;
    const ModifierSlot& slot;
    PackedModifierList list;
    std::optional<PackedModifierList> combination;
  } cases[] = {
      {"empty", fma, {}, PackedModifierList{}},
      {"two families",
       fmin,
       {ModId::nan_propagate, ModId::clamp_0_1},
       PackedModifierList{ModId::clamp_0_1, ModId::nan_propagate}},
      {"families that exclude each other", fma, {ModId::round_up, ModId::clamp_0_1}, std::nullopt},
      {"named default", fmin, {ModId::nan_suppress, ModId::clamp_0_1}, PackedModifierList{ModId::clamp_0_1}},
      {"other member", fmin, {ModId::nan_propagate}, PackedModifierList{ModId::nan_propagate}},
      {"one family twice", fma, {ModId::round_up, ModId::round_down}, std::nullopt},
      {"default beside a member", fmin, {ModId::nan_suppress, ModId::nan_propagate}, std::nullopt},
      {"not accepted", fma, {ModId::abs}, std::nullopt},
  };
  for (const Case& row : cases) {
    std::optional<unsigned> position = row.slot.encodeModifiers(row.list);
    ASSERT_EQ(position.has_value(), row.combination.has_value()) << row.name;
    if (position) {
      EXPECT_EQ(row.slot.combinations[*position], *row.combination) << row.name;
    }
  }
}

}  // namespace
}  // namespace quor::gpu::isa

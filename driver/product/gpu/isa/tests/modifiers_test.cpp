// Finding, reading and replacing the member of a family in a packed list of modifiers.

#include <gtest/gtest.h>

#include "gpu/isa/modifiers.h"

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

}  // namespace
}  // namespace quor::gpu::isa

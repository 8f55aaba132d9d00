/*
 * Checks the table of 32-bit words that stand in for inactive lanes, first that it lists the
 * members of the inactive family in the family's order, then that each member has the right bits.
 * The expected words are built here from numeric limits and float conversions, so they do not
 * depend on the table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>

#include "cutils/small_float.h"
#include "gpu/isa/inactive_values.h"
#include "gpu/isa/modifiers.h"

namespace quor::gpu::isa {
namespace {

// `lane` repeated over a 32-bit word of `lanes` lanes.
uint32_t repeated(uint32_t lane, unsigned lanes) {
  uint32_t word = 0;
  // A lane must fit in 32 / lanes bits, or it spills into its neighbour. With two lanes the shifts
  // are 0 and 16, so 1 becomes 0x00010001.
  for (unsigned index = 0; index < lanes; ++index) word |= lane << (32 / lanes * index);
  return word;
}

TEST(InactiveValues, FollowTheFamilyInItsOrder) {
  std::span<const VestrelModifierEntry> members = getModifierFamily(FamId::inactive).members();
  // Stops the test on a difference in size, as the loop indexes both lists with one counter.
  ASSERT_EQ(members.size(), std::size(kInactiveValues));
  for (size_t index = 0; index < members.size(); ++index)
    EXPECT_EQ(kInactiveValues[index].first, members[index].modifier);
}

TEST(InactiveValues, AreTheIdentitiesInTheFormatOfTheirLanes) {
  const uint32_t half_one = cutils_f32_to_f16(1.0f);
  const uint32_t half_infinity = cutils_f32_to_f16(std::numeric_limits<float>::infinity());
  const uint32_t half_minus_infinity = cutils_f32_to_f16(-std::numeric_limits<float>::infinity());
  // The negative limits are cast to the unsigned type of their lane to prevent sign extension:
  // -32768 has to enter as 0x8000, giving 0x80008000, and not as 0xffff8000.
  const std::pair<ModId, uint32_t> expected[] = {
      {ModId::zero, 0},
      {ModId::umax, std::numeric_limits<uint32_t>::max()},
      {ModId::i1, 1},
      {ModId::v2i1, repeated(1, 2)},
      {ModId::smin, std::bit_cast<uint32_t>(std::numeric_limits<int32_t>::min())},
      {ModId::smax, std::numeric_limits<int32_t>::max()},
      {ModId::v2smin, repeated(uint16_t(std::numeric_limits<int16_t>::min()), 2)},
      {ModId::v2smax, repeated(std::numeric_limits<int16_t>::max(), 2)},
      {ModId::v4smin, repeated(uint8_t(std::numeric_limits<int8_t>::min()), 4)},
      {ModId::v4smax, repeated(std::numeric_limits<int8_t>::max(), 4)},
      {ModId::f1, std::bit_cast<uint32_t>(1.0f)},
      {ModId::v2f1, repeated(half_one, 2)},
      {ModId::infn, std::bit_cast<uint32_t>(-std::numeric_limits<float>::infinity())},
      {ModId::inf, std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity())},
      {ModId::v2infn, repeated(half_minus_infinity, 2)},
      {ModId::v2inf, repeated(half_infinity, 2)},
  };
  for (const auto& [member, value] : expected) {
    auto entry = std::ranges::find(kInactiveValues, member, &std::pair<ModId, uint32_t>::first);
    // A missing member must end the test here, before the end iterator is dereferenced.
    ASSERT_NE(entry, std::end(kInactiveValues));
    EXPECT_EQ(entry->second, value) << getModifierName(member);
  }
}

}  // namespace
}  // namespace quor::gpu::isa

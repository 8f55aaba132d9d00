// The entries of a clause's constants: which word of an entry serves which read, and the top bits that order two
// entries of a quadword.

#include "gpu/isa/encoding/clause_constants.h"

#include <gtest/gtest.h>

namespace quor::gpu::isa {
namespace {

VestrelEmbeddedConstantPair pairOf(std::optional<Operand> low, std::optional<Operand> high) {
  VestrelEmbeddedConstantPair pair;
  pair.value = low;
  pair.highValue = high;
  return pair;
}

// A number's lowest four bits come from the reading tuple in the low word only; the high word is read as it is.
TEST(EmbeddedConstantPair, TakesEachUseIntoTheWordThatServesIt) {
  VestrelEmbeddedConstantPair pair = pairOf(Operand::constant(0x1230), Operand::constant(0x4560));
  struct Case {
    uint64_t read;
    std::optional<bool> high;
  } cases[] = {{0x1230, false}, {0x1237, false}, {0x4560, true}, {0x4567, std::nullopt}, {0x1240, std::nullopt}};
  for (auto [read, high] : cases) EXPECT_EQ(matchesWord(pair, Operand::constant(read)), high) << std::hex << read;

  pair.absorb({0, Operand::constant(0x1237)});
  pair.absorb({1, Operand::constant(0x4560)});
  EXPECT_TRUE(pair.readBy(0));
  EXPECT_TRUE(pair.readBy(1));
  EXPECT_FALSE(pair.readBy(2));
  EXPECT_FALSE(pair.readsHighWord(0, Operand::constant(0x1237)));
  EXPECT_TRUE(pair.readsHighWord(1, Operand::constant(0x4560)));
}

TEST(EmbeddedConstantPair, MovesALoneDistanceIntoTheHighWordWithItsUses) {
  const Operand distance = Operand::address(3);
  VestrelEmbeddedConstantPair pair = pairOf(distance, Operand::constant(9));
  pair.absorb({2, distance});
  EXPECT_TRUE(pair.orderWords());
  EXPECT_EQ(pair.highValue, distance);
  EXPECT_EQ(pair.value, Operand::constant(9));
  EXPECT_TRUE(pair.readsHighWord(2, distance));
  EXPECT_EQ(pair.pcRelativeClass(), PcRelativeClass::HighWord);

  VestrelEmbeddedConstantPair both = pairOf(distance, Operand::address(3, /*high=*/true));
  EXPECT_FALSE(both.orderWords());
  EXPECT_EQ(both.pcRelativeClass(), PcRelativeClass::Whole);
}

TEST(EmbeddedConstant, ReplacesOnlyTheTopFourBitsOfItsNumbers) {
  VestrelEmbeddedConstant single;
  single.value = Operand::constant(0x3123'4567'89ab'cdef);
  EXPECT_EQ(single.topBits(), 0x3u);
  single.setTopBits(0xa);
  EXPECT_EQ(single.value, Operand::constant(0xa123'4567'89ab'cdef));

  VestrelEmbeddedConstantPair pair = pairOf(Operand::constant(0x7654'3210), Operand::constant(0x5123'4567));
  EXPECT_EQ(pair.topBits(), 0x5u);
  pair.setTopBits(0xf);
  EXPECT_EQ(pair.highValue, Operand::constant(0xf123'4567));
  EXPECT_EQ(pair.value, Operand::constant(0x7654'3210));

  // An empty word, or a symbol's, contributes no top bits.
  EXPECT_EQ(pairOf(Operand::constant(0xf000'0000), Operand::external(1, true)).topBits(), 0u);
  VestrelEmbeddedConstantPair filler;
  filler.setTopBits(0x8);
  EXPECT_EQ(filler.highValue, Operand::constant(0x8000'0000));
  EXPECT_FALSE(filler.value.has_value());
  EXPECT_FALSE(filler.hasUses());
}

}  // namespace
}  // namespace quor::gpu::isa

// The entries of a clause's constants: which word of an entry serves which read, and the top bits that order two
// entries of a quadword.

#include "gpu/isa/encoding/clause_constants.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <vector>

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

// What the constants of a clause store, and the fixups that they leave.
struct Written {
  ClauseBits bits;
  std::vector<Fixup> fixups;
  unsigned quadwords = 0;
  std::vector<Selector> selectors;  // Of each read, in order.

  bool operator==(const Written& other) const {
    return bits.words == other.bits.words && fixups == other.fixups && quadwords == other.quadwords &&
           selectors == other.selectors;
  }
};

Written written(const ClauseConstants& constants, std::span<const std::vector<Operand>> reads) {
  Written result;
  result.quadwords = constants.write(result.bits, result.fixups);
  for (unsigned tuple = 0; tuple < reads.size(); ++tuple) {
    for (const Operand& read : reads[tuple]) result.selectors.push_back(constants.selectorOf(tuple, read));
  }
  return result;
}

// Constants arranged again make their entries anew where those of the arrangement before stood, and lay out what
// constants arranged once do; so do those made the constants of clause after clause, of either width, whose entries
// stand where those of the clauses before them stood.
TEST(ClauseConstants, ArrangedAgainLayOutWhatTheyDidOnce) {
  std::mt19937 random(7);
  auto randomValue = [&](bool is64) {
    switch (random() % 5) {
      case 0: return Operand::address(1 + random() % 3, !is64 && random() % 2 != 0);
      case 1: return Operand::external(1 + random() % 3, !is64 && random() % 2 != 0);
      case 2: return Operand::constant(0);
      default: return Operand::constant(0x10000 | random() % 9 << 8);
    }
  };
  unsigned laidOut = 0;
  ClauseConstants reused(maxClauseTuples, /*is64=*/false);
  for (unsigned round = 0; round < 2000; ++round) {
    const bool is64 = random() % 4 == 0;
    const unsigned tupleCount = 1 + random() % maxClauseTuples;
    ClauseConstants once(tupleCount, is64);
    ClauseConstants again(tupleCount, is64);
    reused.keepFirst(0, tupleCount, is64);
    std::vector<std::vector<Operand>> reads(tupleCount);
    bool added = true;
    for (unsigned tuple = 0; tuple < tupleCount && added; ++tuple) {
      for (unsigned count = random() % 3; count > 0 && added; --count) {
        Operand value = randomValue(is64);
        added = once.add(tuple, value).empty() && again.add(tuple, value).empty() && reused.add(tuple, value).empty();
        reads[tuple].push_back(value);
      }
    }
    if (!added) continue;
    std::string_view error = once.arrange();
    ASSERT_EQ(again.arrange(), error);
    ASSERT_EQ(again.arrange(), error);
    ASSERT_EQ(reused.arrange(), error);
    if (!error.empty()) continue;
    ++laidOut;
    EXPECT_EQ(written(again, reads), written(once, reads)) << "round " << round;
    EXPECT_EQ(written(reused, reads), written(once, reads)) << "round " << round;
  }
  EXPECT_GT(laidOut, 1000u);
}

}  // namespace
}  // namespace quor::gpu::isa

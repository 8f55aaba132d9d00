/*
 * Checks the solvers that pack the constants of a clause into entries of a low and a high word,
 * where each tuple reads from at most one entry. Both tests announce the tuples in order, one add
 * call each, then call solve() and look at the entries. The first compares the entries as text
 * with a table of exact results. The second draws random clauses and checks the rules that a valid
 * packing keeps, without fixing which packing is chosen.
 */
#include "gpu/isa/encoding/constant_pair_packer.h"

#include <gmock/gmock.h>

#include <random>
#include <string>
#include <vector>

namespace quor::gpu::isa {
namespace {

// A tuple's reads: none, one value or a pair.
using Reads = std::vector<Operand>;

// The solver of a 64-bit clause, or of a 32-bit one.
struct Solvers {
  // The cast gives both branches of the conditional one lvalue type, so the reference binds to the
  // member itself and not to a temporary.
  explicit Solvers(bool is64) : solver(is64 ? static_cast<VestrelSlotSolver&>(distinctValues) : pairs) {}

  VestrelDistinctValueSolver distinctValues;
  VestrelConstantPairPacker pairs;
  // Refers to a member of the same object, so a copied Solvers would still point into the one it
  // was copied from.
  VestrelSlotSolver& solver;
};

// The entries as text, "low|high:tuples" each, a word without value as "-".
std::string packed(const std::vector<Reads>& tuples, bool is64 = false) {
  Solvers solvers(is64);
  VestrelSlotSolver& packer = solvers.solver;
  for (const Reads& reads : tuples) {
    // A tuple without reads has to be announced too, as tuples are numbered by the order of these
    // calls: for {{}, {0x500}, {}} the constant belongs to tuple 1.
    if (reads.empty()) packer.addNone();
    if (reads.size() == 1) packer.addSingle(reads[0]);
    if (reads.size() == 2) packer.addPair(reads[0], reads[1]);
  }
  if (!packer.solve()) return "no fit";
  std::string text;
  // Symbol numbers are left out, so two different addresses both print as "A"; constants print in
  // decimal, 0x100 as 256.
  auto word = [&](uint8_t value) {
    if (value == kNoValue) return std::string("-");
    const Operand& operand = packer.valueOf(value);
    if (operand.is(OperandKind::Address)) return std::string(operand.high ? "A.hi" : "A");
    if (operand.is(OperandKind::External)) return std::string(operand.high ? "E.hi" : "E");
    return std::to_string(operand.value);
  };
  for (const VestrelPackedEntry& entry : packer.entries()) {
    text += (text.empty() ? "" : " ") + word(entry.low) + "|" + word(entry.high) + ":";
    for (unsigned tuple = 0; tuple < maxClauseTuples; ++tuple) {
      // The shift binds tighter than the &, so this tests bit `tuple` of the mask: 0b101 prints
      // "02".
      if (entry.tuples >> tuple & 1) text += std::to_string(tuple);
    }
  }
  return text;
}

Operand constant(uint64_t bits) { return Operand::constant(bits); }

// The text is compared whole, so the order of the entries and the word each value lies in count as
// well. Where two constants differ in their lowest four bits alone, the value read first is the
// one stored: 0x1230 and 0x1235 give 4656, which is 0x1230.
TEST(SlotSolverTest, EachTupleReadsOneEntryAndEntriesAreShared) {
  Operand address = Operand::address(1), addressHigh = Operand::address(1, true);
  Operand external = Operand::external(2);
  struct Case {
    const char* what;
    std::vector<Reads> tuples;
    bool is64;
    std::string entries;
  } cases[] = {
      {"two single words share an entry", {{constant(0x100)}, {constant(0x200)}}, false, "256|512:01"},
      {"a low word serves any lowest four bits", {{constant(0x1230)}, {constant(0x1235)}}, false, "4656|-:01"},
      {"a word of a pair serves a tuple that reads it alone",
       {{constant(0x100), constant(0x200)}, {constant(0x200)}},
       false,
       "256|512:01"},
      {"three words take two entries",
       {{constant(0x100)}, {constant(0x200)}, {constant(0x300)}},
       false,
       "256|512:01 768|-:2"},
      {"a tuple without constants is served by none", {{}, {constant(0x500)}, {}}, false, "1280|-:1"},
      {"the pair comes first, and lone words fill the next entry",
       {{constant(0x700)}, {constant(0x100), constant(0x200)}, {constant(0x800)}},
       false,
       "256|512:1 1792|2048:02"},
      {"an address's upper word lies beside its lower one", {{address, addressHigh}}, false, "A|A.hi:0"},
      {"an external's lower word never lies high", {{external, constant(0x300)}}, false, "E|768:0"},
      {"a 64-bit entry holds one value",
       {{constant(0x100)}, {constant(0x200)}, {constant(0x100)}},
       true,
       "256|-:02 512|-:1"},
      {"64-bit entries come in the order of first reads, and serve any lowest four bits",
       {{constant(0x100)}, {constant(0x205)}, {}, {constant(0x200)}},
       true,
       "256|-:0 517|-:13"},
      {"no 64-bit entry holds two values", {{constant(0x100), constant(0x200)}}, true, "no fit"},
      {"two upper words of addresses fit no entry", {{addressHigh, Operand::address(3, true)}}, false, "no fit"},
  };
  for (const Case& each : cases) EXPECT_EQ(packed(each.tuples, each.is64), each.entries) << each.what;
}

// Random clauses of constants, addresses and externals: every tuple that reads a constant reads all of its values
// from the one entry that serves it, each in a word that may hold it, and every entry serves some tuple.
TEST(SlotSolverTest, EveryTupleOfARandomClauseReadsItsValuesFromOneEntry) {
  // The fixed seed repeats the same sequence of numbers, so the round in a failure message leads
  // back to the same clause.
  std::mt19937 random(1234);
  auto randomValue = [&](bool is64) {
    unsigned kind = random() % 10;
    // Five upper parts, from 0x10000 to 0x10400, make tuples share values often. Two times in
    // three the lowest four bits are zero; otherwise they are random, as in 0x10305, to try words
    // that serve values differing in those bits.
    if (kind < 7) return constant(0x10000 | random() % 5 << 8 | (random() % 3 != 0 ? 0 : random() % 16));
    if (kind < 9 || is64) return Operand::external(1 + random() % 2, !is64 && random() % 2 != 0);
    return Operand::address(1 + random() % 2);
  };
  for (unsigned round = 0; round < 20000; ++round) {
    bool is64 = random() % 4 == 0;
    std::vector<Reads> tuples(1 + random() % maxClauseTuples);
    for (Reads& reads : tuples) {
      // A 64-bit entry holds one value, so 64-bit tuples get at most one read and 32-bit ones at
      // most two.
      unsigned count = random() % (is64 ? 2 : 3);
      // randomValue() makes no upper word of an address, so a quarter of the pairs are set here to
      // both words of one symbol.
      if (count == 2 && random() % 4 == 0) {
        SymbolId symbol = 1 + random() % 2;
        reads = {Operand::address(symbol), Operand::address(symbol, true)};
        continue;
      }
      // A second value equal to the first is dropped and drawn again, so a pair holds two
      // different values.
      while (reads.size() < count) {
        Operand value = randomValue(is64);
        if (reads.empty() || !(reads[0] == value)) reads.push_back(value);
      }
    }

    Solvers solvers(is64);
    VestrelSlotSolver& packer = solvers.solver;
    bool placeable = true;
    for (const Reads& reads : tuples) {
      if (reads.empty()) packer.addNone();
      if (reads.size() == 1) packer.addSingle(reads[0]);
      if (reads.size() != 2) continue;
      packer.addPair(reads[0], reads[1]);
      // A pair fits if one value may lie low while the other may lie high, in either order. One
      // pair that fits neither way makes the whole clause unplaceable, and solve() has to agree in
      // both directions.
      placeable &= (canLow(reads[0]) && canHigh(reads[1])) || (canLow(reads[1]) && canHigh(reads[0]));
    }
    ASSERT_EQ(packer.solve(), placeable) << "round " << round;
    if (!placeable) continue;

    for (const VestrelPackedEntry& entry : packer.entries()) {
      EXPECT_NE(entry.tuples, 0u) << "round " << round;
      EXPECT_TRUE(entry.low == kNoValue || canLow(packer.valueOf(entry.low))) << "round " << round;
      EXPECT_TRUE(entry.high == kNoValue || (!is64 && canHigh(packer.valueOf(entry.high)))) << "round " << round;
    }
    for (unsigned tuple = 0; tuple < tuples.size(); ++tuple) {
      auto serves = [&](const VestrelPackedEntry& entry) { return entry.tuples >> tuple & 1; };
      auto count = std::ranges::count_if(packer.entries(), serves);
      // Being fatal, this also guards the dereference of find_if below: past the next line exactly
      // one entry serves the tuple.
      ASSERT_EQ(count, tuples[tuple].empty() ? 0 : 1) << "round " << round << ", tuple " << tuple;
      if (count == 0) continue;
      const VestrelPackedEntry& entry = *std::ranges::find_if(packer.entries(), serves);
      // A low word may differ from the value read in the lowest four bits, which servesAsLow()
      // allows for; a high word must equal it.
      auto inLow = [&](const Operand& value) {
        return entry.low != kNoValue && servesAsLow(packer.valueOf(entry.low), value);
      };
      auto inHigh = [&](const Operand& value) { return entry.high != kNoValue && packer.valueOf(entry.high) == value; };
      const Reads& reads = tuples[tuple];
      // The solver may place a pair in either order, so both are tried, but always within this one
      // entry.
      bool found = reads.size() == 1 ? inLow(reads[0]) || inHigh(reads[0])
                                     : (inLow(reads[0]) && inHigh(reads[1])) || (inLow(reads[1]) && inHigh(reads[0]));
      EXPECT_TRUE(found) << "round " << round << ", tuple " << tuple;
    }
  }
}

}  // namespace
}  // namespace quor::gpu::isa

#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "gpu/isa/encoding/slot_solver.h"

// Packs the constants that the tuples of a clause read into 64-bit entries of two words, so that each tuple reads its
// constants from one entry:
//
//   tuple 0 reads a, b     tuple 1 reads a     tuple 2 reads c     tuple 3 reads d
//   =>  entry 0 = {low a, high b} for tuples 0 and 1,  entry 1 = {low c, high d} for tuples 2 and 3
//
// Each tuple is added with the ways in which its values can lie in an entry (its options). Every option either joins
// a candidate entry that serves several tuples alike or opens one; solving then picks candidates greedily: pairs
// before single words, a candidate that is the only pair for some tuple before others, and then the one that serves
// the most tuples not yet served. A single word goes into the free word of a half-used entry where it can.
namespace quor::gpu::isa {

// A tuple's values lie in an entry in one order or in the other.
inline constexpr uint8_t kMaxReadOptions = 2;

// A value in one of the two words of an entry.
struct VestrelHalfValue {
  Operand value;
  uint8_t half;  // kLowWord or kHighWord
};

// One way in which a tuple can read its values: one word, or a pair of the low and the high word.
struct VestrelReadOption {
  std::array<uint8_t, kWordsPerEntry> values{kNoValue, kNoValue};  // Half values; the low word first.
  uint8_t count = 0;

  bool isPair() const { return count == kWordsPerEntry; }
  bool holds(uint8_t value) const { return values[0] == value || (isPair() && values[1] == value); }
  bool operator==(const VestrelReadOption& other) const { return count == other.count && values == other.values; }
};

struct VestrelTupleReads {
  std::array<VestrelReadOption, kMaxReadOptions> options;
  uint8_t count = 0;
  uint8_t firstHalfValue = 0;  // The half values from here on were first read by this tuple.
};

// An entry as one tuple's option would make it, with the tuples that it would serve, one bit each.
struct VestrelSlotCandidate {
  uint8_t tuple;
  uint8_t option;
  uint32_t sharers;
};

// The entries of a 32-bit clause, each of a low and a high word.
class VestrelConstantPairPacker final : public VestrelSlotSolver {
 public:
  std::unique_ptr<VestrelSlotSolver> clone() const override {
    return std::make_unique<VestrelConstantPairPacker>(*this);
  }

  void addSingle(const Operand& value) override;
  void addPair(const Operand& first, const Operand& second) override;
  void addNone() override;
  void removeLastTuple() override;

  bool solve() override;
  std::span<const VestrelPackedEntry> entries() const override { return {entries_.data(), entryCount_}; }
  const Operand& valueOf(uint8_t halfValue) const override { return halfValues_[halfValue].value; }

 private:
  uint8_t intern(const Operand& value, uint8_t half);
  VestrelTupleReads& addTuple();
  void addOption(VestrelReadOption option);

  const VestrelReadOption& optionOf(const VestrelSlotCandidate& candidate) const {
    return tuples_[candidate.tuple].options[candidate.option];
  }
  // Over `uncovered_` and `forcedCount_`, which `solve` fills.
  bool comesFirst(uint8_t a, uint8_t b) const;
  unsigned uncoveredSharers(uint8_t candidate) const;
  // Weighs the candidates from `position` on and moves the one that comes first there.
  void bringFirstForward(unsigned position);
  // The entry that takes the values of the candidate at `position` of the order; may choose the tuple's other
  // candidate instead, exchanging the two in the order.
  unsigned place(unsigned position);
  bool placeInHalfUsedEntry(uint8_t value, unsigned& entry);
  unsigned appendEntry(VestrelPackedEntry entry);

  std::array<VestrelHalfValue, kMaxReadOptions * kWordsPerEntry * maxClauseTuples> halfValues_;
  uint8_t halfValueCount_ = 0;
  std::array<VestrelTupleReads, maxClauseTuples> tuples_;
  uint8_t tupleCount_ = 0;
  uint32_t readNothing_ = 0;  // Tuples, one bit each.
  std::array<VestrelSlotCandidate, kMaxReadOptions * maxClauseTuples> candidates_;
  uint8_t candidateCount_ = 0;
  std::array<VestrelPackedEntry, kMaxReadOptions * maxClauseTuples> entries_;
  uint8_t entryCount_ = 0;

  // While solving.
  std::array<uint8_t, kMaxReadOptions * maxClauseTuples> order_;
  std::array<uint8_t, maxClauseTuples> forced_;  // The only pair candidate that serves a tuple of single words.
  // By candidate: the tuples for which it is that candidate.
  std::array<uint8_t, kMaxReadOptions * maxClauseTuples> forcedCount_;
  // By candidate, for the sort of those not yet placed: the tuples that it would serve and no entry serves yet.
  std::array<uint8_t, kMaxReadOptions * maxClauseTuples> uncovered_;
  uint32_t covered_ = 0;
  unsigned full_ = 0;  // The entries at the front whose two words are taken.
};

}  // namespace quor::gpu::isa

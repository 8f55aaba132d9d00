#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "gpu/isa/clause.h"

// The solvers that lay the constants which the tuples of a clause read into the clause's 64-bit entries, so that each
// tuple reads all of its constants from one entry. The tuples are added in order, each with the values that it reads;
// solving then chooses the entries.
namespace quor::gpu::isa {

inline constexpr uint8_t kNoValue = 255;

// The words of an entry, by their half.
inline constexpr uint8_t kLowWord = 0, kHighWord = 1;
inline constexpr uint8_t kWordsPerEntry = 2;

struct VestrelPackedEntry {
  uint8_t low = kNoValue, high = kNoValue;  // The solver's values.
  uint32_t tuples = 0;                      // The tuples that read the entry, one bit each.

  uint8_t& word(uint8_t half) { return half == kLowWord ? low : high; }
};

// The upper word of an address needs the carry out of the lower one beside it.
inline bool canLow(const Operand& value) { return !(value.is(OperandKind::Address) && value.high); }
// The top bits of a high word are compared with its neighbour's, so the loader must not put arbitrary bits there.
inline bool canHigh(const Operand& value) { return !(value.is(OperandKind::External) && !value.high); }

// Whether `value` can be read from a low word that holds `word`: the lowest four bits of a low constant come from the
// reading tuple.
bool servesAsLow(const Operand& word, const Operand& value);

// A distance, to which the GPU adds the clause's address.
inline bool isDistance(const Operand& value) { return value.is(OperandKind::Address); }

class VestrelSlotSolver {
 public:
  virtual ~VestrelSlotSolver() = default;

  // An independent copy, for trying what another tuple would need.
  virtual std::unique_ptr<VestrelSlotSolver> clone() const = 0;

  // The next tuple reads one value, or two at once.
  virtual void addSingle(const Operand& value) = 0;
  virtual void addPair(const Operand& first, const Operand& second) = 0;
  // The next tuple reads no constant.
  virtual void addNone() = 0;
  // Forgets the newest tuple, as though it had never been added. There must be one.
  virtual void removeLastTuple() = 0;

  // False when some tuple cannot read its values from any entry.
  virtual bool solve() = 0;
  virtual std::span<const VestrelPackedEntry> entries() const = 0;
  virtual const Operand& valueOf(uint8_t value) const = 0;

  // After solve(). Whether some entry holds no distance, so that it may take the place that distances may not.
  bool hasPlainEntry() const;
  // After solve(). The words of the entries that hold a distance.
  unsigned specialCount() const;

 private:
  // Whether an entry's word holds a value, and that value is a distance.
  bool holdsDistance(uint8_t word) const;
};

// An entry of a 64-bit clause holds one value, in its low word, and a tuple reads one constant. Each distinct value
// takes an entry of its own, in the order in which the tuples first read it; numbers that differ only in their lowest
// four bits are one value.
class VestrelDistinctValueSolver final : public VestrelSlotSolver {
 public:
  std::unique_ptr<VestrelSlotSolver> clone() const override {
    return std::make_unique<VestrelDistinctValueSolver>(*this);
  }

  void addSingle(const Operand& value) override;
  // No entry holds two values.
  void addPair(const Operand&, const Operand&) override { unplaceable_ |= 1u << tupleCount_++; }
  void addNone() override { ++tupleCount_; }
  void removeLastTuple() override;

  bool solve() override { return unplaceable_ == 0; }
  std::span<const VestrelPackedEntry> entries() const override { return {entries_.data(), valueCount_}; }
  const Operand& valueOf(uint8_t value) const override { return values_[value]; }

 private:
  std::array<Operand, maxClauseTuples> values_;
  std::array<VestrelPackedEntry, maxClauseTuples> entries_;  // The entry of each value.
  uint8_t valueCount_ = 0;
  uint8_t tupleCount_ = 0;
  uint32_t unplaceable_ = 0;  // Tuples whose values no entry can hold, one bit each.
};

}  // namespace quor::gpu::isa

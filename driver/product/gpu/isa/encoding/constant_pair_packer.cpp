#include "gpu/isa/encoding/constant_pair_packer.h"

#include <algorithm>
#include <bit>

#include "gpu/isa/encoding/clause_layout.h"

namespace quor::gpu::isa {

uint8_t VestrelConstantPairPacker::intern(const Operand& value, uint8_t half) {
  for (uint8_t index = 0; index < halfValueCount_; ++index) {
    const VestrelHalfValue& known = halfValues_[index];
    if (known.half == half && (half == kLowWord ? servesAsLow(known.value, value) : known.value == value)) return index;
  }
  halfValues_[halfValueCount_] = {value, half};
  return halfValueCount_++;
}

VestrelTupleReads& VestrelConstantPairPacker::addTuple() {
  VestrelTupleReads& reads = tuples_[tupleCount_++];
  reads = {.firstHalfValue = halfValueCount_};
  return reads;
}

// The newest tuple's candidates are the last ones, and it shares no other candidate that it did not join.
void VestrelConstantPairPacker::removeLastTuple() {
  uint8_t tuple = --tupleCount_;
  uint32_t bit = 1u << tuple;
  readNothing_ &= ~bit;
  while (candidateCount_ != 0 && candidates_[candidateCount_ - 1].tuple == tuple) --candidateCount_;
  for (uint8_t each = 0; each < candidateCount_; ++each) candidates_[each].sharers &= ~bit;
  halfValueCount_ = tuples_[tuple].firstHalfValue;
}

void VestrelConstantPairPacker::addSingle(const Operand& value) {
  addTuple();
  if (!canLow(value)) return addOption({{intern(value, kHighWord), kNoValue}, 1});
  addOption({{intern(value, kLowWord), kNoValue}, 1});
  if (canHigh(value)) addOption({{intern(value, kHighWord), kNoValue}, 1});
}

void VestrelConstantPairPacker::addNone() {
  addTuple();
  readNothing_ |= 1u << (tupleCount_ - 1);
}

void VestrelConstantPairPacker::addPair(const Operand& first, const Operand& second) {
  addTuple();
  if (canLow(first) && canHigh(second))
    addOption({{intern(first, kLowWord), intern(second, kHighWord)}, kWordsPerEntry});
  if (canLow(second) && canHigh(first))
    addOption({{intern(second, kLowWord), intern(first, kHighWord)}, kWordsPerEntry});
}

// Links the newest tuple's option with the candidates that can serve it, or that it can serve, and opens a candidate
// of its own unless one with the same words exists.
void VestrelConstantPairPacker::addOption(VestrelReadOption option) {
  uint8_t tuple = tupleCount_ - 1;
  VestrelTupleReads& reads = tuples_[tuple];
  uint8_t index = reads.count;
  reads.options[reads.count++] = option;

  uint32_t sharers = 1u << tuple;
  bool fresh = true;
  for (uint8_t each = 0; each < candidateCount_; ++each) {
    VestrelSlotCandidate& candidate = candidates_[each];
    const VestrelReadOption& existing = optionOf(candidate);
    if (existing == option) {
      candidate.sharers |= 1u << tuple;
      fresh = false;
    } else if (!option.isPair() && existing.isPair() && existing.holds(option.values[0])) {
      candidate.sharers |= 1u << tuple;
    } else if (option.isPair() && !existing.isPair() && option.holds(existing.values[0]) && fresh) {
      sharers |= candidate.sharers;
    }
  }
  if (fresh) candidates_[candidateCount_++] = {tuple, index, sharers};
}

unsigned VestrelConstantPairPacker::uncoveredSharers(uint8_t candidate) const {
  return std::popcount(candidates_[candidate].sharers & ~covered_);
}

bool VestrelConstantPairPacker::comesFirst(uint8_t a, uint8_t b) const {
  bool pairA = optionOf(candidates_[a]).isPair(), pairB = optionOf(candidates_[b]).isPair();
  unsigned uncoveredA = uncovered_[a], uncoveredB = uncovered_[b];
  unsigned forcedA = forcedCount_[a], forcedB = forcedCount_[b];
  if (uncoveredA > 0 && uncoveredB > 0 && pairA != pairB) return pairA;
  if (forcedA != forcedB) return forcedA > forcedB;
  if (uncoveredA != uncoveredB) return uncoveredA > uncoveredB;
  if (pairA != pairB) return pairA;
  return a < b;
}

// Only the first of the candidates not yet placed is taken at each step, and the rest are weighed again before the
// next, so finding that one is enough: the order is total, and the rest of it is never read.
void VestrelConstantPairPacker::bringFirstForward(unsigned position) {
  for (unsigned later = position; later < candidateCount_; ++later)
    uncovered_[order_[later]] = uncoveredSharers(order_[later]);
  unsigned first = position;
  for (unsigned later = position + 1; later < candidateCount_; ++later) {
    if (comesFirst(order_[later], order_[first])) first = later;
  }
  std::swap(order_[position], order_[first]);
}

unsigned VestrelConstantPairPacker::appendEntry(VestrelPackedEntry entry) {
  entries_[entryCount_] = entry;
  return entryCount_++;
}

// Puts `value` into the free word of the first half-used entry that has its word free, which then counts as full.
bool VestrelConstantPairPacker::placeInHalfUsedEntry(uint8_t value, unsigned& entry) {
  uint8_t half = halfValues_[value].half;
  for (unsigned each = full_; each < entryCount_; ++each) {
    if (entries_[each].word(half) != kNoValue) continue;
    entries_[each].word(half) = value;
    std::swap(entries_[each], entries_[full_]);
    entry = full_++;
    return true;
  }
  return false;
}

unsigned VestrelConstantPairPacker::place(unsigned position) {
  const VestrelSlotCandidate& chosen = candidates_[order_[position]];
  const VestrelReadOption& option = optionOf(chosen);
  if (option.isPair()) {
    std::move_backward(entries_.begin() + full_, entries_.begin() + entryCount_, entries_.begin() + entryCount_ + 1);
    entries_[full_] = {option.values[0], option.values[1]};
    ++entryCount_;
    return full_++;
  }

  uint8_t value = option.values[0];
  VestrelPackedEntry alone;
  alone.word(halfValues_[value].half) = value;
  if (full_ == entryCount_) return appendEntry(alone);
  unsigned entry;
  if (placeInHalfUsedEntry(value, entry)) return entry;

  // The tuple's other option may still fit beside a lone word, when it serves as many tuples.
  const VestrelTupleReads& reads = tuples_[chosen.tuple];
  if (reads.count > 1) {
    uint8_t following = (chosen.option + 1) % reads.count;
    for (unsigned later = position + 1; later < candidateCount_; ++later) {
      const VestrelSlotCandidate& other = candidates_[order_[later]];
      if (other.tuple != chosen.tuple || other.option != following) continue;
      if (uncoveredSharers(order_[later]) < uncoveredSharers(order_[position])) break;
      if (!placeInHalfUsedEntry(optionOf(other).values[0], entry)) break;
      std::swap(order_[position], order_[later]);
      return entry;
    }
  }
  return appendEntry(alone);
}

bool VestrelConstantPairPacker::solve() {
  entryCount_ = 0;
  full_ = 0;
  covered_ = readNothing_;
  for (uint8_t tuple = 0; tuple < tupleCount_; ++tuple) {
    forced_[tuple] = kNoValue;
    if (readNothing_ >> tuple & 1) continue;
    if (tuples_[tuple].count == 0) return false;
    if (tuples_[tuple].options[0].isPair()) continue;
    for (uint8_t each = 0; each < candidateCount_; ++each) {
      const VestrelSlotCandidate& candidate = candidates_[each];
      if (!optionOf(candidate).isPair() || candidate.tuple == tuple || !(candidate.sharers >> tuple & 1)) continue;
      if (forced_[tuple] != kNoValue) {
        forced_[tuple] = kNoValue;
        break;
      }
      forced_[tuple] = each;
    }
  }

  forcedCount_.fill(0);
  for (uint8_t tuple = 0; tuple < tupleCount_; ++tuple) {
    if (forced_[tuple] != kNoValue) ++forcedCount_[forced_[tuple]];
  }
  for (uint8_t each = 0; each < candidateCount_; ++each) order_[each] = each;
  uint32_t all = (1u << tupleCount_) - 1;
  for (unsigned position = 0; covered_ != all; ++position) {
    if (position == candidateCount_) return false;
    bringFirstForward(position);
    // A candidate chosen for a tuple that others have served already would only take room.
    if (uncoveredSharers(order_[position]) == 0) continue;
    unsigned entry = place(position);
    const VestrelSlotCandidate& chosen = candidates_[order_[position]];
    entries_[entry].tuples |= chosen.sharers & ~covered_;
    covered_ |= chosen.sharers;
  }
  return true;
}

}  // namespace quor::gpu::isa

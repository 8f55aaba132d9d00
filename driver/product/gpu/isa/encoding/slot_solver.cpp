#include "gpu/isa/encoding/slot_solver.h"

#include <algorithm>

#include "gpu/isa/encoding/clause_layout.h"

namespace quor::gpu::isa {

bool servesAsLow(const Operand& word, const Operand& value) {
  if (!word.is(OperandKind::Constant) || !value.is(OperandKind::Constant)) return word == value;
  return (word.value | kConstantNibble) == (value.value | kConstantNibble);
}

bool VestrelSlotSolver::holdsDistance(uint8_t word) const { return word != kNoValue && isDistance(valueOf(word)); }

bool VestrelSlotSolver::hasPlainEntry() const {
  return std::ranges::any_of(entries(), [&](const VestrelPackedEntry& entry) {
    return !holdsDistance(entry.low) && !holdsDistance(entry.high);
  });
}

unsigned VestrelSlotSolver::specialCount() const {
  unsigned words = 0;
  for (const VestrelPackedEntry& entry : entries()) words += holdsDistance(entry.low) + holdsDistance(entry.high);
  return words;
}

void VestrelDistinctValueSolver::addSingle(const Operand& value) {
  uint8_t tuple = tupleCount_++;
  // The upper word of an address needs its lower word beside it, which a 64-bit entry has no room for.
  if (!canLow(value)) {
    unplaceable_ |= 1u << tuple;
    return;
  }
  auto known = std::find_if(values_.begin(), values_.begin() + valueCount_,
                            [&](const Operand& each) { return servesAsLow(each, value); });
  uint8_t index = known - values_.begin();
  if (index == valueCount_) {
    values_[valueCount_] = value;
    entries_[valueCount_++] = {.low = index};
  }
  entries_[index].tuples |= 1u << tuple;
}

// Values are kept in the order in which tuples first read them, so those that only the newest tuple reads are last.
void VestrelDistinctValueSolver::removeLastTuple() {
  uint32_t tuple = 1u << --tupleCount_;
  unplaceable_ &= ~tuple;
  for (uint8_t index = 0; index < valueCount_; ++index) entries_[index].tuples &= ~tuple;
  while (valueCount_ != 0 && entries_[valueCount_ - 1].tuples == 0) --valueCount_;
}

}  // namespace quor::gpu::isa

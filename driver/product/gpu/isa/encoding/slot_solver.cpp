#include "gpu/isa/encoding/slot_solver.h"

#include <algorithm>

#include "gpu/isa/encoding/clause_layout.h"

namespace quor::gpu::isa {

bool servesAsLow(const Operand& word, const Operand& value) {
  if (!word.is(OperandKind::Constant) || !value.is(OperandKind::Constant)) return word == value;
  return (word.value | kConstantNibble) == (value.value | kConstantNibble);
}

void VestrelDistinctValueSolver::addSingle(const Operand& value) {
  uint8_t tuple = tupleCount_++;
  // The upper word of an address needs its lower word beside it, which a 64-bit entry has no room for.
  if (!canLow(value)) {
    placeable_ = false;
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

}  // namespace quor::gpu::isa

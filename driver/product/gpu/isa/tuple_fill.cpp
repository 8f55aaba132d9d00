/*
 * Measures how many pipe slots of a shader do work, by decoding its clauses and counting the
 * instructions that aren't NOPs.
 */
#include "gpu/isa/tuple_fill.h"

#include "gpu/isa/decoder.h"

namespace quor::gpu::isa {

TupleFill& TupleFill::operator+=(const TupleFill& other) {
  tuples += other.tuples;
  filledSlots += other.filledSlots;
  // The first error wins over later ones, while the counts are still added.
  if (error.empty()) error = other.error;
  return *this;
}

TupleFill measureTupleFill(std::span<const uint8_t> code) {
  TupleFill fill;
  std::optional<ClauseFault> fault = forEachClause(code, [&](const VestrelClause& clause, size_t) {
    fill.tuples += clause.tuples.size();
    for (const VestrelTuple& tuple : clause.tuples) {
      for (const Instruction& slot : tuple.slots) fill.filledSlots += !isNopOpcode(slot.opcode);
    }
  });
  // Clauses before the fault remain counted.
  if (fault) fill.error = fault->error;
  return fill;
}

}  // namespace quor::gpu::isa

// How full the tuples of machine code are: the measure of how well the scheduler pairs instructions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quor::gpu::isa {

struct TupleFill {
  uint64_t tuples = 0;
  uint64_t filledSlots = 0;  // Of the two a tuple has, those that hold no no-operation.
  std::string error;         // Empty when every clause decodes; the figures then count the clauses before.

  double slotsPerTuple() const { return tuples ? double(filledSlots) / double(tuples) : 0; }
  TupleFill& operator+=(const TupleFill& other);
};

// Give it code alone, as to the disassembler.
TupleFill measureTupleFill(std::span<const uint8_t> code);

}  // namespace quor::gpu::isa

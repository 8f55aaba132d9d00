#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "gpu/isa/clause.h"

namespace quor::gpu::isa {

struct DecodedClause {
  // The results of tuple t are in the temporaries 2 * (t % 2) (FMA) and 2 * (t % 2) + 1 (ADD).
  VestrelClause clause;
  unsigned size = 0;  // In bytes.
  std::string error;  // Why the bytes are no legal clause.
};

// Decodes the clause that `code` starts with. Padding is a clause of 16 bytes without tuples.
DecodedClause decodeClause(std::span<const uint8_t> code);

}  // namespace quor::gpu::isa

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

struct ClauseFault {
  size_t offset = 0;  // Of the clause, in bytes.
  std::string error;
};
// Decodes the clauses of `code` one after the other and hands each one that has tuples, with its offset, to `visit`.
// Stops at the first clause that does not decode and tells where and why.
std::optional<ClauseFault> forEachClause(std::span<const uint8_t> code,
                                         const std::function<void(const VestrelClause&, size_t)>& visit);

}  // namespace quor::gpu::isa

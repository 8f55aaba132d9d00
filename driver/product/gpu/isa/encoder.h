#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/isa/clause.h"
#include "gpu/isa/fixups.h"

namespace quor::gpu::isa {

struct EncodedClause {
  std::vector<uint8_t> bytes;
  std::vector<Fixup> fixups;  // Their offsets count from the start of the clause.
  std::string error;          // If it is not empty, the others are.
};

class CombinationMemo;

// Assigns register ports, selectors and constant slots, and packs the clause. A clause without tuples is 16 zero bytes.
// The header's staging register and message type follow from the instructions. A memo, when given, keeps what the
// instructions' modifiers encode to, for the clauses after it that hold them too.
EncodedClause encodeClause(const VestrelClause& clause, Features features, CombinationMemo* memo = nullptr);

// Whether encodeClause would succeed. A memo, when given, keeps what the instructions' modifiers encode to, for the
// next question about a clause that holds them too.
bool isEncodable(const VestrelClause& clause, Features features, CombinationMemo* memo = nullptr);

}  // namespace quor::gpu::isa

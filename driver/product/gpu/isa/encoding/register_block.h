#pragma once

#include <array>
#include <optional>

#include "gpu/isa/clause.h"

namespace quor::gpu::isa {

// A tuple's traffic with the register file: its own reads, and the writes of the tuple before it. The first tuple
// carries the write of the last. Of the four ports, 0 and 1 read, 3 writes, and 2 does either.
struct RegisterBlock {
  static constexpr unsigned kMaxReads = 3;
  static constexpr unsigned kMaxAccesses = 4;

  unsigned readCount = 0;
  std::array<unsigned, kMaxReads> reads{};        // By port. The register of port 0 lies below that of port 1.
  std::array<std::optional<unsigned>, 2> writes;  // By pipe.

  unsigned writeCount() const { return writes[0].has_value() + writes[1].has_value(); }
};

uint32_t encodeRegisterBlock(const RegisterBlock& block, bool isFirstTuple, bool is64);
// Nothing for a block that writes half a register, which no instruction does, or that is undefined.
std::optional<RegisterBlock> decodeRegisterBlock(uint32_t bits, bool isFirstTuple, bool is64);

}  // namespace quor::gpu::isa

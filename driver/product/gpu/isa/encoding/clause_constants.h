#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "gpu/isa/encoding/clause_layout.h"
#include "gpu/isa/fixups.h"

namespace quor::gpu::isa {

// One 64-bit entry of a clause's constants: two words, or in a 64-bit clause one value in `low`. The lowest four bits
// of `low` are not stored here but with each tuple that reads it, so it serves all numbers that differ only in those.
struct VestrelEmbeddedConstant {
  std::optional<Operand> low, high;  // Without modifiers.
  unsigned tuples = 0;               // One bit for each tuple that reads the entry.
};

// Collects the constants that a clause's tuples read, and packs them into entries so that each tuple reads one.
class ClauseConstants {
 public:
  ClauseConstants(unsigned tupleCount, bool is64) : tupleCount_(tupleCount), is64_(is64) {}

  // These two give an error message, or an empty one.
  std::string_view add(unsigned tuple, const Operand& operand);
  std::string_view arrange();

  // Whether the tuple needs its FAU byte for a constant, be it only zero.
  bool isUsedBy(unsigned tuple) const { return reads_[tuple][0].has_value(); }

  // After arrange(). The FAU byte lacks its low four bits, which `write` supplies.
  uint8_t fauByteOf(unsigned tuple) const;
  Selector selectorOf(unsigned tuple, const Operand& operand) const;
  // Stores the constants and all tags' end marks. Returns the clause's size in quadwords.
  unsigned write(ClauseBits& bits, std::vector<Fixup>& fixups) const;

 private:
  using TupleReads = std::array<std::optional<Operand>, 2>;

  Operand normalised(const Operand& operand) const;
  // Packs the tuples' constants into entries; false when the two constants of a tuple fit no entry.
  bool packEntries();
  bool keepDistancesOutOfSplitSlot();
  void orderQuadword(VestrelEmbeddedConstant& first, VestrelEmbeddedConstant& second) const;
  const VestrelEmbeddedConstant* constantOfTuple(unsigned tuple) const;
  PcRelativeClass pcRelativeClass(const VestrelEmbeddedConstant& entry) const;
  unsigned topBits(const VestrelEmbeddedConstant& entry) const;

  unsigned tupleCount_;
  bool is64_;
  std::array<TupleReads, maxClauseTuples> reads_;
  std::vector<VestrelEmbeddedConstant> entries_;
};

}  // namespace quor::gpu::isa

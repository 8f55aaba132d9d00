#include "gpu/isa/encoding/clause_encodings.h"

#include <algorithm>

#include "cutils/golden_ratio_mixer.h"

namespace quor::gpu::isa {
namespace {

bool namesSymbol(const Operand& operand) {
  return operand.is(OperandKind::Address) || operand.is(OperandKind::External);
}

// Calls `visit` on every operand of the clause's instructions, the unused sources too, as clauses compare whole.
template <typename Clause, typename Visit>
void forEachOperand(Clause& clause, Visit&& visit) {
  for (auto& tuple : clause.tuples) {
    for (auto& instruction : tuple.slots) {
      visit(instruction.result);
      for (auto& source : instruction.sources) visit(source);
    }
  }
}

// The fields of an operand that the encoder reads, packed so that each mixes in once.
uint64_t shapeOf(const Operand& operand) {
  constexpr unsigned kHighShift = 8;
  constexpr unsigned kWordsShift = 16;
  constexpr unsigned kIndexShift = 32;
  return uint64_t{to_underlying(operand.kind)} | uint64_t{operand.high} << kHighShift |
         uint64_t{operand.words} << kWordsShift | uint64_t{operand.index} << kIndexShift;
}

}  // namespace

const VestrelClause& VestrelClauseEncodings::nameSymbols(const VestrelClause& clause) {
  symbols_.clear();
  bool namesAny = false;
  forEachOperand(clause, [&](const Operand& operand) { namesAny |= namesSymbol(operand); });
  if (!namesAny) return clause;
  named_.header = clause.header;
  named_.tuples = clause.tuples;
  forEachOperand(named_, [&](Operand& operand) {
    if (!namesSymbol(operand)) return;
    auto found = std::find(symbols_.begin(), symbols_.end(), operand.index);
    if (found == symbols_.end()) found = symbols_.insert(symbols_.end(), operand.index);
    operand.index = static_cast<SymbolId>(found - symbols_.begin());
  });
  return named_;
}

bool VestrelClauseEncodings::numberFixups(std::vector<Fixup>& fixups) const {
  for (Fixup& fixup : fixups) {
    auto found = std::find(symbols_.begin(), symbols_.end(), fixup.symbol);
    if (found == symbols_.end()) return false;
    fixup.symbol = static_cast<SymbolId>(found - symbols_.begin());
  }
  return true;
}

// A hash need not take every field that two clauses compare by: it takes the sources that the opcodes read.
uint64_t VestrelClauseEncodings::hashOf(const VestrelClause& clause, Features features) {
  GoldenRatioMixer hash(features.bits());
  hash.mix(clause.header.bits).mix(clause.tuples.size());
  for (const VestrelTuple& tuple : clause.tuples) {
    for (const Instruction& instruction : tuple.slots) {
      hash.mix(to_underlying(instruction.opcode)).mix(instruction.modifiers.bits()).mix(shapeOf(instruction.result));
      for (const Operand& source : instruction.usedSources())
        hash.mix(shapeOf(source)).mix(source.value).mix(source.modifiers.bits());
    }
  }
  return hash.value();
}

const EncodedClause& VestrelClauseEncodings::encode(const VestrelClause& clause, Features features,
                                                    CombinationMemo* memo, VestrelPackings* packings) {
  const VestrelClause& named = nameSymbols(clause);
  const uint64_t hash = hashOf(named, features);
  Place& place = places_[hash % kPlaces];
  if (place.hash == hash && place.features == features && !place.encoded.bytes.empty() && place.clause == named) {
    encoded_.bytes = place.encoded.bytes;
    encoded_.fixups = place.encoded.fixups;
    for (Fixup& fixup : encoded_.fixups) fixup.symbol = symbols_[fixup.symbol];
    encoded_.error.clear();
    return encoded_;
  }
  encoded_ = encodeClause(clause, features, memo, packings);
  if (!encoded_.error.empty()) return encoded_;
  place.hash = hash;
  place.features = features;
  place.clause.header = named.header;
  place.clause.tuples = named.tuples;
  place.encoded.bytes = encoded_.bytes;
  place.encoded.fixups = encoded_.fixups;
  // Such a place would stand for other symbols in another clause, and is left empty.
  if (!numberFixups(place.encoded.fixups)) place.encoded.bytes.clear();
  return encoded_;
}

}  // namespace quor::gpu::isa

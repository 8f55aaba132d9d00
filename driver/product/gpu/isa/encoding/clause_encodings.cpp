/*
 * Serves repeated clauses from a table indexed by hash, and falls back on encodeClause for the
 * others. Each call to encode starts with hashOf, which rebuilds `symbols_` for the clause at
 * hand; the comparison, the numbered copy and the rewriting of fixups all read that list, so they
 * hold only until the next clause is hashed. Symbols become numbers on the way into the table, and
 * numbers become the current clause's symbols on the way out. Hit or miss, the result is handed
 * back in `encoded_`.
 */
#include "gpu/isa/encoding/clause_encodings.h"

#include <algorithm>

#include "cutils/golden_ratio_mixer.h"

namespace quor::gpu::isa {
namespace {

bool namesSymbol(const Operand& operand) {
  return operand.is(OperandKind::Address) || operand.is(OperandKind::External);
}

// The fields of an operand that the encoder reads, packed so that each mixes in once.
uint64_t shapeOf(const Operand& operand) {
  // A field that ran into its neighbour's bits would cost only extra collisions, since `keeps`
  // compares the operands themselves.
  constexpr unsigned kHighShift = 8;
  constexpr unsigned kWordsShift = 16;
  constexpr unsigned kIndexShift = 32;
  return uint64_t{to_underlying(operand.kind)} | uint64_t{operand.high} << kHighShift |
         uint64_t{operand.words} << kWordsShift | uint64_t{operand.index} << kIndexShift;
}

}  // namespace

uint32_t VestrelClauseEncodings::numberOf(SymbolId symbol) const {
  return static_cast<uint32_t>(std::find(symbols_.begin(), symbols_.end(), symbol) - symbols_.begin());
}

// A hash need not take every field that two clauses compare by: it takes the sources that the opcodes read.
uint64_t VestrelClauseEncodings::hashOf(const VestrelClause& clause, Features features) {
  symbols_.clear();
  GoldenRatioMixer hash(features.bits());
  hash.mix(clause.header.bits).mix(clause.tuples.size());
  for (const VestrelTuple& tuple : clause.tuples) {
    for (const Instruction& instruction : tuple.slots) {
      hash.mix(to_underlying(instruction.opcode)).mix(instruction.modifiers.bits()).mix(shapeOf(instruction.result));
      for (const Operand& source : instruction.usedSources()) {
        Operand named = source;
        if (namesSymbol(source)) {
          // A new symbol gets the list's size as its number, which is the index at which it is
          // then pushed. Sources naming 70, 12, 70 become 0, 1, 0, just as 5, 9, 5 do, while 5, 9,
          // 9 become 0, 1, 1.
          named.index = numberOf(source.index);
          if (named.index == symbols_.size()) symbols_.push_back(source.index);
        }
        hash.mix(shapeOf(named)).mix(source.value).mix(source.modifiers.bits());
      }
    }
  }
  return hash.value();
}

const VestrelClause& VestrelClauseEncodings::named(const VestrelClause& clause) {
  if (symbols_.empty()) return clause;
  named_.header = clause.header;
  named_.tuples = clause.tuples;
  for (VestrelTuple& tuple : named_.tuples) {
    for (Instruction& instruction : tuple.slots) {
      for (Operand& source : instruction.usedSources()) {
        if (namesSymbol(source)) source.index = numberOf(source.index);
      }
    }
  }
  return named_;
}

// The fields that the encoder reads, as the hash takes them: the unused sources of an opcode are the encoder's to
// ignore, as they are the combination memo's.
bool VestrelClauseEncodings::keeps(const VestrelClause& kept, const VestrelClause& clause) const {
  // The sizes must agree before the loop, which indexes the kept tuples by the clause's count.
  if (kept.header != clause.header || kept.tuples.size() != clause.tuples.size()) return false;
  for (size_t tuple = 0; tuple < clause.tuples.size(); ++tuple) {
    for (Pipe pipe : kPipes) {
      const Instruction& keptInstruction = kept.tuples[tuple][pipe];
      const Instruction& instruction = clause.tuples[tuple][pipe];
      // The hash leaves out the temporary, so clauses that differ only there come to one place and
      // are told apart here.
      if (keptInstruction.opcode != instruction.opcode || keptInstruction.modifiers != instruction.modifiers ||
          keptInstruction.result != instruction.result || keptInstruction.temporary != instruction.temporary)
        return false;
      for (size_t index = 0; index < instruction.record().sourceDescCount; ++index) {
        Operand source = instruction.sources[index];
        // The kept sources hold numbers already, so only the clause's own are translated.
        if (namesSymbol(source)) source.index = numberOf(source.index);
        if (keptInstruction.sources[index] != source) return false;
      }
    }
  }
  return true;
}

bool VestrelClauseEncodings::numberFixups(std::vector<Fixup>& fixups) const {
  for (Fixup& fixup : fixups) {
    // On failure the fixups before this one are numbered already, so the caller must discard the
    // whole list.
    auto found = std::find(symbols_.begin(), symbols_.end(), fixup.symbol);
    if (found == symbols_.end()) return false;
    fixup.symbol = static_cast<SymbolId>(found - symbols_.begin());
  }
  return true;
}

const EncodedClause& VestrelClauseEncodings::encode(const VestrelClause& clause, Features features,
                                                    CombinationMemo* memo, VestrelPackings* packings) {
  const uint64_t hash = hashOf(clause, features);
  Place& place = places_[hash % kPlaces];
  // Empty bytes mark a place that holds no encoding, whatever its hash says. The walk over all
  // tuples comes last, after the cheap tests.
  if (place.hash == hash && place.features == features && !place.encoded.bytes.empty() && keeps(place.clause, clause)) {
    encoded_.bytes = place.encoded.bytes;
    encoded_.fixups = place.encoded.fixups;
    // The match showed that both clauses number their symbols alike, so the kept number indexes
    // this clause's list.
    for (Fixup& fixup : encoded_.fixups) fixup.symbol = symbols_[fixup.symbol];
    // An earlier call may have left its failure here.
    encoded_.error.clear();
    return encoded_;
  }
  encoded_ = encodeClause(clause, features, memo, packings);
  // A failure leaves the place as it was, so an older encoding there can still be found.
  if (!encoded_.error.empty()) return encoded_;
  const VestrelClause& named = this->named(clause);
  place.hash = hash;
  place.features = features;
  place.clause.header = named.header;
  place.clause.tuples = named.tuples;
  place.encoded.bytes = encoded_.bytes;
  // Only the place's copy is numbered below; the result returned keeps the real symbols.
  place.encoded.fixups = encoded_.fixups;
  // Such a place would stand for other symbols in another clause, and is left empty.
  if (!numberFixups(place.encoded.fixups)) place.encoded.bytes.clear();
  return encoded_;
}

}  // namespace quor::gpu::isa

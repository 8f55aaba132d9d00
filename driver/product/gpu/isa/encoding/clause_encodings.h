#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gpu/isa/encoder.h"

namespace quor::gpu::isa {

// The encodings of the clauses encoded last, for the clauses after them that are the same: code that repeats, as
// unrolled loops, inlined functions and the prologues and epilogues of most programs do, encodes the same clauses again
// and again, each of which costs as much as the check of all its tuples, the packing of its constants and the words of
// its instructions.
//
// An encoding follows from the clause and the features alone, so it is never out of date: the combination numbers and
// the packings that the encoder takes from its memos are those that it would work out itself. Of the symbols that a
// clause names, it follows only from which of them are the same: the encoder compares symbols and writes them into the
// fixups, and nothing else. So clauses are kept with the symbols that their instructions name numbered in the order in
// which they first name them, and their fixups with those numbers: code that repeats with a new label each time finds
// the encoding of the code before it, and takes it with its own symbols in the fixups.
//
// Holds a few hundred, the newest in place of one that comes to the same place. Only the places taken are made, so that
// a small program pays only for what it keeps.
class VestrelClauseEncodings {
 public:
  // What encodeClause gives for the clause, with the memos given: the encoding kept for the same clause, or else the
  // encoder's, which is kept when it succeeds. Valid until the next call.
  const EncodedClause& encode(const VestrelClause& clause, Features features, CombinationMemo* memo = nullptr,
                              VestrelPackings* packings = nullptr);

 private:
  static constexpr unsigned kPlaces = 512;

  struct Place {
    uint64_t hash = 0;
    Features features;
    VestrelClause clause;   // With its symbols numbered.
    EncodedClause encoded;  // With the numbers of the symbols in its fixups.
  };

  // The clause as it is kept: itself, or a copy in `named_` with its symbols numbered, whose symbols `symbols_` then
  // holds by number.
  const VestrelClause& nameSymbols(const VestrelClause& clause);
  // The numbered fixups of the encoding just made, into the place; false when one names a symbol that the clause's
  // instructions do not, which the encoder never writes.
  bool numberFixups(std::vector<Fixup>& fixups) const;
  static uint64_t hashOf(const VestrelClause& clause, Features features);

  std::unordered_map<unsigned, Place> places_;  // By place.
  VestrelClause named_;
  std::vector<SymbolId> symbols_;
  EncodedClause encoded_;
};

}  // namespace quor::gpu::isa

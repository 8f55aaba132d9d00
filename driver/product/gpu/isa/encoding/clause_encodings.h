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
// clause names, it follows only from which of them are the same: the encoder reads only the sources that the opcodes
// have, compares their symbols and writes them into the fixups, and does nothing else with them. So clauses are kept
// with the symbols of those sources numbered in the order in which they first name them, and their fixups with those
// numbers: code that repeats with a new label each time finds the encoding of the code before it, and takes it with its
// own symbols in the fixups. Clauses are compared, and hashed, by what the encoder reads: their headers and the
// opcodes, modifiers, results, temporaries and used sources of their instructions.
//
// Holds up to a thousand, the newest in place of one that comes to the same place: a few hundred clauses of the same
// kind of programs meet again and again, and each takes a few kilobytes. Only the places taken are made, so that a
// small program pays only for what it keeps.
class VestrelClauseEncodings {
 public:
  // What encodeClause gives for the clause, with the memos given: the encoding kept for the same clause, or else the
  // encoder's, which is kept when it succeeds. Valid until the next call.
  const EncodedClause& encode(const VestrelClause& clause, Features features, CombinationMemo* memo = nullptr,
                              VestrelPackings* packings = nullptr);

 private:
  static constexpr unsigned kPlaces = 1024;

  struct Place {
    uint64_t hash = 0;
    Features features;
    VestrelClause clause;   // With its symbols numbered.
    EncodedClause encoded;  // With the numbers of the symbols in its fixups.
  };

  // The hash of the clause for the features, with the symbols that the sources read by their opcodes name numbered
  // in `symbols_` in the order in which they first name them.
  uint64_t hashOf(const VestrelClause& clause, Features features);
  // The number of a symbol in `symbols_`; their count for one that is not there.
  uint32_t numberOf(SymbolId symbol) const;
  // Whether `kept`, as `named` keeps it, is the clause, whose symbols hashOf numbered.
  bool keeps(const VestrelClause& kept, const VestrelClause& clause) const;
  // The clause as it is kept, after hashOf: itself when it names no symbol, else a copy in `named_` with the symbols
  // of those sources numbered.
  const VestrelClause& named(const VestrelClause& clause);
  // The numbered fixups of the encoding just made, into the place; false when one names a symbol that the clause's
  // instructions do not, which the encoder never writes.
  bool numberFixups(std::vector<Fixup>& fixups) const;

  std::unordered_map<unsigned, Place> places_;  // By place.
  VestrelClause named_;
  std::vector<SymbolId> symbols_;
  EncodedClause encoded_;
};

}  // namespace quor::gpu::isa

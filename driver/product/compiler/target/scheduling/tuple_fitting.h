// Whether a unit fits a slot of the clause being filled, judged by the tuple that it would form there: the clause's
// length, width and message, the uniforms and constants of the tuple, and its register ports.

#pragma once

#include "compiler/target/scheduling/candidate_traffic.h"

namespace llvm::Vestrel {

enum class TupleFit : uint8_t {
  Fits,
  MoveLater,   // a later slot of the clause may take the unit
  CannotJoin,  // the unit must wait for another clause
};

// The first position at or after `From` whose slot is free and can run the unit; nothing when the clause has none.
std::optional<unsigned> getEarliestPosition(const ClauseFillState& State, unsigned Unit, unsigned From);

// Fits the candidate into the slot of its `Position`; one that fits has its reads, forwarded reads and uniforms and
// constants filled, and the register writes of its tuple and of the tuple before where they could count: the tuple's
// when it holds two units, those of the tuple before when the reads leave fewer ports than its slots. A candidate that
// fits only with reads relieved by the tuple before has them in `RelievedReads`.
TupleFit evaluateCandidate(const ClauseFillState& State, VestrelSchedCandidate& Candidate);

// The limits of the tuple `Units` that the candidate would complete. Its lists are filled as the checks need them: all
// of them when it fits.
TupleFit fitTuple(const ClauseFillState& State, VestrelSchedCandidate& Candidate, const TupleUnits& Units);

// Whether the reads beyond the tuple's ports can be fetched by moves in free slots of the tuple before. If so, the
// candidate's `RelievedReads` names them.
bool canRelieveReads(const ClauseFillState& State, VestrelSchedCandidate& Candidate);

}  // namespace llvm::Vestrel

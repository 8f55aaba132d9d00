// Whether a candidate fits a tuple of the clause being filled: its reads and writes against the ports, wide
// instructions, the clause's one message, and the staging registers that a message reads or writes.

#include "compiler/target/scheduling/tuple_fitting.h"

#include "gpu/isa/encoding/register_block.h"

namespace llvm::Vestrel {
namespace {

using ISA::RegisterBlock;

bool isWide(const ISA::Instruction& Instruction) { return Instruction.record().traits.has(ISA::Trait::Wide); }

// The tuple before the candidate's counts its writes against the candidate's ports; that of the first tuple is the
// clause's last, which is not known yet.
unsigned countPreviousWrites(const VestrelSchedCandidate& Candidate) {
  return Candidate.TupleStart == 0 ? 0 : Candidate.PreviousWrites.size();
}

unsigned countExcessReads(const VestrelSchedCandidate& Candidate) {
  int Reads = Candidate.RegisterReads.size();
  int Accesses = Reads + countPreviousWrites(Candidate);
  return std::max({0, Reads - int(RegisterBlock::kMaxReads), Accesses - int(RegisterBlock::kMaxAccesses)});
}

// A clause holds one message; what follows it keeps off its staging registers.
bool mayJoinClause(const ClauseFillState& State, const VestrelSchedCandidate& Candidate) {
  const ISA::Instruction& Instruction = State.Instructions[Candidate.Unit];
  if (getTupleOf(Candidate.Position) >= ISA::maxClauseTuples || isWide(Instruction) != State.Clause.Is64) return false;
  if (Instruction.record().isMessage() && State.Clause.Message) return false;
  return !readsStagingResultInClause(State, Candidate.Unit);
}

// A message in the ADD slot reads or writes its staging registers at a time of its own; the FMA slot beside it may not
// write them.
bool writesStagingAlongside(const ClauseFillState& State, const VestrelSchedCandidate& Candidate,
                            const TupleUnits& Units) {
  const ISA::Instruction& Message = State.Instructions[Candidate.Unit];
  const ISA::VestrelOpcodeRecord& Record = Message.record();
  if (getSlotOf(Candidate.Position) != ISA::Pipe::Add || !Units[0] ||
      !(Record.readsStaging() || Record.writesStaging()))
    return false;
  uint64_t Staged = Message.result.registerMask() | Message.stagingRegistersRead();
  return State.Clause.Code.tuples[getTupleOf(Candidate.Position)][ISA::Pipe::Fma].registersWritten() & Staged;
}

// The last tuple of a clause writes at most one register: the first tuple's ports take that write.
bool isRestrictedTuple(const ClauseFillState& State, const TupleUnits& Units, unsigned Tuple) {
  if (Tuple + 1 == ISA::maxClauseTuples) return true;
  return any_of(Units, [&](std::optional<unsigned> Unit) {
    return Unit && ISA::mustBeInLastTuple(State.Instructions[*Unit].opcode);
  });
}

// A tuple's slots each write at most one register, so a tuple of at most one unit writes at most one: it cannot write
// two, which is all that its writes are weighed for.
bool mayWriteTwice(const TupleUnits& Units) {
  return all_of(Units, [](std::optional<unsigned> Unit) { return Unit.has_value(); });
}

// The writes of the tuple before share the ports with the candidate's reads only beyond the read ports: reads that
// leave a port for each slot of the tuple before fit whatever those slots write.
bool mayExceedAccesses(const VestrelSchedCandidate& Candidate) {
  return Candidate.RegisterReads.size() + std::size(ISA::kPipes) > RegisterBlock::kMaxAccesses;
}

// Producers in the clause first, the latest first; then the others by register.
bool precedesInReadOrder(const TrafficEntry& First, const TrafficEntry& Second) {
  if (First.Unit.has_value() != Second.Unit.has_value()) return First.Unit.has_value();
  return First.Unit ? First.Position > Second.Position : First.Register < Second.Register;
}

}  // namespace

std::optional<unsigned> getEarliestPosition(const ClauseFillState& State, unsigned Unit, unsigned From) {
  for (unsigned Position = From; Position < getPosition(ISA::maxClauseTuples, ISA::Pipe::Fma); ++Position) {
    if (State.Clause.isFreeSlot(Position) && State.getForm(Unit, getSlotOf(Position))) return Position;
  }
  return std::nullopt;
}

TupleFit evaluateCandidate(const ClauseFillState& State, VestrelSchedCandidate& Candidate) {
  std::optional<unsigned> Earliest = getEarliestPosition(State, Candidate.Unit, Candidate.Position);
  if (!Earliest) return TupleFit::CannotJoin;
  if (*Earliest != Candidate.Position) return TupleFit::MoveLater;
  TupleUnits Units = State.Clause.getTupleUnits(Candidate.Position, Candidate.Unit);
  return fitTuple(State, Candidate, Units);
}

// The checks go from the cheapest to the dearest, each with the lists that it reads made just before it. A list that
// cannot change the outcome is left unmade, empty.
TupleFit fitTuple(const ClauseFillState& State, VestrelSchedCandidate& Candidate, const TupleUnits& Units) {
  if (!mayJoinClause(State, Candidate)) return TupleFit::CannotJoin;
  prepareCandidateTraffic(State, Units, Candidate, VestrelSchedCandidate::FauOperandsCollected);
  if (!Candidate.FauOperandsFit) return TupleFit::MoveLater;
  if (mayWriteTwice(Units))
    prepareCandidateTraffic(State, Units, Candidate, VestrelSchedCandidate::CurrentWritesCollected);
  if (!updateFauSnapshot(State, Candidate)) return TupleFit::CannotJoin;
  unsigned Tuple = getTupleOf(Candidate.Position);
  if (writesStagingAlongside(State, Candidate, Units)) return TupleFit::MoveLater;
  if (Candidate.CurrentWrites.size() > 1 && isRestrictedTuple(State, Units, Tuple)) return TupleFit::MoveLater;
  prepareCandidateTraffic(State, Units, Candidate, VestrelSchedCandidate::ReadsCollected);
  if (mayExceedAccesses(Candidate))
    prepareCandidateTraffic(State, Units, Candidate, VestrelSchedCandidate::PreviousWritesCollected);
  if (countExcessReads(Candidate) == 0 || canRelieveReads(State, Candidate)) return TupleFit::Fits;
  return TupleFit::MoveLater;
}

bool canRelieveReads(const ClauseFillState& State, VestrelSchedCandidate& Candidate) {
  unsigned Excess = countExcessReads(Candidate);
  unsigned Tuple = getTupleOf(Candidate.TupleStart);
  if (Tuple == 0 || Excess > Candidate.RegisterReads.size()) return false;
  unsigned FreeSlots =
      count_if(ISA::kPipes, [&](ISA::Pipe Slot) { return State.Clause.isFreeSlot(getPosition(Tuple - 1, Slot)); });
  if (FreeSlots < Excess) return false;

  // Only the candidate's own reads can move: its tuple mate is placed already, and keeps a port for what it reads.
  uint64_t Own = getPortReads(State.Instructions[Candidate.Unit]);
  ISA::Pipe MateSlot = getSlotOf(Candidate.Position + 1);
  std::optional<unsigned> Mate = State.Clause.getTupleUnits(Candidate.Position)[quor::to_underlying(MateSlot)];
  if (Mate) Own &= ~getPortReads(State.Clause.Code.tuples[Tuple][MateSlot]);
  TrafficList Reads = Candidate.RegisterReads;
  std::stable_sort(Reads.begin(), Reads.end(), precedesInReadOrder);
  Candidate.RelievedReads.clear();
  for (const TrafficEntry& Read : Reads) {
    if (Candidate.RelievedReads.size() < Excess && (Own >> Read.Register & 1)) Candidate.RelievedReads.push_back(Read);
  }
  return Candidate.RelievedReads.size() == Excess;
}

}  // namespace llvm::Vestrel

// What a tuple would read from the register file and write back to it, before the clause former commits a unit to a
// slot. A tuple has three read ports, and four for its reads and the writes of the tuple before it together; values
// produced in the same tuple or the one before are passed on in temporaries and cost no port.
//
//   tuple 0:  *FMUL r4, r0, r1     +IADD r6, r2, r3
//   tuple 1:  *FADD r5, r4, r7     (candidate)
//
//   candidate FADD:  RegisterReads {r7}   ForwardedReads {FMUL at 0: r4}
//                    PreviousWrites {IADD at 1: r6}, when r6 has a reader beyond tuple 1

#pragma once

#include "compiler/target/scheduling/dependence_graph.h"
#include "compiler/target/scheduling/sched_clause.h"
#include "gpu/isa/encoding/clause_read_tracker.h"

namespace llvm::Vestrel {

struct VestrelSchedCandidate;

// What the candidate evaluation knows of the region and of the clause being filled.
struct ClauseFillState {
  ArrayRef<ISA::Instruction> Instructions;
  const DependenceGraph& Graph;
  // By unit: the opcode that each slot would run, or nothing when the slot cannot take the unit.
  ArrayRef<PerSlot<std::optional<ISA::Opcode>>> Forms;
  const VestrelSchedClause& Clause;
  // As `BlockToSchedule::OtherPipeForms`.
  ArrayRef<std::optional<ISA::Instruction>> OtherPipeForms = {};
  // The candidate weighed last for an FMA slot, or nothing. The weighing of the ADD slot beside it takes what it found
  // of that slot, where that still holds: see `findMateWeighing`.
  const VestrelSchedCandidate* Mate = nullptr;

  // The opcode that the slot would run the unit as, or nothing when it cannot take the unit.
  std::optional<ISA::Opcode> getForm(unsigned Unit, ISA::Pipe Slot) const {
    return Forms[Unit][quor::to_underlying(Slot)];
  }
  // The instruction that the unit runs in the slot, before its opcode becomes that slot's form: the instruction
  // itself, or the form of the other pipe when the slot runs that.
  const ISA::Instruction& getInstructionIn(unsigned Unit, ISA::Pipe Slot) const;
  // The unit's instruction as the slot runs it: that of `getInstructionIn`, switched to the opcode of the slot's pipe,
  // which for an instruction that either pipe may run is its alternative on the other pipe. The slot must take the
  // unit.
  ISA::Instruction switchToAlternativeOpcode(unsigned Unit, ISA::Pipe Slot) const;
};

// One register read or write. `Unit` is the producer (for a write, the writer) when it is placed in the clause, and
// `Position` its issue position there.
struct TrafficEntry {
  std::optional<unsigned> Unit;
  unsigned Position = 0;
  unsigned Register = 0;
};
using TrafficList = SmallVector<TrafficEntry, 8>;

// Adds the entry unless the list has it: an entry of a placed unit names the unit (a unit writes one register), any
// other names the register. Returns whether it was new.
bool addTrafficEntry(TrafficList& List, TrafficEntry Entry);

// A unit in a slot of the clause being filled, with the tuple's traffic that this placement implies.
struct VestrelSchedCandidate {
  // Which lists are filled.
  enum InfoFlag : uint8_t {
    FauOperandsCollected = 1 << 0,
    CurrentWritesCollected = 1 << 1,
    ReadsCollected = 1 << 2,
    PreviousWritesCollected = 1 << 3,
    AllCollected = FauOperandsCollected | CurrentWritesCollected | ReadsCollected | PreviousWritesCollected,
  };

  unsigned Unit = 0;
  unsigned Position = 0;  // in the clause
  bool OpensClause = false;
  TrafficList RegisterReads;   // from the register file
  TrafficList ForwardedReads;  // from a temporary of this tuple or the one before
  TrafficList CurrentWrites;   // of the tuple, to the register file
  TrafficList PreviousWrites;  // of the tuple before, to the register file
  // The uniforms and constants of the tuple, and whether its FAU byte can read them all.
  ISA::VestrelReadGroup FauOperands;
  bool FauOperandsFit = true;
  unsigned TupleStart = 0;  // the position of the tuple's FMA slot
  uint8_t InfoFlags = 0;
  uint32_t WeighedAt = 0;  // the clause's `Version` when the lists were made
  // The constant reads of the clause with this tuple's, as a trial on the clause's `FauState` found them; nothing while
  // the tuple neither reads a constant nor lengthens the clause, which would leave less room for the constants.
  std::optional<ISA::VestrelClauseReadChange> FauSnapshot;
  // Register reads of the unit that no-operations of the tuple before fetch instead.
  SmallVector<TrafficEntry, 2> RelievedReads;

  // Makes it a new candidate, of no lists yet, in the room that its lists have.
  void reset(unsigned NewUnit, unsigned NewPosition) {
    Unit = NewUnit;
    Position = NewPosition;
    OpensClause = false;
    for (TrafficList* List : {&RegisterReads, &ForwardedReads, &CurrentWrites, &PreviousWrites}) List->clear();
    FauOperands = {};
    FauOperandsFit = true;
    TupleStart = 0;
    InfoFlags = 0;
    WeighedAt = 0;
    FauSnapshot.reset();
    RelievedReads.clear();
  }
};

// Whether source `Index` of the instruction is the staging register that a message reads at a time of its own,
// rather than through the tuple's ports.
bool isStagingOperand(const ISA::Instruction& Instruction, unsigned Index);

// The registers that the instruction's sources read through the tuple's ports or its temporaries, one bit each, by
// the numbers that the sources name.
uint64_t getPortReads(const ISA::Instruction& Instruction);

// The weighing of the unit in the FMA slot beside a candidate for an ADD slot, where the reads of that slot that it
// found are those that the candidate's tuple makes there, or nothing. What an FMA slot reads, from temporaries or
// registers, follows from its instruction's sources, from the tuple before, and from the members placed before it;
// the ADD slot beside it changes none of these. So the mate's weighing holds while the clause's `Version` is one more
// than it was at the weighing, the one change being the mate's own placement, and while the FMA slot's form of the
// instruction reads its sources as the instruction that was weighed did. A move that fetches a read of the mate's, a
// placement taken back, or another clause changes the version.
const VestrelSchedCandidate* findMateWeighing(const ClauseFillState& State, const TupleUnits& Units,
                                              const VestrelSchedCandidate& Candidate);

// Fills `RegisterReads` and `ForwardedReads` of the tuple `Units`, which starts at the candidate's `TupleStart`.
void collectTupleReads(const ClauseFillState& State, const TupleUnits& Units, VestrelSchedCandidate& Candidate);

// Fills `List` with the register writes of the tuple `Units` at `Position`. A reader in `Other`, the tuple after it
// that is being weighed, counts as placed there.
void collectTupleWrites(const ClauseFillState& State, const TupleUnits& Units, unsigned Position, TrafficList& List,
                        const TupleUnits* Other);

// Fills the candidate's `FauOperands` with the uniforms and constants that the sources of its tuple read, and
// `FauOperandsFit`; a zero that costs nothing is left out.
void collectTupleFauOperands(const ClauseFillState& State, const TupleUnits& Units, VestrelSchedCandidate& Candidate);

// Tracks the constant reads of the clause's tuples in its `FauState` anew, after its tuples changed other than by a
// placement.
void retrackFauState(VestrelSchedClause& Clause);

// Fills the candidate's lists that `Wanted` names and that are not filled yet, for the tuple that it would form at its
// `Position`: a check that fails early leaves the others unmade. Returns its `InfoFlags`.
uint8_t prepareCandidateTraffic(const ClauseFillState& State, const TupleUnits& Units, VestrelSchedCandidate& Candidate,
                                uint8_t Wanted = VestrelSchedCandidate::AllCollected);

// Whether the clause's constants, with those of the candidate's tuple, fit the clause in the length that the candidate
// gives it. Takes the candidate's `FauSnapshot` from a trial on the clause's `FauState`, which it then takes back, when
// the candidate reads a constant or lengthens the clause; placing the candidate takes it up again. Its `CurrentWrites`
// must be known where its tuple holds two units; a tuple of one writes at most one register, which the empty list
// stands for.
bool updateFauSnapshot(const ClauseFillState& State, VestrelSchedCandidate& Candidate);

// Notes, for the unit placed last, which slots of the clause it takes results from: those of `Reads`, the forwarded
// reads of its tuple, that its own sources read.
void recordInClauseReads(VestrelSchedClause& Clause, ArrayRef<TrafficEntry> Reads);

// Removes the first data edge from `Producer` to `Unit`, whose instruction no longer reads the register from it: a
// move in the tuple before takes the value now. The edge stays when the instruction stages the register, which
// reaches its message through the register file.
void dropProducerEdge(SUnit& Unit, const ISA::Instruction& Instruction, SUnit& Producer, unsigned Register);

// Whether the unit reads or overwrites a staging register of the clause's message, which the message reads or writes
// at a time of its own.
bool readsStagingResultInClause(const ClauseFillState& State, unsigned Unit);

}  // namespace llvm::Vestrel

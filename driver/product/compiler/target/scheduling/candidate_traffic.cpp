// Counts a candidate tuple's register-file reads and writes: which sources its ports serve, and which reads take a
// temporary from the same tuple or the one before instead.

#include "compiler/target/scheduling/candidate_traffic.h"

#include "gpu/isa/encoding/instruction_word.h"

namespace llvm::Vestrel {
namespace {

using ISA::Pipe;

// Results reach the register file too late for the tuple after their own: readers there take a temporary.
constexpr unsigned ForwardingDistance = 1;

// The instruction of a unit in a slot of the tuple: as placed there, or, for the unit being weighed, as that slot runs
// it.
const ISA::Instruction& getSlotInstruction(const ClauseFillState& State, unsigned Unit, unsigned Tuple, Pipe Slot) {
  // The clause's own copy is taken where the member at this position is this very unit. An empty
  // slot, or one that holds another unit, gives the form that the unit would run in that slot.
  const VestrelSchedClause::Member* Placed = State.Clause.findAt(getPosition(Tuple, Slot));
  return Placed && Placed->Unit == Unit ? State.Clause.Code.tuples[Tuple][Slot] : State.getInstructionIn(Unit, Slot);
}

// Both the operand and the opcode's record must name a register result; either one alone does not
// count as a write.
bool writesRegister(const ISA::Instruction& Instruction, unsigned Register) {
  return Instruction.result.is(ISA::OperandKind::Register) && Instruction.result.index == Register &&
         Instruction.record().result == ISA::ResultKind::Register;
}

// The sources that the tuple's ports or temporaries serve, by index.
template <typename Visit>
void forEachRegisterSource(const ISA::Instruction& Instruction, Visit&& Visitor) {
  // A register read by two sources is visited twice, so a visitor has to bear duplicates: those
  // here set a bit, set a flag or look for an earlier entry first.
  const unsigned Count = Instruction.usedSources().size();
  for (unsigned Index = 0; Index < Count; ++Index) {
    const ISA::Operand& Source = Instruction.sources[Index];
    if (!Source.is(ISA::OperandKind::Register) || !ISA::needsSelector(Instruction, Index) ||
        isStagingOperand(Instruction, Index))
      continue;
    Visitor(Source.index);
  }
}

// The writer whose temporary a read at `Position` takes: the same tuple's FMA slot for an ADD slot, then the slots
// of the tuple before, the latest first.
std::optional<unsigned> findForwardingWriter(const ClauseFillState& State, const TupleUnits& Units, unsigned Position,
                                             unsigned Register) {
  // With the FMA slot at the even position of each tuple, a read at position 5 tries positions 4,
  // 3 and 2 in turn, and one at position 4 tries 3 and 2.
  unsigned Tuple = getTupleOf(Position);
  // The FMA unit may be weighed and not yet placed, so its instruction comes through
  // `getSlotInstruction` rather than from the clause's code.
  if (getSlotOf(Position) == Pipe::Add && Units[0] &&
      writesRegister(getSlotInstruction(State, *Units[0], Tuple, Pipe::Fma), Register))
    return getPosition(Tuple, Pipe::Fma);
  if (Tuple == 0) return std::nullopt;
  for (Pipe Slot : {Pipe::Add, Pipe::Fma}) {
    unsigned Earlier = getPosition(Tuple - 1, Slot);
    // The tuple being weighed may lie past the clause's last, so the one before it is checked
    // against the count before its code is read.
    if (Tuple - 1 < State.Clause.getTupleCount() && writesRegister(State.Clause.Code.tuples[Tuple - 1][Slot], Register))
      return Earlier;
  }
  return std::nullopt;
}

// The tuples of the clause once it holds `Tuple`. Its last tuple writes at most one register: one that writes two is
// followed by a tuple of no-operations, which a full clause has no room for.
unsigned countTuplesWith(const VestrelSchedClause& Clause, unsigned Tuple, const TrafficList& Writes) {
  // In a clause of three tuples, a candidate for tuple 3 that writes two registers gives max(3, 4)
  // = 4, and one more for the no-operations: 5. The same candidate in tuple 1 gives 3, as it is
  // not the last tuple.
  unsigned Count = std::max(Clause.getTupleCount(), Tuple + 1);
  bool WritesTwice = Tuple + 1 == Count && Writes.size() > 1;
  return std::min(Count + WritesTwice, ISA::maxClauseTuples);
}

// An empty slot holds no unit and so matches none, and a null `Units` stands for no tuple at all.
bool isInTuple(const TupleUnits* Units, unsigned Unit) { return Units && is_contained(*Units, Unit); }

// Whether every reader of the writer's result takes it from a temporary, so that it need not reach a register: each
// lies in the writer's tuple or the one after, and reads the very register as a source of its own.
bool reachesReadersAsTemporary(const ClauseFillState& State, unsigned Writer, unsigned Tuple, unsigned Register,
                               const TupleUnits& Units, const TupleUnits* Other) {
  if (State.Graph.NeedsRegister[Writer]) return false;
  // Stays false for a result without data readers, which then still counts as a register write.
  bool Forwarded = false;
  for (const SDep& Edge : State.Graph.Units[Writer].Succs) {
    if (Edge.getKind() != SDep::Data) continue;
    unsigned Reader = Edge.getSUnit()->NodeNum;
    const VestrelSchedClause::Member* Placed = State.Clause.find(Reader);
    // For a writer in tuple 2, a reader placed in tuple 3 is near and one in tuple 4 is not. A
    // reader not yet placed is near only if it belongs to one of the two tuples given; otherwise
    // it may still land too far away.
    bool Near =
        Placed ? Placed->Tuple <= Tuple + ForwardingDistance : isInTuple(&Units, Reader) || isInTuple(Other, Reader);
    if (!Near) return false;
    bool ReadsRegister = false;
    // The visit passes over staging sources, so a reader that takes the value only as staging
    // keeps the write in the register file.
    forEachRegisterSource(State.Instructions[Reader], [&](unsigned Read) { ReadsRegister |= Read == Register; });
    if (!ReadsRegister) return false;
    Forwarded = true;
  }
  return Forwarded;
}

// As `ISA::VestrelTuple::zeroIsFree`, for the tuple that the units would form: the FMA slot may still be empty.
bool zeroIsFree(const ClauseFillState& State, const TupleUnits& Units, unsigned TupleStart, Pipe Slot) {
  // For the ADD slot both tests are needed: the FMA unit may be one that is only being weighed, or
  // one already in the clause.
  return Slot == Pipe::Fma || (!Units[0] && State.Clause.isFreeSlot(TupleStart));
}

// Whether instructions of the two opcodes read the same sources through the tuple's ports, temporaries and FAU byte:
// the sources' kinds and whether a zero needs none, of which a staging source is one.
bool readsAlike(const ISA::VestrelOpcodeRecord& First, const ISA::VestrelOpcodeRecord& Second) {
  // Opcodes that share one run of source descriptions need no comparison source by source.
  if (First.firstSourceDesc == Second.firstSourceDesc && First.sourceDescCount == Second.sourceDescCount) return true;
  return std::ranges::equal(First.sources(), Second.sources(), [](const auto& One, const auto& Other) {
    return One.kind == Other.kind && One.nullable == Other.nullable;
  });
}

// Adds to `Reads` the sources that neither a register nor a temporary serves, and returns whether
// all of them fitted. It goes on after one that does not fit, so the later sources are still
// offered to the group.
bool collectFauReads(const ISA::Instruction& Instruction, bool ZeroIsFree, ISA::VestrelReadGroup& Reads) {
  bool Fits = true;
  const unsigned Count = Instruction.usedSources().size();
  for (unsigned Index = 0; Index < Count; ++Index) {
    const ISA::Operand& Source = Instruction.sources[Index];
    if (!ISA::needsSelector(Instruction, Index) || Source.is(ISA::OperandKind::Register) ||
        Source.is(ISA::OperandKind::Temporary) || (ZeroIsFree && Source.isZero()))
      continue;
    Fits &= Reads.add(Source).empty();
  }
  return Fits;
}

}  // namespace

// Picks between a unit's two forms by the opcode that the slot would run: the other form is
// returned where that opcode's operation is the other form's opcode. The opcode in the returned
// instruction is not yet the slot's; `switchToAlternativeOpcode` sets it in a copy.
const ISA::Instruction& ClauseFillState::getInstructionIn(unsigned Unit, Pipe Slot) const {
  if (OtherPipeForms.empty() || !OtherPipeForms[Unit]) return Instructions[Unit];
  const ISA::Instruction& Other = *OtherPipeForms[Unit];
  std::optional<ISA::Opcode> Form = getForm(Unit, Slot);
  return Form && ISA::getOpcodeRecord(*Form).operation == Other.opcode ? Other : Instructions[Unit];
}

// The caller must know that the slot can run the unit. The state's own instruction keeps its
// opcode, since the switch is made in a copy.
ISA::Instruction ClauseFillState::switchToAlternativeOpcode(unsigned Unit, Pipe Slot) const {
  std::optional<ISA::Opcode> Form = getForm(Unit, Slot);
  assert(Form && "the slot cannot run the unit");
  ISA::Instruction Switched = getInstructionIn(Unit, Slot);
  Switched.opcode = *Form;
  return Switched;
}

// An entry with a unit is the same as another of that unit, whatever their registers; one without
// is compared by register, and only with others that have no unit. So r5 from outside the clause
// and r5 from a unit are two entries, while r5 from outside twice is one. Returns whether the
// entry was added.
bool addTrafficEntry(TrafficList& List, TrafficEntry Entry) {
  bool Present = any_of(List, [&](const TrafficEntry& Each) {
    return Entry.Unit ? Each.Unit == Entry.Unit : !Each.Unit && Each.Register == Entry.Register;
  });
  if (!Present) List.push_back(Entry);
  return !Present;
}

bool isStagingOperand(const ISA::Instruction& Instruction, unsigned Index) {
  return Index == 0 && Instruction.record().readsStaging();
}

// One bit for each register, so sources r2, r2 and r5 give 0x24. The shift is made in 64 bits, as
// a plain int would not reach the higher registers.
uint64_t getPortReads(const ISA::Instruction& Instruction) {
  uint64_t Registers = 0;
  forEachRegisterSource(Instruction, [&](unsigned Register) { Registers |= uint64_t{1} << Register; });
  return Registers;
}

// Finds the weighing of the FMA unit that now shares the ADD candidate's tuple, so that its reads
// can be copied rather than collected again. That holds only if the clause's version has moved by
// exactly one since, and both the reads and the FAU operands were collected. The FMA slot's share
// does not depend on the ADD unit: its reads never take a temporary from their own tuple, and its
// zeros are free either way.
const VestrelSchedCandidate* findMateWeighing(const ClauseFillState& State, const TupleUnits& Units,
                                              const VestrelSchedCandidate& Candidate) {
  const VestrelSchedCandidate* Mate = State.Mate;
  constexpr uint8_t Found = VestrelSchedCandidate::ReadsCollected | VestrelSchedCandidate::FauOperandsCollected;
  if (!Mate || getSlotOf(Candidate.Position) != Pipe::Add || Units[0] != Mate->Unit ||
      Mate->Position != Candidate.TupleStart || State.Clause.Version != Mate->WeighedAt + 1 ||
      (Mate->InfoFlags & Found) != Found)
    return nullptr;
  // The mate may have been placed with another opcode than it was weighed with, and its lists
  // carry over only if the two read their sources alike.
  const ISA::Instruction& Placed = State.Clause.Code.tuples[getTupleOf(Mate->Position)][Pipe::Fma];
  return readsAlike(State.getInstructionIn(Mate->Unit, Pipe::Fma).record(), Placed.record()) ? Mate : nullptr;
}

// Sorts each register read of the tuple into one of two lists: reads that a temporary serves, and
// reads that need a port. The lists are added to, not cleared, so a candidate should come here
// with both empty.
void collectTupleReads(const ClauseFillState& State, const TupleUnits& Units, VestrelSchedCandidate& Candidate) {
  unsigned Tuple = getTupleOf(Candidate.TupleStart);
  Pipe First = Pipe::Fma;
  if (const VestrelSchedCandidate* Mate = findMateWeighing(State, Units, Candidate)) {
    Candidate.RegisterReads = Mate->RegisterReads;
    Candidate.ForwardedReads = Mate->ForwardedReads;
    First = Pipe::Add;
  }
  for (Pipe Slot : ISA::kPipes) {
    if (quor::to_underlying(Slot) < quor::to_underlying(First)) continue;
    std::optional<unsigned> Unit = Units[quor::to_underlying(Slot)];
    if (!Unit) continue;
    unsigned Position = getPosition(Tuple, Slot);
    forEachRegisterSource(getSlotInstruction(State, *Unit, Tuple, Slot), [&](unsigned Register) {
      if (std::optional<unsigned> Writer = findForwardingWriter(State, Units, Position, Register)) {
        const VestrelSchedClause::Member* Producer = State.Clause.findAt(*Writer);
        // A writer that is itself still being weighed is no member of the clause yet; its entry
        // has no unit and is told apart by register.
        addTrafficEntry(Candidate.ForwardedReads,
                        {Producer ? std::optional(Producer->Unit) : std::nullopt, *Writer, Register});
        return;
      }
      const VestrelSchedClause::Member* Producer = State.Clause.findWriterBefore(Position, Register);
      // No writer in the clause before this read: the value comes from outside, and the entry's
      // position of 0 names no producer.
      if (!Producer) {
        addTrafficEntry(Candidate.RegisterReads, {std::nullopt, 0, Register});
        return;
      }
      addTrafficEntry(Candidate.RegisterReads,
                      {Producer->Unit, getPosition(Producer->Tuple, Producer->Slot), Register});
    });
  }
}

// Lists the registers that the tuple must really write, leaving out results that all their readers
// take as temporaries. `Other` is a second tuple whose unplaced units count as near readers.
// `Position` may be that of either slot, as only its tuple is used.
void collectTupleWrites(const ClauseFillState& State, const TupleUnits& Units, unsigned Position, TrafficList& List,
                        const TupleUnits* Other) {
  List.clear();
  unsigned Tuple = getTupleOf(Position);
  for (Pipe Slot : ISA::kPipes) {
    std::optional<unsigned> Unit = Units[quor::to_underlying(Slot)];
    if (!Unit) continue;
    const ISA::Instruction& Writer = getSlotInstruction(State, *Unit, Tuple, Slot);
    if (Writer.record().result != ISA::ResultKind::Register || !Writer.result.is(ISA::OperandKind::Register)) continue;
    unsigned Register = Writer.result.index;
    // The ADD slot's write of the same register replaces it.
    if (Slot == Pipe::Fma && Units[1] &&
        writesRegister(getSlotInstruction(State, *Units[1], Tuple, Pipe::Add), Register))
      continue;
    if (!reachesReadersAsTemporary(State, *Unit, Tuple, Register, Units, Other))
      addTrafficEntry(List, {*Unit, getPosition(Tuple, Slot), Register});
  }
}

// Starts from an empty group, or from the mate's group and its verdict, so that a misfit found for
// the FMA slot still counts once the ADD unit joins.
void collectTupleFauOperands(const ClauseFillState& State, const TupleUnits& Units, VestrelSchedCandidate& Candidate) {
  ISA::VestrelReadGroup& Reads = Candidate.FauOperands;
  Reads = ISA::VestrelReadGroup(State.Clause.Is64);
  Candidate.FauOperandsFit = true;
  Pipe First = Pipe::Fma;
  if (const VestrelSchedCandidate* Mate = findMateWeighing(State, Units, Candidate)) {
    Reads = Mate->FauOperands;
    Candidate.FauOperandsFit = Mate->FauOperandsFit;
    First = Pipe::Add;
  }
  for (Pipe Slot : ISA::kPipes) {
    std::optional<unsigned> Unit = Units[quor::to_underlying(Slot)];
    if (Unit && quor::to_underlying(Slot) >= quor::to_underlying(First))
      Candidate.FauOperandsFit &=
          collectFauReads(getSlotInstruction(State, *Unit, getTupleOf(Candidate.TupleStart), Slot),
                          zeroIsFree(State, Units, Candidate.TupleStart, Slot), Reads);
  }
}

// Rebuilds the state from the placed code, tuple by tuple from the first, with each tuple's reads
// committed before the next is added. Whether the reads fit is not asked here.
void retrackFauState(VestrelSchedClause& Clause) {
  Clause.FauState.clear();
  for (unsigned Tuple = 0; Tuple < Clause.getTupleCount(); ++Tuple) {
    ISA::VestrelReadGroup Reads(Clause.Is64);
    for (Pipe Slot : ISA::kPipes)
      collectFauReads(Clause.Code.tuples[Tuple][Slot], Clause.Code.tuples[Tuple].zeroIsFree(Slot), Reads);
    Clause.FauState.addInstruction(Tuple, Reads);
    Clause.FauState.commit();
  }
}

// Collects what is wanted and not yet held, so a candidate can be weighed in stages: if its reads
// are there and its FAU operands are asked for as well, only the latter are found. Returns all
// that the candidate now holds.
uint8_t prepareCandidateTraffic(const ClauseFillState& State, const TupleUnits& Units, VestrelSchedCandidate& Candidate,
                                uint8_t Wanted) {
  // Clears the slot's bit, so position 5 gives 4. It comes first because the collecting functions
  // below read `TupleStart`.
  Candidate.TupleStart = Candidate.Position & ~1u;
  Candidate.WeighedAt = State.Clause.Version;
  const uint8_t Missing = Wanted & VestrelSchedCandidate::AllCollected & ~Candidate.InfoFlags;
  Candidate.InfoFlags |= Missing;
  if (Missing & VestrelSchedCandidate::ReadsCollected) collectTupleReads(State, Units, Candidate);
  // The tuple before is weighed again because the candidate's units may be readers that take its
  // results as temporaries, which can spare it a write. The first tuple has none before it.
  if ((Missing & VestrelSchedCandidate::PreviousWritesCollected) && Candidate.TupleStart != 0) {
    unsigned Previous = Candidate.TupleStart - 2;
    collectTupleWrites(State, State.Clause.getTupleUnits(Previous), Previous, Candidate.PreviousWrites, &Units);
  }
  if (Missing & VestrelSchedCandidate::CurrentWritesCollected)
    collectTupleWrites(State, Units, Candidate.Position, Candidate.CurrentWrites, nullptr);
  if (Missing & VestrelSchedCandidate::FauOperandsCollected) collectTupleFauOperands(State, Units, Candidate);
  return Candidate.InfoFlags;
}

// Tells whether the clause's constants still have room with the candidate in it. `CurrentWrites`
// and `FauOperands` must be collected before, as the tuple count and the solution rest on them.
bool updateFauSnapshot(const ClauseFillState& State, VestrelSchedCandidate& Candidate) {
  unsigned Tuple = getTupleOf(Candidate.TupleStart);
  const VestrelSchedClause& Clause = State.Clause;
  unsigned TupleCount = countTuplesWith(Clause, Tuple, Candidate.CurrentWrites);
  if (!Candidate.FauSnapshot) {
    // Without a constant to add or a tuple more, the room for constants stays as it was, and
    // nothing need be solved.
    if (!Candidate.FauOperands.readsConstant() && TupleCount == Clause.getTupleCount()) return true;
    // Kept in the candidate, so that a later call repeats only the test of room, with the tuple
    // count of that moment.
    Candidate.FauSnapshot = Clause.FauState.weigh(Tuple, Candidate.FauOperands);
  }
  const ISA::VestrelClauseReadSolution& Snapshot = Candidate.FauSnapshot->solution;
  return Snapshot.solved && ISA::constantRoomError(TupleCount, Snapshot.counts.entries, Snapshot.hasPlainEntry).empty();
}

// Works on the member added last, so it is to be called after a unit joins the clause and before
// the next one does.
void recordInClauseReads(VestrelSchedClause& Clause, ArrayRef<TrafficEntry> Reads) {
  VestrelSchedClause::Member& Reader = Clause.Members.back();
  unsigned Position = getPosition(Reader.Tuple, Reader.Slot);
  forEachRegisterSource(Clause.Code.tuples[Reader.Tuple][Reader.Slot], [&](unsigned Register) {
    // The latest producer first.
    const TrafficEntry* Latest = nullptr;
    for (const TrafficEntry& Read : Reads) {
      // An entry at the reader's own position is its own result, which the other slot of the tuple
      // reads. Of entries for r5 at positions 1 and 4, the one at 4 is taken.
      if (Read.Register == Register && Read.Position != Position && (!Latest || Latest->Position < Read.Position))
        Latest = &Read;
    }
    if (Latest && !is_contained(Reader.InClauseReads, Latest->Position))
      Reader.InClauseReads.push_back(Latest->Position);
  });
}

void dropProducerEdge(SUnit& Unit, const ISA::Instruction& Instruction, SUnit& Producer, unsigned Register) {
  // A register also read as staging is still needed from the register file, so the edge to its
  // producer stays.
  if (Instruction.stagingRegistersRead() >> Register & 1) return;
  auto Edge = find_if(Unit.Preds,
                      [&](const SDep& Each) { return Each.getKind() == SDep::Data && Each.getSUnit() == &Producer; });
  if (Edge == Unit.Preds.end()) return;
  // Copied first, since `removePred` changes the very list that `Edge` points into.
  SDep Removed = *Edge;
  Unit.removePred(Removed);
}

bool readsStagingResultInClause(const ClauseFillState& State, unsigned Unit) {
  if (!State.Clause.Message) return false;
  const ISA::Instruction& Message = State.Instructions[*State.Clause.Message];
  const ISA::Instruction& Instruction = State.Instructions[Unit];
  uint64_t Written = Message.registersWritten();
  uint64_t Read = Message.stagingRegistersRead();
  // If the message writes r4 and reads r8 as staging, a unit that reads r4, or writes r4 or r8,
  // conflicts with it; one that only reads r8 does not.
  return (Instruction.registersRead() & Written) || (Instruction.registersWritten() & (Written | Read));
}

}  // namespace llvm::Vestrel

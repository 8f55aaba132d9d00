// The clause that the clause former is filling, and the issue positions of its slots.

#pragma once

#include <llvm/ADT/STLExtras.h>
#include <llvm/ADT/SmallVector.h>

#include "gpu/isa/clause.h"
#include "gpu/isa/encoding/clause_read_tracker.h"

namespace llvm::Vestrel {

namespace ISA = quor::gpu::isa;

// A slot's issue position counts from the clause's first slot: the FMA slot of tuple t is 2t, its ADD slot 2t + 1.
constexpr unsigned getPosition(unsigned Tuple, ISA::Pipe Slot) { return 2 * Tuple + quor::to_underlying(Slot); }
constexpr unsigned getTupleOf(unsigned Position) { return Position / 2; }
constexpr ISA::Pipe getSlotOf(unsigned Position) { return ISA::Pipe(Position % 2); }

// One of each for the two slots of a tuple, FMA first.
template <typename T>
using PerSlot = std::array<T, std::size(ISA::kPipes)>;

// The units that a tuple would hold, by slot: those placed there and the one that is asked about.
using TupleUnits = PerSlot<std::optional<unsigned>>;

// Its instructions still name registers only.
struct VestrelSchedClause {
  struct Member {
    unsigned Unit;
    unsigned Tuple;
    ISA::Pipe Slot;
    // The positions of the slots of the clause whose results it takes from temporaries.
    SmallVector<unsigned, 3> InClauseReads = {};
    // The register that its instruction writes, and one more than the place in `Members` of the unit placed before it
    // that writes the same register, or 0 for none. Set by `addMember`.
    std::optional<uint8_t> Written = std::nullopt;
    uint8_t WriterBefore = 0;
  };
  // A no-operation of a tuple that was turned into a move, which fetches a source of the next tuple's instruction.
  struct FetchMove {
    unsigned Tuple;
    ISA::Pipe Slot;
  };

  ISA::VestrelClause Code;
  // In the order they were placed; add them through `addMember`.
  SmallVector<Member, 2 * ISA::maxClauseTuples> Members;
  SmallVector<FetchMove, 2> Moves;  // those of the last placement
  std::optional<unsigned> Message;
  bool Is64 = false;
  bool IsClosed = false;
  // The constants that its tuples read. Set with `Is64`. Weighing a candidate tries its tuple's reads here and takes
  // them back, which leaves the clause as it was.
  mutable ISA::VestrelClauseReadTracker FauState;
  // By issue position, one more than the place in `Members` of the unit there, or 0 for none.
  std::array<uint8_t, getPosition(ISA::maxClauseTuples, ISA::Pipe::Fma)> MemberAt = {};
  // By register, one more than the place in `Members` of the last unit placed that writes it, or 0 for none. Units are
  // placed in the order of their positions, so the writers of a register, followed through `WriterBefore`, come
  // latest first.
  std::array<uint8_t, ISA::kRegisterCount> LastWriterOf = {};
  // One bit for each member, that of its unit's number modulo 64: a unit whose bit is clear is no member.
  uint64_t MemberUnits = 0;
  // Counts the changes of its members and of its code: each member added, each placement taken back, and each call of
  // convertNopsToMoves. What was worked out of the clause at one count holds for it while the count stays.
  uint32_t Version = 0;

  const Member* find(unsigned Unit) const {
    if (!(MemberUnits >> Unit % 64 & 1)) return nullptr;
    auto* Found = find_if(Members, [&](const Member& Each) { return Each.Unit == Unit; });
    return Found == Members.end() ? nullptr : Found;
  }
  const Member* findAt(unsigned Position) const {
    if (Position >= MemberAt.size() || MemberAt[Position] == 0) return nullptr;
    return &Members[MemberAt[Position] - 1];
  }
  // The last unit placed before `Position` whose instruction writes the register.
  const Member* findWriterBefore(unsigned Position, unsigned Register) const {
    for (uint8_t Writer = LastWriterOf[Register]; Writer != 0; Writer = Members[Writer - 1].WriterBefore) {
      const Member& Each = Members[Writer - 1];
      if (getPosition(Each.Tuple, Each.Slot) < Position) return &Each;
    }
    return nullptr;
  }
  // The unit's instruction must be in its slot of `Code`, and the unit must take a later position than those placed.
  void addMember(const Member& Placed) {
    assert((Members.empty() ||
            getPosition(Members.back().Tuple, Members.back().Slot) < getPosition(Placed.Tuple, Placed.Slot)) &&
           "units are placed in the order of their positions");
    ++Version;
    Member& Added = Members.emplace_back(Placed);
    MemberAt[getPosition(Placed.Tuple, Placed.Slot)] = Members.size();
    MemberUnits |= uint64_t{1} << Placed.Unit % 64;
    const ISA::Instruction& Instruction = Code.tuples[Placed.Tuple][Placed.Slot];
    if (Instruction.record().result == ISA::ResultKind::Register && Instruction.result.is(ISA::OperandKind::Register)) {
      Added.Written = Instruction.result.index;
      Added.WriterBefore = std::exchange(LastWriterOf[*Added.Written], Members.size());
    }
  }
  unsigned getTupleCount() const { return Code.tuples.size(); }

  // The units placed in the tuple of `Position`, and `Unit` in the slot of `Position` when it is given.
  TupleUnits getTupleUnits(unsigned Position, std::optional<unsigned> Unit = std::nullopt) const {
    TupleUnits Units;
    for (ISA::Pipe Slot : ISA::kPipes) {
      if (const Member* Placed = findAt(getPosition(getTupleOf(Position), Slot)))
        Units[quor::to_underlying(Slot)] = Placed->Unit;
    }
    if (Unit) Units[quor::to_underlying(getSlotOf(Position))] = Unit;
    return Units;
  }
  // Whether the slot holds a no-operation that nothing has taken.
  bool isFreeSlot(unsigned Position) const {
    unsigned Tuple = getTupleOf(Position);
    return !findAt(Position) &&
           (Tuple >= getTupleCount() || ISA::isNopOpcode(Code.tuples[Tuple][getSlotOf(Position)].opcode));
  }

  // Turns no-operations of the tuple before `Tuple` into moves that fetch the registers that the instruction in
  // `Slot` of `Tuple` reads; it then reads them from temporaries. The tuple before must have a free slot for each.
  void convertNopsToMoves(unsigned Tuple, ISA::Pipe Slot, ArrayRef<unsigned> Registers);

  // Fills the clause with tuples of no-operations up to `Tuple`, which it then holds. Returns the tuple count.
  unsigned padToPosition(unsigned Tuple) {
    // A tuple at a time, as a placement most often adds one: a resize to a value copies the value first.
    while (getTupleCount() <= Tuple) Code.tuples.push_back(ISA::initTupleNops(Is64));
    return getTupleCount();
  }
  // Puts the unit's instruction, in the form that the slot takes, in place of the no-operation there.
  void placeInClause(unsigned Unit, ISA::Instruction Instruction, unsigned Tuple, ISA::Pipe Slot) {
    padToPosition(Tuple);
    Code.tuples[Tuple][Slot] = std::move(Instruction);
    addMember({Unit, Tuple, Slot});
    Moves.clear();
  }
  // Takes back the last placement with its moves, and the tuples that it added beyond `TupleCount`.
  void removeLast(unsigned TupleCount) {
    ++Version;
    const Member& Last = Members.back();
    Code.tuples[Last.Tuple][Last.Slot] = ISA::initTupleNops(Is64)[Last.Slot];
    for (const FetchMove& Move : Moves) Code.tuples[Move.Tuple][Move.Slot] = ISA::initTupleNops(Is64)[Move.Slot];
    Moves.clear();
    Code.tuples.resize(TupleCount);
    MemberAt[getPosition(Last.Tuple, Last.Slot)] = 0;
    if (Last.Written) LastWriterOf[*Last.Written] = Last.WriterBefore;
    Members.pop_back();
    MemberUnits = 0;
    for (const Member& Each : Members) MemberUnits |= uint64_t{1} << Each.Unit % 64;
  }
};

}  // namespace llvm::Vestrel

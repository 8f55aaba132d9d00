// A message completes after its clause has gone on. This gives each one a dependency slot, and makes every clause that
// needs what a message still holds wait for that slot.

#include <llvm/Analysis/AliasAnalysis.h>

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

using ISA::ClauseHeader;
using ISA::MessageKind;

struct Resources {
  uint64_t Registers = 0;
  bool StoredMemory = false;
  bool LoadedMemory = false;
  bool Interpolation = false;                          // the state that varying loads store and retrieve
  SmallVector<const MachineInstr*, 2> MemoryMessages;  // that hold memory

  bool overlapsInMemory(const Resources& Other) const {
    return (StoredMemory && Other.StoredMemory) || (LoadedMemory && Other.LoadedMemory);
  }
  bool overlapsElsewhere(const Resources& Other) const {
    return (Registers & Other.Registers) || (Interpolation && Other.Interpolation);
  }
  bool overlaps(const Resources& Other) const { return overlapsElsewhere(Other) || overlapsInMemory(Other); }
  void add(const Resources& Other) {
    Registers |= Other.Registers;
    StoredMemory |= Other.StoredMemory;
    LoadedMemory |= Other.LoadedMemory;
    Interpolation |= Other.Interpolation;
    for (const MachineInstr* Message : Other.MemoryMessages) {
      if (!is_contained(MemoryMessages, Message)) MemoryMessages.push_back(Message);
    }
  }
  bool operator==(const Resources&) const = default;
};

struct ClauseDepRecord {
  Resources Held;     // by its message, until that completes
  Resources Touched;  // what it has to wait for
  uint64_t StagingRead = 0;
  uint64_t Written = 0;
};

// What the messages that may be under way hold.
struct Outstanding {
  std::array<Resources, ISA::kDependencySlotCount> BySlot;
  uint64_t StagingRead = 0;

  // Whether anything was new.
  bool merge(const Outstanding& Other) {
    Outstanding Before = *this;
    for (unsigned Slot = 0; Slot < BySlot.size(); ++Slot) BySlot[Slot].add(Other.BySlot[Slot]);
    StagingRead |= Other.StagingRead;
    return *this != Before;
  }
  bool operator==(const Outstanding&) const = default;
};

void recordMemoryAccess(const MachineInstr& Message, MessageKind Kind, ClauseDepRecord& Record) {
  if (Kind == MessageKind::Barrier || Kind == MessageKind::Fence) {
    Record.Touched.StoredMemory = Record.Touched.LoadedMemory = true;
    return;
  }
  if (!isOneOf(Kind, MessageKind::Attribute, MessageKind::Atomic, MessageKind::Load, MessageKind::Store,
               MessageKind::Tile))
    return;
  if (Message.hasOneMemOperand() && Message.memoperands()[0]->isInvariant()) return;

  bool Loads = Message.mayLoad() || Message.hasUnmodeledSideEffects();
  bool Stores = Message.mayStore() || Message.hasUnmodeledSideEffects();
  Record.Held.LoadedMemory = Loads;
  Record.Held.StoredMemory = Record.Touched.LoadedMemory = Stores;
  Record.Touched.StoredMemory = Loads || Stores;
  Record.Held.MemoryMessages = {&Message};
}

// Leaves out what the analysis is told not to track.
void keepTrackedKinds(Resources& Kept) {
  auto Kinds = Options::ClauseDepKinds(unsigned(Options::ClauseDepAnalysis));
  if (Kinds == Options::ClauseDepKinds::All) return;
  if (Kinds != Options::ClauseDepKinds::Data) Kept.Registers = 0;
  if (Kinds != Options::ClauseDepKinds::HiddenState) Kept.Interpolation = false;
  if (Kinds != Options::ClauseDepKinds::Memory) {
    Kept.StoredMemory = Kept.LoadedMemory = false;
    Kept.MemoryMessages.clear();
  }
}

// The staging registers that a message writes after its clause has gone on.
uint64_t getStagingDefReg(const ISA::Instruction& Message) {
  return Message.record().result == ISA::ResultKind::Staging ? Message.result.registerMask() : 0;
}

// Whether the clause's message reads its staging registers after the clause has gone on, rather than as it issues.
bool clauseReadsStaging(const Clause& Current) {
  const ISA::Instruction* Message = Current.Message ? Current.findClauseMessage() : nullptr;
  return Message && Message->record().readsStaging();
}

// The staging registers that such a message reads then.
uint64_t getStagingUseReg(const ISA::Instruction& Message) { return Message.sources[0].registerMask(); }

ClauseDepRecord classify(const Clause& Current) {
  ClauseDepRecord Record;
  Current.forEachInstruction([&](const ISA::Instruction& Instruction) {
    Record.Touched.Registers |= Instruction.registersRead() | Instruction.registersWritten();
    Record.Written |= Instruction.registersWritten();
  });
  if (!Current.Message) return Record;

  const ISA::Instruction& Message = *Current.findClauseMessage();
  Record.Held.Registers = getStagingDefReg(Message);
  if (clauseReadsStaging(Current)) Record.StagingRead = getStagingUseReg(Message);
  ISA::VestrelModifierRef Slot;
  ISA::initModifierRef(Slot, Message.opcode, ISA::kInstructionSlot);
  if (Slot.accepts(FamId::update)) {
    Mod Update = ISA::getModifier(Message.modifiers, FamId::update);
    Record.Held.Interpolation = Update != Mod::clobber;
    Record.Touched.Interpolation = Update != Mod::retrieve;
  }
  recordMemoryAccess(*Current.Message, Current.getMessageKind(), Record);
  keepTrackedKinds(Record.Held);
  keepTrackedKinds(Record.Touched);
  return Record;
}

bool isPlainAccess(const MachineInstr& Message) {
  return (Message.mayLoad() || Message.mayStore()) && !Message.hasUnmodeledSideEffects() &&
         !Message.hasOrderedMemoryRef();
}

// Whether the memory that `Held` holds is no concern of the clause's message: every message behind it is an access of
// the same block that cannot alias the clause's own.
//
//   STORE r0, [a]    slot 0
//   LOAD  r1, [b]    needs no wait for slot 0 when a and b cannot alias
bool passesInMemory(const Resources& Held, const Clause& Current, AAResults* Aliases) {
  const MachineInstr* Message = Current.Message;
  if (!Options::ClauseDepLocalAnalysis || !Message || !isPlainAccess(*Message) || Held.MemoryMessages.empty())
    return false;
  return all_of(Held.MemoryMessages, [&](const MachineInstr* Earlier) {
    return Earlier->getParent() == Message->getParent() && isPlainAccess(*Earlier) &&
           memAccessesTriviallyDisjoint(*Earlier, *Message, Aliases);
  });
}

// Whether the clause's message takes one of the slots that the analysis hands out.
bool takesRotatingSlot(const Clause& Current) {
  switch (Current.getMessageKind()) {
    case MessageKind::None:
    case MessageKind::AlphaTest:
    case MessageKind::DepthStencil:
    case MessageKind::Barrier: return false;
    default: return true;
  }
}

void assignBarrierSlots(FunctionCode& Code) {
  for (Clause& Current : Code.Clauses) {
    if (Current.getMessageKind() != MessageKind::Barrier) continue;
    Current.header.set(ClauseHeader::kDependencySlot, ISA::kColourSlot);
    Current.orHeaderField40(1 << ISA::kColourSlot);
  }
}

// Whether the clause must wait for what a message holds.
bool mustWaitFor(const Resources& Held, const Clause& Current, const ClauseDepRecord& Record, AAResults* Aliases) {
  return Held.overlapsElsewhere(Record.Touched) ||
         (Held.overlapsInMemory(Record.Touched) && !passesInMemory(Held, Current, Aliases));
}

// Takes `State` from the end of a clause's predecessors to its own end, and adds the waits that it needs on the way.
void advance(FunctionCode& Code, const Clause& Current, const ClauseDepRecord& Record, Outstanding& State,
             AAResults* Aliases) {
  for (unsigned Slot = 0; Slot < State.BySlot.size(); ++Slot) {
    if (!mustWaitFor(State.BySlot[Slot], Current, Record, Aliases)) continue;
    Code.waitBefore(Current, 1 << Slot);
    State.BySlot[Slot] = {};
  }
  if (State.StagingRead & Record.Written) {
    for (unsigned Before : Current.Predecessors) Code.Clauses[Before].header.set(ClauseHeader::kStagingBarrier, true);
    State.StagingRead = 0;
  }

  if (Current.Message) {
    // What an earlier message holds on the slot must be complete before this one takes it.
    unsigned Slot = Current.header.get(ClauseHeader::kDependencySlot);
    if (State.BySlot[Slot] != Resources{}) {
      Code.waitBefore(Current, 1 << Slot);
      State.BySlot[Slot] = {};
    }
  }
  State.BySlot[Current.header.get(ClauseHeader::kDependencySlot)].add(Record.Held);
  State.StagingRead |= Record.StagingRead;
  // Calls and returns wait for everything.
  if (Current.LeavesFunction) State = {};
}

// The stretch of the layout over which a message may be outstanding: from the first to the last position at whose
// start it may still be, its own included.
struct Stretch {
  unsigned First;
  unsigned Last;

  bool overlaps(const Stretch& Other) const { return First <= Other.Last && Other.First <= Last; }
};

// What each message that may be under way holds, by the position of its clause, in the order of the positions.
using HeldByMessage = SmallVector<std::pair<unsigned, Resources>, 4>;

// Whether anything was new.
bool mergeHeld(HeldByMessage& Into, const HeldByMessage& From) {
  bool Changed = false;
  for (const auto& [Producer, Held] : From) {
    auto At = llvm::lower_bound(Into, Producer, [](const auto& Entry, unsigned Key) { return Entry.first < Key; });
    if (At == Into.end() || At->first != Producer) {
      Into.insert(At, {Producer, Held});
      Changed = true;
    } else if (Resources Before = At->second; (At->second.add(Held), At->second != Before)) {
      Changed = true;
    }
  }
  return Changed;
}

// The stretch of each message, as if each had a slot of its own, so that no wait for a slot that it shares ends it
// early: the stretches that any choice of slots gives lie within these.
DenseMap<unsigned, Stretch> findStretches(const FunctionCode& Code, ArrayRef<ClauseDepRecord> Records,
                                          AAResults* Aliases) {
  std::vector<HeldByMessage> AtStart(Code.Clauses.size());
  for (bool Again = true; std::exchange(Again, false);) {
    for (unsigned Position = 0; Position < Code.Clauses.size(); ++Position) {
      const Clause& Current = Code.Clauses[Position];
      HeldByMessage State = AtStart[Position];
      llvm::erase_if(State,
                     [&](const auto& Entry) { return mustWaitFor(Entry.second, Current, Records[Position], Aliases); });
      if (Current.Message && Records[Position].Held != Resources{})
        mergeHeld(State, HeldByMessage{{Position, Records[Position].Held}});
      if (Current.LeavesFunction) State.clear();
      for (unsigned Successor : Current.Successors)
        Again |= mergeHeld(AtStart[Successor], State) && Successor <= Position;
    }
  }
  DenseMap<unsigned, Stretch> Stretches;
  for (unsigned Position = 0; Position < Code.Clauses.size(); ++Position) {
    if (Code.Clauses[Position].Message) Stretches[Position] = {Position, Position};
  }
  for (unsigned Position = 0; Position < AtStart.size(); ++Position) {
    for (const auto& [Producer, Held] : AtStart[Position]) {
      Stretch& Of = Stretches[Producer];
      Of.First = std::min(Of.First, Position);
      Of.Last = std::max(Of.Last, Position);
    }
  }
  return Stretches;
}

// The warp runs the two sides of a divergent branch one after the other, and one side of a loop's exit while the
// other goes round again, so messages of different paths share the warp's slots: two messages whose stretches overlap
// get different slots, where the rotating slots suffice. The messages are taken in the order of their stretches'
// starts, each giving the next slot in turn on which no stretch overlaps its own. Where none is free, the walk that
// places the waits has the message wait for its slot.
//
//   loop:  STORE [a]    slot 4          Some lanes leave the loop and stop at the load while the others go round
//          branch loop                   again and store: the load must not take slot 4 from the store, which is
//          LOAD r0      slot 5           waited for only after the loop.
//   end:   LOAD [a]     waits for slot 4
void assignRotatingSlots(FunctionCode& Code, const DenseMap<unsigned, Stretch>& Stretches) {
  SmallVector<std::pair<Stretch, unsigned>, 64> Order;
  std::array<SmallVector<Stretch, 4>, ISA::kDependencySlotCount> Fixed;
  for (const auto& [Position, Of] : Stretches) {
    const Clause& Current = Code.Clauses[Position];
    if (takesRotatingSlot(Current))
      Order.push_back({Of, Position});
    else
      Fixed[Current.header.get(ClauseHeader::kDependencySlot)].push_back(Of);
  }
  llvm::sort(Order, [](const auto& A, const auto& B) {
    return std::tie(A.first.First, A.second) < std::tie(B.first.First, B.second);
  });
  std::array<SmallVector<Stretch, 8>, ISA::kRotatingSlotCount> Taken;
  unsigned Next = 0;
  for (const auto& [Of, Position] : Order) {
    // Those that end before this one starts end before all that follow.
    for (SmallVector<Stretch, 8>& Holders : Taken)
      llvm::erase_if(Holders, [&](const Stretch& Other) { return Other.Last < Of.First; });
    auto IsFree = [&](unsigned Slot) {
      auto Overlapping = [&](const Stretch& Other) { return Other.overlaps(Of); };
      return none_of(Taken[Slot], Overlapping) && none_of(Fixed[Slot], Overlapping);
    };
    unsigned Slot = Next % ISA::kRotatingSlotCount;
    for (unsigned Step = 0; Step < ISA::kRotatingSlotCount; ++Step) {
      unsigned Candidate = (Next + Step) % ISA::kRotatingSlotCount;
      if (!IsFree(Candidate)) continue;
      Slot = Candidate;
      break;
    }
    Next = Slot + 1;
    Code.Clauses[Position].header.set(ClauseHeader::kDependencySlot, Slot);
    Taken[Slot].push_back(Of);
  }
}

// Where the slots did not suffice, a message that takes a slot while a message issued on it before, in the layout,
// may still be outstanding waits for that one first: the lanes of the other side, which run first, have issued it.
//
//   if:    LOAD r0     slot 4, jump join
//   else:  LOAD r1     slot 4, waits for slot 4 before it
//   join:  uses r0 and r1
void waitWhereSlotsAreShared(FunctionCode& Code, const DenseMap<unsigned, Stretch>& Stretches) {
  // For each slot, the furthest that a message issued on it so far may be outstanding.
  std::array<std::optional<unsigned>, ISA::kDependencySlotCount> Reach;
  for (unsigned Position = 0; Position < Code.Clauses.size(); ++Position) {
    Clause& Current = Code.Clauses[Position];
    auto Of = Stretches.find(Position);
    if (Of == Stretches.end()) continue;
    const unsigned Slot = Current.header.get(ClauseHeader::kDependencySlot);
    std::optional<unsigned>& Furthest = Reach[Slot];
    if (Furthest && Position <= *Furthest) Code.waitBefore(Current, 1 << Slot);
    Furthest = std::max(Furthest.value_or(0), Of->second.Last);
  }
}

class VestrelClauseDepAnalysis : public CFGPreservingPass {
 public:
  VestrelClauseDepAnalysis() : CFGPreservingPass(VestrelClauseDepAnalysisID, "Vestrel Clause Dependency Analysis") {}

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.addRequired<AAResultsWrapperPass>();
    CFGPreservingPass::getAnalysisUsage(Usage);
  }

  // Waits are only ever added and the states at the starts of clauses only grow, so this comes to an end.
  bool runOnMachineFunction(MachineFunction& MF) override {
    AAResults* Aliases = &getAnalysis<AAResultsWrapperPass>().getAAResults();
    FunctionCode& Code = getFunctionCode(MF);
    assignBarrierSlots(Code);
    std::vector<ClauseDepRecord> Records;
    transform(Code.Clauses, std::back_inserter(Records), classify);
    const DenseMap<unsigned, Stretch> Stretches = findStretches(Code, Records, Aliases);
    assignRotatingSlots(Code, Stretches);
    waitWhereSlotsAreShared(Code, Stretches);

    std::vector<Outstanding> AtStart(Code.Clauses.size());
    for (bool Again = true; std::exchange(Again, false);) {
      for (unsigned Position = 0; Position < Code.Clauses.size(); ++Position) {
        Outstanding State = AtStart[Position];
        advance(Code, Code.Clauses[Position], Records[Position], State, Aliases);
        for (unsigned Successor : Code.Clauses[Position].Successors)
          Again |= AtStart[Successor].merge(State) && Successor <= Position;
      }
    }
    return true;
  }
};

}  // namespace

char VestrelClauseDepAnalysisID;
Pass* createVestrelClauseDepAnalysisPass() { return new VestrelClauseDepAnalysis(); }

}  // namespace llvm::Vestrel

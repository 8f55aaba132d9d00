// A message completes after its clause has gone on. This gives each one a dependency slot, and makes every clause that
// needs what a message still holds wait for that slot.

#include <llvm/Analysis/AliasAnalysis.h>

#include <memory>
#include <queue>
#include <set>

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
  bool empty() const {
    return !Registers && !StoredMemory && !LoadedMemory && !Interpolation && MemoryMessages.empty();
  }
  // Whether anything was new. The fixed point asks this of every merge: it is read from what is added, with no copy
  // of the resources to compare with.
  bool add(const Resources& Other) {
    bool Changed = (Other.Registers & ~Registers) || (Other.StoredMemory && !StoredMemory) ||
                   (Other.LoadedMemory && !LoadedMemory) || (Other.Interpolation && !Interpolation);
    Registers |= Other.Registers;
    StoredMemory |= Other.StoredMemory;
    LoadedMemory |= Other.LoadedMemory;
    Interpolation |= Other.Interpolation;
    for (const MachineInstr* Message : Other.MemoryMessages) {
      if (is_contained(MemoryMessages, Message)) continue;
      MemoryMessages.push_back(Message);
      Changed = true;
    }
    return Changed;
  }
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
    bool Changed = Other.StagingRead & ~StagingRead;
    for (unsigned Slot = 0; Slot < BySlot.size(); ++Slot) Changed |= BySlot[Slot].add(Other.BySlot[Slot]);
    StagingRead |= Other.StagingRead;
    return Changed;
  }
  bool empty() const {
    return !StagingRead && all_of(BySlot, [](const Resources& Held) { return Held.empty(); });
  }
};

void recordMemoryAccess(const MachineInstr& Message, MessageKind Kind, ClauseDepRecord& Record) {
  if (Kind == MessageKind::Barrier || Kind == MessageKind::Fence) {
    Record.Touched.StoredMemory = Record.Touched.LoadedMemory = true;
    return;
  }
  // A blend reads and writes the tile buffer as a tile load and store do: a blend shader's store of the colour must be
  // complete before it loads the pixel back.
  if (!isOneOf(Kind, MessageKind::Attribute, MessageKind::Atomic, MessageKind::Load, MessageKind::Store,
               MessageKind::Tile, MessageKind::Blend))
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
    const uint64_t Written = Instruction.registersWritten();
    Record.Touched.Registers |= Instruction.registersRead() | Written;
    Record.Written |= Written;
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
    if (!State.BySlot[Slot].empty()) {
      Code.waitBefore(Current, 1 << Slot);
      State.BySlot[Slot] = {};
    }
  }
  State.BySlot[Current.header.get(ClauseHeader::kDependencySlot)].add(Record.Held);
  // What the clause waits for at its end, its own message included, is complete after it.
  for (unsigned Slot = 0; Slot < State.BySlot.size(); ++Slot) {
    if (Current.header.get(ClauseHeader::kWaitMask) >> Slot & 1) State.BySlot[Slot] = {};
  }
  State.StagingRead |= Record.StagingRead;
  // Calls and returns wait for everything.
  if (Current.LeavesFunction) State = {};
}

// The stretch of the layout over which a message may be outstanding: from the first to the last position at whose
// start it may still be, its own included. A clause that needs the message is not in it: it waits before it starts.
struct Stretch {
  unsigned First;
  unsigned Last;

  bool overlaps(const Stretch& Other) const { return First <= Other.Last && Other.First <= Last; }
};

// What each message that may be under way holds, by the position of its clause, in the order of the positions.
using HeldByMessage = SmallVector<std::pair<unsigned, Resources>, 4>;

// The states at the starts of the clauses. Most clauses of a long shader start with nothing under way, and have none.
template <typename State>
using StatesAtStart = std::vector<std::unique_ptr<State>>;

template <typename State>
State stateAtStart(const StatesAtStart<State>& States, unsigned Position) {
  return States[Position] ? *States[Position] : State{};
}

// The state at the start of the clause at `Position`, made empty where it has none.
template <typename State>
State& makeStateAtStart(StatesAtStart<State>& States, unsigned Position) {
  if (!States[Position]) States[Position] = std::make_unique<State>();
  return *States[Position];
}

// Whether anything was new.
bool mergeHeld(HeldByMessage& Into, const HeldByMessage& From) {
  bool Changed = false;
  for (const auto& [Producer, Held] : From) {
    auto At = llvm::lower_bound(Into, Producer, [](const auto& Entry, unsigned Key) { return Entry.first < Key; });
    if (At == Into.end() || At->first != Producer) {
      Into.insert(At, {Producer, Held});
      Changed = true;
    } else {
      Changed |= At->second.add(Held);
    }
  }
  return Changed;
}

// The stretch of each message, as if each had a slot of its own, so that no wait for a slot that it shares ends it
// early: the stretches that any choice of slots gives lie within these.
DenseMap<unsigned, Stretch> findStretches(const FunctionCode& Code, ArrayRef<ClauseDepRecord> Records,
                                          AAResults* Aliases) {
  StatesAtStart<HeldByMessage> AtStart(Code.Clauses.size());
  for (bool Again = true; std::exchange(Again, false);) {
    for (unsigned Position = 0; Position < Code.Clauses.size(); ++Position) {
      const Clause& Current = Code.Clauses[Position];
      HeldByMessage State = stateAtStart(AtStart, Position);
      llvm::erase_if(State,
                     [&](const auto& Entry) { return mustWaitFor(Entry.second, Current, Records[Position], Aliases); });
      if (Current.Message && !Records[Position].Held.empty())
        mergeHeld(State, HeldByMessage{{Position, Records[Position].Held}});
      if (Current.LeavesFunction || State.empty()) continue;
      for (unsigned Successor : Current.Successors)
        Again |= mergeHeld(makeStateAtStart(AtStart, Successor), State) && Successor <= Position;
    }
  }
  DenseMap<unsigned, Stretch> Stretches;
  for (unsigned Position = 0; Position < Code.Clauses.size(); ++Position) {
    if (Code.Clauses[Position].Message) Stretches[Position] = {Position, Position};
  }
  for (unsigned Position = 0; Position < AtStart.size(); ++Position) {
    if (!AtStart[Position]) continue;
    for (const auto& [Producer, Held] : *AtStart[Position]) {
      // A clause that needs it waits for it before it starts.
      if (mustWaitFor(Held, Code.Clauses[Position], Records[Position], Aliases)) continue;
      Stretch& Of = Stretches[Producer];
      Of.First = std::min(Of.First, Position);
      Of.Last = std::max(Of.Last, Position);
    }
  }
  return Stretches;
}

// A message that asks for a slot, with the stretch over which it holds it.
struct SlotRequest {
  Stretch Of;
  unsigned Position;
  bool Fixed;  // its slot is given: it cannot wait at once
  bool WaitsAtOnce = false;

  // Completing within its own clause, the message holds its slot there alone.
  void waitAtOnce() {
    WaitsAtOnce = true;
    Of = {Position, Position};
  }
};

// Where more messages would be outstanding at once than there are slots, those of them that would be outstanding
// the furthest complete within their own clauses, which then wait for their own slots: no lanes go elsewhere between
// a message and the end of its clause. A wait for a shared slot in the clause before the message would not do: where
// that clause branches, the lanes of the other side may issue the message meant after it.
//
//   branch else
//   LOAD r0 ... LOAD r5   slots 0 to 5      The branch runs before both sides: a wait for slot 0 there, before the
//   jump join                               load of r6, comes before the load of r0 too. The load of r6 waits for
//   else:  LOAD r6        slot 0, wait(0)   its slot at once instead.
//   join:  LOAD r7, then uses r0 to r7
void waitWhereSlotsRunOut(MutableArrayRef<SlotRequest> Requests) {
  using Start = std::pair<unsigned, unsigned>;  // first position, request
  std::priority_queue<Start, std::vector<Start>, std::greater<>> Starts;
  auto holdingOf = [&](unsigned Index) { return std::tuple(Requests[Index].Of.Last, Requests[Index].Of.First, Index); };
  for (unsigned Index = 0; Index < Requests.size(); ++Index) Starts.push({Requests[Index].Of.First, Index});
  std::set<std::tuple<unsigned, unsigned, unsigned>> Holding;  // last and first position, request
  while (!Starts.empty()) {
    const unsigned Position = Starts.top().first;
    for (; !Starts.empty() && Starts.top().first == Position; Starts.pop())
      Holding.insert(holdingOf(Starts.top().second));
    while (!Holding.empty() && std::get<0>(*Holding.begin()) < Position) Holding.erase(Holding.begin());
    while (Holding.size() > ISA::kRotatingSlotCount) {
      // Of those that end last, the one that started last: it loses the least time. One that starts here would
      // hold its slot here all the same.
      auto Furthest = std::find_if(Holding.rbegin(), Holding.rend(), [&](const auto& Entry) {
        const SlotRequest& Request = Requests[std::get<2>(Entry)];
        return !Request.Fixed && !Request.WaitsAtOnce && Request.Position != Position;
      });
      if (Furthest == Holding.rend()) break;
      const unsigned Index = std::get<2>(*Furthest);
      Holding.erase(std::next(Furthest).base());
      Requests[Index].waitAtOnce();
      if (Requests[Index].Position > Position) Starts.push({Requests[Index].Position, Index});
    }
  }
}

// The warp runs the two sides of a divergent branch one after the other, and one side of a loop's exit while the
// other goes round again, so messages of different paths share the warp's slots: two messages whose stretches overlap
// get different slots. The messages are taken in the order of their stretches' starts, each giving the next slot in
// turn on which no stretch overlaps its own: when at most six stretches overlap anywhere, one is always free, as
// every stretch given a slot that overlaps the new one holds its start. A given slot that a stretch overlaps without
// holding its start can leave none; the message then waits at once, and is taken again at its own position.
void assignRotatingSlots(FunctionCode& Code, const DenseMap<unsigned, Stretch>& Stretches) {
  std::vector<SlotRequest> Requests;
  std::array<SmallVector<Stretch, 4>, ISA::kRotatingSlotCount> Fixed;
  for (const auto& [Position, Of] : Stretches) {
    const Clause& Current = Code.Clauses[Position];
    const unsigned Slot = Current.header.get(ClauseHeader::kDependencySlot);
    if (takesRotatingSlot(Current))
      Requests.push_back({Of, Position, /*Fixed=*/false});
    else if (Slot < ISA::kRotatingSlotCount) {
      Requests.push_back({Of, Position, /*Fixed=*/true});
      Fixed[Slot].push_back(Of);
    }
  }
  waitWhereSlotsRunOut(Requests);

  using Start = std::tuple<unsigned, unsigned, unsigned>;  // first position, position, request
  std::priority_queue<Start, std::vector<Start>, std::greater<>> Order;
  for (unsigned Index = 0; Index < Requests.size(); ++Index) {
    if (!Requests[Index].Fixed) Order.push({Requests[Index].Of.First, Requests[Index].Position, Index});
  }
  std::array<SmallVector<Stretch, 8>, ISA::kRotatingSlotCount> Taken;
  unsigned Next = 0;
  while (!Order.empty()) {
    const unsigned Index = std::get<2>(Order.top());
    Order.pop();
    SlotRequest& Request = Requests[Index];
    const Stretch Of = Request.Of;
    // Those that end before this one starts end before all that follow.
    for (SmallVector<Stretch, 8>& Holders : Taken)
      llvm::erase_if(Holders, [&](const Stretch& Other) { return Other.Last < Of.First; });
    auto IsFree = [&](unsigned Slot) {
      auto Overlapping = [&](const Stretch& Other) { return Other.overlaps(Of); };
      return none_of(Taken[Slot], Overlapping) && none_of(Fixed[Slot], Overlapping);
    };
    std::optional<unsigned> Slot;
    for (unsigned Step = 0; Step < ISA::kRotatingSlotCount && !Slot; ++Step) {
      if (IsFree((Next + Step) % ISA::kRotatingSlotCount)) Slot = (Next + Step) % ISA::kRotatingSlotCount;
    }
    if (!Slot) {
      if (Request.WaitsAtOnce) report_fatal_error("no dependency slot is free for a message that waits at once");
      Request.waitAtOnce();
      Order.push({Request.Position, Request.Position, Index});
      continue;
    }
    Next = *Slot + 1;
    Code.Clauses[Request.Position].header.set(ClauseHeader::kDependencySlot, *Slot);
    if (Request.WaitsAtOnce) Code.Clauses[Request.Position].orHeaderField40(1 << *Slot);
    Taken[*Slot].push_back(Of);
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
    Records.reserve(Code.Clauses.size());
    transform(Code.Clauses, std::back_inserter(Records), classify);
    const DenseMap<unsigned, Stretch> Stretches = findStretches(Code, Records, Aliases);
    assignRotatingSlots(Code, Stretches);

    StatesAtStart<Outstanding> AtStart(Code.Clauses.size());
    for (bool Again = true; std::exchange(Again, false);) {
      for (unsigned Position = 0; Position < Code.Clauses.size(); ++Position) {
        Outstanding State = stateAtStart(AtStart, Position);
        advance(Code, Code.Clauses[Position], Records[Position], State, Aliases);
        // Nothing under way adds nothing to a successor.
        if (State.empty()) continue;
        for (unsigned Successor : Code.Clauses[Position].Successors)
          Again |= makeStateAtStart(AtStart, Successor).merge(State) && Successor <= Position;
      }
    }
    return true;
  }
};

}  // namespace

char VestrelClauseDepAnalysisID;
Pass* createVestrelClauseDepAnalysisPass() { return new VestrelClauseDepAnalysis(); }

}  // namespace llvm::Vestrel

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

void assignDependencySlots(FunctionCode& Code) {
  unsigned Counter = 0;
  for (Clause& Current : Code.Clauses) {
    switch (Current.getMessageKind()) {
      case MessageKind::None:
      case MessageKind::AlphaTest:
      case MessageKind::DepthStencil: break;
      case MessageKind::Barrier:
        Current.header.set(ClauseHeader::kDependencySlot, ISA::kColourSlot);
        Current.orHeaderField40(1 << ISA::kColourSlot);
        break;
      default: Current.header.set(ClauseHeader::kDependencySlot, Counter++ % ISA::kRotatingSlotCount);
    }
  }
}

// Takes `State` from the end of a clause's predecessors to its own end, and adds the waits that it needs on the way.
void advance(FunctionCode& Code, const Clause& Current, const ClauseDepRecord& Record, Outstanding& State,
             AAResults* Aliases) {
  for (unsigned Slot = 0; Slot < State.BySlot.size(); ++Slot) {
    const Resources& Held = State.BySlot[Slot];
    if (!Held.overlapsElsewhere(Record.Touched) &&
        (!Held.overlapsInMemory(Record.Touched) || passesInMemory(Held, Current, Aliases)))
      continue;
    Code.waitBefore(Current, 1 << Slot);
    State.BySlot[Slot] = {};
  }
  if (State.StagingRead & Record.Written) {
    for (unsigned Before : Current.Predecessors) Code.Clauses[Before].header.set(ClauseHeader::kStagingBarrier, true);
    State.StagingRead = 0;
  }

  State.BySlot[Current.header.get(ClauseHeader::kDependencySlot)].add(Record.Held);
  State.StagingRead |= Record.StagingRead;
  // Calls and returns wait for everything.
  if (Current.LeavesFunction) State = {};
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
    assignDependencySlots(Code);
    std::vector<ClauseDepRecord> Records;
    transform(Code.Clauses, std::back_inserter(Records), classify);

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

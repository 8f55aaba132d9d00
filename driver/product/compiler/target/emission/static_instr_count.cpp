// Counts the work of each entry point: in all, and along its shortest and its longest path.

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/CodeGen/MachineFrameInfo.h>

#include <valarray>

#include "compiler/program/symbols.h"
#include "compiler/target/emission/resource_figures.h"
#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/scheduling/clause_models.h"
#include "gpu/descriptors/renderer_state.h"

namespace llvm::Vestrel {
namespace {

using ISA::MessageKind;
using quor::gpu::MessagePreload;

// Indexes into StaticCounts. CounterCount gives its length, so it must stay last.
enum Counter {
  Tuples,
  Arithmetic,
  LoadStore,
  Texture,
  Varying,
  SpillStores,
  SpillLoads,
  OnHalves,
  OnSingles,
  CounterCount
};
using StaticCounts = std::valarray<uint32_t>;

constexpr unsigned CoordinateWords = 2;

// Arithmetic between valarrays of different lengths is undefined, so a set of counts starts at its
// full length, zeroed.
StaticCounts noCounts() { return StaticCounts(CounterCount); }

// Expects the clause's tuples to be counted as arithmetic already, and takes one of them away for
// the message: four tuples with a load become three arithmetic and one load or store. A kind not
// listed leaves the counts as they are.
void countMessage(const MachineInstr& Message, MessageKind Kind, StaticCounts& Counts) {
  switch (Kind) {
    // Counts under both headings: two varying words and one texture access.
    case MessageKind::VaryingTexture: Counts[Varying] += CoordinateWords; [[fallthrough]];
    case MessageKind::Texture: ++Counts[Texture]; break;
    case MessageKind::Varying:
      Counts[Varying] += countPopulation(getGeneralRegMask(Message.getOperand(0).getReg()));
      break;
    case MessageKind::Attribute:
    case MessageKind::Atomic:
    case MessageKind::Load:
    case MessageKind::Store: ++Counts[LoadStore]; break;
    default: return;
  }
  --Counts[Arithmetic];
  // An access to a spill slot is counted here on top of its place in LoadStore.
  for (const MachineMemOperand* Access : Message.memoperands()) {
    const auto* Object = dyn_cast_or_null<FixedStackPseudoSourceValue>(Access->getPseudoValue());
    if (Object && Message.getMF()->getFrameInfo().isSpillSlotObjectIndex(Object->getFrameIndex()))
      ++Counts[Access->isStore() ? SpillStores : SpillLoads];
  }
}

StaticCounts countClause(const ClauseModel& Model) {
  const Clause& Current = *Model.Source;
  StaticCounts Counts = noCounts();
  Counts[Tuples] = Counts[Arithmetic] = Model.getTupleCount();
  if (Current.Message) countMessage(*Current.Message, Current.getMessageKind(), Counts);
  for (const ISA::Instruction* Slot : Model.SlotInstrs) {
    StringRef Name = ISA::getOpcodeRecord(Slot->record().operation).name;
    // Conversions are passed over, since the type at the end of such a name would make them count
    // as arithmetic on halves or singles.
    if (Slot->record().isMessage() || Name.contains("_TO_")) continue;
    Counts[OnHalves] += Name.endswith("F16");
    Counts[OnSingles] += Name.endswith("F32");
  }
  return Counts;
}

bool discards(const ClauseModel& Model) {
  return any_of(Model.SlotInstrs, [](const ISA::Instruction* Slot) {
    return isOneOf(Slot->opcode, ISA::Opcode::DISCARD, ISA::Opcode::DISCARD_F32);
  });
}

// What one block adds to the paths through it.
struct BlockCounts {
  StaticCounts Counts = noCounts();
  // Up to and with the first clause that discards, where there is one.
  std::optional<StaticCounts> ToDiscard = std::nullopt;
  // The threads end in the block.
  bool isEndBlock = false;
};

BlockCounts countBlock(const BlockClauseList& List) {
  BlockCounts Block;
  for (const ClauseModel& Model : List.Clauses) {
    Block.Counts += countClause(Model);
    // Copied once the discarding clause is included: with clauses of 3, 5 and 2 tuples, the second
    // one discarding, ToDiscard holds 8 and Counts ends at 10.
    if (!Block.ToDiscard && discards(Model)) Block.ToDiscard = Block.Counts;
    Block.isEndBlock |= ISA::getHeaderFlag(Model.getHeaderWord(), ISA::HeaderFlag::End);
  }
  return Block;
}

// The result starts off both the total and the paths of the first block in measure.
StaticCounts countPreloads(const Function& F) {
  StaticCounts Counts = noCounts();
  const quor::QuorFunctionPayload* Payload = quor::getFunctionPayload(F);
  if (!Payload || !Payload->bfre || !Payload->bfre->pdsc) return Counts;
  for (uint16_t Bits : {Payload->bfre->pdsc->varying0, Payload->bfre->pdsc->varying1}) {
    auto Preload = MessagePreload::from_bits(Bits);
    if (Preload.get(MessagePreload::kKind) == MessagePreload::Kind::TextureAtVarying) {
      ++Counts[Texture];
      Counts[Varying] += CoordinateWords;
    } else if (Bits) {
      // Two halves share a word, rounded up: three half components take 2 words, three full ones
      // take 3.
      Counts[Varying] += divideCeil(Preload.get(MessagePreload::kComponentsMinus1) + 1,
                                    Preload.get(MessagePreload::kHalfResult) ? 2 : 1);
    }
  }
  return Counts;
}

// The paths from the start to some place. One that meets a discard is shortest when it ends there.
struct Paths {
  StaticCounts Shortest;
  StaticCounts Longest;
  std::optional<StaticCounts> ToDiscard = std::nullopt;
  // Some path to here took a back edge: its longest is not known.
  bool backEdgeSeen = false;

  void mergeDiscard(const StaticCounts& Other) {
    if (!ToDiscard || Other[Tuples] < (*ToDiscard)[Tuples]) ToDiscard = Other;
  }
  // Paths are compared by Tuples alone. The other counters come along with the path chosen, so
  // each set describes one path and not a mix of the smallest or largest values of several.
  void merge(const Paths& Other) {
    if (Other.Shortest[Tuples] <= Shortest[Tuples]) Shortest = Other.Shortest;
    if (Other.Longest[Tuples] >= Longest[Tuples]) Longest = Other.Longest;
    if (Other.ToDiscard) mergeDiscard(*Other.ToDiscard);
    backEdgeSeen |= Other.backEdgeSeen;
  }
  // Goes on through a block.
  void add(const BlockCounts& Block) {
    // Must come before Shortest grows, as the block's ToDiscard counts from the start of the
    // block: 6 tuples before it and 8 up to the discard make 14.
    if (Block.ToDiscard) mergeDiscard(Shortest + *Block.ToDiscard);
    Shortest += Block.Counts;
    Longest += Block.Counts;
  }
};

void mergeInto(std::optional<Paths>& Known, const Paths& Further) {
  if (Known) return Known->merge(Further);
  Known = Further;
}

// Of the whole code; then, where they exist, of the shortest and the longest path. The blocks are taken in reverse
// post order, so that each follows its predecessors but for the back edges of loops.
SmallVector<StaticCounts, 3> measure(const MachineFunction& MF, const FunctionCode& Code,
                                     const StaticCounts& Preloads) {
  StaticCounts Total = Preloads;
  // The paths as they stand at the end of each block already visited.
  DenseMap<const MachineBasicBlock*, Paths> After;
  std::optional<Paths> AtEnd;
  BlockClauseList List;
  for (const MachineBasicBlock* Block : ReversePostOrderTraversal<const MachineFunction*>(&MF)) {
    std::optional<Paths> Here;
    if (Block == &MF.front()) Here = Paths{Preloads, Preloads};
    for (const MachineBasicBlock* From : Block->predecessors()) {
      auto Known = After.find(From);
      if (Known == After.end()) continue;
      mergeInto(Here, Known->second);
    }
    // Here is set by now: the first block sets it itself, and in this order any other block has at
    // least one predecessor visited before it. Block enters After only at the end of its turn, so
    // a block that loops to itself is noticed too.
    Here->backEdgeSeen |= any_of(Block->predecessors(),
                                 [&](const MachineBasicBlock* From) { return From == Block || !After.count(From); });

    List.Block = Block;
    buildBlockClauseList(List, Code);
    BlockCounts Own = countBlock(List);
    // Own holds copies of the numbers, so the models can go before the list is filled for the next
    // block.
    releaseClauseModels(List);
    // Adds each visited block once, however often a loop may run it.
    Total += Own.Counts;
    Here->add(Own);
    // Has to read Here before the next statement moves it away.
    if (Own.isEndBlock) mergeInto(AtEnd, *Here);
    After.try_emplace(Block, std::move(*Here));
  }

  SmallVector<StaticCounts, 3> Results = {Total};
  // Without an end block only the total is returned. A path that stops at a discard takes
  // precedence over the shortest one that runs to the end.
  if (AtEnd) Results.push_back(AtEnd->ToDiscard.value_or(AtEnd->Shortest));
  bool anyBackEdge = AtEnd && AtEnd->backEdgeSeen;
  // A loop on the way to an end leaves the longest path without a bound, so it is left out, and
  // the caller gets two sets instead of three.
  if (AtEnd && !anyBackEdge) Results.push_back(AtEnd->Longest);
  return Results;
}

uint32_t getSpillBytes(const MachineFrameInfo& Frame) {
  uint32_t Bytes = 0;
  // Starts at 0 because LLVM gives negative indices to fixed objects, which are left out.
  for (int Object = 0; Object < Frame.getObjectIndexEnd(); ++Object) {
    if (!Frame.isDeadObjectIndex(Object) && Frame.isSpillSlotObjectIndex(Object)) Bytes += Frame.getObjectSize(Object);
  }
  return Bytes;
}

MDNode* makeCountsRecord(const MachineFunction& MF, const StaticCounts& Counts) {
  constexpr uint32_t NotYetKnown = -1;
  // Where registers are traded for threads, the number depends on the callees too, so
  // updateStatistics fills it in when the module is finished.
  uint32_t Available = getSubtarget(MF).features().NumRegsVsNumThreads ? NotYetKnown : ISA::kRegisterCount;
  uint32_t UniformWords = quor::getFAUSlotCount(*MF.getFunction().getParent()) * (FauSlotBytes / FauWordBytes);
  LLVMContext& Context = MF.getFunction().getContext();
  SmallVector<Metadata*, 12> Fields;
  // updateStatistics finds the fields at positions 3 and 4 by number, so nothing may be inserted
  // before them.
  for (uint32_t Value : {Counts[Arithmetic], Counts[LoadStore], Counts[Texture], NotYetKnown, Available, UniformWords,
                         getSpillBytes(MF.getFrameInfo()), Counts[SpillStores], Counts[SpillLoads], Counts[Varying],
                         Counts[OnHalves], Counts[OnSingles]})
    Fields.push_back(ConstantAsMetadata::get(ConstantInt::get(Type::getInt32Ty(Context), Value)));
  // Distinct, because it is completed later.
  return MDTuple::getDistinct(Context, Fields);
}

// Has to run when a function's clauses exist, and before recordStaticCycleCounts, which completes
// the records made here.
class VestrelStaticInstrCount : public CFGPreservingPass {
 public:
  VestrelStaticInstrCount() : CFGPreservingPass(VestrelStaticInstrCountID, "StaticInstrCount") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    Function& F = MF.getFunction();
    bool IsWanted = Options::GatherStaticData || F.getParent()->getNamedMetadata(StatisticsName);
    if (!IsWanted || !getTraits(getShaderKind(MF)).IsEntryPoint) return false;

    // updateStatistics finds the entry by this first operand; the records follow in the order that
    // measure returns them.
    SmallVector<Metadata*, 4> Entry = {ValueAsMetadata::get(&F)};
    for (const StaticCounts& Counts : measure(MF, getFunctionCode(MF), countPreloads(F)))
      Entry.push_back(makeCountsRecord(MF, Counts));
    F.getParent()->getOrInsertNamedMetadata(StatisticsName)->addOperand(MDTuple::get(F.getContext(), Entry));
    return false;
  }
};

}  // namespace

// LLVM tells passes apart by the address of this variable, not by its value.
char VestrelStaticInstrCountID;
Pass* createVestrelStaticInstrCountPass() { return new VestrelStaticInstrCount(); }

}  // namespace llvm::Vestrel

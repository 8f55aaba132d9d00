// Writes the fields of the clause headers that depend on a clause's surroundings.

#include "compiler/program/access_metadata.h"
#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

using ISA::ClauseHeader;

constexpr unsigned RotatingSlots = (1 << ISA::kRotatingSlotCount) - 1;
constexpr unsigned DepthSlot = 1 << ISA::kDepthSlot;
constexpr unsigned ColourSlot = 1 << ISA::kColourSlot;

unsigned getOrderingSlots(const MachineInstr& Message) {
  const MachineFunction& MF = *Message.getMF();
  switch (Message.getOpcode()) {
    case BARRIER: return RotatingSlots;
    case ZS_EMIT: return DepthSlot;
    case ATEST:
      return DepthSlot | (quor::getModuleData(*MF.getFunction().getParent()).atest_wait_on_6_7 ? ColourSlot : 0);
    case BLEND: return DepthSlot | ColourSlot;
    case LD_TILE:
    case ST_TILE:
      if (getShaderKind(MF) == ShaderKind::Blend || getShaderKind(MF) == ShaderKind::PreservingBlend) return 0;
      return ISA::getNonDefaultModifier(getModifiers(Message), FamId::plane) == Mod::none ? ColourSlot : DepthSlot;
    default: return 0;
  }
}

// The slots that a message waits for whatever it reads and writes.
unsigned getFixedDepSlots(const MachineInstr& Message) {
  unsigned Mask = getOrderingSlots(Message);
  for (const MachineMemOperand* Access : Message.memoperands()) {
    if (quor::hasOmitDependencySlotMark(Access->getAAInfo().Scope, /*forSlot7=*/false)) return Mask & ~DepthSlot;
    if (quor::hasOmitDependencySlotMark(Access->getAAInfo().Scope, /*forSlot7=*/true)) return Mask & ~ColourSlot;
  }
  return Mask;
}

void addFixedWaits(MachineFunction& MF, FunctionCode& Code) {
  for (Clause& Current : Code.Clauses) {
    if (Current.LeavesFunction || (Current.header.ends() && getShaderKind(MF) == ShaderKind::VertexPiece))
      Current.orHeaderField40(RotatingSlots);
    unsigned Mask = Current.Message ? getFixedDepSlots(*Current.Message) : 0;
    Code.waitBefore(Current, Mask);
    // No clause comes before the first one, so the GPU waits before it starts the thread.
    if (Mask && &Current == &Code.Clauses.front() && getSubtarget(MF).features().PrimaryShaderWait67)
      MF.getInfo<VestrelMachineFunctionInfo>()->getPreloadDescriptor().primary_shader_wait = Mask & ~RotatingSlots;
  }
}

// Whether the clause at `Position` never goes on to the one after it: it leaves the function, or its branch always
// jumps.
bool hasBarrierBranch(const FunctionCode& Code, unsigned Position) {
  const Clause& Current = Code.Clauses[Position];
  return Current.LeavesFunction || !is_contained(Current.Successors, Position + 1);
}

void setFlowFields(FunctionCode& Code) {
  for (unsigned Position = 0; Position < Code.Clauses.size(); ++Position) {
    Clause& Current = Code.Clauses[Position];
    if (Current.header.ends()) continue;
    bool ReachesJoin =
        any_of(Current.Successors, [&](unsigned Next) { return Code.Clauses[Next].Predecessors.size() > 1; });
    if (ReachesJoin || Current.Successors.size() > 1 || Current.LeavesFunction)
      Current.setHeaderFieldValues(ISA::HeaderFlag::Reconverge);

    if (hasBarrierBranch(Code, Position)) continue;
    Current.header.set(ClauseHeader::kPrefetch, true);
    Current.header.set(ClauseHeader::kNextMessageType,
                       ISA::mapClassNumber(Code.Clauses[Position + 1].getMessageKind()));
  }
}

bool needsHelperLanes(const Clause& Current) {
  bool Needs = Current.LeavesFunction;
  Current.forEachInstruction(
      [&](const ISA::Instruction& Instruction) { Needs |= Instruction.record().traits.has(ISA::Trait::CrossLane); });
  return Needs;
}

// The blocks from which `Block` can be reached, added to `Reaching`.
void collectReachingBlocks(const MachineBasicBlock& Block, SmallPtrSetImpl<const MachineBasicBlock*>& Reaching) {
  SmallVector<const MachineBasicBlock*, 16> Worklist = {&Block};
  while (!Worklist.empty()) {
    for (const MachineBasicBlock* Predecessor : Worklist.pop_back_val()->predecessors()) {
      if (Reaching.insert(Predecessor).second) Worklist.push_back(Predecessor);
    }
  }
}

// Helper lanes end with the last clause that needs them: a block from which no such clause can be reached ends them
// in every clause from its last one back to the last one that needs them.
void terminateHelperLanes(FunctionCode& Code) {
  SmallPtrSet<const MachineBasicBlock*, 16> Needing, Reaching;
  for (const Clause& Current : Code.Clauses) {
    if (needsHelperLanes(Current)) Needing.insert(Current.Block);
  }
  for (const MachineBasicBlock* Block : Needing) collectReachingBlocks(*Block, Reaching);

  // The clauses of a block follow one another.
  const MachineBasicBlock* Block = nullptr;
  bool Stopped = false;
  for (Clause& Current : reverse(Code.Clauses)) {
    if (std::exchange(Block, Current.Block) != Current.Block) Stopped = Reaching.contains(Block);
    Current.header.set(ClauseHeader::kTerminateHelpers, !Stopped && !Current.LeavesFunction);
    Stopped |= needsHelperLanes(Current);
  }
}

class VestrelFinalize : public CFGPreservingPass {
 public:
  VestrelFinalize() : CFGPreservingPass(VestrelFinalizeID, "Vestrel Finalize") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    FunctionCode& Code = getFunctionCode(MF);
    addFixedWaits(MF, Code);
    setFlowFields(Code);
    if (isShaderKind2(MF)) terminateHelperLanes(Code);

    const VestrelSubtarget& Subtarget = getSubtarget(MF);
    for (Clause& Current : Code.Clauses) {
      Current.header.set(ClauseHeader::kSuppressInfinity, Subtarget.suppressesInfAndNan())
          .set(ClauseHeader::kSuppressNan, Subtarget.suppressesInfAndNan());
      if (Subtarget.flushesToZeroDx11()) Current.header.set(ClauseHeader::kFlushToZero, ISA::FlushToZero::Dx11);
    }
    return true;
  }
};

}  // namespace

char VestrelFinalizeID;
Pass* createVestrelFinalize() { return new VestrelFinalize(); }

}  // namespace llvm::Vestrel

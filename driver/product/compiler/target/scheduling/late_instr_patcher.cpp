// Removes the fences, which have done their work once the waits are placed, and records where blend shaders return to.

#include "compiler/target/machine/function_info.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// The clause stays as a place for its waits and labels. Without tuples it is not emitted.
void removeFence(FunctionCode& Code, unsigned Position) {
  Clause& Fence = Code.Clauses[Position];
  Fence.Message = nullptr;
  bool DoesNothingElse = true;
  for (ISA::VestrelTuple& Tuple : Fence.tuples) {
    if (Tuple[ISA::Pipe::Add].opcode == ISA::Opcode::FENCE) Tuple[ISA::Pipe::Add] = {ISA::Opcode::NOP_ON_ADD};
    DoesNothingElse &= ISA::isNopOpcode(Tuple[ISA::Pipe::Fma].opcode) && ISA::isNopOpcode(Tuple[ISA::Pipe::Add].opcode);
  }
  if (!DoesNothingElse || !Fence.Labels.empty() || Fence.header.ends() || Fence.header.reconverges()) return;

  Code.Clauses[Position - 1].orHeaderField40(Fence.header.get(ISA::ClauseHeader::kWaitMask));
  ISA::ClauseHeader& Before = Code.Clauses[Position - 1].header;
  if (Fence.header.get(ISA::ClauseHeader::kStagingBarrier)) Before.set(ISA::ClauseHeader::kStagingBarrier, true);
  Before.set(ISA::ClauseHeader::kNextMessageType, Fence.header.get(ISA::ClauseHeader::kNextMessageType));
  Fence.tuples.clear();
}

// The clauses of message kind 6, the fences. From the back, so that a run of fences hands everything to the clause
// before it.
void removeMessageKind6Clauses(FunctionCode& Code) {
  for (unsigned Position = Code.Clauses.size(); Position-- > 0;) {
    if (Code.Clauses[Position].getMessageKind() == ISA::MessageKind::Fence) removeFence(Code, Position);
  }
}

// Nothing for a blend whose descriptor is computed.
std::optional<unsigned> getBlendDescriptorIndex(const MachineInstr& Blend) {
  constexpr unsigned DescriptorSource = 2;
  const MachineOperand& Descriptor = getSource(Blend, DescriptorSource);
  return Descriptor.isSymbol() ? blendDescriptorIndex(Descriptor.getSymbolName()) : std::nullopt;
}

void addBlendReturnPoints(MachineFunction& MF, FunctionCode& Code) {
  using Size = quor::cmpbe_chunk_TPGE_scalar_size;
  quor::QuorFunctionPayloadRef Payload = quor::getOrCreateFunctionPayload(MF.getFunction());
  SmallVector<quor::RenderTargetReturn, quor::kMaxRenderTargets> Returns;
  for (unsigned Position = 0; Position < Code.Clauses.size(); ++Position) {
    const Clause& Current = Code.Clauses[Position];
    if (!Current.Message || Current.Message->getOpcode() != BLEND) continue;
    std::optional<unsigned> Target = getBlendDescriptorIndex(*Current.Message);
    if (!Target) continue;

    StringRef Label;
    if (!Current.header.ends()) {
      Label = quor::toStringRef(Payload.pool.copyString((MF.getName() + ".blend" + Twine(Position)).str()));
      Code.Clauses[Position + 1].Labels.push_back(Code.Symbols.insert(Label.str()));
    }
    bool IsHalf =
        isOneOf(ISA::getModifier(getModifiers(*Current.Message), FamId::format), Mod::f16, Mod::s16, Mod::u16);
    Returns.push_back({*Target, IsHalf ? Size::Bits16 : Size::Bits32, Label});
  }
  Payload.setRenderTargetReturns(Returns);
}

class VestrelLateInstrPatcher : public CFGPreservingPass {
 public:
  VestrelLateInstrPatcher() : CFGPreservingPass(VestrelLateInstrPatcherID, "Vestrel Late Instruction Patcher") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    FunctionCode& Code = getFunctionCode(MF);
    removeMessageKind6Clauses(Code);
    if (isShaderKind2(MF)) addBlendReturnPoints(MF, Code);
    return true;
  }
};

}  // namespace

char VestrelLateInstrPatcherID;
Pass* createVestrelLateInstrPatcherPass() { return new VestrelLateInstrPatcher(); }

}  // namespace llvm::Vestrel

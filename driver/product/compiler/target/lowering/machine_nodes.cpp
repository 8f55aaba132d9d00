// Builds the machine nodes of instructions and messages: their sources, the reads of the fast-access uniforms, and the
// results that a message hands back in place of the node that it replaces.

#include "compiler/target/lowering/machine_nodes.h"

#include "compiler/target/machine/diagnostics.h"

#include <llvm/Analysis/MemoryLocation.h>

namespace llvm::Vestrel {
namespace {

bool hasChain(const SDNode* N) { return N->getValueType(N->getNumValues() - 1) == MVT::Other; }

// The immediates of one instruction: mostly the same few modifier words, zero above all. Each is looked up in the DAG
// once, which costs far more than the search of this short list.
class ImmediateOperands {
 public:
  explicit ImmediateOperands(const NodeBuilder& B) : B(B) {}

  SDValue get(int64_t Value) {
    for (const auto& [Known, Node] : Made) {
      if (Known == Value) return Node;
    }
    return Made.emplace_back(Value, B.immediate(Value)).second;
  }

 private:
  const NodeBuilder& B;
  SmallVector<std::pair<int64_t, SDValue>, 4> Made;
};

}  // namespace

SmallVector<SDValue, 12> buildInstructionOperands(const NodeBuilder& B, unsigned Opcode, ArrayRef<NodeSource> Sources,
                                                  Modifiers List, SDValue Chain) {
  ImmediateOperands Immediates(B);
  SmallVector<SDValue, 12> Operands;
  for (size_t Number = 0; Number < getOpcodeRecord(Opcode)->sourceDescCount; ++Number) {
    NodeSource Next = Number < Sources.size() ? Sources[Number] : Immediates.get(0);
    Operands.append({Next.Value, Immediates.get(Next.Applied.bits())});
  }
  Operands.push_back(Immediates.get(List.bits()));
  if (Chain) Operands.push_back(Chain);
  return Operands;
}

MachineSDNode* buildInstruction(const NodeBuilder& B, unsigned Opcode, SDVTList Results, ArrayRef<NodeSource> Sources,
                                Modifiers List, SDValue Chain) {
  return B.DAG.getMachineNode(Opcode, B.DL, Results, buildInstructionOperands(B, Opcode, Sources, List, Chain));
}

SDValue buildFauSource(const NodeBuilder& B, const char* Name, VestrelISD::FauSelector Selector) {
  if (!ISA::parseFAUName(Name, getFauNameForm()) || Selector == VestrelISD::FauSelector::WholeSlot)
    reportError(B.DAG.getMachineFunction(), Twine("a read of the fast-access uniforms that names no word: ") + Name);
  unsigned Flag = Selector == VestrelISD::FauSelector::HighWord ? MO_HighWord : MO_LowWord;
  return B.DAG.getTargetExternalSymbol(Name, MVT::i32, Flag);
}

MachineSDNode* buildMessage(const NodeBuilder& B, SDNode* Replaced, unsigned Opcode, EVT VT,
                            ArrayRef<NodeSource> Sources, Modifiers List) {
  SDValue Chain = hasChain(Replaced) ? Replaced->getOperand(0) : SDValue();
  SDVTList Results = Chain && VT != MVT::Other ? B.DAG.getVTList(VT, MVT::Other) : B.DAG.getVTList(VT);
  MachineSDNode* Message = buildInstruction(B, Opcode, Results, Sources, List, Chain);

  MachineFunction& MF = B.DAG.getMachineFunction();
  const MCInstrDesc& Description = MF.getSubtarget().getInstrInfo()->get(Opcode);
  if (!Description.mayLoad() && !Description.mayStore()) return Message;

  // An intrinsic without a chain reads what cannot change.
  const auto Unchanging =
      MachineMemOperand::MOLoad | MachineMemOperand::MOInvariant | MachineMemOperand::MODereferenceable;
  auto* Access = dyn_cast<MemSDNode>(Replaced);
  B.DAG.setNodeMemRefs(Message, Access ? Access->getMemOperand()
                                       : MF.getMachineMemOperand(MachinePointerInfo(), Unchanging,
                                                                 MemoryLocation::UnknownSize, Align(WordBytes)));
  return Message;
}

MVT getStagedResultType(const NodeBuilder& B, EVT VT, MVT Staging) {
  bool HasRegisters = VT.isSimple() && B.DAG.getTargetLoweringInfo().isTypeLegal(VT);
  return HasRegisters && getWordCount(VT) == getWordCount(Staging) ? VT.getSimpleVT() : Staging;
}

SDValue takeResults(const NodeBuilder& B, SDNode* Replaced, MachineSDNode* Message) {
  EVT VT = Replaced->getValueType(0);
  SDValue Chain(Message, Message->getNumValues() - 1);
  if (VT == MVT::Other) return Chain;

  SDValue Value(Message, 0);
  Value = Value.getValueType() == MVT::Other ? B.undefined(VT) : B.resize(VT, Value);
  return hasChain(Replaced) ? B.DAG.getMergeValues({Value, Chain}, B.DL) : Value;
}

}  // namespace llvm::Vestrel

// A `va_list` holds the address above the incoming stack arguments, and after it the 16-bit distance from there to the
// next unread argument.

#include <llvm/CodeGen/MachineFrameInfo.h>

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/machine/function_info.h"

namespace llvm::Vestrel {
namespace {

class ArgumentList {
 public:
  ArgumentList(const NodeBuilder& B, SDValue Address, SDValue Source)
      : B(B), Address(Address), Info(cast<SrcValueSDNode>(Source)->getValue()) {}

  EVT pointerType() const { return Address.getValueType(); }

  SDValue loadAreaBase(SDValue Chain) const { return B.DAG.getLoad(pointerType(), B.DL, Chain, Address, Info); }
  SDValue storeAreaBase(SDValue Chain, SDValue Base) const { return B.DAG.getStore(Chain, B.DL, Base, Address, Info); }

  SDValue loadNextOffset(SDValue Chain) const {
    SDValue Field = B.DAG.getLoad(MVT::i16, B.DL, Chain, offsetField(), Info.getWithOffset(pointerSize()));
    return B.node(ISD::ZERO_EXTEND, MVT::i32, {Field});
  }
  SDValue storeNextOffset(SDValue Chain, SDValue Offset) const {
    return B.DAG.getStore(Chain, B.DL, B.node(ISD::TRUNCATE, MVT::i16, {Offset}), offsetField(),
                          Info.getWithOffset(pointerSize()));
  }

 private:
  unsigned pointerSize() const { return pointerType().getStoreSize(); }
  SDValue offsetField() const { return B.DAG.getMemBasePlusOffset(Address, TypeSize::Fixed(pointerSize()), B.DL); }

  const NodeBuilder& B;
  SDValue Address;
  MachinePointerInfo Info;
};

}  // namespace

SDValue lowerVASTART(const NodeBuilder& B, SDValue Op) {
  MachineFunction& MF = B.DAG.getMachineFunction();
  ArgumentList List(B, Op.getOperand(1), Op.getOperand(2));
  // An object at offset 0 would be the first byte of the function's own frame.
  int LastByte = MF.getFrameInfo().CreateFixedObject(/*Size=*/1, /*SPOffset=*/-1, /*IsImmutable=*/true);
  SDValue Base =
      B.DAG.getMemBasePlusOffset(B.DAG.getFrameIndex(LastByte, List.pointerType()), TypeSize::Fixed(1), B.DL);
  return List.storeNextOffset(List.storeAreaBase(Op.getOperand(0), Base),
                              B.word(MF.getInfo<VestrelMachineFunctionInfo>()->varArgStackOffset));
}

// A call stores an argument at the top of its slot, in the bytes of its location's type: a scalar narrower than a
// word was widened to one, a vector keeps its own size.
SDValue lowerVAARG(const NodeBuilder& B, SDValue Op) {
  SDValue Chain = Op.getOperand(0);
  ArgumentList List(B, Op.getOperand(1), Op.getOperand(2));
  EVT VT = Op.getValueType();
  uint32_t Room = PowerOf2Ceil(getWordCount(VT)) * WordBytes;
  uint32_t Size = VT.isVector() ? uint32_t(VT.getStoreSize()) : getWordCount(VT) * WordBytes;

  SDValue Offset = B.binary(ISD::AND, B.binary(ISD::ADD, List.loadNextOffset(Chain), Room - 1), -Room);
  SDValue Depth = B.DAG.getZExtOrTrunc(B.binary(ISD::ADD, Offset, Size), B.DL, List.pointerType());
  SDValue Value =
      B.DAG.getLoad(VT, B.DL, Chain, B.binary(ISD::SUB, List.loadAreaBase(Chain), Depth), MachinePointerInfo());
  return B.DAG.getMergeValues({Value, List.storeNextOffset(Chain, B.binary(ISD::ADD, Offset, Room))}, B.DL);
}

SDValue lowerVACOPY(const NodeBuilder& B, SDValue Op) {
  SDValue Chain = Op.getOperand(0);
  ArgumentList To(B, Op.getOperand(1), Op.getOperand(3));
  ArgumentList From(B, Op.getOperand(2), Op.getOperand(4));
  return B.node(
      ISD::TokenFactor, MVT::Other,
      {To.storeAreaBase(Chain, From.loadAreaBase(Chain)), To.storeNextOffset(Chain, From.loadNextOffset(Chain))});
}

// A vector that no register holds was passed as its register-sized parts.
SDValue expandVAArgResult(const NodeBuilder& B, SDNode* N) {
  const TargetLowering& Lowering = B.DAG.getTargetLoweringInfo();
  LLVMContext& Context = *B.DAG.getContext();
  EVT VT = N->getValueType(0);
  MVT Part = Lowering.getRegisterType(Context, VT);

  SDValue Chain = N->getOperand(0);
  NodeBuilder::Words Parts;
  for (unsigned Remaining = Lowering.getNumRegisters(Context, VT); Remaining > 0; --Remaining) {
    Parts.push_back(B.DAG.getVAArg(Part, B.DL, Chain, N->getOperand(1), N->getOperand(2), Part.getStoreSize()));
    Chain = Parts.back().getValue(1);
  }

  if (Lowering.getTypeAction(Context, VT) == TargetLowering::TypeWidenVector)
    VT = Lowering.getTypeToTransformTo(Context, VT);
  Parts.resize(VT.getFixedSizeInBits() / Part.getFixedSizeInBits(), B.undefined(Part));
  return B.DAG.getMergeValues({B.node(Part.isVector() ? ISD::CONCAT_VECTORS : ISD::BUILD_VECTOR, VT, Parts), Chain},
                              B.DL);
}

}  // namespace llvm::Vestrel

// Vectors of three elements, which the passes on IR carry in other types, back in the three-element types that the
// GPU keeps in registers.
//
// The three-lane form of an intrinsic carries each vector of three elements in a vector of four whose last element is
// undefined. Lowering rebuilds its call as a call of the intrinsic that the form stands for, and widens what that
// gives back; the new call is lowered in its turn, as any other:
//
//   v4f32 LoadVarying3(word, index)      =>   widen(v3f32 LoadVarying(word, index))
//   StoreTile3(v4f16 value, pixel, ...)  =>   StoreTile(v3f16 narrow(value), pixel, ...)
//
// An access of three elements narrower than words comes as an access of two and one of the third at the address that
// AddressAdd forms. Before type legalisation the two become one access again, which the GPU makes at once:
//
//   v2f16 load a,  f16 load (AddressAdd a, 4)   =>   v3f16 load a

#include "compiler/target/lowering/lowering.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned ThreeLanes = 3;
constexpr unsigned FourLanes = 4;

bool isFourElementVector(EVT VT) { return VT.isVector() && VT.getVectorNumElements() == FourLanes; }

// The converting stores, whose value and address are brought to three elements each by itself.
bool isConvertingStore(Intr Which) {
  return isOneOf(Which, Intr::StoreConverted3, Intr::StoreConvertedAddress3, Intr::StoreConvertedUnsigned3,
                 Intr::StoreConvertedUnsignedAddress3);
}

// Of the forms of a converting store, those whose value has the lanes of the source and only the address three.
bool hasThreeLaneAddressOnly(Intr Which) {
  return Which == Intr::StoreConvertedAddress3 || Which == Intr::StoreConvertedUnsignedAddress3;
}

// Which value operands of a call are brought to three elements.
using NarrowedOperands = function_ref<bool(unsigned Position, SDValue Operand)>;

bool narrowsEveryFourElementVector(unsigned, SDValue Operand) { return isFourElementVector(Operand.getValueType()); }

// The call of `N`'s form as a call of the intrinsic that it stands for, with results `Results`; its chain and its
// memory operand are those of `N`.
SDValue rebuildCall(const NodeBuilder& B, SDNode* N, SDVTList Results, NarrowedOperands Narrows) {
  bool HasChain = N->getOpcode() != ISD::INTRINSIC_WO_CHAIN;
  unsigned IdPosition = HasChain ? 1 : 0;
  Intr Base = quor::getIntrinsicInfo(getIntrinsic(N)).threeLanesOf;

  NodeBuilder::Words Operands;
  if (HasChain) Operands.push_back(N->getOperand(0));
  Operands.push_back(B.DAG.getTargetConstant(toIntrinsicID(Base), B.DL, N->getOperand(IdPosition).getValueType()));
  for (auto Operand : enumerate(getValueOperands(N))) {
    SDValue Value = Operand.value();
    Operands.push_back(Narrows(Operand.index(), Value) ? narrowToThreeElements(B, Value) : Value);
  }
  if (const auto* Access = dyn_cast<MemIntrinsicSDNode>(N)) {
    return B.DAG.getMemIntrinsicNode(N->getOpcode(), B.DL, Results, Operands, Access->getMemoryVT(),
                                     Access->getMemOperand());
  }
  return B.DAG.getNode(N->getOpcode(), B.DL, Results, Operands);
}

// The type of the intrinsic's result for a form's result of `VT`.
EVT getBaseResultType(const NodeBuilder& B, EVT VT) {
  return isFourElementVector(VT) ? toThreeElementType(*B.DAG.getContext(), VT) : VT;
}

// The value of a rebuilt call as the form's result of `VT`.
SDValue widenResult(const NodeBuilder& B, SDValue Value, EVT VT) {
  return Value.getValueType() == VT ? Value : widenToFourElements(B, Value, VT);
}

// The address of a load or a store.
SDValue getAddress(const LSBaseSDNode* Access) {
  return isa<StoreSDNode>(Access) ? cast<StoreSDNode>(Access)->getBasePtr() : cast<LoadSDNode>(Access)->getBasePtr();
}

bool isPlainAccess(const SDNode* N) {
  if (!ISD::isNormalLoad(N) && !ISD::isNormalStore(N)) return false;
  return cast<LSBaseSDNode>(N)->isSimple();
}

// The call of AddressAdd that forms the address just past `N` from `N`'s address.
SDNode* findAddressPastAccess(const LSBaseSDNode* N) {
  SDValue Address = getAddress(N);
  uint64_t Size = N->getMemoryVT().getStoreSize();
  for (SDNode* User : Address->uses()) {
    if (getIntrinsic(User) != Intr::AddressAdd) continue;
    ArrayRef<SDUse> Operands = getValueOperands(User);
    // Only an offset known to be the size makes the two accesses adjacent.
    const auto* Offset = dyn_cast<ConstantSDNode>(Operands[1]);
    if (Operands[0] == Address && Offset && Offset->getZExtValue() == Size) return User;
  }
  return nullptr;
}

// The chain of an access, which is its last result.
SDValue getChainResult(SDNode* N) { return SDValue(N, N->getNumValues() - 1); }

}  // namespace

std::optional<ThreeElementPartner> findThreeElementPartner(const NodeBuilder& B, LSBaseSDNode* N) {
  if (!isPlainAccess(N)) return std::nullopt;
  SDNode* Past = findAddressPastAccess(N);
  if (!Past) return std::nullopt;
  EVT First = N->getMemoryVT();
  LSBaseSDNode* Partner = nullptr;
  for (SDNode* User : Past->uses()) {
    auto* Access = dyn_cast<LSBaseSDNode>(User);
    if (!Access || Access == N || Access->getOpcode() != N->getOpcode() || !isPlainAccess(Access)) continue;
    if (getAddress(Access).getNode() != Past || Access->getAddressSpace() != N->getAddressSpace()) continue;
    if (Access->getChain() != N->getChain() && Access->getChain() != getChainResult(N)) continue;
    Partner = Access;
    break;
  }
  if (!Partner) return std::nullopt;

  // `N` has the first two elements and the partner the third.
  EVT Last = Partner->getMemoryVT();
  constexpr unsigned PairLanes = 2;
  if (!First.isVector() || First.getVectorNumElements() != PairLanes || Last != First.getScalarType())
    return std::nullopt;
  unsigned Bytes = First.getStoreSize() + Last.getStoreSize();
  // The framework has no vector of three bytes, so an access of three bytes stays in two.
  constexpr unsigned HalfVectorBytes = 6, WordVectorBytes = 12;
  if (Bytes != HalfVectorBytes && Bytes != WordVectorBytes) return std::nullopt;
  bool IsFloat = First.getScalarType().isFloatingPoint();
  EVT Type = Bytes == HalfVectorBytes ? (IsFloat ? MVT::v3f16 : MVT::v3i16) : (IsFloat ? MVT::v3f32 : MVT::v3i32);

  const TargetLowering& Lowering = B.DAG.getTargetLoweringInfo();
  if (!Lowering.allowsMemoryAccess(*B.DAG.getContext(), B.DAG.getDataLayout(), Type, N->getAddressSpace(),
                                   N->getAlign(), N->getMemOperand()->getFlags()))
    return std::nullopt;
  return ThreeElementPartner{Partner, Type};
}

SDValue mergeThreeElementAccesses(const NodeBuilder& B, TargetLowering::DAGCombinerInfo& Combiner, SDNode* Access) {
  auto* N = cast<LSBaseSDNode>(Access);
  std::optional<ThreeElementPartner> Found = findThreeElementPartner(B, N);
  if (!Found) return {};
  LSBaseSDNode* Partner = Found->Partner;
  MachineFunction& MF = B.DAG.getMachineFunction();
  MachineMemOperand* Memory = MF.getMachineMemOperand(N->getMemOperand(), 0, Found->Type.getStoreSize());
  unsigned FirstWords = getWordCount(N->getMemoryVT());

  if (auto* Store = dyn_cast<StoreSDNode>(N)) {
    // The merged store is made where the first one was, so neither value may wait for the other store.
    SDValue First = Store->getValue(), Last = cast<StoreSDNode>(Partner)->getValue();
    if (N->isPredecessorOf(Last.getNode()) || Partner->isPredecessorOf(First.getNode())) return {};
    NodeBuilder::Words Words = B.splitIntoRegisterWords(First);
    Words.push_back(Last);
    SDValue Merged =
        B.DAG.getStore(N->getChain(), B.DL, B.joinRegisterWords(Found->Type, Words), getAddress(N), Memory);
    Combiner.CombineTo(Partner, Merged);
    Combiner.CombineTo(N, Merged);
    return SDValue(N, 0);
  }

  SDValue Merged = B.DAG.getLoad(Found->Type, B.DL, N->getChain(), getAddress(N), Memory);
  NodeBuilder::Words Words = B.splitIntoRegisterWords(Merged);
  SDValue First = B.joinRegisterWords(N->getValueType(0), ArrayRef<SDValue>(Words).take_front(FirstWords));
  SDValue Last = B.retypeIfNeeded(Partner->getValueType(0), Words[FirstWords]);
  Combiner.CombineTo(Partner, Last, Merged.getValue(1));
  Combiner.CombineTo(N, First, Merged.getValue(1));
  return SDValue(N, 0);
}

EVT toThreeElementType(LLVMContext& Context, EVT VT) {
  EVT Element = VT.getScalarType();
  if (Element == MVT::i8) return EVT::getVectorVT(Context, MVT::i8, ThreeLanes);
  if (Element == MVT::i16) return MVT::v3i16;
  if (Element == MVT::i32) return MVT::v3i32;
  if (Element == MVT::i64) return MVT::v3i64;
  if (Element == MVT::f16) return MVT::v3f16;
  if (Element == MVT::f32) return MVT::v3f32;
  return MVT::v3f64;
}

// Elements of 8 or 16 bits: three and four of them occupy the same registers.
SDValue narrowToThreeElements(const NodeBuilder& B, SDValue V) {
  EVT VT = V.getValueType();
  if (!isFourElementVector(VT)) return V;
  EVT Narrow = toThreeElementType(*B.DAG.getContext(), VT);
  if (VT.getScalarSizeInBits() != WordBits) return B.retypeIfNeeded(Narrow, V);
  NodeBuilder::Words Words = B.splitIntoRegisterWords(V);
  return B.joinRegisterWords(Narrow, ArrayRef<SDValue>(Words).take_front(ThreeLanes));
}

SDValue widenToFourElements(const NodeBuilder& B, SDValue V, EVT VT) {
  if (VT.getScalarSizeInBits() != WordBits) return B.retypeIfNeeded(VT, V);
  // The fourth word stays undefined.
  return B.joinRegisterWords(VT, B.splitIntoRegisterWords(V));
}

SDValue rebuildIntrinsicThreeWide(const NodeBuilder& B, SDNode* N) {
  EVT VT = N->getValueType(0);
  SDValue Call = rebuildCall(B, N, B.DAG.getVTList(getBaseResultType(B, VT)), narrowsEveryFourElementVector);
  return widenResult(B, Call, VT);
}

SDValue rebuildMemoryNodeThreeWide(const NodeBuilder& B, SDNode* N) {
  EVT VT = N->getValueType(0);
  SDValue Call =
      rebuildCall(B, N, B.DAG.getVTList(getBaseResultType(B, VT), MVT::Other), narrowsEveryFourElementVector);
  return B.DAG.getMergeValues({widenResult(B, Call, VT), Call.getValue(1)}, B.DL);
}

// Operand 0 is the value, operand 1 the address.
SDValue rebuildMemoryNodeTwoTypes(const NodeBuilder& B, SDNode* N) {
  constexpr unsigned StoredValue = 0;
  bool KeepsValue = hasThreeLaneAddressOnly(getIntrinsic(N));
  return rebuildCall(B, N, B.DAG.getVTList(MVT::Other), [&](unsigned Position, SDValue Operand) {
    return isFourElementVector(Operand.getValueType()) && !(KeepsValue && Position == StoredValue);
  });
}

SDValue rebuildVoidIntrinsicThreeWide(const NodeBuilder& B, SDNode* N) {
  return rebuildCall(B, N, B.DAG.getVTList(MVT::Other), narrowsEveryFourElementVector);
}

SDValue lowerThreeLaneForm(const NodeBuilder& B, SDValue Op) {
  SDNode* N = Op.getNode();
  Intr Which = getIntrinsic(N);
  if (Which == Intr::None || quor::getIntrinsicInfo(Which).threeLanesOf == Intr::None) return {};
  switch (N->getOpcode()) {
    case ISD::INTRINSIC_WO_CHAIN: return rebuildIntrinsicThreeWide(B, N);
    case ISD::INTRINSIC_W_CHAIN: return rebuildMemoryNodeThreeWide(B, N);
    default: return isConvertingStore(Which) ? rebuildMemoryNodeTwoTypes(B, N) : rebuildVoidIntrinsicThreeWide(B, N);
  }
}

}  // namespace llvm::Vestrel

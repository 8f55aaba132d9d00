// Combines of booleans before type legalisation.
//
// The GPU keeps a boolean in a whole register, 0 or 1 in a scalar and 0 or all ones in a lane, and compares pairs of
// halves at once. LLVM builds i1 values, which the type legaliser would promote lane by lane. These combines do the
// work in the type that the value already has and truncate once at the end:
//
//   and i1 (trunc i32 a), (trunc i32 b)         =>   trunc i1 (and i32 a, b)
//   brcond (trunc i32 x), x is 0 or 1           =>   brcond x
//   setcc v2i1 (v2f16 a), b                     =>   trunc v2i1 (setcc v2i16 a, b)

#include <llvm/Support/KnownBits.h>

#include "compiler/target/lowering/lowering.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned LargestPairedLanes = 4;
constexpr unsigned PairLanes = 2;

SDValue skipTruncates(SDValue V) {
  while (V.getOpcode() == ISD::TRUNCATE) V = V.getOperand(0);
  return V;
}

// i1, or a vector of at most four i1.
bool isSmallBooleanType(EVT VT) {
  return VT.getScalarType() == MVT::i1 && (!VT.isVector() || VT.getVectorNumElements() <= LargestPairedLanes);
}

enum class BooleanForm { Unknown, ZeroOrOne, ZeroOrAllOnes };

// What every lane of `V` is known to hold.
BooleanForm getBooleanForm(const SelectionDAG& DAG, SDValue V) {
  if (DAG.ComputeNumSignBits(V) == V.getScalarValueSizeInBits()) return BooleanForm::ZeroOrAllOnes;
  KnownBits Known = DAG.computeKnownBits(V);
  return Known.countMinLeadingZeros() + 1 >= Known.getBitWidth() ? BooleanForm::ZeroOrOne : BooleanForm::Unknown;
}

// The wider type in which `V` can be built again with the same low bit in every lane, when there is one.
std::optional<EVT> canWidenBoolean(SDValue V) {
  switch (V.getOpcode()) {
    case ISD::Constant:
      if (V.getValueType() == MVT::i1 || V.getValueType() == MVT::i8) return EVT(MVT::i16);
      return std::nullopt;
    case ISD::EXTRACT_ELEMENT:
      if (skipTruncates(V.getOperand(0)).getValueType() == MVT::v2i16) return EVT(MVT::i16);
      return std::nullopt;
    case ISD::BUILD_VECTOR: {
      if (V.getValueType() != MVT::v2i8 && V.getValueType() != MVT::v2i1) return std::nullopt;
      bool AllConstant = all_of(V->op_values(), [](SDValue Lane) {
        return Lane.isUndef() || isa<ConstantSDNode>(Lane) || isa<ConstantFPSDNode>(Lane);
      });
      return AllConstant ? std::optional<EVT>(MVT::v2i16) : std::nullopt;
    }
    case ISD::SETCC:
      if (V.getOperand(0).getValueType() == MVT::f16) return EVT(MVT::i32);
      return std::nullopt;
    default: return std::nullopt;
  }
}

bool comparesSigned(ISD::CondCode Condition) {
  return isOneOf(Condition, ISD::SETGT, ISD::SETGE, ISD::SETLT, ISD::SETLE);
}

// `V`, which `canWidenBoolean` accepted, built in `VT`.
SDValue rebuildWidenedBoolean(const NodeBuilder& B, SDValue V, EVT VT) {
  switch (V.getOpcode()) {
    case ISD::Constant: return B.DAG.getConstant(cast<ConstantSDNode>(V)->getSExtValue(), B.DL, VT);
    case ISD::BUILD_VECTOR: return B.node(ISD::SIGN_EXTEND, VT, {V});
    case ISD::EXTRACT_ELEMENT:
      return B.node(ISD::EXTRACT_VECTOR_ELT, VT, {skipTruncates(V.getOperand(0)), V.getOperand(1)});
    default: {
      auto Condition = cast<CondCodeSDNode>(V.getOperand(2))->get();
      unsigned Widening = V.getOperand(0).getValueType().isFloatingPoint() ? ISD::FP_EXTEND
                          : comparesSigned(Condition)                      ? ISD::SIGN_EXTEND
                                                                           : ISD::ZERO_EXTEND;
      EVT Operand = Widening == ISD::FP_EXTEND ? EVT(MVT::f32) : EVT(MVT::i32);
      return B.DAG.getSetCC(B.DL, VT, B.node(Widening, Operand, {V.getOperand(0)}),
                            B.node(Widening, Operand, {V.getOperand(1)}), Condition);
    }
  }
}

// A condition that holds when both lanes of a compare of two halves hold,
//
//   and i1 (extractelt (setcc v2f16 a, b, cc), 0), (extractelt same, 1)
//
// as one test of the inverted compare: seteq (bitcast i32 (setcc v2i16 a, b, !cc)), 0.
SDValue matchBothLanesCondition(const NodeBuilder& B, SDValue Condition) {
  if (Condition.getOpcode() != ISD::AND || Condition.getValueType() != MVT::i1) return {};
  SDValue First = Condition.getOperand(0);
  SDValue Second = Condition.getOperand(1);
  if (First.getOpcode() != ISD::EXTRACT_VECTOR_ELT || Second.getOpcode() != ISD::EXTRACT_VECTOR_ELT) return {};
  SDValue Compare = First.getOperand(0);
  if (Compare != Second.getOperand(0) || Compare.getOpcode() != ISD::SETCC) return {};
  EVT Compared = Compare.getOperand(0).getValueType();
  if (Compared.getScalarSizeInBits() != HalfBits || !Compared.isVector() ||
      Compared.getVectorNumElements() != PairLanes)
    return {};
  const auto* FirstLane = dyn_cast<ConstantSDNode>(First.getOperand(1));
  const auto* SecondLane = dyn_cast<ConstantSDNode>(Second.getOperand(1));
  if (!FirstLane || !SecondLane || (FirstLane->getZExtValue() | SecondLane->getZExtValue()) != 1 ||
      FirstLane->getZExtValue() == SecondLane->getZExtValue())
    return {};

  auto Test = cast<CondCodeSDNode>(Compare.getOperand(2))->get();
  SDValue Inverted = B.DAG.getSetCC(B.DL, MVT::v2i16, Compare.getOperand(0), Compare.getOperand(1),
                                    ISD::getSetCCInverse(Test, Compared));
  return B.compare(B.DAG.getBitcast(MVT::i32, Inverted), ISD::SETEQ, B.word(0));
}

}  // namespace

SDValue combineBooleanLogic(const NodeBuilder& B, SDValue Op) {
  if (!isSmallBooleanType(Op.getValueType())) return {};
  SDValue X = skipTruncates(Op.getOperand(0));
  SDValue Y = skipTruncates(Op.getOperand(1));
  EVT XType = X.getValueType();
  EVT YType = Y.getValueType();

  SDValue Wide;
  if (XType == YType && Op.getScalarValueSizeInBits() < XType.getScalarSizeInBits())
    Wide = B.node(Op.getOpcode(), XType, {X, Y});
  else if (std::optional<EVT> Widened = canWidenBoolean(X); Widened && *Widened == YType)
    Wide = B.node(Op.getOpcode(), YType, {rebuildWidenedBoolean(B, X, YType), Y});
  else if (std::optional<EVT> Widened = canWidenBoolean(Y); Widened && *Widened == XType)
    Wide = B.node(Op.getOpcode(), XType, {X, rebuildWidenedBoolean(B, Y, XType)});
  else
    return {};
  return B.node(ISD::TRUNCATE, Op.getValueType(), {Wide});
}

SDValue combineExtractOfTruncate(const NodeBuilder& B, SDValue Op) {
  SDValue Truncated = Op.getOperand(0);
  if (Op.getValueType() != MVT::i1 || Truncated.getOpcode() != ISD::TRUNCATE) return {};
  SDValue Vector = Truncated.getOperand(0);
  SDValue Lane =
      B.node(ISD::EXTRACT_VECTOR_ELT, Vector.getValueType().getVectorElementType(), {Vector, Op.getOperand(1)});
  return B.node(ISD::TRUNCATE, MVT::i1, {Lane});
}

SDValue combineBooleanSetCC(const NodeBuilder& B, SDValue Op) {
  EVT Compared = Op.getOperand(0).getValueType();
  if (!isSmallBooleanType(Op.getValueType()) || Compared.getScalarSizeInBits() > WordBits) return {};
  EVT Result = B.DAG.getTargetLoweringInfo().getSetCCResultType(B.DAG.getDataLayout(), *B.DAG.getContext(), Compared);
  SDValue Wide = B.node(ISD::SETCC, Result, {Op.getOperand(0), Op.getOperand(1), Op.getOperand(2)}, Op->getFlags());
  return B.node(ISD::TRUNCATE, Op.getValueType(), {Wide});
}

SDValue combineBranchCondition(const NodeBuilder& B, SDValue Op) {
  SDValue Condition = Op.getOperand(1);
  SDValue Tested;
  if (Condition.getOpcode() == ISD::TRUNCATE) {
    Tested = skipTruncates(Condition);
    if (Tested.getValueSizeInBits() > WordBits || getBooleanForm(B.DAG, Tested) == BooleanForm::Unknown) return {};
  } else {
    Tested = matchBothLanesCondition(B, Condition);
    if (!Tested) return {};
  }
  if (Tested.getValueSizeInBits() < WordBits) Tested = B.DAG.getBoolExtOrTrunc(Tested, B.DL, MVT::i32, MVT::i1);
  return B.node(ISD::BRCOND, MVT::Other, {Op.getOperand(0), Tested, Op.getOperand(2)});
}

SDValue combineSelectCondition(const NodeBuilder& B, SDValue Op) {
  SDValue Condition = Op.getOperand(0);
  EVT VT = Op.getValueType();
  if (VT.getSizeInBits() > 2 * WordBits || Condition.getValueType() != MVT::i1) return {};
  if (SDValue BothLanes = matchBothLanesCondition(B, Condition))
    return B.select(BothLanes, Op.getOperand(1), Op.getOperand(2));
  if (Condition.getOpcode() != ISD::TRUNCATE) return {};

  // A select tests a whole word, whatever it chooses between.
  SDValue Widened = B.DAG.getBoolExtOrTrunc(skipTruncates(Condition), B.DL, MVT::i32, MVT::i1);
  if (getBooleanForm(B.DAG, Widened) == BooleanForm::Unknown) return {};
  return B.select(Widened, Op.getOperand(1), Op.getOperand(2));
}

SDValue combineSplatShuffle(const NodeBuilder& B, SDValue Op) {
  auto* Shuffle = cast<ShuffleVectorSDNode>(Op.getNode());
  if (Op.getOperand(0).isUndef()) return B.DAG.getCommutedVectorShuffle(*Shuffle);

  ArrayRef<int> Mask = Shuffle->getMask();
  SDValue Subvector = Op.getOperand(0);
  if (!Op.getOperand(1).isUndef() || Mask.front() < 0 || !is_splat(Mask) ||
      Subvector.getOpcode() != ISD::EXTRACT_SUBVECTOR || !isa<ConstantSDNode>(Subvector.getOperand(1)))
    return {};
  EVT VT = Op.getValueType();
  unsigned Lane = Mask.front() + Subvector.getConstantOperandVal(1);
  SDValue Element = B.node(ISD::EXTRACT_VECTOR_ELT, VT.getVectorElementType(), {Subvector.getOperand(0), B.word(Lane)});
  return B.DAG.getSplatBuildVector(VT, B.DL, Element);
}

SDValue combineBooleanToFP(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  SDValue Truncated = Op.getOperand(0);
  EVT Boolean = Truncated.getValueType();
  if (!isOneOf(VT, EVT(MVT::v2f16), EVT(MVT::f16), EVT(MVT::f32)) || !isOneOf(Boolean, EVT(MVT::i1), EVT(MVT::v2i1)) ||
      Truncated.getOpcode() != ISD::TRUNCATE)
    return {};
  SDValue Source = skipTruncates(Truncated);
  unsigned SourceBits = Source.getScalarValueSizeInBits();
  if (Source.getValueSizeInBits() > WordBits || VT.getScalarSizeInBits() < SourceBits) return {};

  bool IsUnsigned = Op.getOpcode() == ISD::UINT_TO_FP;
  BooleanForm Form = getBooleanForm(B.DAG, Source);
  if (IsUnsigned && Form == BooleanForm::ZeroOrAllOnes && SourceBits == VT.getScalarSizeInBits()) {
    // All ones masked by the pattern of 1.0 is 1.0.
    APInt One = APFloat(SelectionDAG::EVTToAPFloatSemantics(VT.getScalarType()), 1).bitcastToAPInt();
    SDValue Mask = B.DAG.getConstant(One, B.DL, Source.getValueType());
    return B.DAG.getBitcast(VT, B.node(ISD::AND, Source.getValueType(), {Source, Mask}));
  }
  bool Exact = IsUnsigned ? Form == BooleanForm::ZeroOrOne : Form == BooleanForm::ZeroOrAllOnes;
  return Exact ? B.node(Op.getOpcode(), VT, {Source}) : SDValue();
}

}  // namespace llvm::Vestrel

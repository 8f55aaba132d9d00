// Combines after legalisation that move whole registers instead of single lanes, and share one paired conversion
// between its users:
//
//   build_vector v4i8 (retype V), (lane1 V), (retype U), (lane1 U)   =>   retype (build_vector v2i16 V, U)
//   build_vector v2f16 (fp_round x), (fp_round x)                  =>   PackHalves x, x
//   fp_round x, beside PackHalves x, x                              =>   the low half of PackHalves x, x

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/selection/patterns.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned WordLanesOfBytes = WordBits / ByteBits;

// The word of which `Lane` is byte 1, when it is one.
SDValue getByteOneSource(SDValue Lane) {
  Lane = skipRetypes(Lane);
  return Lane.getOpcode() == VestrelISD::EXTRACT_LANE1 ? skipRetypes(Lane.getOperand(0)) : SDValue();
}

bool isBytePair(SDValue V) { return V.getValueType() == MVT::v2i8; }

// Two pairs of bytes, each still whole in its register.
SDValue combineBytePairs(const NodeBuilder& B, SDValue Op) {
  SDValue Low = skipRetypes(Op.getOperand(0));
  SDValue High = skipRetypes(Op.getOperand(2));
  if (!isBytePair(Low) || !isBytePair(High) || getByteOneSource(Op.getOperand(1)) != Low ||
      getByteOneSource(Op.getOperand(3)) != High)
    return {};
  SDValue Halves =
      B.DAG.getBuildVector(MVT::v2i16, B.DL, {B.retypeIfNeeded(MVT::i16, Low), B.retypeIfNeeded(MVT::i16, High)});
  return B.retypeIfNeeded(MVT::v4i8, Halves);
}

// Whether `Lane` is the high 16-bit lane of `Pair`, seen as a lane or retyped.
bool isHighLaneOf(SDValue Lane, SDValue Pair) {
  if (Lane.getOpcode() == VestrelISD::RETYPE) Lane = Lane.getOperand(0);
  return Lane.getOpcode() == VestrelISD::SPLAT_LANE1 && Lane.getOperand(0) == Pair;
}

// The two 16-bit lanes of a BUILD_VECTOR.
SDValue combineHalfPair(const NodeBuilder& B, SDValue Op) {
  SDValue X = Op.getOperand(0);
  SDValue Y = Op.getOperand(1);
  if (X == Y && Y.getOpcode() == ISD::FP_ROUND && Y.getValueType() == MVT::f16 &&
      Y.getOperand(0).getValueType() == MVT::f32)
    return B.intrinsic(Intr::PackHalves, MVT::v2f16, {Y.getOperand(0), Y.getOperand(0)});
  if (Y.isUndef()) return B.retypeIfNeeded(Op.getValueType(), X);

  if (X.getOpcode() != VestrelISD::RETYPE || !isHighLaneOf(Y, X.getOperand(0))) return {};
  return B.retypeIfNeeded(Op.getValueType(), X.getOperand(0));
}

}  // namespace

SDValue matchByteGather(const NodeBuilder& B, SDValue Op) {
  if (Op.getValueType() != MVT::v4i8) return {};
  SDValue Gathered;
  for (auto Lane : enumerate(Op->ops())) {
    SDValue Operand = Lane.value();
    if (Operand.isUndef()) continue;
    if (Operand.getOpcode() != ISD::EXTRACT_VECTOR_ELT || !isa<ConstantSDNode>(Operand.getOperand(1))) return {};
    if (Operand.getConstantOperandVal(1) != Lane.index()) return {};
    if (!Gathered) Gathered = Operand.getOperand(0);
    if (Operand.getOperand(0) != Gathered) return {};
  }
  if (!Gathered || Gathered.getValueSizeInBits() >= WordBits) return {};
  return B.retypeIfNeeded(MVT::v4i8, Gathered);
}

SDValue combineLateBuildVector(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  if (VT == MVT::v4i8 && Op.getNumOperands() == WordLanesOfBytes) {
    if (SDValue Pairs = combineBytePairs(B, Op)) return Pairs;
    return matchByteGather(B, Op);
  }
  if (Op.getNumOperands() == 2 && VT.getScalarSizeInBits() == HalfBits) return combineHalfPair(B, Op);
  return {};
}

// Only a view of the same kind of float clamps the same bits: a pair of halves seen as a float is not clamped as one.
SDValue combineSaturateOfRetype(const NodeBuilder& B, SDValue Op) {
  SDValue Retype = Op.getOperand(0);
  if (Retype.getOpcode() != VestrelISD::RETYPE) return {};
  SDValue X = Retype.getOperand(0);
  EVT Inner = X.getValueType();
  if (!Inner.isFloatingPoint() || Inner.getScalarType() != Op.getValueType().getScalarType() || !Inner.isSimple() ||
      !isSelectable(Operation(Op.getNode()), Inner.getSimpleVT(), Inner.getSimpleVT()))
    return {};
  return B.retypeIfNeeded(Op.getValueType(), B.unary(Op.getOpcode(), X));
}

SDValue combineRoundToHalf(const NodeBuilder& B, SDValue Op) {
  SDValue X = Op.getOperand(0);
  if (Op.getValueType() != MVT::f16 || X.getValueType() != MVT::f32) return {};
  for (SDNode* User : X->uses()) {
    bool IsPair = getIntrinsic(User) == Intr::PackHalves && User->getValueType(0) == MVT::v2f16 &&
                  getValueOperands(User)[0].get() == X && getValueOperands(User)[1].get() == X;
    if (IsPair) return B.retypeIfNeeded(MVT::f16, SDValue(User, 0));
  }
  return {};
}

}  // namespace llvm::Vestrel

// Conversions. The GPU converts between 32-bit integers and floats, and between floats and halves; every other pair of
// types goes through those. A GPU with double precision converts between floats and 64-bit integers through doubles.

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/lowering/machine_nodes.h"
#include "compiler/target/selection/patterns.h"

namespace llvm::Vestrel {
namespace {

// The intrinsics that convert with one rounding.
struct RoundingForms {
  ISD::NodeType ToWhole;  // rounds a float to an integral float in the same way
  Intr ToSigned, ToSignedSat, ToUnsigned, ToUnsignedSat, FromSigned, FromUnsigned, Narrow;
  Modifiers Mode;  // of an instruction that rounds so
};

using enum Intr;
constexpr RoundingForms Nearest = {ISD::FRINT,          ToSignedNearest,      ToSignedNearestSat,
                                   ToUnsignedNearest,   ToUnsignedNearestSat, FromSignedNearest,
                                   FromUnsignedNearest, NarrowNearest,        {}};
constexpr RoundingForms TowardZero = {
    ISD::FTRUNC,          ToSignedTowardZero,     ToSignedTowardZeroSat, ToUnsignedTowardZero, ToUnsignedTowardZeroSat,
    FromSignedTowardZero, FromUnsignedTowardZero, NarrowTowardZero,      {Mod::round_zero}};
constexpr RoundingForms Roundings[] = {
    Nearest,
    TowardZero,
    {ISD::FFLOOR,
     ToSignedDown,
     ToSignedDownSat,
     ToUnsignedDown,
     ToUnsignedDownSat,
     FromSignedDown,
     FromUnsignedDown,
     NarrowDown,
     {Mod::round_down}},
    {ISD::FCEIL,
     ToSignedUp,
     ToSignedUpSat,
     ToUnsignedUp,
     ToUnsignedUpSat,
     FromSignedUp,
     FromUnsignedUp,
     NarrowUp,
     {Mod::round_up}},
    {ISD::DELETED_NODE, None, None, None, None, FromSignedOdd, FromUnsignedOdd, NarrowOdd, {Mod::round_odd}},
};

struct Conversion {
  const RoundingForms* Rounding;
  bool IsSigned = false;
  bool Saturates = false;
};

std::optional<Conversion> classify(Operation What) {
  if (What == ISD::FP_TO_SINT || What == ISD::FP_TO_UINT) return Conversion{&TowardZero, What == ISD::FP_TO_SINT};
  if (What == ISD::SINT_TO_FP || What == ISD::UINT_TO_FP) return Conversion{&Nearest, What == ISD::SINT_TO_FP};
  if (What == ISD::FP_ROUND || What == ISD::FP_EXTEND) return Conversion{&Nearest};
  // Every other conversion is an intrinsic, and lowering asks this of every node.
  if (!What.isIntrinsic()) return std::nullopt;

  for (const RoundingForms& Forms : Roundings) {
    bool Saturates = What == Forms.ToSignedSat || What == Forms.ToUnsignedSat;
    bool IsSigned = What == Forms.ToSigned || What == Forms.ToSignedSat || What == Forms.FromSigned;
    if (Saturates || IsSigned || What == Forms.ToUnsigned || What == Forms.FromUnsigned || What == Forms.Narrow)
      return Conversion{&Forms, IsSigned, Saturates};
  }
  return std::nullopt;
}

// The bounds are integers of the value's own width, so they are exact whatever the width of the float was.
SDValue clampToIntegerRange(const NodeBuilder& B, SDValue Value, unsigned Bits, bool IsSigned) {
  EVT VT = Value.getValueType();
  auto Bound = [&](const APInt& Limit) {
    return B.DAG.getConstant(IsSigned ? Limit.sext(VT.getFixedSizeInBits()) : Limit.zext(VT.getFixedSizeInBits()), B.DL,
                             VT);
  };
  if (!IsSigned) return B.binary(ISD::UMIN, Value, Bound(APInt::getMaxValue(Bits)));
  return B.binary(ISD::SMIN, B.binary(ISD::SMAX, Value, Bound(APInt::getSignedMinValue(Bits))),
                  Bound(APInt::getSignedMaxValue(Bits)));
}

// The double's conversion to 64 bits saturates and gives 0 for a NaN; a narrower result is clamped from there.
SDValue convertDoubleToInteger(const NodeBuilder& B, SDValue X, EVT VT, Conversion How) {
  SDValue Wide = buildValue(B, How.IsSigned ? F64_TO_S64 : F64_TO_U64, MVT::i64, {X}, How.Rounding->Mode);
  if (How.Saturates && VT != MVT::i64) Wide = clampToIntegerRange(B, Wide, VT.getFixedSizeInBits(), How.IsSigned);
  return B.DAG.getZExtOrTrunc(Wide, B.DL, VT);
}

// Widening is exact, and the conversion of the double saturates and gives 0 for a NaN.
SDValue convertThroughDouble(const NodeBuilder& B, SDValue X, Conversion How) {
  SDValue Double =
      buildValue(B, F32_TO_F64, MVT::f64, {B.joinRegisterWords(MVT::i64, {B.retypeIfNeeded(MVT::i32, X)})});
  return buildValue(B, How.IsSigned ? F64_TO_S64 : F64_TO_U64, MVT::i64, {Double}, How.Rounding->Mode);
}

// Rounding to odd first keeps what lies below the float's last place, so that the second rounding is the only one.
SDValue convertWideThroughDouble(const NodeBuilder& B, SDValue X, Conversion How) {
  SDValue Double = buildValue(B, How.IsSigned ? S64_TO_F64 : U64_TO_F64, MVT::f64, {X}, {Mod::round_odd});
  SDValue Single = buildValue(B, F64_TO_F32, MVT::i64, {Double}, How.Rounding->Mode);
  return B.retypeIfNeeded(MVT::f32, B.getLowPart(Single));
}

SDValue convertToInteger(const NodeBuilder& B, SDValue X, EVT VT, Conversion How) {
  bool IsNarrowing = VT.bitsLT(X.getValueType());
  X = B.DAG.getFPExtendOrRound(X, B.DL, MVT::f32);
  if (VT == MVT::i64 && hasDoublePrecision(B)) return convertThroughDouble(B, X, How);
  if (VT == MVT::i64) return convertFloatToWideInteger(B, B.unary(How.Rounding->ToWhole, X), How.IsSigned);

  SDValue Word = B.intrinsic(How.IsSigned ? How.Rounding->ToSigned : How.Rounding->ToUnsigned, MVT::i32, {X});
  // A conversion to an integer that is as wide as the float always saturates.
  if (VT != MVT::i32 && (How.Saturates || !IsNarrowing))
    Word = clampToIntegerRange(B, Word, VT.getFixedSizeInBits(), How.IsSigned);
  return B.retypeIfNeeded(VT, Word);
}

// Rounding twice on the way to a half is harmless: an integer that a float cannot hold overflows a half.
SDValue convertToFloat(const NodeBuilder& B, SDValue X, EVT VT, Conversion How) {
  if (X.getValueType() == MVT::i64 && hasDoublePrecision(B)) {
    X = convertWideThroughDouble(B, X, How);
  } else if (X.getValueType() == MVT::i64) {
    X = convertWideIntegerToFloat(B, X, How.IsSigned, How.Rounding->FromUnsigned);
  } else if (X.getValueType().isInteger()) {
    X = B.node(How.IsSigned ? ISD::SIGN_EXTEND : ISD::ZERO_EXTEND, MVT::i32, {X});
    X = B.intrinsic(How.IsSigned ? How.Rounding->FromSigned : How.Rounding->FromUnsigned, MVT::f32, {X});
  }
  if (VT == MVT::f32) return X;
  if (How.Rounding->Narrow == NarrowNearest) return B.DAG.getFPExtendOrRound(X, B.DL, VT);
  return B.intrinsic(How.Rounding->Narrow, VT, {X});
}

// A conversion of one value whose types are not both those of an instruction.
SDValue convertScalar(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  SDValue X = getValueOperands(Op.getNode()).front();
  Conversion How = *classify(Operation(Op.getNode()));
  if (VT == MVT::f64 || X.getValueType() == MVT::f64) return lowerDoubleArithmetic(B, Op);
  if (VT == X.getValueType()) return X;
  return VT.isInteger() ? convertToInteger(B, X, VT, How) : convertToFloat(B, X, VT, How);
}

// The conversion intrinsics name their rounding and whether they saturate, which a double's conversion to an integer
// honours by itself.
SDValue lowerConvertIntrinsic(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  SDValue X = getValueOperands(Op.getNode()).front();
  if (X.getValueType() == MVT::f64 && VT.isInteger() && hasDoublePrecision(B))
    return convertDoubleToInteger(B, X, VT, *classify(Operation(Op.getNode())));
  return convertScalar(B, Op);
}

}  // namespace

bool isConversion(Operation What) { return classify(What).has_value(); }

SDValue lowerConversion(const NodeBuilder& B, SDValue Op) {
  if (isSelectable(Op.getNode())) return Op;
  if (Op.getValueType().isVector()) return lowerVectorOpByParts(B, Op);
  if (getIntrinsic(Op.getNode()) != Intr::None) return lowerConvertIntrinsic(B, Op);
  return convertScalar(B, Op);
}

// The extension of a byte or a half that a lane node moved to the bottom of its word reads it where it lies.
SDValue extendLaneInPlace(const NodeBuilder& B, SDValue Op) {
  SDValue Lane = Op.getOperand(0);
  if (Lane.getOpcode() != VestrelISD::RETYPE) return Op;
  SDValue Move = Lane.getOperand(0);
  bool IsSigned = Op.getOpcode() == ISD::SIGN_EXTEND;
  if (Lane.getValueType() == MVT::i16 && Move.getOpcode() == VestrelISD::SPLAT_LANE1)
    return buildValue(B, IsSigned ? S16_TO_S32 : U16_TO_U32, MVT::i32, {NodeSource(Move.getOperand(0), {Mod::h1})});
  std::optional<unsigned> Byte = VestrelISD::getExtractedByte(Move.getOpcode());
  if (Lane.getValueType() != MVT::i8 || !Byte) return Op;
  constexpr Mod Bytes[] = {Mod::b0, Mod::b1, Mod::b2, Mod::b3};
  return buildValue(B, IsSigned ? S8_TO_S32 : U8_TO_U32, MVT::i32, {NodeSource(Move.getOperand(0), {Bytes[*Byte]})});
}

SDValue lowerIntegerResize(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  SDValue X = Op.getOperand(0);
  if (VT.isVector()) return lowerVectorOpByParts(B, Op);
  if (Op.getOpcode() == ISD::TRUNCATE || Op.getOpcode() == ISD::ANY_EXTEND) return B.resize(VT, X);
  if (VT == MVT::i32) return extendLaneInPlace(B, Op);

  SDValue Word = B.node(Op.getOpcode(), MVT::i32, {X});
  if (VT != MVT::i64) return B.retypeIfNeeded(VT, Word);
  return B.join({Word, Op.getOpcode() == ISD::SIGN_EXTEND ? B.binary(ISD::SRA, Word, WordBits - 1) : B.word(0)});
}

// The conversions that give or take a half as the low bits of an integer.
SDValue lowerHalfAsInteger(const NodeBuilder& B, SDValue Op) {
  if (Op.getOpcode() == ISD::FP16_TO_FP)
    return B.DAG.getFPExtendOrRound(B.resize(MVT::f16, Op.getOperand(0)), B.DL, Op.getValueType());
  SDValue Bits = B.retypeIfNeeded(MVT::i16, B.DAG.getFPExtendOrRound(Op.getOperand(0), B.DL, MVT::f16));
  return B.DAG.getZExtOrTrunc(Bits, B.DL, Op.getValueType());
}

SDValue lowerSIGN_EXTEND_INREG(const NodeBuilder& B, SDValue Op) {
  if (Op.getValueType().isVector()) return lowerVectorOpByParts(B, Op);
  SDValue Narrow = B.resize(cast<VTSDNode>(Op.getOperand(1))->getVT(), Op.getOperand(0));
  return B.node(ISD::SIGN_EXTEND, Op.getValueType(), {Narrow});
}

}  // namespace llvm::Vestrel

// Double-precision arithmetic, on the GPUs that have its instructions. They read and write register pairs and run
// only in 64-bit clauses, which the clause former opens for them. Negation and absolute value change the sign bit in
// the high word.
//
// The instruction set has no division, root, rounding to whole numbers, minimum or maximum of doubles. Division and the
// square root refine a single-precision estimate on the mantissa with fused multiply-adds and put the exponent back
// with exact powers of two, so that no step overflows or underflows; zeros, infinities and NaNs take a path of their
// own; both round correctly, denormal quotients included. Rounding to a whole number adds and subtracts 2^52 with the
// sign of the value, in the rounding mode asked for.

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/lowering/machine_nodes.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/selection/patterns.h"

namespace llvm::Vestrel {
namespace {

constexpr uint32_t HighSignBit = 0x8000'0000;
constexpr unsigned HighMantissaBits = 20;
constexpr uint32_t HighMantissaMask = (1u << HighMantissaBits) - 1;
constexpr uint32_t ExponentMask = 0x7ff;
constexpr int32_t ExponentBias = 1023;
constexpr int32_t LowestNormalExponent = -1022;
constexpr int32_t HighestExponent = 1023;
constexpr uint32_t HighWordOfOne = uint32_t(ExponentBias) << HighMantissaBits;
constexpr uint32_t HighWordOfInfinity = ExponentMask << HighMantissaBits;
constexpr uint32_t HighWordOfWholeLimit = uint32_t(ExponentBias + 52) << HighMantissaBits;  // 2^52
constexpr double DenormalScale = 0x1p64;
constexpr int32_t DenormalScaleExponent = 64;
// Two Newton steps take the single-precision estimate beyond double precision.
constexpr unsigned RefinementSteps = 2;
// A quotient's exponent beyond these bounds gives 0 or an infinity whatever its mantissa.
constexpr int32_t LowestQuotientExponent = -1100;
constexpr int32_t HighestQuotientExponent = 2 * HighestExponent;
// The unit in the last place of a quotient in [1, 2).
constexpr double QuotientUnit = 0x1p-52;
constexpr uint32_t HighWordOfQuotientUnit = uint32_t(ExponentBias - 52) << HighMantissaBits;
constexpr int32_t SmallestDenormalExponent = -1074;
constexpr double SmallestDenormal = 0x1p-1074;

SDValue wide(const NodeBuilder& B, unsigned Opcode, EVT VT, ArrayRef<NodeSource> Sources, Modifiers List = {}) {
  return buildValue(B, Opcode, VT, Sources, List);
}

// A word as the low word of a pair, whose high word is undefined.
SDValue toPair(const NodeBuilder& B, SDValue Word) {
  return B.joinRegisterWords(MVT::i64, {B.retypeIfNeeded(MVT::i32, Word)});
}

SDValue withHighWord(const NodeBuilder& B, SDValue X, SDValue High) {
  return B.joinRegisterWords(MVT::f64, {B.getLowPart(X), High});
}

SDValue highWord(const NodeBuilder& B, SDValue X) { return B.getHighPart(X); }
SDValue signOf(const NodeBuilder& B, SDValue X) { return B.binary(ISD::AND, highWord(B, X), HighSignBit); }
SDValue pairWithHighWord(const NodeBuilder& B, SDValue High) {
  return B.joinRegisterWords(MVT::f64, {B.word(0), High});
}
SDValue constant(const NodeBuilder& B, double Value) { return B.real(Value, MVT::f64); }
NodeSource negated(SDValue X) { return {X, Modifiers().add(Mod::neg)}; }
NodeSource magnitude(SDValue X) { return {X, Modifiers().add(Mod::abs)}; }

SDValue add(const NodeBuilder& B, NodeSource X, NodeSource Y, Modifiers List = {}) {
  return wide(B, FADD_F64, MVT::f64, {X, Y}, List);
}
SDValue mul(const NodeBuilder& B, NodeSource X, NodeSource Y) { return wide(B, FMUL_F64, MVT::f64, {X, Y}); }
SDValue fma(const NodeBuilder& B, NodeSource X, NodeSource Y, NodeSource Z) {
  return wide(B, FMA_F64, MVT::f64, {X, Y, Z});
}
// 1 or 0, as an i32.
SDValue test(const NodeBuilder& B, NodeSource X, Mod Test, NodeSource Y) {
  return B.getLowPart(wide(B, FCMP_F64, MVT::i64, {X, Y}, {Test, Mod::i1}));
}
SDValue selectDouble(const NodeBuilder& B, SDValue Condition, SDValue IfTrue, SDValue IfFalse) {
  return B.joinRegisterWords(MVT::f64, {B.select(Condition, B.getLowPart(IfTrue), B.getLowPart(IfFalse)),
                                        B.select(Condition, highWord(B, IfTrue), highWord(B, IfFalse))});
}
SDValue both(const NodeBuilder& B, SDValue X, SDValue Y) { return B.binary(ISD::AND, X, Y); }

SDValue toSingle(const NodeBuilder& B, SDValue X) {
  return B.retypeIfNeeded(MVT::f32, B.getLowPart(wide(B, F64_TO_F32, MVT::i64, {X})));
}
SDValue fromSingle(const NodeBuilder& B, SDValue X) { return wide(B, F32_TO_F64, MVT::f64, {toPair(B, X)}); }

// 2^K for K from -1022 to 1023.
SDValue powerOfTwo(const NodeBuilder& B, SDValue K) {
  return pairWithHighWord(B, B.binary(ISD::SHL, B.binary(ISD::ADD, K, uint32_t(ExponentBias)), HighMantissaBits));
}

SDValue clamp(const NodeBuilder& B, SDValue K, int32_t Lowest, int32_t Highest) {
  return B.binary(ISD::SMIN, B.binary(ISD::SMAX, K, uint32_t(Lowest)), uint32_t(Highest));
}

// A finite double that is not zero, as Mantissa·2^Exponent with a positive mantissa in [1, 2). A denormal is scaled
// into the normal range first.
struct Decomposed {
  SDValue Mantissa;
  SDValue Exponent;
};

SDValue exponentField(const NodeBuilder& B, SDValue High) {
  return B.binary(ISD::AND, B.binary(ISD::SRL, High, HighMantissaBits), ExponentMask);
}

Decomposed decompose(const NodeBuilder& B, SDValue X) {
  SDValue IsDenormal = B.compare(exponentField(B, highWord(B, X)), ISD::SETEQ, B.word(0));
  SDValue Normal = selectDouble(B, IsDenormal, mul(B, X, constant(B, DenormalScale)), X);
  SDValue High = highWord(B, Normal);
  SDValue Bias = B.select(IsDenormal, B.word(ExponentBias + DenormalScaleExponent), B.word(ExponentBias));
  SDValue MantissaHigh = B.binary(ISD::OR, B.binary(ISD::AND, High, HighMantissaMask), HighWordOfOne);
  return {B.joinRegisterWords(MVT::f64, {B.getLowPart(Normal), MantissaHigh}),
          B.binary(ISD::SUB, exponentField(B, High), Bias)};
}

struct Scaling {
  SDValue Exponent;  // clamped to where the result is 0 or an infinity whatever the mantissa
  SDValue First;     // a power of two that keeps the mantissa normal
  SDValue Rest;
};

Scaling splitScale(const NodeBuilder& B, SDValue K) {
  K = clamp(B, K, LowestQuotientExponent, HighestQuotientExponent);
  SDValue First = clamp(B, K, LowestNormalExponent + 1, HighestExponent);
  return {K, First, B.binary(ISD::SUB, K, First)};
}

SDValue isFiniteAndNotZero(const NodeBuilder& B, SDValue X) {
  return both(B, test(B, magnitude(X), Mod::lt, constant(B, INFINITY)), test(B, X, Mod::ne, constant(B, 0.0)));
}

// What a zero, an infinity or a NaN among the operands makes of X / Y: X times 1/Y for a zero or infinite Y, X times
// the sign of Y otherwise.
SDValue divideSpecial(const NodeBuilder& B, SDValue X, SDValue Y) {
  SDValue IsZero = test(B, Y, Mod::eq, constant(B, 0.0));
  SDValue IsInfinite = test(B, magnitude(Y), Mod::eq, constant(B, INFINITY));
  SDValue High = B.select(IsZero, B.word(HighWordOfInfinity), B.select(IsInfinite, B.word(0), B.word(HighWordOfOne)));
  SDValue Factor = pairWithHighWord(B, B.binary(ISD::OR, High, signOf(B, Y)));
  return mul(B, X, selectDouble(B, test(B, Y, Mod::ne, Y), Y, Factor));
}

// Mantissas with the dividend's no smaller than the divisor's, so that their quotient lies in [1, 2).
struct Operands {
  SDValue Dividend;
  SDValue Divisor;
  SDValue Exponent;  // of the quotient
};

Operands alignOperands(const NodeBuilder& B, SDValue X, SDValue Y) {
  Decomposed Dividend = decompose(B, X), Divisor = decompose(B, Y);
  SDValue IsSmaller = test(B, Dividend.Mantissa, Mod::lt, Divisor.Mantissa);
  SDValue Doubled = B.binary(ISD::ADD, highWord(B, Dividend.Mantissa), B.binary(ISD::SHL, IsSmaller, HighMantissaBits));
  SDValue Exponent = B.binary(ISD::SUB, B.binary(ISD::SUB, Dividend.Exponent, IsSmaller), Divisor.Exponent);
  return {withHighWord(B, Dividend.Mantissa, Doubled), Divisor.Mantissa, Exponent};
}

// The reciprocal after the Newton steps can be an ulp off, which leaves the refined quotient next to the rounded one;
// the exact residual says on which side of each neighbouring midpoint the true quotient lies.
SDValue divideMantissas(const NodeBuilder& B, const Operands& Parts) {
  SDValue Reciprocal = fromSingle(B, B.intrinsic(Intr::ReciprocalPrecise, MVT::f32, {toSingle(B, Parts.Divisor)}));
  for (unsigned Step = 0; Step < RefinementSteps; ++Step) {
    SDValue Error = fma(B, negated(Parts.Divisor), Reciprocal, constant(B, 1.0));
    Reciprocal = fma(B, Error, Reciprocal, Reciprocal);
  }
  SDValue Estimate = mul(B, Parts.Dividend, Reciprocal);
  SDValue Residual = fma(B, negated(Parts.Divisor), Estimate, Parts.Dividend);
  SDValue Quotient = fma(B, Residual, Reciprocal, Estimate);

  SDValue Left = fma(B, negated(Parts.Divisor), Quotient, Parts.Dividend);
  SDValue HalfStep = mul(B, Parts.Divisor, constant(B, QuotientUnit / 2));
  SDValue Up = test(B, Left, Mod::gt, HalfStep), Down = test(B, Left, Mod::lt, negated(HalfStep));
  SDValue StepHigh = B.select(Up, B.word(HighWordOfQuotientUnit),
                              B.select(Down, B.word(HighWordOfQuotientUnit | HighSignBit), B.word(0)));
  return add(B, Quotient, pairWithHighWord(B, StepHigh));
}

// A quotient that is a denormal rounds once, at its own precision: from the quotient truncated there, the residual
// at the midpoint above decides, and a tie goes to the even one.
SDValue scaleToDenormal(const NodeBuilder& B, const Operands& Parts, SDValue Partial, const Scaling& Scale) {
  SDValue Truncated = wide(B, FMUL_F64, MVT::f64, {Partial, powerOfTwo(B, Scale.Rest)}, {Mod::round_zero});
  auto Negate = [&](SDValue K) { return B.binary(ISD::SUB, B.word(0), K); };
  SDValue Back = mul(B, mul(B, Truncated, powerOfTwo(B, Negate(Scale.Rest))), powerOfTwo(B, Negate(Scale.First)));
  SDValue HalfUnit = powerOfTwo(B, B.binary(ISD::SUB, B.word(uint32_t(SmallestDenormalExponent - 1)), Scale.Exponent));
  SDValue Left = fma(B, negated(Parts.Divisor), add(B, Back, HalfUnit), Parts.Dividend);
  SDValue IsOdd = B.binary(ISD::AND, B.getLowPart(Truncated), 1);
  SDValue Tie = both(B, test(B, Left, Mod::eq, constant(B, 0.0)), IsOdd);
  SDValue Up = B.binary(ISD::OR, test(B, Left, Mod::gt, constant(B, 0.0)), Tie);
  return selectDouble(B, Up, add(B, Truncated, constant(B, SmallestDenormal)), Truncated);
}

SDValue divide(const NodeBuilder& B, SDValue X, SDValue Y) {
  Operands Parts = alignOperands(B, X, Y);
  SDValue Quotient = divideMantissas(B, Parts);
  Scaling Scale = splitScale(B, Parts.Exponent);
  SDValue Partial = mul(B, Quotient, powerOfTwo(B, Scale.First));
  SDValue IsDenormal = B.compare(Scale.Exponent, ISD::SETLT, B.word(uint32_t(LowestNormalExponent)));
  SDValue Magnitude = selectDouble(B, IsDenormal, scaleToDenormal(B, Parts, Partial, Scale),
                                   mul(B, Partial, powerOfTwo(B, Scale.Rest)));

  SDValue Sign = B.binary(ISD::AND, B.binary(ISD::XOR, highWord(B, X), highWord(B, Y)), HighSignBit);
  SDValue Ordinary = withHighWord(B, Magnitude, B.binary(ISD::OR, highWord(B, Magnitude), Sign));
  return selectDouble(B, both(B, isFiniteAndNotZero(B, X), isFiniteAndNotZero(B, Y)), Ordinary, divideSpecial(B, X, Y));
}

// The root of the mantissa, brought to [1, 4) so that half the exponent is whole, by coupled iterations on the root G
// and half its reciprocal H.
SDValue squareRoot(const NodeBuilder& B, SDValue X) {
  Decomposed Parts = decompose(B, X);
  SDValue IsOdd = B.binary(ISD::AND, Parts.Exponent, 1);
  SDValue Mantissa = withHighWord(
      B, Parts.Mantissa, B.binary(ISD::ADD, highWord(B, Parts.Mantissa), B.binary(ISD::SHL, IsOdd, HighMantissaBits)));
  SDValue HalfExponent = B.binary(ISD::SRA, Parts.Exponent, 1);

  SDValue Estimate = fromSingle(B, B.intrinsic(Intr::RsqrtPrecise, MVT::f32, {toSingle(B, Mantissa)}));
  SDValue Root = mul(B, Mantissa, Estimate);
  SDValue HalfReciprocal = mul(B, Estimate, constant(B, 0.5));
  for (unsigned Step = 0; Step < RefinementSteps; ++Step) {
    SDValue Error = fma(B, negated(Root), HalfReciprocal, constant(B, 0.5));
    Root = fma(B, Root, Error, Root);
    HalfReciprocal = fma(B, HalfReciprocal, Error, HalfReciprocal);
  }
  Root = fma(B, fma(B, negated(Root), Root, Mantissa), HalfReciprocal, Root);

  SDValue Ordinary = both(B, test(B, X, Mod::gt, constant(B, 0.0)), test(B, X, Mod::lt, constant(B, INFINITY)));
  SDValue Special = selectDouble(B, test(B, X, Mod::lt, constant(B, 0.0)), constant(B, NAN), X);
  return selectDouble(B, Ordinary, mul(B, Root, powerOfTwo(B, HalfExponent)), Special);
}

// A magnitude of 2^52 or more is whole already.
SDValue roundToWhole(const NodeBuilder& B, SDValue X, Modifiers Rounding) {
  SDValue Sign = signOf(B, X);
  SDValue Offset = pairWithHighWord(B, B.binary(ISD::OR, Sign, HighWordOfWholeLimit));
  SDValue Whole = add(B, add(B, X, Offset, Rounding), negated(Offset));
  SDValue WithSign =
      withHighWord(B, Whole, B.binary(ISD::OR, B.binary(ISD::AND, highWord(B, Whole), ~HighSignBit), Sign));
  return selectDouble(B, test(B, magnitude(X), Mod::lt, pairWithHighWord(B, B.word(HighWordOfWholeLimit))), WithSign,
                      X);
}

// Halves round away from zero.
SDValue roundHalfAway(const NodeBuilder& B, SDValue X) {
  SDValue Truncated = roundToWhole(B, X, {Mod::round_zero});
  SDValue Fraction = add(B, X, negated(Truncated));
  SDValue Step = pairWithHighWord(B, B.binary(ISD::OR, signOf(B, X), HighWordOfOne));
  return selectDouble(B, test(B, magnitude(Fraction), Mod::ge, constant(B, 0.5)), add(B, Truncated, Step), Truncated);
}

// The other operand when one is a NaN.
SDValue extreme(const NodeBuilder& B, SDValue X, SDValue Y, Mod TakesFirst) {
  SDValue First = B.binary(ISD::OR, test(B, X, TakesFirst, Y), test(B, Y, Mod::ne, Y));
  return selectDouble(B, First, X, Y);
}

// A NaN operand makes the result a NaN, and -0 counts as below +0.
SDValue extremeOrNaN(const NodeBuilder& B, SDValue X, SDValue Y, Mod TakesFirst, unsigned JoinSigns) {
  SDValue Unordered = B.binary(ISD::OR, test(B, X, Mod::ne, X), test(B, Y, Mod::ne, Y));
  SDValue Equal = withHighWord(B, X, B.binary(JoinSigns, highWord(B, X), highWord(B, Y)));
  SDValue Ordered = selectDouble(B, test(B, X, TakesFirst, Y), X, selectDouble(B, test(B, Y, TakesFirst, X), Y, Equal));
  return selectDouble(B, Unordered, add(B, X, Y), Ordered);
}

SDValue lowerSignOperation(const NodeBuilder& B, SDValue Op) {
  SDValue X = Op.getOperand(0);
  SDValue High = B.getHighPart(X);
  switch (Op.getOpcode()) {
    case ISD::FNEG: return withHighWord(B, X, B.binary(ISD::XOR, High, HighSignBit));
    case ISD::FABS: return withHighWord(B, X, B.binary(ISD::AND, High, ~HighSignBit));
    default: {
      SDValue Sign = B.getHighPart(B.DAG.getFPExtendOrRound(Op.getOperand(1), B.DL, MVT::f64));
      return withHighWord(B, X, B.intrinsic(Intr::BitSelect, MVT::i32, {High, Sign, B.word(HighSignBit)}));
    }
  }
}

SDValue fromDouble(const NodeBuilder& B, SDValue Op, SDValue X) {
  EVT VT = Op.getValueType();
  switch (Op.getOpcode()) {
    case ISD::FP_ROUND: {
      SDValue Single = B.getLowPart(wide(B, F64_TO_F32, MVT::i64, {X}));
      return B.DAG.getFPExtendOrRound(B.retypeIfNeeded(MVT::f32, Single), B.DL, VT);
    }
    case ISD::FP_TO_SINT:
    case ISD::FP_TO_UINT: {
      unsigned Opcode = Op.getOpcode() == ISD::FP_TO_SINT ? F64_TO_S64 : F64_TO_U64;
      return B.DAG.getZExtOrTrunc(wide(B, Opcode, MVT::i64, {X}, {Mod::round_zero}), B.DL, VT);
    }
    default: return B.unsupported(Op.getNode(), "Cannot select: " + describeOperation(Op.getNode()));
  }
}

SDValue toDouble(const NodeBuilder& B, SDValue Op, SDValue X) {
  switch (Op.getOpcode()) {
    case ISD::FP_EXTEND: return wide(B, F32_TO_F64, MVT::f64, {toPair(B, B.DAG.getFPExtendOrRound(X, B.DL, MVT::f32))});
    case ISD::SINT_TO_FP: return wide(B, S64_TO_F64, MVT::f64, {B.DAG.getSExtOrTrunc(X, B.DL, MVT::i64)});
    case ISD::UINT_TO_FP: return wide(B, U64_TO_F64, MVT::f64, {B.DAG.getZExtOrTrunc(X, B.DL, MVT::i64)});
    default: return B.unsupported(Op.getNode(), "Cannot select: " + describeOperation(Op.getNode()));
  }
}

}  // namespace

bool hasDoublePrecision(const NodeBuilder& B) {
  return getSubtarget(B.DAG.getMachineFunction()).has(Feature::ISA_implements_instructions_fp64);
}

SDValue lowerDoubleArithmetic(const NodeBuilder& B, SDValue Op) {
  if (!hasDoublePrecision(B)) return B.unsupported(Op.getNode(), "this GPU has no double-precision arithmetic");
  SDValue X = getValueOperands(Op.getNode()).front();
  if (X.getValueType() != MVT::f64) return toDouble(B, Op, X);
  if (Op.getValueType() != MVT::f64 && Op.getOpcode() != ISD::SETCC) return fromDouble(B, Op, X);

  const Modifiers Negated = Modifiers().add(Mod::neg);
  switch (Op.getOpcode()) {
    case ISD::FADD: return wide(B, FADD_F64, MVT::f64, {X, Op.getOperand(1)});
    case ISD::FSUB: return wide(B, FADD_F64, MVT::f64, {X, NodeSource(Op.getOperand(1), Negated)});
    case ISD::FMUL: return wide(B, FMUL_F64, MVT::f64, {X, Op.getOperand(1)});
    case ISD::FMA: return wide(B, FMA_F64, MVT::f64, {X, Op.getOperand(1), Op.getOperand(2)});
    case ISD::FNEG:
    case ISD::FABS:
    case ISD::FCOPYSIGN: return lowerSignOperation(B, Op);
    case ISD::FDIV: return divide(B, X, Op.getOperand(1));
    case ISD::FSQRT: return squareRoot(B, X);
    case ISD::FFLOOR: return roundToWhole(B, X, {Mod::round_down});
    case ISD::FCEIL: return roundToWhole(B, X, {Mod::round_up});
    case ISD::FTRUNC: return roundToWhole(B, X, {Mod::round_zero});
    case ISD::FRINT:
    case ISD::FNEARBYINT:
    case ISD::FROUNDEVEN: return roundToWhole(B, X, {});
    case ISD::FROUND: return roundHalfAway(B, X);
    case ISD::FMINNUM: return extreme(B, X, Op.getOperand(1), Mod::lt);
    case ISD::FMAXNUM: return extreme(B, X, Op.getOperand(1), Mod::gt);
    case ISD::FMINIMUM: return extremeOrNaN(B, X, Op.getOperand(1), Mod::lt, ISD::OR);
    case ISD::FMAXIMUM: return extremeOrNaN(B, X, Op.getOperand(1), Mod::gt, ISD::AND);
    case ISD::SETCC: {
      Mod Test = getComparisonTest(cast<CondCodeSDNode>(Op.getOperand(2))->get());
      SDValue Truth = B.getLowPart(wide(B, FCMP_F64, MVT::i64, {X, Op.getOperand(1)}, {Test, Mod::i1}));
      return B.DAG.getZExtOrTrunc(Truth, B.DL, Op.getValueType());
    }
    default: return B.unsupported(Op.getNode(), "Cannot select: " + describeOperation(Op.getNode()));
  }
}

}  // namespace llvm::Vestrel

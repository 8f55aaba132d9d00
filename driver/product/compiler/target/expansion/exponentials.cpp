// Exponentials. The argument is rounded to sixteenths of a power of two by adding a constant whose last place has that
// weight: the low four bits of the sum index the table of 2^(i/16), the bits above them are the scale, and a short
// polynomial covers what the rounding left.

#include "compiler/target/expansion/routines.h"

namespace llvm::Vestrel {
namespace {

constexpr int TableBits = 4;
constexpr int FixedPointBits = 24;  // of FEXP_F32's operand

// Adding this leaves round(v * 2^32) in the low bits, and the sum can be clamped to [0, 1].
constexpr float TinyRounder = 0x1.8p-9f;
constexpr float SixteenthsRounder = 0x1.8p19f;

// In units of 2^-32 of a sixteenth.
constexpr float StepsPerNat = 0x1.715476p-28f;
constexpr float StepsPerDecade = 0x1.a934fp-27f;
constexpr float NatsPerStepHigh = 0x1.63p27f;
constexpr float NatsPerStepLow = 0x1.bd0106p15f;  // to be taken off the high part
constexpr float NatsPerStep = 0x1.62e43p27f;
constexpr float NatsPerStepOfLinearForm = 0x1.62e42p27f;

constexpr float Log2Of10 = 0x1.a934fp1f;

constexpr float ExpCubic = 0x1.55559ap-3f;
constexpr float ExpQuadratic = 0x1.00021cp-1f;
constexpr float Exp2Cubic = 0x1.c6ac6ap-5f;
constexpr float Exp2Quadratic = 0x1.ebfff4p-3f;

constexpr uint32_t bitsOf(float Value) { return std::bit_cast<uint32_t>(Value); }

// The sixteenths that lie in the low bits of `Rounded`, which was made by adding `Rounder`.
struct Steps {
  Source Rounded;
  float Rounder;

  Source value(const SequenceBuilder& B) const { return B.add(Rounded, -Rounder); }
  Source powerOfTwo(const SequenceBuilder& B, int Extra = 0) const {
    return B.emit(ARSHIFT_I32, {B.integerSub(Rounded, bitsOf(Rounder) - (Extra << TableBits)), TableBits});
  }
};

Steps roundToSteps(const SequenceBuilder& B, Source X, float StepsPerUnit) {
  return {B.fma(X, StepsPerUnit, TinyRounder, {Mod::clamp_0_1}), TinyRounder};
}

Source reduceInTwoParts(const SequenceBuilder& B, Source X, const Steps& Whole) {
  Source Count = Whole.value(B);
  return B.fma(Count, NatsPerStepLow, B.fma(Count, -NatsPerStepHigh, X), {Mod::clamp_m1_1});
}

// e^r - 1
Source expm1OfRest(const SequenceBuilder& B, Source Rest) {
  return B.fma(Rest, B.mul(Rest, B.fma(Rest, ExpCubic, ExpQuadratic)), Rest);
}

// 2^r - 1
Source exp2m1OfRest(const SequenceBuilder& B, Source Rest) {
  return B.mul(Rest, B.fma(B.fma(Rest, Exp2Cubic, Exp2Quadratic), Rest, Ln2));
}

// (1 + Fraction) * 2^(i/16) * 2^Scale
Source scaleByTable(const SequenceBuilder& B, Source Fraction, Source Index, Source Scale) {
  Source Table = B.emit(FEXP_TABLE, {Index});
  return B.fmaScaled(Fraction, Table, Table, Scale, {Mod::clamp_0_inf});
}

// An exponential exceeds its argument, so this changes only what the clamps made of a NaN or of infinity.
Source passSpecialValues(const SequenceBuilder& B, Source Result, Source X) {
  return B.emit(FMAX_F32, {Result, X}, {Mod::nan_propagate});
}

Source reconstruct(const SequenceBuilder& B, Source X, const Steps& Whole, Source Fraction) {
  return passSpecialValues(B, scaleByTable(B, Fraction, Whole.Rounded, Whole.powerOfTwo(B)), X);
}

Source exp2OfFixedPoint(const SequenceBuilder& B, Source Scaled, Source NaNSource) {
  return B.emit(FEXP_F32, {B.emit(F32_TO_S32, {Scaled}), NaNSource});
}

// e^x / 2, which does not overflow before the hyperbolic functions do.
Source expandHalfExp(const SequenceBuilder& B, Source X) {
  Steps Whole = roundToSteps(B, X, StepsPerNat);
  Source Value = scaleByTable(B, expm1OfRest(B, reduceInTwoParts(B, X, Whole)), Whole.Rounded, Whole.powerOfTwo(B, -1));
  return passSpecialValues(B, Value, B.ldexp(X, -1));
}

// The exponent is biased and scaled so far down that the steps are the bits of a denormal.
constexpr float LowBias = 160.0f;
constexpr int LowScale = -96;

Source expandLowPrecision(const SequenceBuilder& B, Source X, Source Biased) {
  constexpr int IntoDenormals = 49;
  constexpr float Slope = 0x1.62d5fcp-1f;
  Source Count = B.ldexp(Biased, -IntoDenormals);
  Source Rest = B.fma(std::ldexp(1.0f, IntoDenormals), -Count, Biased);
  Source Value =
      B.emitScaledProduct(B.emit(FEXP_TABLE, {Count}, {Mod::small}), B.fma(Rest, Slope, std::ldexp(1.0f, LowScale)),
                          B.emit(ARSHIFT_I32, {Count, TableBits}), {Mod::clamp_0_inf});
  return passSpecialValues(B, Value, X);
}

// log2 |x| as the unevaluated sum of two floats.
struct SplitLogarithm {
  Source High, Low;
};

SplitLogarithm splitLog2(const SequenceBuilder& B, Source X) {
  Source Reduced = B.fma(B.mantissa(abs(X), {Mod::log}), B.emit(FLOG_TABLE, {abs(X)}, {Mod::red}), -1.0f);
  Source Series = B.fma(Reduced, B.fma(Reduced, B.fma(Reduced, 0.2f, -0.25f), OneThird), -0.5f);
  Source Coarse =
      B.add(B.toFloat(B.exponent(abs(X), {Mod::log})), B.emit(FLOG_TABLE, {abs(X)}, {Mod::base2, Mod::high}));
  Source High = B.fma(Reduced, Log2E, Coarse);
  Source Linear = B.add(High, -Coarse);
  Source Lost = B.add(B.fma(Reduced, Log2E, -Linear), B.emit(FLOG_TABLE, {abs(X)}, {Mod::base2, Mod::low}));
  return {High, B.fma(Reduced, B.fma(Linear, Series, Log2ELow), Lost)};
}

Source expandPower(const SequenceBuilder& B, Source X, Source Y, Mod SpecialCases) {
  constexpr float IntegerRounder = 0x1.8p23f;
  SplitLogarithm Log = splitLog2(B, X);
  Source Whole = B.add(B.fma(Log.High, Y, IntegerRounder), -IntegerRounder);
  Source Fraction = B.fma(Log.Low, Y, B.fma(Log.High, Y, -Whole));

  Steps Sixteenths{B.add(Fraction, SixteenthsRounder, {Mod::clamp_0_inf}), SixteenthsRounder};
  Source Rest = B.add(Fraction, -Sixteenths.value(B), {Mod::clamp_m1_1});
  Source Scale =
      B.emit(IADD_S32, {Sixteenths.powerOfTwo(B), B.emit(F32_TO_S32, {Whole}, {Mod::round_zero})}, {Mod::sat});
  return B.emit(FPOW_APPLY, {scaleByTable(B, exp2m1OfRest(B, Rest), Sixteenths.Rounded, Scale),
                             B.emit(FPOW_SPECIAL, {X, Y}, {SpecialCases})});
}

}  // namespace

Source expandExp(const SequenceBuilder& B, Source X) {
  Steps Whole = roundToSteps(B, X, StepsPerNat);
  return reconstruct(B, X, Whole, expm1OfRest(B, reduceInTwoParts(B, X, Whole)));
}

Source expandExpMaybeFast(const SequenceBuilder& B, Source X) {
  if (B.allowsFastVariants()) return exp2OfFixedPoint(B, B.emitScaledProduct(X, Log2E, FixedPointBits), X);
  Steps Whole = roundToSteps(B, X, StepsPerNat);
  return reconstruct(B, X, Whole, expm1OfRest(B, B.fma(Whole.value(B), -NatsPerStep, X, {Mod::clamp_m1_1})));
}

Source expandExpLow(const SequenceBuilder& B, Source X) {
  Steps Whole = roundToSteps(B, X, StepsPerNat);
  return reconstruct(B, X, Whole, B.fma(Whole.value(B), -NatsPerStepOfLinearForm, X, {Mod::clamp_m1_1}));
}

Source expandExp2(const SequenceBuilder& B, Source X) {
  constexpr int Shrink = 64;
  Steps Whole{B.addScaled(X, SixteenthsRounder, -Shrink, {Mod::clamp_0_1}), std::ldexp(SixteenthsRounder, -Shrink)};
  Source Rest = B.add(X, -B.addScaled(Whole.Rounded, -Whole.Rounder, Shrink), {Mod::clamp_m1_1});
  return reconstruct(B, X, Whole, exp2m1OfRest(B, Rest));
}

Source expandExp2MaybeFast(const SequenceBuilder& B, Source X) {
  return B.hasTable2() ? exp2OfFixedPoint(B, B.ldexp(X, FixedPointBits), X) : expandExp2(B, X);
}

Source expandExp2Low(const SequenceBuilder& B, Source X) {
  return expandLowPrecision(B, X, B.addScaled(X, LowBias, LowScale, {Mod::clamp_0_1}));
}

Source expandExp2OfProduct(const SequenceBuilder& B, Source X, Source Y) {
  if (!B.hasTable2()) return expandExp2Low(B, B.mul(X, Y));
  Source Scaled = B.emitScaledProduct(X, Y, FixedPointBits);
  return exp2OfFixedPoint(B, Scaled, Scaled);
}

Source expandExp10(const SequenceBuilder& B, Source X) {
  // The reduction runs on four times the argument.
  constexpr float DecadesPerStepHigh = 0x1.348p26f, FourDecadesPerStepLow = 0x1.f657bp17f;
  constexpr float Cubic = 0x1.046fe2p1f, Quadratic = 0x1.535526p1f, Ln10 = 0x1.26bb1cp1f;
  Steps Whole = roundToSteps(B, X, StepsPerDecade);
  Source Count = Whole.value(B);
  Source Rest = B.ldexp(
      B.fma(Count, FourDecadesPerStepLow, B.fmaScaled(Count, -DecadesPerStepHigh, X, 2), {Mod::clamp_m1_1}), -2);
  return reconstruct(B, X, Whole, B.mul(Rest, B.fma(Rest, B.fma(Rest, Cubic, Quadratic), Ln10)));
}

Source expandExp10Low(const SequenceBuilder& B, Source X) {
  return expandLowPrecision(B, X, B.fmaScaled(X, Log2Of10, LowBias, LowScale, {Mod::clamp_0_1}));
}

// e^x - 1. The table value is split, so that taking 1 from it cancels nothing that matters.
Source expandExpCore(const SequenceBuilder& B, Source X) {
  constexpr float LargestUnreduced = 0x1.1p-4f, Rounder = 0.75f, StepsPerUnit = 0x1.715476p-20f;
  constexpr float StepHigh = 0x1.63p19f, StepLow = 0x1.bd0106p7f, Underflow = -256.0f;
  constexpr float Quartic = 0x1.55512cp-5f, Cubic = 0x1.556466p-3f;
  constexpr uint32_t LeadingBits = 0xffff'fc00;

  Source IsLarge = B.emit(FCMP_F32, {abs(X), LargestUnreduced}, {Mod::gt, Mod::m1});
  Steps Whole{B.fma(B.emit(AND_I32, {X, IsLarge}), StepsPerUnit, Rounder, {Mod::clamp_0_1}), Rounder};
  Source Count = B.add(Whole.Rounded, -Rounder, {Mod::round_down});
  Source Rest = B.emit(FMAX_F32, {B.fma(Count, StepLow, -B.fma(Count, StepHigh, -X)), Underflow}, {Mod::nan_propagate});
  Source MinusSeries = B.fma(Rest, -B.mul(Rest, B.fma(Rest, B.fma(Rest, Quartic, Cubic), 0.5f)), -Rest);

  Source HalfScale = Whole.powerOfTwo(B, -1);
  Source Table = B.emit(FEXP_TABLE, {Whole.Rounded});
  Source Leading = B.ldexp(B.emit(AND_I32, {Table, LeadingBits}), HalfScale);
  Source MinusHead = B.add(-Leading, 0.5f);
  Source Lost = B.addScaled(1.0f, B.addScaled(-MinusHead, -Leading, 1), B.integerSub(0, B.integerAdd(HalfScale, 1)));
  Source Trailing =
      B.add(B.add(Table, -B.emit(AND_I32, {Table, LeadingBits})), B.emit(FEXP_TABLE, {Whole.Rounded}, {Mod::low}));
  Source Tail = B.fmaScaled(MinusSeries, -Table, B.add(Trailing, -Lost), HalfScale, {Mod::n});
  Source Result = B.addScaled(-MinusHead, Tail, 1);

  // Beyond these bounds the 1 no longer counts, or is all that is left.
  constexpr float Negligible = 24.0f;
  return B.selectIf(abs(X), Mod::gt, Negligible, B.add(expandExp(B, X), -1.0f), B.copySign(Result, X));
}

Source expandCosh(const SequenceBuilder& B, Source X) {
  return B.add(expandHalfExp(B, abs(X)), expandHalfExp(B, -abs(X)));
}

// A small argument keeps its precision in e^-|x| / 2 * (e^(2|x|) - 1).
Source expandSinh(const SequenceBuilder& B, Source X) {
  constexpr float OneSidedFrom = 8.0f;
  Source Exponent = B.selectIf(abs(X), Mod::ge, OneSidedFrom, B.plain(abs(X)), B.plain(-abs(X)));
  Source Factor = B.selectIf(abs(X), Mod::ge, OneSidedFrom, 1.0f, expandExpCore(B, B.ldexp(abs(X), 1)));
  return B.copySign(B.mul(expandHalfExp(B, Exponent), Factor), X);
}

Source expandTanh(const SequenceBuilder& B, Source X) {
  constexpr float SaturatesFrom = 8.375f;
  Source Grown = expandExpCore(B, B.ldexp(abs(X), 1));
  Source Quotient = expandDivideExact(B, Grown, B.add(Grown, 2.0f));
  return B.copySign(B.selectIf(abs(X), Mod::ge, SaturatesFrom, 1.0f, Quotient), X);
}

Source expandPow(const SequenceBuilder& B, Source X, Source Y) { return expandPower(B, X, Y, Mod::pow); }

Source expandPowr(const SequenceBuilder& B, Source X, Source Y) { return expandPower(B, X, Y, Mod::powr); }

}  // namespace llvm::Vestrel

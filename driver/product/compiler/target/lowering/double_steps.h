// The steps of the double-precision operations that the instruction set lacks: division, the square root, rounding to
// a whole number, minimum and maximum. They are written once over a `Machine`: the lowering's builds a node from each
// step, and a model of the arithmetic runs them on the host, so that the tests check the very steps that the GPU runs.
//
// Division and the square root refine a single-precision estimate on the mantissa with fused multiply-adds and put the
// exponent back with exact powers of two, so that no step overflows or underflows; zeros, infinities and NaNs take a
// path of their own; both round correctly, denormal quotients included. Rounding to a whole number adds and subtracts
// 2^52 with the sign of the value, in the rounding mode asked for.
//
// A `Machine` gives:
//   Value, and Source: a value that an instruction reads, made from a Value, by `negated` or by `magnitude`;
//   word(uint32_t), constant(double);
//   binary(ISD kind, Value, Value or uint32_t), compare(Value, ISD::CondCode, Value) as 1 or 0, select(Condition,
//   Value, Value), all on words;
//   low(Value), high(Value), pair(Low, High): the words of a double;
//   instruction(Opcode, {Source...}, Modifiers) for FADD_F64, FMUL_F64, FMA_F64 and FCMP_F64 (whose low word is 1 or
//   0), F64_TO_F32 (whose low word is the float) and F32_TO_F64 (of a pair whose low word is the float);
//   asFloat(Value word), asPair(Value word): a word as a float, and as the low word of a pair;
//   estimate(Intr, Value float) for ReciprocalPrecise and RsqrtPrecise.

#pragma once

#include <llvm/CodeGen/ISDOpcodes.h>

#include <cmath>

#include "compiler/target/lowering/nodes.h"
#include "compiler/target/machine/operands.h"

namespace llvm::Vestrel {

template <class Machine>
class DoubleSteps {
 public:
  using Value = typename Machine::Value;
  using Source = typename Machine::Source;

  explicit DoubleSteps(const Machine& M) : M(M) {}

  Value divide(Value X, Value Y) const {
    Operands Parts = alignOperands(X, Y);
    Value Quotient = divideMantissas(Parts);
    Scaling Scale = splitScale(Parts.Exponent);
    Value Partial = mul(Quotient, powerOfTwo(Scale.First));
    Value IsDenormal = M.compare(Scale.Exponent, ISD::SETLT, M.word(uint32_t(LowestNormalExponent)));
    Value Magnitude =
        selectDouble(IsDenormal, scaleToDenormal(Parts, Partial, Scale), mul(Partial, powerOfTwo(Scale.Rest)));

    Value Sign = M.binary(ISD::AND, M.binary(ISD::XOR, M.high(X), M.high(Y)), HighSignBit);
    Value Ordinary = withHighWord(Magnitude, M.binary(ISD::OR, M.high(Magnitude), Sign));
    return selectDouble(both(isFiniteAndNotZero(X), isFiniteAndNotZero(Y)), Ordinary, divideSpecial(X, Y));
  }

  // The root of the mantissa, brought to [1, 4) so that half the exponent is whole, by coupled iterations on the root
  // G and half its reciprocal H.
  Value squareRoot(Value X) const {
    Decomposed Parts = decompose(X);
    Value IsOdd = M.binary(ISD::AND, Parts.Exponent, 1);
    Value Mantissa = withHighWord(
        Parts.Mantissa, M.binary(ISD::ADD, M.high(Parts.Mantissa), M.binary(ISD::SHL, IsOdd, HighMantissaBits)));
    Value HalfExponent = M.binary(ISD::SRA, Parts.Exponent, 1);

    Value Estimate = fromSingle(M.estimate(Intr::RsqrtPrecise, toSingle(Mantissa)));
    Value Root = mul(Mantissa, Estimate);
    Value HalfReciprocal = mul(Estimate, constant(0.5));
    for (unsigned Step = 0; Step < RefinementSteps; ++Step) {
      Value Error = fma(M.negated(Root), HalfReciprocal, constant(0.5));
      Root = fma(Root, Error, Root);
      HalfReciprocal = fma(HalfReciprocal, Error, HalfReciprocal);
    }
    Root = fma(fma(M.negated(Root), Root, Mantissa), HalfReciprocal, Root);

    Value Ordinary = both(test(X, Mod::gt, constant(0.0)), test(X, Mod::lt, constant(INFINITY)));
    Value Special = selectDouble(test(X, Mod::lt, constant(0.0)), constant(NAN), X);
    return selectDouble(Ordinary, mul(Root, powerOfTwo(HalfExponent)), Special);
  }

  // A magnitude of 2^52 or more is whole already.
  Value roundToWhole(Value X, Modifiers Rounding) const {
    Value Sign = signOf(X);
    Value Offset = pairWithHighWord(M.binary(ISD::OR, Sign, HighWordOfWholeLimit));
    Value Whole = add(add(X, Offset, Rounding), M.negated(Offset));
    Value WithSign = withHighWord(Whole, M.binary(ISD::OR, M.binary(ISD::AND, M.high(Whole), ~HighSignBit), Sign));
    return selectDouble(test(M.magnitude(X), Mod::lt, pairWithHighWord(M.word(HighWordOfWholeLimit))), WithSign, X);
  }

  // Halves round away from zero.
  Value roundHalfAway(Value X) const {
    Value Truncated = roundToWhole(X, {Mod::round_zero});
    Value Fraction = add(X, M.negated(Truncated));
    Value Step = pairWithHighWord(M.binary(ISD::OR, signOf(X), HighWordOfOne));
    return selectDouble(test(M.magnitude(Fraction), Mod::ge, constant(0.5)), add(Truncated, Step), Truncated);
  }

  // The other operand when one is a NaN.
  Value extreme(Value X, Value Y, Mod TakesFirst) const {
    Value First = M.binary(ISD::OR, test(X, TakesFirst, Y), test(Y, Mod::ne, Y));
    return selectDouble(First, X, Y);
  }

  // A NaN operand makes the result a NaN, and -0 counts as below +0: equal operands join their high words by
  // `JoinSigns`, OR for the minimum and AND for the maximum.
  Value extremeOrNaN(Value X, Value Y, Mod TakesFirst, unsigned JoinSigns) const {
    Value Unordered = M.binary(ISD::OR, test(X, Mod::ne, X), test(Y, Mod::ne, Y));
    Value Equal = withHighWord(X, M.binary(JoinSigns, M.high(X), M.high(Y)));
    Value Ordered = selectDouble(test(X, TakesFirst, Y), X, selectDouble(test(Y, TakesFirst, X), Y, Equal));
    return selectDouble(Unordered, add(X, Y), Ordered);
  }

 private:
  static constexpr uint32_t HighSignBit = 0x8000'0000;
  static constexpr unsigned HighMantissaBits = 20;
  static constexpr uint32_t HighMantissaMask = (1u << HighMantissaBits) - 1;
  static constexpr uint32_t ExponentMask = 0x7ff;
  static constexpr int32_t ExponentBias = 1023;
  static constexpr int32_t LowestNormalExponent = -1022;
  static constexpr int32_t HighestExponent = 1023;
  static constexpr uint32_t HighWordOfOne = uint32_t(ExponentBias) << HighMantissaBits;
  static constexpr uint32_t HighWordOfInfinity = ExponentMask << HighMantissaBits;
  static constexpr uint32_t HighWordOfWholeLimit = uint32_t(ExponentBias + 52) << HighMantissaBits;  // 2^52
  static constexpr double DenormalScale = 0x1p64;
  static constexpr int32_t DenormalScaleExponent = 64;
  // Two Newton steps take the single-precision estimate beyond double precision.
  static constexpr unsigned RefinementSteps = 2;
  // A quotient's exponent beyond these bounds gives 0 or an infinity whatever its mantissa.
  static constexpr int32_t LowestQuotientExponent = -1100;
  static constexpr int32_t HighestQuotientExponent = 2 * HighestExponent;
  // The unit in the last place of a quotient in [1, 2).
  static constexpr double QuotientUnit = 0x1p-52;
  static constexpr uint32_t HighWordOfQuotientUnit = uint32_t(ExponentBias - 52) << HighMantissaBits;
  static constexpr int32_t SmallestDenormalExponent = -1074;
  static constexpr double SmallestDenormal = 0x1p-1074;

  // A finite double that is not zero, as Mantissa·2^Exponent with a positive mantissa in [1, 2). A denormal is scaled
  // into the normal range first.
  struct Decomposed {
    Value Mantissa;
    Value Exponent;
  };

  struct Scaling {
    Value Exponent;  // clamped to where the result is 0 or an infinity whatever the mantissa
    Value First;     // a power of two that keeps the mantissa normal
    Value Rest;
  };

  // Mantissas with the dividend's no smaller than the divisor's, so that their quotient lies in [1, 2).
  struct Operands {
    Value Dividend;
    Value Divisor;
    Value Exponent;  // of the quotient
  };

  Value withHighWord(Value X, Value High) const { return M.pair(M.low(X), High); }
  Value pairWithHighWord(Value High) const { return M.pair(M.word(0), High); }
  Value signOf(Value X) const { return M.binary(ISD::AND, M.high(X), HighSignBit); }
  Value constant(double Number) const { return M.constant(Number); }
  Value both(Value X, Value Y) const { return M.binary(ISD::AND, X, Y); }

  Value add(Source X, Source Y, Modifiers List = {}) const { return M.instruction(FADD_F64, {X, Y}, List); }
  Value mul(Source X, Source Y, Modifiers List = {}) const { return M.instruction(FMUL_F64, {X, Y}, List); }
  Value fma(Source X, Source Y, Source Z) const { return M.instruction(FMA_F64, {X, Y, Z}); }
  // 1 or 0, as a word.
  Value test(Source X, Mod Test, Source Y) const { return M.low(M.instruction(FCMP_F64, {X, Y}, {Test, Mod::i1})); }
  Value selectDouble(Value Condition, Value IfTrue, Value IfFalse) const {
    return M.pair(M.select(Condition, M.low(IfTrue), M.low(IfFalse)),
                  M.select(Condition, M.high(IfTrue), M.high(IfFalse)));
  }

  Value toSingle(Value X) const { return M.asFloat(M.low(M.instruction(F64_TO_F32, {X}, {}))); }
  Value fromSingle(Value X) const { return M.instruction(F32_TO_F64, {M.asPair(X)}, {}); }

  // 2^K for K from -1022 to 1023.
  Value powerOfTwo(Value K) const {
    return pairWithHighWord(M.binary(ISD::SHL, M.binary(ISD::ADD, K, uint32_t(ExponentBias)), HighMantissaBits));
  }

  Value clamp(Value K, int32_t Lowest, int32_t Highest) const {
    return M.binary(ISD::SMIN, M.binary(ISD::SMAX, K, uint32_t(Lowest)), uint32_t(Highest));
  }

  Value exponentField(Value High) const {
    return M.binary(ISD::AND, M.binary(ISD::SRL, High, HighMantissaBits), ExponentMask);
  }

  Decomposed decompose(Value X) const {
    Value IsDenormal = M.compare(exponentField(M.high(X)), ISD::SETEQ, M.word(0));
    Value Normal = selectDouble(IsDenormal, mul(X, constant(DenormalScale)), X);
    Value High = M.high(Normal);
    Value Bias = M.select(IsDenormal, M.word(ExponentBias + DenormalScaleExponent), M.word(ExponentBias));
    Value MantissaHigh = M.binary(ISD::OR, M.binary(ISD::AND, High, HighMantissaMask), HighWordOfOne);
    return {M.pair(M.low(Normal), MantissaHigh), M.binary(ISD::SUB, exponentField(High), Bias)};
  }

  Scaling splitScale(Value K) const {
    K = clamp(K, LowestQuotientExponent, HighestQuotientExponent);
    Value First = clamp(K, LowestNormalExponent + 1, HighestExponent);
    return {K, First, M.binary(ISD::SUB, K, First)};
  }

  Value isFiniteAndNotZero(Value X) const {
    return both(test(M.magnitude(X), Mod::lt, constant(INFINITY)), test(X, Mod::ne, constant(0.0)));
  }

  // What a zero, an infinity or a NaN among the operands makes of X / Y: X times 1/Y for a zero or infinite Y, X times
  // the sign of Y otherwise.
  Value divideSpecial(Value X, Value Y) const {
    Value IsZero = test(Y, Mod::eq, constant(0.0));
    Value IsInfinite = test(M.magnitude(Y), Mod::eq, constant(INFINITY));
    Value High = M.select(IsZero, M.word(HighWordOfInfinity), M.select(IsInfinite, M.word(0), M.word(HighWordOfOne)));
    Value Factor = pairWithHighWord(M.binary(ISD::OR, High, signOf(Y)));
    return mul(X, selectDouble(test(Y, Mod::ne, Y), Y, Factor));
  }

  Operands alignOperands(Value X, Value Y) const {
    Decomposed Dividend = decompose(X), Divisor = decompose(Y);
    Value IsSmaller = test(Dividend.Mantissa, Mod::lt, Divisor.Mantissa);
    Value Doubled = M.binary(ISD::ADD, M.high(Dividend.Mantissa), M.binary(ISD::SHL, IsSmaller, HighMantissaBits));
    Value Exponent = M.binary(ISD::SUB, M.binary(ISD::SUB, Dividend.Exponent, IsSmaller), Divisor.Exponent);
    return {withHighWord(Dividend.Mantissa, Doubled), Divisor.Mantissa, Exponent};
  }

  // The reciprocal after the Newton steps can be an ulp off, which leaves the refined quotient next to the rounded
  // one; the exact residual says on which side of each neighbouring midpoint the true quotient lies.
  Value divideMantissas(const Operands& Parts) const {
    Value Reciprocal = fromSingle(M.estimate(Intr::ReciprocalPrecise, toSingle(Parts.Divisor)));
    for (unsigned Step = 0; Step < RefinementSteps; ++Step) {
      Value Error = fma(M.negated(Parts.Divisor), Reciprocal, constant(1.0));
      Reciprocal = fma(Error, Reciprocal, Reciprocal);
    }
    Value Estimate = mul(Parts.Dividend, Reciprocal);
    Value Residual = fma(M.negated(Parts.Divisor), Estimate, Parts.Dividend);
    Value Quotient = fma(Residual, Reciprocal, Estimate);

    Value Left = fma(M.negated(Parts.Divisor), Quotient, Parts.Dividend);
    Value HalfStep = mul(Parts.Divisor, constant(QuotientUnit / 2));
    Value Up = test(Left, Mod::gt, HalfStep), Down = test(Left, Mod::lt, M.negated(HalfStep));
    Value StepHigh = M.select(Up, M.word(HighWordOfQuotientUnit),
                              M.select(Down, M.word(HighWordOfQuotientUnit | HighSignBit), M.word(0)));
    return add(Quotient, pairWithHighWord(StepHigh));
  }

  // A quotient that is a denormal rounds once, at its own precision: from the quotient truncated there, the residual
  // at the midpoint above decides, and a tie goes to the even one.
  Value scaleToDenormal(const Operands& Parts, Value Partial, const Scaling& Scale) const {
    Value Truncated = mul(Partial, powerOfTwo(Scale.Rest), {Mod::round_zero});
    auto Negate = [&](Value K) { return M.binary(ISD::SUB, M.word(0), K); };
    Value Back = mul(mul(Truncated, powerOfTwo(Negate(Scale.Rest))), powerOfTwo(Negate(Scale.First)));
    Value HalfUnit = powerOfTwo(M.binary(ISD::SUB, M.word(uint32_t(SmallestDenormalExponent - 1)), Scale.Exponent));
    Value Left = fma(M.negated(Parts.Divisor), add(Back, HalfUnit), Parts.Dividend);
    Value IsOdd = M.binary(ISD::AND, M.low(Truncated), 1);
    Value Tie = both(test(Left, Mod::eq, constant(0.0)), IsOdd);
    Value Up = M.binary(ISD::OR, test(Left, Mod::gt, constant(0.0)), Tie);
    return selectDouble(Up, add(Truncated, constant(SmallestDenormal)), Truncated);
  }

  const Machine& M;
};

}  // namespace llvm::Vestrel

// The steps of 64-bit integer division through doubles, on the GPUs that have double precision and 64-bit clauses. As
// in double_steps.h they are written once over a `Machine`, which the lowering turns into nodes and the tests run on
// the host's model of the arithmetic. Besides the operations that double_steps.h names, a `Machine` gives a `Pair` of
// words with join(Pair), split(Value), signOf(Pair) (all ones when negative), applySign(Pair, Sign) (negates when
// Sign is all ones), compare64(Pair, ISD::CondCode, Pair) as 1 or 0, wideConstant(uint64_t), and instruction() also
// for S64_TO_F64, U64_TO_F64, F64_TO_U64, F64_TO_S64, IADD_I64, ISUB_I64 and IMUL_I64.
//
// Two quotient digits come from a double-precision reciprocal, each lowered by more than its estimate can err, so that
// the residual stays positive; a last step adds the one that may be missing. The reciprocal is raised by 128 units in
// the last place, about as much as one Newton step from the single-precision estimate can leave it below 1/Y; the
// first margin, 786432, covers the error either way for quotients up to 2^64.
//
// A dividend below `SmallDividendBound` in magnitude needs no digits: its product with the raised reciprocal, rounded
// toward zero, exceeds the exact quotient by less than 1/|Y|, so that truncating it gives the quotient. The lowering
// takes that form where the dividend's known bits keep it so small, as for one widened from 32 bits; elsewhere the
// custom inserter tests the magnitude at run time and lets warps whose dividends are all small take it.

#pragma once

#include "compiler/target/lowering/double_steps.h"

namespace llvm::Vestrel {

template <class Machine>
struct WideQuotient {
  typename Machine::Pair Quotient;
  typename Machine::Pair Remainder;
};

constexpr double SmallDividendBound = 0x1.8p44;

// The form of the pseudo instruction that divides pairs, carried as bits in its last operand. In words it divides
// without sign, on the GPUs that lack doubles or 64-bit clauses.
struct WideDivisionForm {
  static constexpr uint32_t SignedBit = 1 << 0, RemainderBit = 1 << 1, InWordsBit = 1 << 2;

  bool IsSigned;
  bool WantsRemainder;
  bool InWords = false;

  uint32_t bits() const {
    return (IsSigned ? SignedBit : 0) | (WantsRemainder ? RemainderBit : 0) | (InWords ? InWordsBit : 0);
  }
  static WideDivisionForm fromBits(uint64_t Bits) {
    return {(Bits & SignedBit) != 0, (Bits & RemainderBit) != 0, (Bits & InWordsBit) != 0};
  }
};

// 1/Y from the single-precision estimate, after one Newton step, raised so that it is never below 1/Y.
template <class Machine>
typename Machine::Value raisedReciprocal(const Machine& M, typename Machine::Value DivisorAsDouble) {
  using Value = typename Machine::Value;
  constexpr uint64_t ReciprocalRaise = 128;
  Value Single = M.asFloat(M.low(M.instruction(F64_TO_F32, {DivisorAsDouble})));
  Value Estimate = M.instruction(F32_TO_F64, {M.asPair(M.estimate(Intr::ReciprocalPrecise, Single))});
  Value Error = M.instruction(FMA_F64, {DivisorAsDouble, M.negated(Estimate), M.constant(1.0)});
  Value Refined = M.instruction(FMA_F64, {Error, Estimate, Estimate});
  return M.instruction(IADD_I64, {Refined, M.wideConstant(ReciprocalRaise)});
}

template <class Machine>
typename Machine::Value subtractProduct(const Machine& M, typename Machine::Value From, typename Machine::Value X,
                                        typename Machine::Value Y) {
  return M.instruction(ISUB_I64, {From, M.instruction(IMUL_I64, {X, Y})});
}

// What both forms of the division take from the operands: the dividend as a double and the divisor's raised
// reciprocal.
template <class Machine>
struct DoublesOfDivision {
  typename Machine::Value Dividend;
  typename Machine::Value Reciprocal;
};

template <class Machine>
DoublesOfDivision<Machine> toDoubles(const Machine& M, typename Machine::Pair Dividend, typename Machine::Pair Divisor,
                                     bool IsSigned) {
  unsigned ToDouble = IsSigned ? S64_TO_F64 : U64_TO_F64;
  return {M.instruction(ToDouble, {M.join(Dividend)}), raisedReciprocal(M, M.instruction(ToDouble, {M.join(Divisor)}))};
}

// 1 or 0 in a word: whether the dividend lies below `SmallDividendBound` in magnitude.
template <class Machine>
typename Machine::Value isSmallDividend(const Machine& M, const DoublesOfDivision<Machine>& Doubles) {
  return M.low(
      M.instruction(FCMP_F64, {M.magnitude(Doubles.Dividend), M.constant(SmallDividendBound)}, {Mod::lt, Mod::i1}));
}

// Only for a dividend below `SmallDividendBound` in magnitude.
template <class Machine>
WideQuotient<Machine> divideSmallInDoubles(const Machine& M, typename Machine::Pair Dividend,
                                           typename Machine::Pair Divisor, bool IsSigned,
                                           const DoublesOfDivision<Machine>& Doubles) {
  using Value = typename Machine::Value;
  Value X = M.join(Dividend), Y = M.join(Divisor);
  Value Product = M.instruction(FMUL_F64, {Doubles.Dividend, Doubles.Reciprocal}, {Mod::round_zero});
  Value Quotient = M.instruction(IsSigned ? F64_TO_S64 : F64_TO_U64, {Product}, {Mod::round_zero});
  return {M.split(Quotient), M.split(subtractProduct(M, X, Quotient, Y))};
}

template <class Machine>
WideQuotient<Machine> divideSmallInDoubles(const Machine& M, typename Machine::Pair Dividend,
                                           typename Machine::Pair Divisor, bool IsSigned) {
  return divideSmallInDoubles(M, Dividend, Divisor, IsSigned, toDoubles(M, Dividend, Divisor, IsSigned));
}

template <class Machine>
WideQuotient<Machine> divideInDoubles(const Machine& M, typename Machine::Pair Dividend, typename Machine::Pair Divisor,
                                      bool IsSigned, const DoublesOfDivision<Machine>& Doubles) {
  using Value = typename Machine::Value;
  using Source = typename Machine::Source;
  constexpr double FirstMargin = 786432.0, SecondMargin = 0.5;

  Value X = M.join(Dividend), Y = M.join(Divisor);
  Value DividendAsDouble = Doubles.Dividend, Reciprocal = Doubles.Reciprocal;

  Value A = IsSigned ? M.join(M.applySign(Dividend, M.signOf(Dividend))) : X;
  Value D = IsSigned ? M.join(M.applySign(Divisor, M.signOf(Divisor))) : Y;
  auto Digit = [&](Source Residual, double Margin) {
    Value Scaled = M.instruction(FMA_F64, {Residual, M.magnitude(Reciprocal), M.constant(-Margin)}, {Mod::clamp_0_inf});
    return M.instruction(F64_TO_U64, {Scaled}, {Mod::round_zero});
  };
  Value First = Digit(M.magnitude(DividendAsDouble), FirstMargin);
  Value Residual = subtractProduct(M, A, D, First);
  Value Second = Digit(M.instruction(U64_TO_F64, {Residual}), SecondMargin);
  Value Last = subtractProduct(M, Residual, D, Second);
  Value OneShort = M.compare64(M.split(Last), ISD::SETUGE, M.split(D));
  Value Sum = M.instruction(IADD_I64, {First, Second});
  Value Quotient = M.instruction(IADD_I64, {Sum, M.join({OneShort, M.word(0)})});

  typename Machine::Pair Words = M.split(Quotient);
  if (IsSigned) Words = M.applySign(Words, M.binary(ISD::XOR, M.signOf(Dividend), M.signOf(Divisor)));
  return {Words, M.split(subtractProduct(M, X, M.join(Words), Y))};
}

template <class Machine>
WideQuotient<Machine> divideInDoubles(const Machine& M, typename Machine::Pair Dividend, typename Machine::Pair Divisor,
                                      bool IsSigned) {
  return divideInDoubles(M, Dividend, Divisor, IsSigned, toDoubles(M, Dividend, Divisor, IsSigned));
}

}  // namespace llvm::Vestrel

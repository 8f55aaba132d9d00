// The steps of 64-bit integer arithmetic in 32-bit words: carries, the low product, the left shift, and the
// conversions between pairs and floats. As in double_steps.h they are written once over a `Machine`: the lowering's
// builds nodes, which the combiner can still take apart, and the custom inserter's writes machine instructions, for the
// division that branches.
//
// A `Machine` gives:
//   Value, and Pair: the words of a 64-bit value, {Low, High};
//   word(uint32_t);
//   binary(ISD kind, Value, Value or uint32_t) for ADD, SUB, MUL, AND, OR, SHL and SMAX, and compare(Value,
//   ISD::CondCode, Value) as 1 or 0, for SETULT and SETNE, all on words;
//   selectIfNonZero(Tested, IfSo, IfNot);
//   addWithCarry(X, Y, Carry) and subtractWithBorrow(X, Y, Borrow), of a carry or borrow of 1 or 0;
//   multiplyWide(X, Y): the whole product of two words as a Pair;
//   shiftLeftAcross(Pair, Amount): the high word of the pair shifted left by an amount below a word, with the bits
//   that cross from the low word;
//   countLeadingZeros(Value);
//   wordToFloat(Value, Intr conversion from unsigned), floatToWord(Value) toward zero, ldexp(Value, Value) and
//   exponentOf(Value) as FrexpExponent gives it.

#pragma once

#include <llvm/CodeGen/ISDOpcodes.h>

#include "compiler/target/lowering/node_builder.h"

namespace llvm::Vestrel {

// The bits of a float's significand, the hidden one included.
constexpr uint32_t FloatMantissaBits = 24;

template <class Machine>
typename Machine::Pair expandAdd64(const Machine& M, typename Machine::Pair X, typename Machine::Pair Y) {
  typename Machine::Value Low = M.binary(ISD::ADD, X.Low, Y.Low);
  typename Machine::Value Carry = M.compare(Low, ISD::SETULT, Y.Low);
  return {Low, M.addWithCarry(X.High, Y.High, Carry)};
}

template <class Machine>
typename Machine::Pair expandSub64(const Machine& M, typename Machine::Pair X, typename Machine::Pair Y) {
  typename Machine::Value Borrow = M.compare(X.Low, ISD::SETULT, Y.Low);
  return {M.binary(ISD::SUB, X.Low, Y.Low), M.subtractWithBorrow(X.High, Y.High, Borrow)};
}

// The low 64 bits of the product; the cross products reach the high word only.
template <class Machine>
typename Machine::Pair expandMul64(const Machine& M, typename Machine::Pair X, typename Machine::Pair Y) {
  typename Machine::Pair Low = M.multiplyWide(X.Low, Y.Low);
  typename Machine::Value Cross =
      M.binary(ISD::ADD, M.binary(ISD::MUL, X.Low, Y.High), M.binary(ISD::MUL, X.High, Y.Low));
  return {Low.Low, M.binary(ISD::ADD, Low.High, Cross)};
}

// X << Amount, for an amount up to 63. The bits that cross between the words move apart from the rest, since a shift
// by a whole word is undefined.
template <class Machine>
typename Machine::Pair expandShiftLeft64(const Machine& M, typename Machine::Pair X, typename Machine::Value Amount) {
  typename Machine::Value Within = M.binary(ISD::AND, Amount, WordBits - 1);
  typename Machine::Value Low = M.binary(ISD::SHL, X.Low, Within);
  typename Machine::Value High = M.shiftLeftAcross(X, Within);
  typename Machine::Value CrossesWord = M.binary(ISD::AND, Amount, WordBits);
  return {M.selectIfNonZero(CrossesWord, M.word(0), Low), M.selectIfNonZero(CrossesWord, Low, High)};
}

// `Conversion` rounds the top word of the normalised value, with a sticky bit for all that lies below it.
template <class Machine>
typename Machine::Value expandU64ToFloat(const Machine& M, typename Machine::Pair X, Intr Conversion) {
  typename Machine::Value Shift = M.countLeadingZeros(X.High);
  typename Machine::Pair Normalised = expandShiftLeft64(M, X, Shift);
  typename Machine::Value Top = M.binary(ISD::OR, Normalised.High, M.compare(Normalised.Low, ISD::SETNE, M.word(0)));
  return M.ldexp(M.wordToFloat(Top, Conversion), M.binary(ISD::SUB, M.word(WordBits), Shift));
}

// Truncates a float that is not negative and lies below 2^64.
template <class Machine>
typename Machine::Pair expandFloatToU64(const Machine& M, typename Machine::Value X) {
  typename Machine::Value Excess = M.binary(ISD::SUB, M.exponentOf(X), FloatMantissaBits);
  typename Machine::Value Shift = M.binary(ISD::SMAX, Excess, 0);
  typename Machine::Value Scaled = M.ldexp(X, M.binary(ISD::SUB, M.word(0), Shift));
  return expandShiftLeft64(M, {M.floatToWord(Scaled), M.word(0)}, Shift);
}

}  // namespace llvm::Vestrel

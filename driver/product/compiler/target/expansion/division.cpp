// Integer division through floats. The divisor's reciprocal is raised by one unit in the last place, so that a product
// with it is never below the exact quotient. A zero divisor gives an unspecified result.

#include "compiler/target/expansion/routines.h"

namespace llvm::Vestrel {
namespace {

Source raise(const SequenceBuilder& B, Source Reciprocal) { return B.integerAdd(Reciprocal, 1); }

Source subtractProduct(const SequenceBuilder& B, Source From, Source X, Source Y) {
  return B.integerSub(From, B.emit(IMUL_I32, {X, Y}));
}

// A quotient of 32 bits takes two digits and a last step. Each digit is lowered by more than its estimate can err, so
// that the residual stays positive.
Source buildQuotient(const SequenceBuilder& B, Source Dividend, Source Divisor) {
  constexpr float FirstMargin = 768.0f, SecondMargin = 0.5f;
  Source Reciprocal = raise(B, expandReciprocal(B, B.emit(U32_TO_F32, {Divisor})));
  auto Digit = [&](Source Residual, float Margin) {
    return B.emit(F32_TO_U32, {B.fma(B.emit(U32_TO_F32, {Residual}), Reciprocal, -Margin)}, {Mod::round_zero});
  };

  Source First = Digit(Dividend, FirstMargin);
  Source Residual = subtractProduct(B, Dividend, Divisor, First);
  Source Second = Digit(Residual, SecondMargin);
  Source OneShort = B.emit(ICMP_U32, {subtractProduct(B, Residual, Divisor, Second), Divisor}, {Mod::ge});
  return B.emit(IADDC_I32, {First, Second, OneShort});
}

}  // namespace

Source expandUDiv(const SequenceBuilder& B, Source X, Source Y) { return buildQuotient(B, X, Y); }

Source expandURem(const SequenceBuilder& B, Source X, Source Y) {
  return subtractProduct(B, X, expandUDiv(B, X, Y), Y);
}

Source expandSDiv(const SequenceBuilder& B, Source X, Source Y) {
  Source Magnitude = buildQuotient(B, B.emit(IABS_S32, {X}), B.emit(IABS_S32, {Y}));
  return B.selectIfNegative(B.emit(XOR_I32, {X, Y}), B.integerSub(0, Magnitude), Magnitude);
}

Source expandSRem(const SequenceBuilder& B, Source X, Source Y) {
  return subtractProduct(B, X, expandSDiv(B, X, Y), Y);
}

Source expandNarrowDivision(const SequenceBuilder& B, Source X, Source Y, unsigned ToFloat, bool WantsRemainder) {
  Source Reciprocal = raise(B, expandReciprocalMaybeFast(B, B.emit(ToFloat, {Y})));
  Source Quotient = B.emit(F32_TO_S32, {B.mul(B.emit(ToFloat, {X}), Reciprocal, {Mod::round_zero})}, {Mod::round_zero});
  return WantsRemainder ? subtractProduct(B, X, Quotient, Y) : Quotient;
}

}  // namespace llvm::Vestrel

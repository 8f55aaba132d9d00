// Integer division through floats. The divisor's reciprocal is raised by one unit in the last place, so that a product
// with it is never below the exact quotient. A zero divisor gives an unspecified result.

#include "compiler/target/expansion/routines.h"

namespace llvm::Vestrel {

Source raiseReciprocal(const SequenceBuilder& B, Source Reciprocal) { return B.integerAdd(Reciprocal, 1); }

namespace {

// Z - X * Y. The GPU has no fused integer multiply-subtract, so it takes a product and a subtraction.
Source expandIntMulOp(const SequenceBuilder& B, Source X, Source Y, Source Z) {
  return B.integerSub(Z, B.emit(IMUL_I32, {X, Y}));
}

// The quotient of the magnitudes of 32 bits takes two digits and a last step. Each digit is lowered by more than its
// estimate can err, so that the residual stays positive. `Reciprocal` is that of the divisor as a float, raised.
Source buildQuotient(const SequenceBuilder& B, Source DividendAsFloat, Source Dividend, Source Divisor,
                     Source Reciprocal) {
  constexpr float FirstMargin = 768.0f, SecondMargin = 0.5f;
  auto Digit = [&](Source Residual, float Margin) {
    return B.emit(F32_TO_U32, {B.fma(Residual, abs(Reciprocal), -Margin, {Mod::clamp_0_inf})}, {Mod::round_zero});
  };

  Source First = Digit(abs(DividendAsFloat), FirstMargin);
  Source Residual = expandIntMulOp(B, Divisor, First, Dividend);
  Source Second = Digit(B.emit(U32_TO_F32, {Residual}), SecondMargin);
  Source OneShort = B.emit(ICMP_U32, {expandIntMulOp(B, Divisor, Second, Residual), Divisor}, {Mod::ge});
  return B.emit(IADDC_I32, {First, Second, OneShort});
}

Source signedQuotient(const SequenceBuilder& B, Source DividendAsFloat, Source X, Source Y, Source Reciprocal) {
  Source Magnitude = buildQuotient(B, DividendAsFloat, B.emit(IABS_S32, {X}), B.emit(IABS_S32, {Y}), Reciprocal);
  return B.selectIfNegative(B.emit(XOR_I32, {X, Y}), B.integerSub(0, Magnitude), Magnitude);
}

// A quotient or remainder of 32 bits. Warps whose dividends are all small take one product:
//
//   start:  a, b as floats; r = 1/b, raised; BRANCH_WARP.all |a| < 5657852, short
//   long:   two digits of |a| / |b|, then the sign; JUMP join
//   short:  trunc(a * r)
//   join:   q = phi(long, short); for a remainder a - q b
MachineBasicBlock* expandDivision(MachineInstr& MI, ArrayRef<Source> In, bool IsSigned, bool WantsRemainder) {
  Source X = In[0], Y = In[1];
  SplitBlocks Blocks = splitIntoTwoPaths(MI);
  MachineBasicBlock &Long = *Blocks.Sides[0], &Short = *Blocks.Sides[1], &Join = *Blocks.Join;

  SequenceBuilder AtStart(MI);
  unsigned ToFloat = IsSigned ? S32_TO_F32 : U32_TO_F32;
  Source DividendAsFloat = AtStart.emit(ToFloat, {X});
  Source Reciprocal = raiseReciprocal(AtStart, expandReciprocal(AtStart, AtStart.emit(ToFloat, {Y})));
  Source IsSmall = AtStart.emit(FCMP_F32, {abs(DividendAsFloat), float(SmallWordDividendBound)}, {Mod::lt, Mod::m1});
  AtStart.begin(BRANCH_WARP).addSource(IsSmall).finishWithBlock(&Short, {Mod::all});

  SequenceBuilder InLong(AtStart, Long, Long.end());
  Source LongQuotient = IsSigned ? signedQuotient(InLong, DividendAsFloat, X, Y, Reciprocal)
                                 : buildQuotient(InLong, DividendAsFloat, X, Y, Reciprocal);
  InLong.begin(JUMP).finishWithBlock(&Join);

  SequenceBuilder InShort(AtStart, Short, Short.end());
  Source Product = InShort.mul(DividendAsFloat, Reciprocal, {Mod::round_zero});
  Source ShortQuotient = InShort.emit(IsSigned ? F32_TO_S32 : F32_TO_U32, {Product}, {Mod::round_zero});

  Source Quotient = joinValues(Join, {LongQuotient, &Long}, {ShortQuotient, &Short});
  SequenceBuilder AtJoin(AtStart, Join, Join.getFirstNonPHI());
  return replaceResult(MI, WantsRemainder ? expandIntMulOp(AtJoin, Quotient, Y, X) : Quotient, &Join);
}

}  // namespace

MachineBasicBlock* expandUDiv(MachineInstr& MI, ArrayRef<Source> In) { return expandDivision(MI, In, false, false); }
MachineBasicBlock* expandURem(MachineInstr& MI, ArrayRef<Source> In) { return expandDivision(MI, In, false, true); }
MachineBasicBlock* expandSDiv(MachineInstr& MI, ArrayRef<Source> In) { return expandDivision(MI, In, true, false); }
MachineBasicBlock* expandSRem(MachineInstr& MI, ArrayRef<Source> In) { return expandDivision(MI, In, true, true); }

Source expandNarrowDivision(const SequenceBuilder& B, Source X, Source Y, unsigned ToFloat, bool WantsRemainder) {
  Source Reciprocal = raiseReciprocal(B, expandReciprocalMaybeFast(B, B.emit(ToFloat, {Y})));
  Source Quotient = B.emit(F32_TO_S32, {B.mul(B.emit(ToFloat, {X}), Reciprocal, {Mod::round_zero})}, {Mod::round_zero});
  return WantsRemainder ? expandIntMulOp(B, Quotient, Y, X) : Quotient;
}

}  // namespace llvm::Vestrel

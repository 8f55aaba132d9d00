// Circular functions. Sine and cosine start from the table's nearest multiple of pi/32, and the arc tangent from the
// table's nearest ratio. The precise sine and cosine reduce arguments of any size exactly enough; the short forms lose
// precision as the argument grows.

#include <array>
#include <bit>

#include "compiler/target/expansion/routines.h"

namespace llvm::Vestrel {
namespace {

constexpr float Pi = 0x1.921fb6p1f;
constexpr float TwoOverPi = 0x1.45f306p-1f;
constexpr float OneTwelfth = 0x1.554e4p-4f;

// The table's angles are steps of pi/32, a sixteenth of a quarter turn. FSIN_TABLE and FCOS_TABLE read the step from
// the low bits of a float with the exponent of this rounder.
constexpr float StepRounder = 0x1.8p19f;
constexpr uint32_t StepRounderBits = std::bit_cast<uint32_t>(StepRounder);
constexpr unsigned StepBits = 6;  // of a whole turn: four quarter turns of sixteen steps

// An angle as a table angle, whose sine and cosine are known, plus a rest.
struct Angle {
  Source Sine, Cosine, Rest;
};

Angle reduce(const SequenceBuilder& B, Source X) {
  Source Rounded = B.fma(X, TwoOverPi, StepRounder);
  Source Rest = B.fma(B.add(Rounded, -StepRounder), -Pi / 2, X);
  return {B.emit(FSIN_TABLE, {Rounded}), B.emit(FCOS_TABLE, {Rounded}), Rest};
}

// -Factor * r^2 / 2, with the square taken as |r| / 32: the short forms have about half precision.
Source secondOrder(const SequenceBuilder& B, Source Rest, Source Factor) {
  constexpr int LinearScale = -6;
  return B.emitScaledProduct(abs(Rest), -Factor, LinearScale);
}

Source buildShortSin(const SequenceBuilder& B, const Angle& Near) {
  Source MinusChange = B.fma(Near.Rest, -Near.Cosine, -secondOrder(B, Near.Rest, Near.Sine), {Mod::clamp_m1_1});
  return B.add(-MinusChange, Near.Sine);
}

Source buildShortCos(const SequenceBuilder& B, const Angle& Near) {
  Source Change = B.fma(Near.Rest, -Near.Sine, secondOrder(B, Near.Rest, Near.Cosine), {Mod::clamp_m1_1});
  return B.add(Change, Near.Cosine);
}

// An angle as the table's step, in the low bits of `Step`, plus a rest in radians of at most pi/64.
struct StepAngle {
  Source Step, Rest;
};

// Up to this magnitude, pi/2 in three parts leaves the rest exact enough; above it the argument's own bits of 2/pi are
// needed.
constexpr float LargeArgument = 0x1.315cp15f;  // 39086

StepAngle reduceByHalfPiInThreeParts(const SequenceBuilder& B, Source Magnitude) {
  constexpr float HalfPiHigh = 0x1.9p0f, HalfPiMiddle = 0x1.0fdaa2p-7f, HalfPiLow = 0x1.0b4612p-34f;
  Source Step = B.fma(Magnitude, TwoOverPi, StepRounder);
  Source QuarterTurns = B.add(Step, -StepRounder);
  Source Rest = B.fma(QuarterTurns, -HalfPiMiddle, B.fma(QuarterTurns, -HalfPiHigh, Magnitude));
  return {Step, B.add(Rest, B.mul(QuarterTurns, -HalfPiLow))};
}

// The bits of 2/pi, behind a word of zeros. With x = m 2^s, the products of m with the bits of weight 2^(1 - s) and
// below give x 2/pi modulo 4; a window of 96 bits from there is exact to 2^-62 of a quarter turn.
constexpr uint32_t TwoOverPiWords[] = {0,           0xa2f9'836e, 0x4e44'1529, 0xfc27'57d1,
                                       0xf534'ddc0, 0xdb62'9599, 0x3c43'9041, 0xfe51'63ab};
constexpr unsigned WindowWords = 3;
constexpr unsigned LastFirstWord = std::size(TwoOverPiWords) - WindowWords - 1;

// The window of 96 bits that begins `Start` bits into `TwoOverPiWords`, as three words, the highest first.
std::array<Source, WindowWords> readWindow(const SequenceBuilder& B, Source Start) {
  constexpr unsigned WordShift = 5, BitMask = 31;
  Source FirstWord = B.emit(RSHIFT_I32, {Start, WordShift});
  Source Shift = B.emit(AND_I32, {Start, BitMask});
  auto word = [&](unsigned Offset) {
    Source Chosen = TwoOverPiWords[LastFirstWord + Offset];
    for (unsigned Index = LastFirstWord; Index-- > 0;)
      Chosen = B.emit(CSEL_U32, {FirstWord, Index, TwoOverPiWords[Index + Offset], Chosen}, {Mod::eq});
    return Chosen;
  };
  std::array<Source, WindowWords + 1> Words = {word(0), word(1), word(2), word(3)};
  auto shifted = [&](unsigned Index) { return B.emit(LSHIFT_DOUBLE_I32, {Words[Index + 1], Words[Index], Shift}); };
  return {shifted(0), shifted(1), shifted(2)};
}

// The value of a signed 64-bit fixed-point number whose point lies below `High`, as a float. The one's complement
// of a negative number is within 2^-64 of its magnitude.
Source toFloatWithSign(const SequenceBuilder& B, Source High, Source Low) {
  constexpr unsigned SignShift = 31, HalfShift = 16;
  constexpr uint32_t HalfMask = 0xffff;
  constexpr float WordWeight = 0x1p-32f, HalfWeight = 0x1p16f;
  Source Sign = B.emit(ARSHIFT_I32, {High, SignShift});
  Source MagnitudeHigh = B.emit(XOR_I32, {High, Sign}), MagnitudeLow = B.emit(XOR_I32, {Low, Sign});
  Source Below = B.fma(B.emit(U32_TO_F32, {MagnitudeLow}), WordWeight,
                       B.emit(U32_TO_F32, {B.emit(AND_I32, {MagnitudeHigh, HalfMask})}));
  Source Magnitude = B.fma(B.emit(U32_TO_F32, {B.emit(RSHIFT_I32, {MagnitudeHigh, HalfShift})}), HalfWeight, Below);
  return B.emit(XOR_I32, {Magnitude, B.emit(AND_I32, {Sign, SequenceBuilder::SignBit})});
}

StepAngle reduceByBitsOfTwoOverPi(const SequenceBuilder& B, Source Magnitude) {
  constexpr unsigned FractionBits = 23;
  constexpr uint32_t FractionMask = 0x7f'ffff, ImplicitBit = 0x80'0000;
  // m is the significand as an integer, s = e - 150; the window begins 30 + s bits into the words.
  constexpr uint32_t WindowBias = 120;
  constexpr float StepRadians = 0x1.921fb6p-36f;  // pi/32 per 2^32
  Source Significand = B.emit(OR_I32, {B.emit(AND_I32, {Magnitude, FractionMask}), ImplicitBit});
  auto [High, Middle, Low] = readWindow(B, B.integerSub(B.emit(RSHIFT_I32, {Magnitude, FractionBits}), WindowBias));

  // Bits 95 to 32 of m times the window. The quarter turns lie in the top two bits of `Turns`, and m times the last
  // word reaches no further down than a carry.
  Source LowProductHigh = B.emit(IMUL_HIGH_U32, {Significand, Low});
  Source Fraction = B.integerAdd(B.emit(IMUL_I32, {Significand, Middle}), LowProductHigh);
  Source Carry = B.emit(ICMP_U32, {Fraction, LowProductHigh}, {Mod::lt});
  Source Turns =
      B.emit(IADDC_I32, {B.emit(IMUL_HIGH_U32, {Significand, Middle}), B.emit(IMUL_I32, {Significand, High}), Carry});

  // The nearest step, and the signed rest below it.
  constexpr unsigned WordBits = 32;
  constexpr uint32_t HalfStep = 1u << (WordBits - StepBits - 1);
  Source Step = B.emit(RSHIFT_I32, {B.integerAdd(Turns, HalfStep), WordBits - StepBits});
  Source RestHigh = B.emit(LSHIFT_DOUBLE_I32, {Fraction, Turns, StepBits});
  Source RestLow = B.emit(LSHIFT_I32, {Fraction, StepBits});
  // An infinity has no angle: its rest becomes a NaN.
  Source Rest = B.fma(toFloatWithSign(B, RestHigh, RestLow), StepRadians, B.mul(Magnitude, 0.0f));
  return {B.emit(OR_I32, {Step, StepRounderBits}), Rest};
}

// sin(|x|) and cos(|x|) of any argument. Only the lanes whose argument is too large for pi/2 in three parts take the
// block of the exact reduction:
//
//   start:  a = |x|; near = reduceByHalfPiInThreeParts(a); BRANCH_F32.le a, 39086, join
//   far:    far = reduceByBitsOfTwoOverPi(a)
//   join:   step, rest = phi(near, far); sine and cosine of the step from the table, times those of the rest
//
// Only the results that the caller asks for are built: a sine alone leaves no cosine for dead-code removal.
struct SineAndCosine {
  Source TableSine, TableCosine, SineOfRest, CosineOfRestLess1;
  MachineBasicBlock* Join;
  SequenceBuilder Further;  // goes on after them

  Source sine() const {
    const SequenceBuilder& B = Further;
    return B.add(B.fma(TableCosine, SineOfRest, B.mul(TableSine, CosineOfRestLess1)), TableSine);
  }
  Source cosine() const {
    const SequenceBuilder& B = Further;
    return B.add(B.fma(TableSine, -SineOfRest, B.mul(TableCosine, CosineOfRestLess1)), TableCosine);
  }
};

SineAndCosine buildFullRange(MachineInstr& MI, Source X) {
  SplitBlocks Blocks = splitAround(MI, 1);
  MachineBasicBlock &Start = *Blocks.Start, *Far = Blocks.Sides.front(), *Join = Blocks.Join;
  Start.addSuccessor(Far);
  Start.addSuccessor(Join);
  Far->addSuccessor(Join);

  SequenceBuilder AtStart(MI);
  Source Magnitude = AtStart.plain(abs(X));
  StepAngle Near = reduceByHalfPiInThreeParts(AtStart, Magnitude);
  AtStart.begin(BRANCH_F32).addSource(Magnitude).addSource(LargeArgument).finishWithBlock(Join, {Mod::le});
  StepAngle Distant = reduceByBitsOfTwoOverPi(SequenceBuilder(AtStart, *Far, Far->end()), Magnitude);

  Source Step = joinValues(*Join, {Near.Step, &Start}, {Distant.Step, Far});
  Source Rest = joinValues(*Join, {Near.Rest, &Start}, {Distant.Rest, Far});
  SequenceBuilder B(AtStart, *Join, Join->getFirstNonPHI());
  Source Sine = B.emit(FSIN_TABLE, {Step}), Cosine = B.emit(FCOS_TABLE, {Step});
  Source Square = B.mul(Rest, Rest);
  Source Twelfth = B.mul(Square, OneTwelfth);
  Source SineOfRest = B.add(Rest, -B.fmaScaled(Rest, Twelfth, 0.0f, 1));
  Source CosineOfRestLess1 = B.fmaScaled(Square, Twelfth, -Square, -1);
  return {Sine, Cosine, SineOfRest, CosineOfRestLess1, Join, B};
}

// The table values for pi * |x|, with the sine of the rest and its cosine less 1.
struct HalfTurns {
  Source Sine, Cosine, SineOfRest, CosineOfRestLess1;
};

HalfTurns reduceHalfTurns(const SequenceBuilder& B, Source X) {
  constexpr float ThirtySecondsRounder = 0x1.8p18f;
  constexpr int OffsetScale = -24;
  Source WithinTurn = B.fma(B.emit(FROUND_F32, {B.ldexp(abs(X), -1)}, {Mod::round_zero}), -2.0f, abs(X));
  Source Rounded = B.add(WithinTurn, ThirtySecondsRounder);
  Source Beyond = B.add(WithinTurn, -B.add(Rounded, -ThirtySecondsRounder));
  Source Rest = B.fma(Beyond, Pi, B.addScaled(-Beyond, B.emit(FSINCOS_OFFSET, {Rounded}), OffsetScale));

  Source Square = B.mul(Rest, Rest);
  Source Twelfth = B.mul(Square, OneTwelfth);
  return {B.emit(FSIN_TABLE, {Rounded}, {Mod::offset}), B.emit(FCOS_TABLE, {Rounded}, {Mod::offset}),
          B.add(Rest, -B.fmaScaled(Rest, Twelfth, 0.0f, 1)), B.fmaScaled(Square, Twelfth, -Square, -1)};
}

enum class Quadrants { Right, All };

// atan2(y, x) * 2^Scale = the table's angle + atan((y - c x) / (x + c y)), for the table's ratio c.
Source buildArcTangent(const SequenceBuilder& B, Source Y, Source X, Quadrants Range, int Scale) {
  constexpr float Quintic = 0x1.9654p-3f;
  Source Assist = B.emit(FATAN_ASSIST, {Y, X});
  Source Ratio = Assist.with(Mod::h1);
  Source ScaledY = abs(B.ldexp(Y, Assist, {Mod::inf}));
  Source ScaledX = abs(B.ldexp(X, Assist, {Mod::inf0}));
  Source Rest = expandDivide(B, B.fma(Ratio, -ScaledX, ScaledY), B.fma(ScaledY, Ratio, ScaledX));

  Source Base = B.emit(FATAN_TABLE, {Y, X});
  if (Range == Quadrants::All) Base = B.add(Base, B.selectIfNegative(X, -Pi, 0.0f));
  Source Square = B.mul(Rest, Rest);
  Source Series = B.fma(Square, B.fma(Square, Quintic, -OneThird), 1.0f);
  return B.copySign(Scale ? B.fmaScaled(Series, Rest, Base, Scale) : B.fma(Series, Rest, Base), Y);
}

// The sine of |x| carries the sign of x.
Source signedSine(const SineAndCosine& Found, Source SineOfMagnitude, Source X) {
  const SequenceBuilder& B = Found.Further;
  return B.emit(XOR_I32, {SineOfMagnitude, B.emit(AND_I32, {X, SequenceBuilder::SignBit})});
}

}  // namespace

MachineBasicBlock* expandSin(MachineInstr& MI, ArrayRef<Source> In) {
  SineAndCosine Found = buildFullRange(MI, In.front());
  return replaceResult(MI, signedSine(Found, Found.sine(), In.front()), Found.Join);
}
Source expandSinLow(const SequenceBuilder& B, Source X) { return buildShortSin(B, reduce(B, X)); }
MachineBasicBlock* expandCos(MachineInstr& MI, ArrayRef<Source> In) {
  SineAndCosine Found = buildFullRange(MI, In.front());
  return replaceResult(MI, Found.cosine(), Found.Join);
}
Source expandCosLow(const SequenceBuilder& B, Source X) { return buildShortCos(B, reduce(B, X)); }
MachineBasicBlock* expandSinAndCos(MachineInstr& MI, ArrayRef<Source> In) {
  SineAndCosine Found = buildFullRange(MI, In.front());
  Source Sine = Found.sine(), Cosine = Found.cosine();
  return replaceResult(MI, Found.Further.buildNewPair64(signedSine(Found, Sine, In.front()), Cosine), Found.Join);
}
Source expandSinAndCosLow(const SequenceBuilder& B, Source X) {
  Angle Near = reduce(B, X);
  return B.buildNewPair64(buildShortSin(B, Near), buildShortCos(B, Near));
}

Source expandSinPi(const SequenceBuilder& B, Source X) {
  HalfTurns Near = reduceHalfTurns(B, X);
  Source OfMagnitude =
      B.add(B.fma(Near.Cosine, Near.SineOfRest, B.fma(Near.Sine, Near.CosineOfRestLess1, 0.0f)), Near.Sine);
  return B.emit(XOR_I32, {OfMagnitude, B.emit(AND_I32, {X, SequenceBuilder::SignBit})});
}

Source expandCosPi(const SequenceBuilder& B, Source X) {
  HalfTurns Near = reduceHalfTurns(B, X);
  return B.add(B.fma(Near.Sine, -Near.SineOfRest, B.fma(Near.Cosine, Near.CosineOfRestLess1, 0.0f)), Near.Cosine);
}

Source expandAtan(const SequenceBuilder& B, Source X) { return buildArcTangent(B, X, 1.0f, Quadrants::Right, 0); }

Source expandAtan2(const SequenceBuilder& B, Source Y, Source X) { return buildArcTangent(B, Y, X, Quadrants::All, 0); }

// 2 atan2(x, 1 + sqrt(1 - x^2))
Source expandAsin(const SequenceBuilder& B, Source X) {
  return buildArcTangent(B, X, B.add(expandSqrt(B, B.fma(X, -X, 1.0f)), 1.0f), Quadrants::Right, 1);
}

// 2 atan((1 - x) / sqrt(1 - x^2)), with the root kept from zero.
Source expandAcos(const SequenceBuilder& B, Source X) {
  constexpr float Tiny = 0x1p-63f;
  Source Inverse = expandRsqrt(B, B.add(B.fma(X, -X, 1.0f), Tiny));
  return buildArcTangent(B, B.fma(X, -Inverse, Inverse), 1.0f, Quadrants::Right, 1);
}

}  // namespace llvm::Vestrel

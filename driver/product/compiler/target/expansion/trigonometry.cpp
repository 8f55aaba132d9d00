// Circular functions. Sine and cosine start from the table's nearest multiple of pi/32, and the arc tangent from the
// table's nearest ratio. The precise sine and cosine reduce arguments of any size exactly enough; the short forms lose
// precision as the argument grows.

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

// The words of 2/pi that lowering loads for the exponent of |x|, as the table operand of the sine and cosine. With
// them, |x| times 2/pi counts quarter turns in units of 2^-63: the product with the first word lies below 2^89, each
// next one 2^23 lower.
class WordsOfTwoOverPi {
 public:
  explicit WordsOfTwoOverPi(const Source& Table) : Table(Table.Operand.getReg()) {}

  Source word(unsigned Index) const {
    return MachineOperand::CreateReg(Table, /*isDef=*/false, /*isImp=*/false, /*isKill=*/false, /*isDead=*/false,
                                     /*isUndef=*/false, /*isEarlyClobber=*/false, getSubRegIndexOfWords(Index));
  }

 private:
  Register Table;
};

// The product of |x| with a word, split where the product with the next word begins: the high part is a multiple of
// 2^-23 of `Cut`, and the low part is exact.
struct SplitProduct {
  Source High, Low;
};

SplitProduct splitProduct(const SequenceBuilder& B, Source Magnitude, Source Word, float Cut) {
  Source High = B.add(B.fma(Magnitude, Word, Cut, {Mod::round_zero}), -Cut);
  return {High, B.fma(Magnitude, Word, -High)};
}

// |x| times 2/pi, in units of 2^-63 of a quarter turn, less its nearest step, in radians. Each product is split where
// the next one begins: the high part of the first counts whole turns only and drops out. Every sum is exact but those
// of `steps`, which round to the step (low0 + high1 may lose its last bit there already, and so `whole` is taken again
// from the parts), and the last of the high part of the rest, whose error is relative to it:
//
//   steps  = low0 + high1 + 1.5 2^82                the nearest step, in the low bits
//   whole  = high1 - (steps - 1.5 2^82) + low0      within half a step and that lost bit
//   middle = low1 + high2                           and its rounding error
//   rest   = (whole + middle) + (error + low2 + product3), times pi 2^-64
StepAngle reduceByBitsOfTwoOverPi(const SequenceBuilder& B, Source Magnitude, const WordsOfTwoOverPi& Words) {
  constexpr float CutAt89 = 0x1p89f, CutAt66 = 0x1p66f, CutAt43 = 0x1p43f;
  constexpr float FarStepRounder = 0x1.8p82f, UnitRadians = 0x1.921fb6p-63f;
  constexpr uint32_t StepMask = (1u << StepBits) - 1;
  Source Low0 = splitProduct(B, Magnitude, Words.word(0), CutAt89).Low;
  SplitProduct Product1 = splitProduct(B, Magnitude, Words.word(1), CutAt66);
  SplitProduct Product2 = splitProduct(B, Magnitude, Words.word(2), CutAt43);
  Source Product3 = B.mul(Magnitude, Words.word(3));

  Source Steps = B.add(B.add(Low0, Product1.High), FarStepRounder);
  Source Whole = B.add(B.add(Product1.High, -B.add(Steps, -FarStepRounder)), Low0);
  Source Middle = B.add(Product1.Low, Product2.High);
  Source MiddleError = B.add(Product2.High, -B.add(Middle, -Product1.Low));
  Source High = B.add(Whole, Middle);
  Source Low = B.add(B.add(MiddleError, Product2.Low), Product3);

  Source RadiansHigh = B.mul(High, UnitRadians);
  Source RadiansLow = B.fma(Low, UnitRadians, B.fma(High, UnitRadians, -RadiansHigh));
  Source Step = B.emit(MUX_I32, {Steps, StepRounderBits, StepMask}, {Mod::bit});
  return {Step, B.add(RadiansHigh, RadiansLow)};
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

SineAndCosine buildFullRange(MachineInstr& MI, ArrayRef<Source> In) {
  Source X = In[0];
  WordsOfTwoOverPi Words(In[1]);
  SplitBlocks Blocks = splitAround(MI, 1);
  MachineBasicBlock &Start = *Blocks.Start, *Far = Blocks.Sides.front(), *Join = Blocks.Join;
  Start.addSuccessor(Far);
  Start.addSuccessor(Join);
  Far->addSuccessor(Join);

  SequenceBuilder AtStart(MI);
  Source Magnitude = AtStart.plain(abs(X));
  StepAngle Near = reduceByHalfPiInThreeParts(AtStart, Magnitude);
  AtStart.begin(BRANCH_F32).addSource(Magnitude).addSource(LargeArgument).finishWithBlock(Join, {Mod::le});
  StepAngle Distant = reduceByBitsOfTwoOverPi(SequenceBuilder(AtStart, *Far, Far->end()), Magnitude, Words);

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
  SineAndCosine Found = buildFullRange(MI, In);
  return replaceResult(MI, signedSine(Found, Found.sine(), In.front()), Found.Join);
}
Source expandSinLow(const SequenceBuilder& B, Source X) { return buildShortSin(B, reduce(B, X)); }
MachineBasicBlock* expandCos(MachineInstr& MI, ArrayRef<Source> In) {
  SineAndCosine Found = buildFullRange(MI, In);
  return replaceResult(MI, Found.cosine(), Found.Join);
}
Source expandCosLow(const SequenceBuilder& B, Source X) { return buildShortCos(B, reduce(B, X)); }
MachineBasicBlock* expandSinAndCos(MachineInstr& MI, ArrayRef<Source> In) {
  SineAndCosine Found = buildFullRange(MI, In);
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

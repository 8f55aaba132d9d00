// Circular functions. Sine and cosine start from the table's nearest multiple of pi/32, and the arc tangent from the
// table's nearest ratio.

#include "compiler/target/expansion/routines.h"

namespace llvm::Vestrel {
namespace {

constexpr float Pi = 0x1.921fb6p1f;
constexpr float TwoOverPi = 0x1.45f306p-1f;

enum class Precision { Low, Medium };

// An angle as a table angle, whose sine and cosine are known, plus a rest.
struct Angle {
  Source Sine, Cosine, Rest;
};

Angle reduce(const SequenceBuilder& B, Source X) {
  constexpr float SixteenthsRounder = 0x1.8p19f;
  Source Rounded = B.fma(X, TwoOverPi, SixteenthsRounder);
  Source Rest = B.fma(B.add(Rounded, -SixteenthsRounder), -Pi / 2, X);
  return {B.emit(FSIN_TABLE, {Rounded}), B.emit(FCOS_TABLE, {Rounded}), Rest};
}

// -Factor * r^2 / 2. At low precision the square is taken as |r| / 32.
Source secondOrder(const SequenceBuilder& B, Source Rest, Source Factor, Precision Wanted) {
  constexpr int LinearScale = -6;
  if (Wanted == Precision::Low) return B.mulScaled(abs(Rest), -Factor, LinearScale);
  return B.mul(B.mulScaled(Rest, Rest, -1), -Factor);
}

Source buildSin(const SequenceBuilder& B, Source X, Precision Wanted) {
  Angle Near = reduce(B, X);
  Source MinusChange = B.fma(Near.Rest, -Near.Cosine, -secondOrder(B, Near.Rest, Near.Sine, Wanted), {Mod::clamp_m1_1});
  return B.add(-MinusChange, Near.Sine);
}

Source buildCos(const SequenceBuilder& B, Source X, Precision Wanted) {
  Angle Near = reduce(B, X);
  Source Change = B.fma(Near.Rest, -Near.Sine, secondOrder(B, Near.Rest, Near.Cosine, Wanted), {Mod::clamp_m1_1});
  return B.add(Change, Near.Cosine);
}

// The table values for pi * |x|, with the sine of the rest and its cosine less 1.
struct HalfTurns {
  Source Sine, Cosine, SineOfRest, CosineOfRestLess1;
};

HalfTurns reduceHalfTurns(const SequenceBuilder& B, Source X) {
  constexpr float ThirtySecondsRounder = 0x1.8p18f, OneTwelfth = 0x1.554e4p-4f;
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

}  // namespace

Source expandSin(const SequenceBuilder& B, Source X) { return buildSin(B, X, Precision::Medium); }
Source expandSinLow(const SequenceBuilder& B, Source X) { return buildSin(B, X, Precision::Low); }
Source expandCos(const SequenceBuilder& B, Source X) { return buildCos(B, X, Precision::Medium); }
Source expandCosLow(const SequenceBuilder& B, Source X) { return buildCos(B, X, Precision::Low); }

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

// Logarithms. With x = m * 2^e for a mantissa m in [0.75, 1.5), a table gives a short reciprocal r of m and the
// logarithm of 1/r; t = m * r - 1 is small enough for a short series.

#include "compiler/target/expansion/routines.h"

namespace llvm::Vestrel {
namespace {

constexpr float Log10E = 0x1.bcb7b2p-2f;
constexpr float Log10Of2 = 0x1.344136p-2f;

// ln(1 + t) is about t + t^2 * (Quadratic + t * Cubic).
constexpr float Cubic = 0x1.5664p-2f;
constexpr float Quadratic = -0x1.0007ep-1f;

Source table(const SequenceBuilder& B, Source X, Modifiers Which) { return B.emit(FLOG_TABLE, {X}, Which); }

Source reduce(const SequenceBuilder& B, Source X) {
  return B.fma(B.mantissa(X, {Mod::log}), table(B, X, {Mod::red}), -1.0f);
}

Source wholeExponent(const SequenceBuilder& B, Source X) { return B.toFloat(B.exponent(X, {Mod::log})); }

// (ln(1 + t) - t) / t^2
Source longSeries(const SequenceBuilder& B, Source T) { return B.fma(T, B.fma(T, -0.25f, OneThird), -0.5f); }
Source shortSeries(const SequenceBuilder& B, Source T) { return B.fma(T, Cubic, Quadratic); }

Source buildLog(const SequenceBuilder& B, Source X, UnaryRoutine* Series) {
  Source T = reduce(B, X);
  return B.fma(T, B.fma(T, Series(B, T), 1.0f), B.fma(wholeExponent(B, X), Ln2, table(B, X, {Mod::natural})));
}

Source buildLog2(const SequenceBuilder& B, Source X, UnaryRoutine* Series) {
  Source T = reduce(B, X);
  Source Linear = B.mul(T, Log2E);
  Source OfRest = B.fma(T, B.fma(Linear, Series(B, T), Log2ELow), Linear);
  return B.add(OfRest, B.add(wholeExponent(B, X), table(B, X, {Mod::base2})));
}

Source buildFastLog2(const SequenceBuilder& B, Source X) {
  return B.fma(B.emit(FLOGD_F32, {X}), B.emit(FADD_LSCALE_F32, {-1.0f, X}), wholeExponent(B, X));
}

}  // namespace

Source expandLog(const SequenceBuilder& B, Source X) { return buildLog(B, X, longSeries); }

Source expandLogMaybeFast(const SequenceBuilder& B, Source X) {
  return B.allowsFastVariants() ? B.mul(buildFastLog2(B, X), Ln2) : buildLog(B, X, shortSeries);
}

Source expandLogLow(const SequenceBuilder& B, Source X) {
  Source T = reduce(B, X);
  Source Rest = B.fmaScaled(T, -T, B.mul(wholeExponent(B, X), 2 * Ln2), -1, {Mod::n});
  return B.add(B.add(T, table(B, X, {Mod::natural})), Rest);
}

Source expandLog2(const SequenceBuilder& B, Source X) { return buildLog2(B, X, longSeries); }

Source expandLog2MaybeFast(const SequenceBuilder& B, Source X) {
  return B.allowsFastVariants() ? buildFastLog2(B, X) : buildLog2(B, X, shortSeries);
}

Source expandLog2Low(const SequenceBuilder& B, Source X) {
  Source HalfT = B.fmaScaled(B.mantissa(X, {Mod::log}), table(B, X, {Mod::red}), -1.0f, -1, {Mod::n});
  return B.add(B.fma(B.fma(HalfT, -HalfT, HalfT), 2 * Log2E, table(B, X, {Mod::base2})), wholeExponent(B, X));
}

Source expandLog10(const SequenceBuilder& B, Source X) { return B.mul(expandLog(B, X), Log10E); }

Source expandLog10Low(const SequenceBuilder& B, Source X) { return B.mul(expandLog2Low(B, X), Log10Of2); }

// The table is indexed by the rounded 1 + x, but t comes from x itself: t = x * r / 2^e + (r / 2^e - 1).
Source expandLog1p(const SequenceBuilder& B, Source X) {
  Source Sum = B.add(X, 1.0f);
  Source Exponent = B.exponent(Sum, {Mod::log});
  Source Reciprocal = table(B, Sum, {Mod::red});
  Source Offset = B.add(Reciprocal, B.ldexp(-1.0f, Exponent, {Mod::round_zero}));
  Source T = B.fmaScaled(X, Reciprocal, Offset, B.integerSub(0, Exponent), {Mod::clamp_m1_1});

  Source Coarse = B.fma(B.toFloat(Exponent), Ln2, table(B, Sum, {Mod::natural, Mod::high}));
  Source Fine = B.fma(T, B.mul(T, longSeries(B, T)), B.add(table(B, Sum, {Mod::natural, Mod::low}), T));
  return B.selectIf(X, Mod::eq, 0.0f, X, B.add(Coarse, Fine));
}

// ln(x + sqrt(x^2 - 1)), which for a large x is ln x + ln 2.
Source expandAcosh(const SequenceBuilder& B, Source X) {
  constexpr float Large = 1024.0f;
  Source LessOne = B.add(X, -1.0f);
  Source WithRoot = B.add(LessOne, expandSqrt(B, B.fma(X, X, -1.0f)));
  Source Logarithm = expandLog1p(B, B.selectIf(abs(X), Mod::ge, Large, LessOne, WithRoot));
  return B.selectIf(X, Mod::lt, 1.0f, NAN, B.add(Logarithm, B.selectIf(X, Mod::ge, Large, Ln2, 0.0f)));
}

// ln(1 + 2|x| (|x| + sqrt(x^2 + 1))) / 2, which for a large x is ln(1 + |x|) + ln 2.
Source expandAsinh(const SequenceBuilder& B, Source X) {
  constexpr float Large = 0x1p23f;
  Source WithRoot = B.emitScaledProduct(B.add(expandSqrtExact(B, B.fma(X, X, 1.0f)), abs(X)), abs(X), 1);
  Source Logarithm = expandLog1p(B, B.selectIf(abs(X), Mod::ge, Large, B.plain(abs(X)), WithRoot));
  return B.copySign(B.selectIf(abs(X), Mod::ge, Large, B.add(Logarithm, Ln2), B.ldexp(Logarithm, -1)), X);
}

// ln(1 + 2|x| / (1 - |x|)) / 2
Source expandAtanh(const SequenceBuilder& B, Source X) {
  Source Ratio = expandDivideExact(B, B.ldexp(abs(X), 1), B.add(-abs(X), 1.0f));
  return B.copySign(B.ldexp(expandLog1p(B, Ratio), -1), X);
}

}  // namespace llvm::Vestrel

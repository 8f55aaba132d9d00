// The precision of the functions that expand into sequences of instructions.

#include <gtest/gtest.h>
#include <llvm/Support/Format.h>

#include <bit>
#include <cmath>
#include <random>

#include "compiler/program/address_spaces.h"
#include "compiler/program/intrinsics.h"
#include "compiler/target/machine/one_of.h"
#include "compiler/target/tests/kernel_fixture.h"
#include "gpu/arith/math_functions.h"

namespace llvm::Vestrel {
namespace {

using enum quor::VestrelIntrinsic;

// One row of the table that checkPrecision works through. The intrinsics of a row share a
// reference function, an operand range and an error bound, so a variant that needs another bound
// needs a row of its own, as SqrtExact has beside Sqrt.
struct Case {
  std::vector<quor::VestrelIntrinsic> Intrinsics;
  // Takes both operands whatever the intrinsic takes, so that one pointer type serves the unary
  // and the binary functions. The result is computed in double, whose error is tiny beside an ulp
  // of a float or a half.
  double (*Exact)(double, double);
  double Low, High;  // of the first operand
  double Ulps;       // of the result, or of `Floor` when the result is smaller
  // With a floor of 1, a float result near zero is allowed Allowed * 2^-23 of absolute error. The
  // logarithms need this near X = 1, where the result goes to zero and an ulp of the result itself
  // would shrink with it.
  double Floor = 0;
  // These take the place of the first random values of X, one to a row; Y stays random beside
  // them. They must stay fewer than half the row count, or the later ones would be scaled like the
  // random operands.
  std::vector<double> Special = {};
};

// The lambda captures nothing, so it converts to the plain function pointer that Case holds. Y is
// unused in the unary rows.
#define OF_X(Expression) [](double X, [[maybe_unused]] double Y) -> double { return Expression; }

constexpr double Infinity = INFINITY;
// The largest float, and far arguments whose sine or cosine is within 2^-25 of zero.
constexpr double Largest = 0x1.fffffep127, TinySine = 0x1.f37c8ap99, TinyCosine = 0x1.32ede2p85;
// A bound of 0.5 asks for the correctly rounded result, and a bound of 0 for the exact one. The
// special values of RoundEven are ties, which rint takes to the even neighbour: 0.5 to 0, 1.5 to 2
// and -2.5 to -2. The mantissa of FrexpMantissa lies in [0.5, 1): for 8, ilogb is 3 and ldexp(8,
// -4) is 0.5. Zero is kept apart there because ilogb(0) is no usable exponent.
const Case Cases[] = {
    {{Reciprocal, ReciprocalPrecise, ReciprocalFast}, OF_X(1 / X), -100, 100, 2, 0, {0, -0.0, Infinity, NAN, 1e30}},
    {{Rsqrt, RsqrtPrecise, RsqrtFast}, OF_X(1 / sqrt(X)), 0, 1000, 2, 0, {0, Infinity, -1, 1e-30}},
    {{Sqrt, SqrtPrecise, SqrtFast}, OF_X(sqrt(X)), 0, 1000, 3, 0, {0, Infinity, -1, 4, 1e-30}},
    {{SqrtExact}, OF_X(sqrt(X)), 0, 1000, 0.5, 0, {0, Infinity, -1, 4}},
    {{Cbrt}, OF_X(cbrt(X)), -1000, 1000, 2, 0, {0, Infinity, 27}},
    {{DivideNative, DivideFast}, OF_X(X / Y), -100, 100, 2.5, 0, {0, Infinity}},
    {{DivideExact}, OF_X(X / Y), -100, 100, 0.5, 0, {0, Infinity}},
    {{Exp2, Exp2Precise, Exp2Fast}, OF_X(exp2(X)), -100, 100, 3, 0, {0, 1, -Infinity, Infinity, NAN, 200, -200, 1e10}},
    {{Exp, ExpPrecise, ExpFast}, OF_X(exp(X)), -20, 20, 43, 0, {0, -Infinity, Infinity, NAN, 200}},
    {{Exp10, Exp10Fast}, OF_X(pow(10, X)), -8, 8, 43, 0, {0, -Infinity, Infinity}},
    {{Expm1}, OF_X(expm1(X)), -2, 2, 8, 0, {0, 1e-9, -Infinity, Infinity}},
    {{Log2, Log2Precise, Log2Fast}, OF_X(log2(X)), 0, 10, 3, 1, {0, 1, 8, -1, Infinity, NAN, 1e30}},
    {{Log, LogPrecise, LogFast}, OF_X(log(X)), 0, 10, 3, 1, {0, 1, -1, Infinity}},
    {{Log10, Log10Fast}, OF_X(log10(X)), 0, 10, 3, 1, {0, 1, -1, Infinity}},
    {{Log1p}, OF_X(log1p(X)), -1, 3, 8, 0, {0, 1e-9, -1, Infinity}},
    {{Pow, Powr}, OF_X(pow(X, Y)), 0, 10, 32, 0, {0, 1, Infinity}},
    {{Sin},
     OF_X(sin(X)),
     -100,
     100,
     4,
     0,
     {0, -0.0, Infinity, NAN, 39086, -39087, 0x1.f3acb4p95, Largest, TinySine, 1e-30}},
    {{Cos},
     OF_X(cos(X)),
     -100,
     100,
     4,
     0,
     {0, Infinity, NAN, 39086, 39087, 0x1.f3acb4p95, -Largest, TinyCosine, 1e-30}},
    {{SinFast}, OF_X(sin(X)), -100, 100, 256, 1, {0, Infinity, NAN}},
    {{CosFast}, OF_X(cos(X)), -100, 100, 256, 1, {0, Infinity, NAN}},
    {{SinPi}, OF_X(sin(M_PI* X)), -10, 10, 8, 1, {0, 1}},
    {{CosPi}, OF_X(cos(M_PI* X)), -10, 10, 8, 1, {0, 1}},
    {{Asin}, OF_X(asin(X)), -1, 1, 8, 0, {0, 1, -1, 2}},
    {{Acos}, OF_X(acos(X)), -1, 1, 8, 0, {0, 1, -1, 2}},
    {{Atan}, OF_X(atan(X)), -10, 10, 8, 0, {0, 1, Infinity, -Infinity, 1e-20}},
    {{Atan2}, OF_X(atan2(X, Y)), -10, 10, 8, 0, {0, -0.0, Infinity}},
    {{Sinh}, OF_X(sinh(X)), -10, 10, 24, 0, {0, 1e-9, Infinity, -Infinity}},
    {{Cosh}, OF_X(cosh(X)), -10, 10, 24, 0, {0, Infinity}},
    {{Tanh}, OF_X(tanh(X)), -10, 10, 16, 0, {0, 1e-9, 100, Infinity, -Infinity}},
    {{Asinh}, OF_X(asinh(X)), -10, 10, 16, 0, {0, 1e-9, 1e30, Infinity}},
    {{Acosh}, OF_X(acosh(X)), 1, 10, 16, 0, {1, 0, 1e30, Infinity}},
    {{Atanh}, OF_X(atanh(X)), -1, 1, 16, 0, {0, 1, -1, 2, 1e-9}},
    {{Logb}, OF_X(logb(X)), -100, 100, 0, 0, {0, 1, Infinity}},
    {{FrexpMantissa}, OF_X(ldexp(X, X ? -ilogb(X) - 1 : 0)), -100, 100, 0, 0, {0, 1}},
    {{RoundEven}, OF_X(rint(X)), -100, 100, 0, 0, {0.5, 1.5, -2.5}},
    {{FlushDenormal}, OF_X(fabs(X) < 1e-38 ? 0 : X), -100, 100, 0, 0, {0, 1e-40, Infinity}},
};

// Widening a half or a float to double loses nothing, so Inexact needs no look. After the
// conversion both types are read the same way.
double toDouble(const Constant* Value) {
  APFloat Real = cast<ConstantFP>(Value)->getValueAPF();
  bool Inexact;
  Real.convert(APFloat::IEEEdouble(), APFloat::rmNearestTiesToEven, &Inexact);
  return Real.convertToDouble();
}

// Builds a kernel around a single call of the intrinsic, runs it over 512 operand pairs and
// measures each result against the double-precision function of the row. A fatal assertion returns
// from this function alone, so the caller goes on to the next intrinsic.
void checkPrecision(const Case& Subject, quor::VestrelIntrinsic Id, bool OnHalves) {
  const quor::IntrinsicInfo& Info = quor::getIntrinsicInfo(Id);
  // The declared signature has to match the operand count of the intrinsic. The function @f takes
  // two operands in either case, which gives the rows one shape.
  bool IsBinary = Info.operands[1] != quor::IntrinsicInfo::TypeCode::None;
  std::string T = OnHalves ? "half" : "float";
  // The same text follows both "declare" and "call", since a declaration may name its parameters.
  // For a unary intrinsic numbered 7 it would read "float @llvm.vestrel.7.f32(float %x)".
  std::string Callee = T + " @llvm.vestrel." + std::to_string(unsigned(Id)) + (OnHalves ? ".f16(" : ".f32(") + T +
                       " %x" + (IsBinary ? ", " + T + " %y)" : ")");
  Kernel Code("declare " + Callee + " readnone\ndefine " + T + " @f(" + T + " %x, " + T + " %y) {\n%r = call " +
              Callee + "\nret " + T + " %r\n}");
  ASSERT_EQ(Code.error(), "");

  // The first GPU has none of the newer tables.
  EXPECT_EQ(Code.compile({.gpuId = quor::gpu::make_gpu_id(quor::gpu::Product::Petrel, 0, 0)}).error, "") << Info.name;

  // The second half of the rows has operands of any magnitude.
  constexpr unsigned RowCount = 512;
  // Scaling by up to 2^110 keeps floats finite: 1000 * 2^110 is about 1.3e36, under the largest
  // float. Among halves, 1000 * 2^8 is over 65504 and becomes infinity when the row is built,
  // which is then the operand that the reference function sees as well.
  const int WidestExponent = OnHalves ? 8 : 110;
  // Only sine and cosine reduce any argument exactly.
  const bool IsPeriodic = isOneOf(Id, SinFast, CosFast, SinPi, CosPi), IsPower = isOneOf(Id, Pow, Powr);
  Type* Ty = Code.function().getReturnType();
  // The generator starts from its default seed on each call, so a failing row comes back in the
  // next run and does not depend on which intrinsics ran before.
  std::mt19937 Random;
  std::vector<Row> Rows;
  for (unsigned Index = 0; Index < RowCount; ++Index) {
    double X = Index < Subject.Special.size() ? Subject.Special[Index]
                                              : std::uniform_real_distribution(Subject.Low, Subject.High)(Random);
    double Y = std::uniform_real_distribution(-4.0, 4.0)(Random);
    if (Index >= RowCount / 2) {
      // A new factor is drawn at each call, so X and Y get magnitudes that are independent of each
      // other.
      auto Scale = [&] {
        return std::ldexp(1, std::uniform_int_distribution(-WidestExponent, WidestExponent)(Random));
      };
      // The periodic functions listed above are scaled down but never up: a factor over 1 is cut
      // to 1. Sin and Cos are not in that list, so they meet arguments up to about 100 * 2^110.
      X *= IsPeriodic ? std::min(Scale(), 1.0) : Scale();
      // The exponent of a power stays within -4 to 4. Scaled like the base, it would send nearly
      // all results to zero, one or infinity and leave little precision to measure.
      Y *= IsPower ? 1 : Scale();
    }
    // ConstantFP::get rounds the double to a float or a half, so the operand that runs may differ
    // from the X and Y drawn here.
    Rows.push_back({ConstantFP::get(Ty, X), ConstantFP::get(Ty, Y)});
  }
  std::vector<Constant*> Results = Code.run(Rows);
  ASSERT_EQ(Code.error(), "") << Info.name << " of " << T;

  const fltSemantics& Format = Ty->getFltSemantics();
  constexpr double HalfPrecisionUlps = 8192;
  // A float has 24 bits of precision and a half 11, so 2^13 = 8192 ulps of a float are one ulp of
  // a half. That is the bound for floats where the name ends in "Fast", whatever the row says.
  // Halves are asked first: the fast variants get no such allowance there, and a row's bound is
  // cut to 2 but never raised, so 0.5 stays 0.5.
  double Allowed = OnHalves                                ? std::min(Subject.Ulps, 2.0)
                   : StringRef(Info.name).endswith("Fast") ? HalfPrecisionUlps
                                                           : Subject.Ulps;
  // The smallest normal number: 2^-126 for a float, 2^-14 for a half.
  double Smallest = std::ldexp(1, APFloat::semanticsMinExponent(Format));
  for (auto [Arguments, Result] : zip(Rows, Results)) {
    // The operands are read back from the constants, after their rounding. Passing the unrounded
    // values to the reference function would charge the rounding of the operand to the intrinsic.
    double X = toDouble(Arguments[0]), Y = toDouble(Arguments[1]), Actual = toDouble(Result);
    double Exact = Subject.Exact(X, Y);
    // Equality with the rounded reference comes first because it settles the infinities: for
    // exp2(200) both are infinite as floats, and their difference below would not be a number. The
    // comparison takes zeros of either sign as equal, and one NaN for another.
    if (Actual == toDouble(ConstantFP::get(Ty, Exact)) || (std::isnan(Actual) && std::isnan(Exact))) continue;
    // A result too small to be normal may be flushed to zero, as with exp2(-140) on floats.
    if (std::fabs(Exact) < Smallest && Actual == 0) continue;
    // The distance between neighbouring numbers at the magnitude of the result. For 5 as a float,
    // ilogb is 2 and the ulp is 2^(2 + 1 - 24) = 2^-21. Smallest keeps ilogb off zero and gives
    // denormals the spacing of the smallest normal numbers.
    double Ulp = std::ldexp(1, std::ilogb(std::max({std::fabs(Exact), Subject.Floor, Smallest})) + 1 -
                                   int(APFloat::semanticsPrecision(Format)));
    ASSERT_LE(std::fabs(Actual - Exact), Allowed * Ulp)
        << Info.name << " of " << T << " " << X << ", " << Y << " is " << Actual << ", not " << Exact;
  }
}

// Each intrinsic of the table goes through twice, first on floats and then on halves, with the
// same row as its reference.
TEST(Math, FunctionsKeepTheirPrecision) {
  for (const Case& Subject : Cases) {
    for (quor::VestrelIntrinsic Id : Subject.Intrinsics) {
      for (bool OnHalves : {false, true}) checkPrecision(Subject, Id, OnHalves);
    }
  }
}

// The folder of intrinsic calls on constants computes with the model of the GPU's arithmetic. Running must give the
// same bits. The simulator's GPU has the second-generation tables.
TEST(Math, RunningGivesWhatFoldingGives) {
  using quor::gpu::F32;
  using Model = F32 (*)(F32, F32);
#define MODEL(Expression) [](F32 X, [[maybe_unused]] F32 Y) -> F32 { return Expression; }
  // The flag of gpualu_sin and gpualu_cos tells the precise function from the fast one, while that
  // of gpualu_sinpi_cospi picks the sine or the cosine. A swapped flag would show up as differing
  // bits, not as an error in building the kernel.
  const std::pair<quor::VestrelIntrinsic, Model> Functions[] = {
      {Sin, MODEL(quor::gpu::gpualu_sin(X, true))},
      {SinFast, MODEL(quor::gpu::gpualu_sin(X, false))},
      {Cos, MODEL(quor::gpu::gpualu_cos(X, true))},
      {CosFast, MODEL(quor::gpu::gpualu_cos(X, false))},
      {SinPi, MODEL(quor::gpu::gpualu_sinpi_cospi(X, true))},
      {CosPi, MODEL(quor::gpu::gpualu_sinpi_cospi(X, false))},
      {Asin, MODEL(quor::gpu::gpualu_asin(X))},
      {Acos, MODEL(quor::gpu::gpualu_acos(X))},
      {Atan, MODEL(quor::gpu::gpualu_atan(X))},
      {Atan2, MODEL(quor::gpu::gpualu_atan2(X, Y))},
      {Cbrt, MODEL(quor::gpu::gpualu_cbrt(X))},
      {Exp, MODEL(quor::gpu::gpualu_model_exp(X, {}))},
      {ExpFast, MODEL(quor::gpu::gpualu_exp_fast(X))},
      {Exp2, MODEL(quor::gpu::gpualu_model_exp2(X, {}))},
      {Exp2Precise, MODEL(quor::gpu::gpualu_exp2_poly(X))},
      {Exp2Fast, MODEL(quor::gpu::gpualu_exp2_fast(X))},
      {Log, MODEL(quor::gpu::gpualu_model_ln(X, {}))},
      {LogFast, MODEL(quor::gpu::gpualu_ln_fast(X))},
      {Log2, MODEL(quor::gpu::gpualu_model_log2(X, {}))},
      {Log2Fast, MODEL(quor::gpu::gpualu_log2_fast(X))},
      {Pow, MODEL(quor::gpu::gpualu_pow(X, Y))},
      {Powr, MODEL(quor::gpu::gpualu_powr(X, Y))},
      {RsqrtFast, MODEL(quor::gpu::gpualu_rsqrt_fast(X))},
      {SqrtFast, MODEL(quor::gpu::gpualu_sqrt_fast(X))},
      {Reciprocal, MODEL(quor::gpu::gpualu_model_rcp(X, {}))},
      {Rsqrt, MODEL(quor::gpu::gpualu_model_rsqrt(X, {}))},
      {ReciprocalPrecise, MODEL(quor::gpu::gpualu_rcp_newton(X))},
      {RsqrtPrecise, MODEL(quor::gpu::gpualu_rsqrt_newton(X))},
      {SqrtPrecise, MODEL(quor::gpu::gpualu_sqrt(X))},
  };
#undef MODEL
  for (auto [Id, Folded] : Functions) {
    const quor::IntrinsicInfo& Info = quor::getIntrinsicInfo(Id);
    std::string Callee = "float @llvm.vestrel." + std::to_string(unsigned(Id)) + ".f32(float %x, float %y)";
    bool IsBinary = Info.operands[1] != quor::IntrinsicInfo::TypeCode::None;
    if (!IsBinary) Callee = "float @llvm.vestrel." + std::to_string(unsigned(Id)) + ".f32(float %x)";
    Kernel Code("declare " + Callee + " readnone\ndefine float @f(float %x, float %y) {\n%r = call " + Callee +
                "\nret float %r\n}");
    ASSERT_EQ(Code.error(), "") << Info.name;
    // Seeding with the number of the intrinsic gives each function operands of its own that stay
    // the same when entries of the list are moved or added.
    std::mt19937 Random{unsigned(Id)};
    std::vector<Row> Rows;
    for (unsigned Index = 0; Index < 256; ++Index) {
      // The first 128 rows stay below 2^8 in magnitude, and the rest reach up to 2^100. Half of
      // the operands are negative on average, so the roots and logarithms are also run outside
      // their domain, where a NaN has to meet a NaN.
      double X = std::ldexp(std::uniform_real_distribution(-1.0, 1.0)(Random),
                            std::uniform_int_distribution(-20, Index < 128 ? 8 : 100)(Random));
      double Y = std::uniform_real_distribution(-4.0, 4.0)(Random);
      Rows.push_back(
          {ConstantFP::get(Code.function().getReturnType(), X), ConstantFP::get(Code.function().getReturnType(), Y)});
    }
    std::vector<Constant*> Results = Code.run(Rows);
    ASSERT_EQ(Code.error(), "") << Info.name;
    for (auto [Arguments, Result] : zip(Rows, Results)) {
      // Results are compared as bit patterns, so a wrong last bit or a zero of the wrong sign
      // fails, which a comparison of values with a tolerance would let pass.
      auto Bits = [](const Constant* Value) {
        return F32(cast<ConstantFP>(Value)->getValueAPF().bitcastToAPInt().getZExtValue());
      };
      // The model gets the bits of the very constants that ran, after their rounding to float.
      F32 Ran = Bits(Result), Expected = Folded(Bits(Arguments[0]), Bits(Arguments[1]));
      // A NaN's payload is not kept.
      if (quor::gpu::kF32.is_nan(Ran) && quor::gpu::kF32.is_nan(Expected)) continue;
      EXPECT_EQ(Ran, Expected) << Info.name << " of " << toDouble(Arguments[0]) << ", " << toDouble(Arguments[1]);
    }
  }
}

// The reciprocal of a constant divisor is computed while compiling, in the model of the GPU's arithmetic. The quotient
// must keep the bits that the division by the same divisor in a register gives.
TEST(Math, DivisionByAConstantGivesTheBitsOfDivisionByAValue) {
  using quor::gpu::F32;
  // The divisor is either "%y" or a literal. With a literal, %y stays as an unused parameter, so
  // both kernels accept the same rows.
  auto Division = [](const std::string& Divisor) {
    return "define float @f(float %x, float %y) {\n%r = fdiv float %x, " + Divisor + "\nret float %r\n}";
  };
  // One kernel serves as the reference for all the divisors, since its divisor comes from the row.
  Kernel ByValue(Division("%y"));
  ASSERT_EQ(ByValue.error(), "");
  LLVMContext& Context = ByValue.function().getContext();
  std::mt19937 Random;
  // The divisors cover the ways a reciprocal can be awkward: inexact for 3, -7, 0.1 and 6;
  // overflowing or near the top of the range for the denormals 1e-40 and -3e-39; itself denormal
  // for 1.5e38, at about 6.7e-39; infinite or zero for the zeros and infinity. 4 is the power of
  // two that is treated apart below.
  const float Divisors[] = {3.0f, -7.0f, 0.1f, 6.0f, 1e-40f, -3e-39f, 1.5e38f, 0.0f, -0.0f, INFINITY, 4.0f};
  for (float Divisor : Divisors) {
    std::string Text;
    // Textual IR spells a float as the 16 hex digits of the double of equal value, so 3 becomes
    // 0x4008000000000000. This keeps the exact bits of 0.1f, where a rounded decimal might not.
    // The temporary stream is gone at the end of the statement, so Text is complete on the next
    // line.
    raw_string_ostream(Text) << format("0x%016llX", (unsigned long long)std::bit_cast<uint64_t>(double(Divisor)));
    Kernel ByConstant(Division(Text));
    ASSERT_EQ(ByConstant.error(), "") << Divisor;
    std::vector<Row> Rows;
    // Together with the divisors these reach the edges of a quotient: 0 / 0 and infinity /
    // infinity are NaN, 3e38 / 0.1 overflows, and 1e-38 is already a denormal.
    for (double X : {0.0, -0.0, 1.0, 3.0, 1e-38, 3e38, double(INFINITY)})
      Rows.push_back(
          {ConstantFP::get(Type::getFloatTy(Context), X), ConstantFP::get(Type::getFloatTy(Context), Divisor)});
    // The generator carries on from one divisor to the next, so each divisor meets new numerators
    // while the whole run stays repeatable.
    for (unsigned Index = 0; Index < 64; ++Index) {
      double X = std::ldexp(std::uniform_real_distribution(-1.0, 1.0)(Random),
                            std::uniform_int_distribution(-100, 100)(Random));
      Rows.push_back(
          {ConstantFP::get(Type::getFloatTy(Context), X), ConstantFP::get(Type::getFloatTy(Context), Divisor)});
    }
    // Also where the clause suppresses infinities and NaNs, as GLSL ES 1.00 code runs. A division by a power of two
    // is a product by its reciprocal, which suppresses an infinite quotient where the division does not.
    int Exponent;
    // frexp returns a fraction in [0.5, 1), which is exactly 0.5 for a power of two: 4 is 0.5 *
    // 2^3, while 3 is 0.75 * 2^2. Zeros, infinities and denormals are not normal and so never
    // count as powers of two here.
    bool IsPowerOfTwo = std::isnormal(Divisor) && std::abs(std::frexp(Divisor, &Exponent)) == 0.5f;
    for (const char* Features : {"", "+suppress-inf-and-nan"}) {
      // An empty string starts with its terminating zero, so the skip applies just to the run with
      // the feature. The power of two is still compared without it.
      if (IsPowerOfTwo && *Features) continue;
      quor::CodeGenRequest Request = {.variant = CodeGenVariant::Kernel, .extraFeatures = Features};
      std::vector<Constant*> Expected = ByValue.run(Rows, Request), Actual = ByConstant.run(Rows, Request);
      ASSERT_EQ(ByValue.error() + ByConstant.error(), "") << Divisor;
      // Equal bits alone would not show that the reciprocal was computed while compiling, since a
      // kernel that computes it at run time would match too. The absence of the instruction shows
      // it.
      EXPECT_EQ(ByConstant.disassembly().find("FRCP"), std::string::npos) << ByConstant.disassembly();
      auto Bits = [](const Constant* Value) {
        return F32(cast<ConstantFP>(Value)->getValueAPF().bitcastToAPInt().getZExtValue());
      };
      for (auto [Arguments, Want, Got] : zip(Rows, Expected, Actual)) {
        if (quor::gpu::kF32.is_nan(Bits(Want)) && quor::gpu::kF32.is_nan(Bits(Got))) continue;
        EXPECT_EQ(Bits(Got), Bits(Want)) << toDouble(Arguments[0]) << " / " << Divisor << " " << Features;
      }
    }
  }
}

// A half divides as its product with the reciprocal of the divisor, which rounds as the exact quotient, except where
// that quotient is a denormal halfway between two halves: the product lies a little off the halfway point, and may
// round to the odd neighbour. A constant divisor's reciprocal is computed while compiling, with the bits that the GPU
// would give.
TEST(Math, DivisionOfHalvesMissesTheQuotientOnlyAtDenormalTiesAndKeepsItsBitsForAConstantDivisor) {
  // As for floats, the literal form keeps %y as an unused parameter so that one set of rows fits
  // both kernels.
  auto Division = [](const std::string& Divisor) {
    return "define half @f(half %x, half %y) {\n%r = fdiv half %x, " + Divisor + "\nret half %r\n}";
  };
  Kernel ByValue(Division("%y"));
  ASSERT_EQ(ByValue.error(), "");
  Type* Half = ByValue.function().getReturnType();
  auto Bits = [](const Constant* Value) {
    return cast<ConstantFP>(Value)->getValueAPF().bitcastToAPInt().getZExtValue();
  };
  auto IsNaN = [](const Constant* Value) { return cast<ConstantFP>(Value)->isNaN(); };

  std::mt19937 Random;
  // The exponents run from that of the smallest denormal, 2^-24, to just past the largest half.
  // Some operands therefore round to denormals or zero, and those from 65520 upwards become
  // infinity.
  auto AnyHalf = [&] {
    return std::ldexp(std::uniform_real_distribution(-1.0, 1.0)(Random),
                      std::uniform_int_distribution(-24, 16)(Random));
  };
  std::vector<Row> Rows;
  // 65504 is the largest finite half and 0x1p-24 the smallest denormal. Crossing them with these
  // divisors gives overflow, underflow, NaNs and signed zeros: 65504 / 0x1p-24 is far over the
  // range, while 0x1p-24 / 3 rounds to zero.
  for (double X : {0.0, -0.0, 1.0, 65504.0, 0x1p-24, double(INFINITY), double(NAN)}) {
    for (double Y : {3.0, -0.0, 0x1p-24, double(INFINITY), 0.1})
      Rows.push_back({ConstantFP::get(Half, X), ConstantFP::get(Half, Y)});
  }
  // Denormal quotients halfway between two halves: 343 / 14 and 351 / 26 of the smallest denormal.
  for (auto [X, Y] : {std::pair{-0x157p-24, 14.0}, std::pair{0x15fp-24, 26.0}})
    Rows.push_back({ConstantFP::get(Half, X), ConstantFP::get(Half, Y)});
  for (unsigned Index = 0; Index < 512; ++Index)
    Rows.push_back({ConstantFP::get(Half, AnyHalf()), ConstantFP::get(Half, AnyHalf())});
  std::vector<Constant*> Results = ByValue.run(Rows);
  ASSERT_EQ(ByValue.error(), "");
  // The halves are read widened, and the product is narrowed by the instruction that narrows pairs.
  EXPECT_EQ(ByValue.disassembly().find("F16_TO_F32"), std::string::npos) << ByValue.disassembly();
  EXPECT_NE(ByValue.disassembly().find("V2F32_TO_V2F16"), std::string::npos) << ByValue.disassembly();
  for (auto [Arguments, Result] : zip(Rows, Results)) {
    // The division is done by APFloat in half precision, rounded once. It is the correctly rounded
    // quotient that the result is held to.
    APFloat Exact = cast<ConstantFP>(Arguments[0])->getValueAPF();
    Exact.divide(cast<ConstantFP>(Arguments[1])->getValueAPF(), APFloat::rmNearestTiesToEven);
    if (Exact.isNaN() && IsNaN(Result)) continue;
    uint64_t Want = Exact.bitcastToAPInt().getZExtValue();
    // 343 / 14 is 24.5 smallest denormals, which rounds to the even 24, and 25 is accepted too.
    // The allowance covers any denormal quotient, ties or not. A quotient that rounds to zero is
    // no denormal, so it has to match exactly, as normal ones do.
    uint64_t Apart = Exact.isDenormal() ? 1 : 0;
    // Neighbouring halves of one sign have bit patterns that differ by one. The patterns are
    // unsigned, so the smaller is taken from the larger to keep the difference from wrapping. A
    // wrong sign puts them 0x8000 apart and fails.
    EXPECT_LE(std::max(Bits(Result), Want) - std::min(Bits(Result), Want), Apart)
        << toDouble(Arguments[0]) << " / " << toDouble(Arguments[1]) << " is " << toDouble(Result);
  }

  // The reciprocal of 0x1p-24 is 2^24, far beyond the largest half, and that of 65504 is about
  // 1.5e-5, a denormal half.
  for (double Divisor : {3.0, -7.0, 0.1, 6.0, 0x1p-24, -0x1.8p-15, 65504.0, 0.0, -0.0, double(INFINITY), 4.0}) {
    std::string Text;
    // Textual IR spells a half as 0xH and its four hex digits, so 3 becomes 0xH4200. The divisor
    // is rounded to a half first, which gives the literal the same bits as the divisor in the rows
    // below.
    raw_string_ostream(Text) << format("0xH%04X", unsigned(Bits(ConstantFP::get(Half, Divisor))));
    Kernel ByConstant(Division(Text));
    ASSERT_EQ(ByConstant.error(), "") << Divisor;
    std::vector<Row> Rows;
    for (unsigned Index = 0; Index < 64; ++Index)
      Rows.push_back({ConstantFP::get(Half, AnyHalf()), ConstantFP::get(Half, Divisor)});
    // No divisor is left out with the feature on, not even 4: unlike the float division, the two
    // kernels must agree there as well.
    for (const char* Features : {"", "+suppress-inf-and-nan"}) {
      quor::CodeGenRequest Request = {.variant = CodeGenVariant::Kernel, .extraFeatures = Features};
      std::vector<Constant*> Expected = ByValue.run(Rows, Request), Actual = ByConstant.run(Rows, Request);
      ASSERT_EQ(ByValue.error() + ByConstant.error(), "") << Divisor;
      EXPECT_EQ(ByConstant.disassembly().find("FRCP"), std::string::npos) << ByConstant.disassembly();
      for (auto [Arguments, Want, Got] : zip(Rows, Expected, Actual)) {
        if (IsNaN(Want) && IsNaN(Got)) continue;
        EXPECT_EQ(Bits(Got), Bits(Want)) << toDouble(Arguments[0]) << " / " << Divisor << " " << Features;
      }
    }
  }
}

// A sine and a cosine of one argument reduce it once, and each keeps the bits it has alone. A vector pairs lane by
// lane; a precise sine and a fast cosine are not partners and reduce twice.
TEST(Math, SineAndCosineOfOneArgumentShareItsReduction) {
  using quor::gpu::F32;
  // One combination to compile: which sine and which cosine, over how many lanes.
  struct Pair {
    quor::VestrelIntrinsic Sine, Cosine;
    unsigned Lanes;
    // Counted as reads of the sine table in the disassembly: 1 when the two functions share a
    // reduction, 2 when each does its own.
    size_t Reductions;  // for each lane
  };
  const Pair Pairs[] = {{Sin, Cos, 1, 1}, {SinFast, CosFast, 1, 1}, {Sin, Cos, 4, 1}, {Sin, CosFast, 1, 2}};
  // Twelve arguments fill three rows of four lanes. The loop below drops an incomplete last row,
  // so the count should stay a multiple of four for the vector case to see them all.
  const double Arguments[] = {0.0, -0.0, 0.5, -1.75, 3.0, 100.25, -39087.0, 1e30, INFINITY, NAN, -7.0, 11.0};
  // Gives the flag that the model's sine and cosine take.
  auto IsPrecise = [](quor::VestrelIntrinsic Id) { return Id == Sin || Id == Cos; };
  for (const Pair& Subject : Pairs) {
    std::string Operand = Subject.Lanes == 1 ? "float" : "<" + std::to_string(Subject.Lanes) + " x float>";
    std::string Both = "<" + std::to_string(2 * Subject.Lanes) + " x float>";
    // The type suffix is written out for one lane and for four; a pair with another number of
    // lanes would need its own.
    auto Callee = [&](quor::VestrelIntrinsic Id) {
      return "@llvm.vestrel." + std::to_string(unsigned(Id)) + (Subject.Lanes == 1 ? ".f32" : ".v4f32");
    };
    // The result holds the sine and the cosine of each lane in turn.
    std::string Interleaved;
    // For four lanes this gives the indices 0, 4, 1, 5, 2, 6, 3, 7. A shuffle counts the lanes of
    // its second operand on from those of the first, so 0 to 3 are sines and 4 to 7 cosines.
    for (unsigned Lane = 0; Lane < Subject.Lanes; ++Lane)
      Interleaved +=
          (Lane ? ", i32 " : "i32 ") + std::to_string(Lane) + ", i32 " + std::to_string(Subject.Lanes + Lane);
    std::string Join = Subject.Lanes == 1 ? "  %v = insertelement <2 x float> undef, float %s, i32 0\n"
                                            "  %r = insertelement <2 x float> %v, float %c, i32 1\n"
                                          : "  %r = shufflevector " + Operand + " %s, " + Operand + " %c, <" +
                                                std::to_string(2 * Subject.Lanes) + " x i32> <" + Interleaved + ">\n";
    std::string Sine = Callee(Subject.Sine), Cosine = Callee(Subject.Cosine);
    // Both calls take the same %x, which is what makes them partners. Returning both results keeps
    // either call from being dropped as unused.
    Kernel Code("declare " + Operand + " " + Sine + "(" + Operand + ") readnone\ndeclare " + Operand + " " + Cosine +
                "(" + Operand + ") readnone\ndefine " + Both + " @f(" + Operand + " %x) {\n  %s = call " + Operand +
                " " + Sine + "(" + Operand + " %x)\n  %c = call " + Operand + " " + Cosine + "(" + Operand + " %x)\n" +
                Join + "  ret " + Both + " %r\n}");
    ASSERT_EQ(Code.error(), "");
    LLVMContext& Context = Code.function().getContext();
    std::vector<Row> Rows;
    for (size_t At = 0; At + Subject.Lanes <= std::size(Arguments); At += Subject.Lanes) {
      SmallVector<Constant*, 4> Lanes;
      for (double X : ArrayRef(Arguments).slice(At, Subject.Lanes))
        Lanes.push_back(ConstantFP::get(Type::getFloatTy(Context), X));
      Rows.push_back({Subject.Lanes == 1 ? Lanes.front() : ConstantVector::get(Lanes)});
    }
    std::vector<Constant*> Results = Code.run(Rows);
    ASSERT_EQ(Code.error(), "");
    std::string Machine = Code.disassembly();
    size_t Tables = 0;
    // Each search starts one character after the last match, so every occurrence counts once.
    for (size_t At = Machine.find("FSIN_TABLE"); At != std::string::npos; At = Machine.find("FSIN_TABLE", At + 1))
      ++Tables;
    // Four lanes that share give 4 reads, and the precise sine with the fast cosine gives 1 * 2 =
    // 2. The test for equality also fails if the unlike pair starts to share.
    EXPECT_EQ(Tables, Subject.Lanes * Subject.Reductions) << Machine;

    auto Bits = [](const Constant* Value) {
      return F32(cast<ConstantFP>(Value)->getValueAPF().bitcastToAPInt().getZExtValue());
    };
    for (auto [Arguments, Result] : zip(Rows, Results)) {
      for (unsigned Lane = 0; Lane < Subject.Lanes; ++Lane) {
        F32 X = Bits(Subject.Lanes == 1 ? Arguments[0] : Arguments[0]->getAggregateElement(Lane));
        // The model computes each function by itself, so sharing the reduction must not change a
        // bit of either.
        F32 Expected[] = {quor::gpu::gpualu_sin(X, IsPrecise(Subject.Sine)),
                          quor::gpu::gpualu_cos(X, IsPrecise(Subject.Cosine))};
        for (unsigned Which : {0, 1}) {
          // The inverse of the interleaving above: the cosine of lane 2 is element 2 * 2 + 1 = 5.
          F32 Ran = Bits(Result->getAggregateElement(2 * Lane + Which));
          if (quor::gpu::kF32.is_nan(Ran) && quor::gpu::kF32.is_nan(Expected[Which])) continue;
          EXPECT_EQ(Ran, Expected[Which])
              << (Which ? "cosine" : "sine") << " of lane " << Lane << ", " << std::bit_cast<float>(X);
        }
      }
    }
  }
}

// LLVM's own sine and cosine are the precise ones, which reduce arguments of any size.
TEST(Math, GenericSinesOfHugeAnglesAreThePreciseOnes) {
  using quor::gpu::F32;
  for (std::string Name : {"sin", "cos"}) {
    Kernel Code("declare float @llvm." + Name + ".f32(float)\ndefine float @f(float %x) {\n%r = call float @llvm." +
                Name + ".f32(float %x)\nret float %r\n}");
    std::vector<Row> Rows;
    // The factor -1.2 flips the sign at each step and walks from 1000 nearly to the largest float
    // in some 450 rows, so both signs are met at all magnitudes.
    for (double X = 1000; std::fabs(X) < 3e38; X *= -1.2)
      Rows.push_back({ConstantFP::get(Code.function().getReturnType(), X)});
    std::vector<Constant*> Results = Code.run(Rows);
    ASSERT_EQ(Code.error(), "");
    for (auto [Arguments, Result] : zip(Rows, Results)) {
      auto Bits = [](const Constant* Value) {
        return F32(cast<ConstantFP>(Value)->getValueAPF().bitcastToAPInt().getZExtValue());
      };
      F32 X = Bits(Arguments[0]);
      // The flag true asks the model for the precise function; the bits of the fast one would not
      // pass for it.
      F32 Expected = Name == "sin" ? quor::gpu::gpualu_sin(X, true) : quor::gpu::gpualu_cos(X, true);
      EXPECT_EQ(Bits(Result), Expected) << Name << " of " << toDouble(Arguments[0]);
    }
  }
}

// A program may name a variable of its own as the table of 2/pi is named: the sine still reads the table, and a module
// holds one table however many sines it has.
TEST(Math, AVariableOfTheNameOfTheTableOf2OverPiIsNotTheTable) {
  using quor::gpu::F32;
  // The sizes come from the model's own table, so the variable below keeps the type of the table
  // if that grows.
  const size_t TableRows = quor::gpu::gpualu_two_over_pi_rows().size();
  constexpr size_t RowWords = std::tuple_size_v<quor::gpu::TwoOverPiWords>;
  const std::string TableType = "[" + std::to_string(TableRows * RowWords) + " x i32]";
  // Of the table's type, but the first word of row n holds n, so that no pass can fold a read of it.
  std::string Counting;
  // Four words are written for each row, which fits TableType only while RowWords is four.
  for (size_t Row = 0; Row < TableRows; ++Row)
    Counting += (Row ? ", i32 " : "i32 ") + std::to_string(Row) + ", i32 0, i32 0, i32 0";
  struct Variable {
    const char* Kind;
    std::string Type, Value;
    // The step in words from one counted entry to the next. Entry 1 of the table-like variable is
    // word 4, and entry 1 of the short one is word 1; both hold the value 1.
    unsigned WordsPerIndex;
  } Variables[] = {{"of the table's type", TableType, "[" + Counting + "]", RowWords},
                   {"of another type", "[4 x i32]", "[i32 0, i32 1, i32 2, i32 3]", 1}};
  // The sine of x, plus the row of the variable that y names less y, which is zero; and the cosine of 3x, which
  // reduces its own argument.
  const std::string Space = " addrspace(" + std::to_string(quor::AddressSpace::Constant) + ")";
  // With y = 1 the kernel loads entry 1 of the variable, which holds 1, and adds 1 - 1 = 0 to the
  // sine. Were the load to reach the table of 2/pi instead, the difference would not be zero and
  // the sine would come out wrong. The load also keeps the variable in use, so it cannot be
  // removed before the names meet.
  auto text = [&](const Variable& Own, const std::string& Name) {
    const std::string Pointer = Own.Type + Space + "*";
    return "@" + Name + " = internal" + Space + " constant " + Own.Type + " " + Own.Value +
           "\ndeclare float @llvm.sin.f32(float)\ndeclare float @llvm.cos.f32(float)\n"
           "define <2 x float> @f(float %x, float %y) {\n"
           "  %i = fptoui float %y to i32\n"
           "  %k = mul i32 %i, " +
           std::to_string(Own.WordsPerIndex) +
           "\n"
           "  %p = getelementptr " +
           Own.Type + ", " + Pointer + " @" + Name + ", i32 0, i32 %k\n" + "  %w = load i32, i32" + Space +
           "* %p\n"
           "  %d = sub i32 %w, %i\n"
           "  %zero = sitofp i32 %d to float\n"
           "  %s = call float @llvm.sin.f32(float %x)\n"
           "  %sum = fadd float %s, %zero\n"
           "  %z = fmul float %x, 3.0\n"
           "  %c = call float @llvm.cos.f32(float %z)\n"
           "  %v = insertelement <2 x float> undef, float %sum, i32 0\n"
           "  %r = insertelement <2 x float> %v, float %c, i32 1\n"
           "  ret <2 x float> %r\n}";
  };
  auto Bits = [](const Constant* Value) {
    return F32(cast<ConstantFP>(Value)->getValueAPF().bitcastToAPInt().getZExtValue());
  };
  for (const Variable& Own : Variables) {
    SCOPED_TRACE(Own.Kind);
    // The quotes belong to the IR text, not to the name.
    Kernel Code(text(Own, "\"vestrel.two_over_pi_words\""));
    ASSERT_EQ(Code.error(), "");
    Type* Float = Type::getFloatTy(Code.function().getContext());
    std::vector<Row> Arguments;
    // The largest argument is 1e38 so that three times it, 3e38, is still a finite float.
    for (double X : {1e5, -3e9, 0x1.f37c8ap95, 1e38})
      Arguments.push_back({ConstantFP::get(Float, X), ConstantFP::get(Float, 1.0)});
    std::vector<Constant*> Results = Code.run(Arguments);
    ASSERT_EQ(Code.error(), "");
    for (auto [Row, Result] : zip(Arguments, Results)) {
      const F32 X = Bits(Row[0]);
      EXPECT_EQ(Bits(Result->getAggregateElement(0u)), quor::gpu::gpualu_sin(X, true)) << toDouble(Row[0]);
      // The product of a float and 3 fits a double exactly, so it is rounded once, on the way to
      // float, just as the kernel's fmul rounds it.
      const F32 Tripled = Bits(ConstantFP::get(Float, double(std::bit_cast<float>(X)) * 3));
      EXPECT_EQ(Bits(Result->getAggregateElement(1u)), quor::gpu::gpualu_cos(Tripled, true)) << toDouble(Row[0]);
    }

    // Named otherwise, the variable leaves the code as it is, but for what its name changes.
    const size_t Size = Code.compile({}).object.size();
    const size_t Apart = Kernel(text(Own, "own_words")).compile({}).object.size();
    // The bound is the size of one table in bytes. A second copy in just one of the two objects
    // would reach it, while a longer or shorter name changes far less.
    EXPECT_LT(std::max(Size, Apart) - std::min(Size, Apart), TableRows * sizeof(quor::gpu::TwoOverPiWords));
  }
}

}  // namespace
}  // namespace llvm::Vestrel

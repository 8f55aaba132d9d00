// The single-precision math functions as an OpenCL C kernel calls them without fast math, compiled to machine code and
// run on the simulator over many arguments, measured in ulps against the host's long double. The limits are OpenCL's
// full profile.
//
// QUOR_MATH_SAMPLES=N runs N arguments a function in place of the bounded sample, and QUOR_MATH_REPORT=1 prints the
// worst error of each function with its arguments.

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>

#include "compiler/program/intrinsics.h"
#include "compiler/target/tests/kernel_fixture.h"

namespace llvm::Vestrel {
namespace {

using Real = long double;
using enum quor::VestrelIntrinsic;

constexpr float Infinity = INFINITY;
constexpr int FractionBits = 23, MinExponent = -126, MaxExponent = 127;
constexpr Real HalfPi = 1.57079632679489661923132169163975144L;

// The float ulp of the binade that `Value` lies in; below the normal range, that of the smallest normal binade.
Real ulpOf(Real Value) {
  int Exponent = Value == 0 ? MinExponent : std::max(std::ilogb(Value), MinExponent);
  return std::ldexp(Real{1}, std::min(Exponent, MaxExponent) - FractionBits);
}

// An infinite result stands for the first value past the largest float, where rounding sends larger results.
Real asReal(float Value) {
  if (std::isinf(Value)) return std::copysign(std::ldexp(Real{1}, MaxExponent + 1), Real{Value});
  return Value;
}

// The error of `Actual` in ulps of `Exact`. A result that `Exact` rounds to has none, and a NaN must meet a NaN.
Real ulpError(float Actual, Real Exact) {
  if (std::isnan(Exact) || std::isnan(Actual)) return std::isnan(Exact) == std::isnan(Actual) ? 0 : INFINITY;
  float Rounded = static_cast<float>(Exact);
  if (Rounded == Actual && std::signbit(Rounded) == std::signbit(Actual)) return 0;
  // A denormal result may be flushed to zero.
  if (std::fabs(Exact) < FLT_MIN && Actual == 0) return 0;
  return std::fabs(asReal(Actual) - Exact) / ulpOf(Exact);
}

// Where random operands of a function are drawn from. The edge values are taken whatever the domain.
struct Domain {
  float Low = -Infinity, High = Infinity;
  bool Integral = false;
};

struct Case {
  const char* Name;
  std::string Text;  // defines `@f(float %a, float %b, float %c)`
  Real (*Exact)(Real A, Real B, Real C);
  double Limit;  // in ulps; 0 is met by a correctly rounded result
  Domain A = {}, B = {};
  bool Periodic = false;  // also near multiples of pi/2
};

// A kernel that returns the value of `Body`'s last line, `%r`.
std::string kernel(const std::string& Declarations, const std::string& Body) {
  return Declarations + "define float @f(float %a, float %b, float %c) {\n" + Body + "\nret float %r\n}";
}

std::string intrinsicKernel(quor::VestrelIntrinsic Id, unsigned Operands = 1) {
  std::string Name = "@llvm.vestrel." + std::to_string(unsigned(Id)) + ".f32";
  std::string Types = Operands == 1 ? "float" : "float, float";
  std::string Arguments = Operands == 1 ? "float %a" : "float %a, float %b";
  return kernel("declare float " + Name + "(" + Types + ") readnone\n",
                "%r = call float " + Name + "(" + Arguments + ")");
}

std::string llvmKernel(const std::string& Function, unsigned Operands = 1) {
  std::string Types = Operands == 1 ? "float" : Operands == 2 ? "float, float" : "float, float, float";
  std::string Arguments = Operands == 1   ? "float %a"
                          : Operands == 2 ? "float %a, float %b"
                                          : "float %a, float %b, float %c";
  return kernel("declare float @llvm." + Function + ".f32(" + Types + ")\n",
                "%r = call float @llvm." + Function + ".f32(" + Arguments + ")");
}

// OpenCL's powr: x^y for x >= 0, with its own special values.
Real powr(Real X, Real Y) {
  if (X < 0 || std::isnan(X) || std::isnan(Y)) return NAN;
  if (X == 0 && Y == 0) return NAN;
  if (std::isinf(X) && Y == 0) return NAN;
  if (X == 1 && std::isinf(Y)) return NAN;
  return std::pow(X, Y);
}

// sin(pi x) and cos(pi x), which are exactly 0 at whole and half turns. The remainder is exact.
Real sinPi(Real X) {
  Real Rest = std::remainder(X, 2);
  return Rest == 0 || std::fabs(Rest) == 1 ? std::copysign(Real{0}, X) : std::sin(2 * HalfPi * Rest);
}
Real cosPi(Real X) {
  Real Rest = std::remainder(X, 2);
  return std::fabs(Rest) == 0.5 ? 0 : std::cos(2 * HalfPi * Rest);
}

#define EXACT(Expression) [](Real a, [[maybe_unused]] Real b, [[maybe_unused]] Real c) -> Real { return Expression; }
constexpr Domain Unit{-1, 1}, Positive{0, Infinity}, BeyondOne{1, Infinity}, Exponents{-300, 300, true};
const Case Cases[] = {
    {"sin", intrinsicKernel(Sin), EXACT(std::sin(a)), 4, {}, {}, true},
    {"cos", intrinsicKernel(Cos), EXACT(std::cos(a)), 4, {}, {}, true},
    {"tan",
     kernel("declare float @llvm.vestrel.1627.f32(float)\ndeclare float @llvm.vestrel.1402.f32(float)\n",
            "%s = call float @llvm.vestrel.1627.f32(float %a)\n%k = call float @llvm.vestrel.1402.f32(float "
            "%a)\n%r = fdiv float %s, %k"),
     EXACT(std::tan(a)),
     5,
     {},
     {},
     true},
    {"sinpi", intrinsicKernel(SinPi), EXACT(sinPi(a)), 4},
    {"cospi", intrinsicKernel(CosPi), EXACT(cosPi(a)), 4},
    {"asin", intrinsicKernel(Asin), EXACT(std::asin(a)), 4, Unit},
    {"acos", intrinsicKernel(Acos), EXACT(std::acos(a)), 4, Unit},
    {"atan", intrinsicKernel(Atan), EXACT(std::atan(a)), 5},
    {"atan2", intrinsicKernel(Atan2, 2), EXACT(std::atan2(a, b)), 6},
    {"sinh", intrinsicKernel(Sinh), EXACT(std::sinh(a)), 4, {-90, 90}},
    {"cosh", intrinsicKernel(Cosh), EXACT(std::cosh(a)), 4, {-90, 90}},
    {"tanh", intrinsicKernel(Tanh), EXACT(std::tanh(a)), 5},
    {"asinh", intrinsicKernel(Asinh), EXACT(std::asinh(a)), 4},
    {"acosh", intrinsicKernel(Acosh), EXACT(std::acosh(a)), 4, BeyondOne},
    {"atanh", intrinsicKernel(Atanh), EXACT(std::atanh(a)), 5, Unit},
    {"exp", intrinsicKernel(ExpPrecise), EXACT(std::exp(a)), 3, {-104, 89}},
    {"exp2", intrinsicKernel(Exp2Precise), EXACT(std::exp2(a)), 3, {-150, 128}},
    {"exp10", intrinsicKernel(Exp10), EXACT(std::pow(Real{10}, a)), 3, {-46, 39}},
    {"expm1", intrinsicKernel(Expm1), EXACT(std::expm1(a)), 3, {-20, 89}},
    {"log", intrinsicKernel(LogPrecise), EXACT(std::log(a)), 3, Positive},
    {"log2", intrinsicKernel(Log2Precise), EXACT(std::log2(a)), 3, Positive},
    {"log10", intrinsicKernel(Log10), EXACT(std::log10(a)), 3, Positive},
    {"log1p", intrinsicKernel(Log1p), EXACT(std::log1p(a)), 2, {-1, Infinity}},
    {"pow", intrinsicKernel(Pow, 2), EXACT(std::pow(a, b)), 16, {}, {-64, 64}},
    {"pow, whole exponents", intrinsicKernel(Pow, 2), EXACT(std::pow(a, b)), 16, {-16, 16}, {-40, 40, true}},
    {"powr", intrinsicKernel(Powr, 2), EXACT(powr(a, b)), 16, Positive, {-64, 64}},
    {"sqrt", intrinsicKernel(SqrtPrecise), EXACT(std::sqrt(a)), 3, Positive},
    {"rsqrt", intrinsicKernel(RsqrtPrecise), EXACT(1 / std::sqrt(a)), 2, Positive},
    {"cbrt", intrinsicKernel(Cbrt), EXACT(std::cbrt(a)), 2},
    {"x / y", kernel("", "%r = fdiv float %a, %b"), EXACT(a / b), 2.5},
    {"1 / x", kernel("", "%r = fdiv float 1.0, %a"), EXACT(1 / a), 2.5},
    {"fma", llvmKernel("fma", 3), EXACT(a* b + c), 0},
    {"floor", llvmKernel("floor"), EXACT(std::floor(a)), 0},
    {"ceil", llvmKernel("ceil"), EXACT(std::ceil(a)), 0},
    {"trunc", llvmKernel("trunc"), EXACT(std::trunc(a)), 0},
    {"round", llvmKernel("round"), EXACT(std::round(a)), 0},
    {"rint", llvmKernel("rint"), EXACT(std::nearbyint(a)), 0},
    {"ldexp",
     kernel("declare float @llvm.vestrel.1529.f32.i32(float, i32) readnone\n",
            "%n = fptosi float %b to i32\n%r = call float @llvm.vestrel.1529.f32.i32(float %a, i32 %n)"),
     EXACT(std::ldexp(a, static_cast<int>(b))),
     0,
     {},
     Exponents},
    {"frexp", intrinsicKernel(FrexpMantissa),
     EXACT(a == 0 || !std::isfinite(a) ? a : std::ldexp(a, -std::ilogb(a) - 1)), 0},
    {"logb", intrinsicKernel(Logb), EXACT(std::logb(a)), 0},
};
#undef EXACT

// Zeros, denormals, the ends of the range, infinities, a NaN, and arguments that are hard for some reduction.
constexpr float Edges[] = {0,
                           -0.0f,
                           0x1p-149f,
                           -0x1p-149f,
                           0x1.8p-140f,
                           -0x1p-127f,
                           FLT_MIN,
                           -FLT_MIN,
                           FLT_MAX,
                           -FLT_MAX,
                           Infinity,
                           -Infinity,
                           NAN,
                           1,
                           -1,
                           0.5f,
                           2,
                           -2,
                           3,
                           0x1.fffffep-1f,
                           1e-20f,
                           39086,
                           39087,
                           0x1p64f,
                           0x1.f3acb4p95f,
                           0x1.b7a9f8p106f,
                           88.72f,
                           -103.9f,
                           127.99f,
                           -149.5f};

// The floats closest to a multiple of pi/2, in units of their own ulp, over the first `Count` multiples.
std::vector<float> hardestForQuarterTurns(unsigned Count, unsigned Kept) {
  std::vector<std::pair<Real, float>> Found;
  for (unsigned Multiple = 1; Multiple < Count; ++Multiple) {
    float Nearest = static_cast<float>(Multiple * HalfPi);
    for (float X : {Nearest, std::nextafter(Nearest, 0.0f), std::nextafter(Nearest, Infinity)})
      Found.push_back({std::fabs(X - Multiple * HalfPi) / X, X});
  }
  std::partial_sort(Found.begin(), Found.begin() + Kept, Found.end());
  std::vector<float> Hardest;
  for (unsigned Index = 0; Index < Kept; ++Index) Hardest.push_back(Found[Index].second);
  return Hardest;
}

class Sampler {
 public:
  Sampler() : Hardest(hardestForQuarterTurns(1 << 17, 64)) {}

  float draw(const Case& Subject, const Domain& Range, size_t Index) {
    if (Range.Integral) return std::uniform_int_distribution<int>(Range.Low, Range.High)(Random);
    if (Index < std::size(Edges)) return Edges[Index];
    Index -= std::size(Edges);
    if (Index < 2) return Index ? Range.Low : Range.High;
    if (Subject.Periodic && Index - 2 < Hardest.size()) return Hardest[Index - 2] * (Index % 2 ? -1 : 1);
    switch (Random() % 4) {
      case 0: return modest(Range);
      case 1: return Subject.Periodic ? nearQuarterTurn() : nearEnds(Range);
      default: return anyBits(Range);
    }
  }

 private:
  std::mt19937 Random;
  std::vector<float> Hardest;

  float within(const Domain& Range, double Value) {
    return std::clamp(static_cast<float>(Value), Range.Low, Range.High);
  }
  float modest(const Domain& Range) {
    double Low = std::max(Range.Low, -16.0f), High = std::min(Range.High, 16.0f);
    return within(Range, std::uniform_real_distribution(Low, High)(Random));
  }
  // A few ulps from k pi/2, for k of any size up to 2^40.
  float nearQuarterTurn() {
    Real Turns = std::ldexp(Real{1}, Random() % 40) * std::generate_canonical<Real, 64>(Random);
    float Nearest = static_cast<float>(std::nearbyint(Turns) * HalfPi);
    int Step = static_cast<int>(Random() % 9) - 4;
    return (Random() % 2 ? 1 : -1) * std::bit_cast<float>(std::bit_cast<uint32_t>(Nearest) + Step);
  }
  // Close to 1, to 0 and to the ends of the domain, where most functions change their form.
  float nearEnds(const Domain& Range) {
    const float Anchors[] = {1, -1, 0, Range.Low, Range.High};
    float Anchor = Anchors[Random() % std::size(Anchors)];
    float Offset = std::ldexp(std::generate_canonical<float, 32>(Random) - 0.5f, -static_cast<int>(Random() % 24));
    return within(Range, std::isfinite(Anchor) ? Anchor + Offset * std::max(1.0f, std::fabs(Anchor)) : Offset);
  }
  float anyBits(const Domain& Range) {
    for (int Attempt = 0; Attempt < 64; ++Attempt) {
      float Value = std::bit_cast<float>(static_cast<uint32_t>(Random()));
      if (Value >= Range.Low && Value <= Range.High) return Value;
    }
    return modest(Range);
  }
};

size_t sampleCount() {
  constexpr size_t BoundedSample = 2048;
  const char* Count = std::getenv("QUOR_MATH_SAMPLES");
  return Count ? std::max<size_t>(std::strtoull(Count, nullptr, 10), std::size(Edges) + 2) : BoundedSample;
}

float toFloat(const Constant* Value) { return cast<ConstantFP>(Value)->getValueAPF().convertToFloat(); }

// The worst error of a function, and where.
struct Worst {
  Real Ulps = 0;
  float A = 0, B = 0, C = 0, Actual = 0;
};

Worst measure(const Case& Subject, Sampler& Draw, size_t Samples) {
  constexpr size_t Batch = 1 << 16;
  Kernel Code(Subject.Text);
  EXPECT_EQ(Code.error(), "") << Subject.Name;
  Type* Float = Code.function().getReturnType();
  Worst Found;
  for (size_t First = 0; First < Samples; First += Batch) {
    std::vector<Row> Rows;
    for (size_t Index = First; Index < std::min(Samples, First + Batch); ++Index) {
      // The other operands take the edges in other orders, so that each meets several first operands.
      Rows.push_back({ConstantFP::get(Float, Draw.draw(Subject, Subject.A, Index)),
                      ConstantFP::get(Float, Draw.draw(Subject, Subject.B, Index * 7 % Samples)),
                      ConstantFP::get(Float, Draw.draw(Subject, Subject.B, Index * 11 % Samples))});
    }
    std::vector<Constant*> Results = Code.run(Rows);
    EXPECT_EQ(Code.error(), "") << Subject.Name;
    if (Results.size() != Rows.size()) return {INFINITY};
    for (auto [Arguments, Result] : zip(Rows, Results)) {
      float A = toFloat(Arguments[0]), B = toFloat(Arguments[1]), C = toFloat(Arguments[2]);
      float Actual = toFloat(Result);
      Real Error = ulpError(Actual, Subject.Exact(A, B, C));
      // A denormal operand may be taken as a zero of its sign.
      auto flushed = [](float X) { return std::fabs(X) < FLT_MIN ? std::copysign(0.0f, X) : X; };
      if (Error > 0 && (flushed(A) != A || flushed(B) != B || flushed(C) != C))
        Error = std::min(Error, ulpError(Actual, Subject.Exact(flushed(A), flushed(B), flushed(C))));
      if (Error > Found.Ulps) Found = {Error, A, B, C, Actual};
    }
  }
  return Found;
}

TEST(OpenClLimits, FunctionsMeetTheirLimits) {
  const size_t Samples = sampleCount();
  const bool Report = std::getenv("QUOR_MATH_REPORT") != nullptr;
  for (const Case& Subject : Cases) {
    Sampler Draw;
    Worst Found = measure(Subject, Draw, Samples);
    if (Report) {
      std::cout << Subject.Name << ": " << static_cast<double>(Found.Ulps) << " ulp at " << Found.A << ", " << Found.B
                << ", " << Found.C << " (" << Found.Actual << "); limit " << Subject.Limit << '\n';
    }
    EXPECT_LE(Found.Ulps, std::max(Subject.Limit, 0.5))
        << Subject.Name << " of " << std::hexfloat << Found.A << ", " << Found.B << ", " << Found.C << " is "
        << Found.Actual << ", not " << static_cast<double>(Subject.Exact(Found.A, Found.B, Found.C));
  }
}

}  // namespace
}  // namespace llvm::Vestrel

#include "gpu/arith/lookup_unit.h"

#include "gpu/arith/tests/accuracy.h"

namespace quor::gpu {
namespace {

using enum LutFunction;

constexpr long double kPi = 3.14159265358979323846L;

template <LutFunction kFunction>
F32 direct(F32 x) {
  return cmpbep_lut_eval(kFunction, {x})->front();
}

F32 two_steps(LutFunction first, F32 a, F32 b = 0, LutFunction second = FinishWithMultiply, Rounding mode = kNearest) {
  return cmpbep_lut_eval(second, *cmpbep_lut_eval(first, {a}, {b}), {}, mode)->front();
}

TEST(LookupUnit, IsAccurate) {
  const AccuracyCase cases[] = {
      {"sqrt", direct<Sqrt>, sqrtl, 1e-44f, 1e10f, 1},
      {"rounded_sqrt", [](F32 x) { return two_steps(SqrtBegin, x, 0, Finish); }, sqrtl, 1e-44f, 1e10f, 0.5},
      {"divide", [](F32 x) { return two_steps(DivideBegin, x, bits_of(7)); }, [](long double x) { return x / 7; },
       -1e9f, 1e9f, 0.5},
      {"cbrt", direct<Cbrt>, cbrtl, -1e10f, 1e10f, 1.5},
      {"exp2", direct<Exp2>, exp2l, -160, 127, 1.5},
      {"exp", direct<Exp>, expl, -110, 88, 1.5},
      {"exp10", direct<Exp10>, [](long double x) { return powl(10, x); }, -50, 38, 1.5},
      {"log2", direct<Log2>, log2l, 1e-44f, 4, 0.51},
      {"pow", [](F32 x) { return two_steps(PowBegin, x, bits_of(-10.5f)); },
       [](long double x) { return powl(x, -10.5); }, 1e-3f, 1e3f, 4},
      {"pown", [](F32 x) { return two_steps(PownBegin, x, 7); }, [](long double x) { return powl(x, 7); }, -1e3f, 1e3f,
       4},
      {"sin", [](F32 x) { return two_steps(SinReduce, x, 0, SinPhase); }, sinl, -3e38f, 3e38f, 1},
      {"cos", [](F32 x) { return two_steps(CosReduce, x, 0, CosPhase); }, cosl, -100, 100, 1},
      {"tan", direct<Tan>, tanl, -100, 100, 2},
      {"sinpi", direct<SinPi>, [](long double x) { return sinl(kPi * x); }, -5, 5, 1},
      {"cospi", direct<CosPi>, [](long double x) { return cosl(kPi * x); }, -5, 5, 1},
      {"asin", direct<Asin>, asinl, -1, 1, 4},
      {"acospi", direct<AcosPi>, [](long double x) { return acosl(x) / kPi; }, -1, 1, 4},
      {"atan2", [](F32 x) { return two_steps(Atan2Begin, bits_of(-2), x); },
       [](long double x) { return atan2l(-2, x); }, -100, 100, 3},
  };
  for (const AccuracyCase& each : cases) expect_accuracy(each);
}

TEST(LookupUnit, RecordsAndSpecialValues) {
  EXPECT_EQ(cmpbep_lut_eval(PowBegin, {bits_of(0.5f)}, {bits_of(3)}),
            (LutLanes{33, 0x40400000, 0xc0000000, 0x01ffffff}));
  EXPECT_EQ(cmpbep_lut_eval(PowBegin, {bits_of(2)}, {bits_of(0.25f)}),
            (LutLanes{32, 0x3e800000, 0x80000000, 0x00400000}));
  EXPECT_EQ(cmpbep_lut_eval(DivideBegin, {0}, {0}), (LutLanes{0, kNanZeroByZero}));
  EXPECT_EQ(cmpbep_lut_eval(RcpClamped, {bits_of(0.001f)}, {bits_of(-50)})->back(), bits_of(50));
  EXPECT_EQ(two_steps(PowBegin, bits_of(-2), bits_of(3)), bits_of(-8));
  EXPECT_EQ(two_steps(PowBegin, bits_of(0x1p100f), bits_of(0x1p31f)), kF32Infinity);
  EXPECT_EQ(two_steps(SqrtBegin, bits_of(2), 0, Finish, Rounding::Up), 0x3fb504f4u);
  EXPECT_EQ(direct<Exp2>(bits_of(-140)), bits_of(0x1p-140f));
  // The single-step exponential cuts its argument to 26 fraction bits toward zero, which a negative argument feels:
  // rounding it at 32 bits would give 0x3f7e9cbc.
  EXPECT_EQ(direct<Exp2>(bits_of(-0x1.00f778p-7f)), 0x3f7e9cbdu);
  EXPECT_EQ(direct<Exp2>(kF32.sign_bit() | 1), kF32One);
  EXPECT_EQ(direct<CosPi>(bits_of(0x1p24f)), kF32One);
  EXPECT_EQ(cmpbep_lut_f64_rsqrt(std::bit_cast<F64>(0x1p600)), std::bit_cast<F64>(0x1p-300));
  EXPECT_EQ(cmpbep_lut_eval(LutFunction(99), {}), std::nullopt);
  EXPECT_EQ(cmpbep_lut_eval(Finish, {99}), std::nullopt);
}

}  // namespace
}  // namespace quor::gpu

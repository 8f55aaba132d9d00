// The steps of the double-precision operations that the instruction set lacks, run on the host through the model of
// the GPU's arithmetic, against the host's own arithmetic. The simulator has no double-precision instructions, so
// this is where those steps are run at all.

#include "compiler/target/lowering/double_steps.h"
#include "compiler/target/lowering/wide_division_steps.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "gpu/arith/ieee_float.h"
#include "gpu/arith/math_functions.h"
#include "gpu/arith/primitives.h"

namespace llvm::Vestrel {
namespace {

using quor::gpu::kF64;
using quor::gpu::Rounding;

// Selects the low word of a 64-bit value. Together with WordBits it fixes the layout the model
// uses for pairs: low word in bits 0 to 31, high word in bits 32 to 63.
constexpr uint64_t WordMask = 0xffff'ffff;
constexpr unsigned WordBits = 32;
constexpr uint64_t DoubleSignBit = uint64_t(1) << 63;
// What a pair holds above a word that was written to its low half alone.
constexpr uint64_t UndefinedHighWord = uint64_t(0xdead'beef) << WordBits;

// Each step is an instruction of the model, or a word operation.
class ModelMachine {
 public:
  // Words and 64-bit numbers share this one type, so nothing marks which of the two a value is. A
  // word lives in the low 32 bits, and what lies above it may be zero or UndefinedHighWord,
  // depending on which function made it.
  struct Value {
    uint64_t Bits;
  };
  // The constructor is deliberately usable as a conversion: a bare Value in the source list of
  // instruction() becomes a Source without modifiers, while negated() and magnitude() attach one.
  struct Source {
    Value Read;
    Modifiers Applied = {};
    Source(Value Read, Modifiers Applied = {}) : Read(Read), Applied(Applied) {}
  };

  struct Pair {
    Value Low;
    Value High;
  };

  // The precise estimates come out `EstimateError` float units in the last place away from the model's.
  explicit ModelMachine(int32_t EstimateError = 0) : EstimateError(EstimateError) {}

  Value word(uint32_t Bits) const { return {Bits}; }
  Value constant(double Number) const { return {std::bit_cast<uint64_t>(Number)}; }
  Value binary(unsigned Kind, Value X, uint32_t Y) const { return binary(Kind, X, word(Y)); }
  // Both operands are cut to 32 bits first, so whatever lies above a word has no influence. Sums
  // and differences wrap because they are unsigned. Shift counts are taken modulo 32, which also
  // keeps the host's shift defined: a count of 33 shifts by one.
  Value binary(unsigned Kind, Value X, Value Y) const {
    uint32_t A = uint32_t(X.Bits), B = uint32_t(Y.Bits);
    auto Signed = [](uint32_t W) { return int32_t(W); };
    switch (Kind) {
      case ISD::AND: return word(A & B);
      case ISD::OR: return word(A | B);
      case ISD::XOR: return word(A ^ B);
      case ISD::ADD: return word(A + B);
      case ISD::SUB: return word(A - B);
      case ISD::SHL: return word(A << (B % WordBits));
      case ISD::SRL: return word(A >> (B % WordBits));
      // The signed shift copies the sign bit downwards: 0x80000000 shifted by 31 gives 0xffffffff.
      // signOf() depends on this to make its mask.
      case ISD::SRA: return word(uint32_t(Signed(A) >> (B % WordBits)));
      case ISD::SMIN: return word(uint32_t(std::min(Signed(A), Signed(B))));
      case ISD::SMAX: return word(uint32_t(std::max(Signed(A), Signed(B))));
      default: ADD_FAILURE() << "word operation " << Kind; return word(0);
    }
  }
  // The comparison is signed, so 0xffffffff is less than 0. The result is the word 1 or 0, not a
  // mask of ones. A condition outside the two cases fails the test but still returns a word, so
  // the run continues.
  Value compare(Value X, ISD::CondCode Condition, Value Y) const {
    int32_t A = int32_t(X.Bits), B = int32_t(Y.Bits);
    switch (Condition) {
      case ISD::SETEQ: return word(A == B);
      case ISD::SETLT: return word(A < B);
      default: ADD_FAILURE() << "comparison " << Condition; return word(0);
    }
  }
  // All 64 bits of the condition are tested. An FCMP_F64 result carries UndefinedHighWord above
  // its flag, so it counts as true here, even when the flag is 0, until low() has cleared the
  // upper half.
  Value select(Value Condition, Value IfTrue, Value IfFalse) const { return Condition.Bits ? IfTrue : IfFalse; }
  Value low(Value X) const { return word(uint32_t(X.Bits)); }
  Value high(Value X) const { return word(uint32_t(X.Bits >> WordBits)); }
  // The low operand is masked because it may have something above its word; without the mask those
  // bits would be mixed into the high word. The shift drops the upper half of the other operand by
  // itself.
  Value pair(Value Low, Value High) const { return {(Low.Bits & WordMask) | (High.Bits << WordBits)}; }
  Value asFloat(Value Word) const { return Word; }
  // The upper half is filled with a conspicuous pattern rather than zero, so that a step which
  // wrongly reads it gets a visibly different result instead of passing by luck.
  Value asPair(Value Word) const { return {(Word.Bits & WordMask) | UndefinedHighWord}; }
  Value join(Pair Words) const { return pair(Words.Low, Words.High); }
  Pair split(Value X) const { return {low(X), high(X)}; }
  Value signOf(Pair X) const { return binary(ISD::SRA, X.High, WordBits - 1); }
  // Negates the pair if Sign is nonzero and leaves it alone otherwise. With a mask of all ones,
  // the XOR complements and subtracting the mask adds one: 5 becomes ...fffa, then ...fffb, which
  // is -5. The arithmetic is done on the joined 64 bits so that the carry crosses from the low
  // word into the high one.
  Pair applySign(Pair X, Value Sign) const {
    uint64_t Mask = Sign.Bits ? ~uint64_t(0) : 0;
    return split({(join(X).Bits ^ Mask) - Mask});
  }
  Value compare64(Pair X, ISD::CondCode Condition, Pair Y) const {
    if (Condition != ISD::SETUGE) ADD_FAILURE() << "comparison " << Condition;
    return word(join(X).Bits >= join(Y).Bits);
  }
  Value wideConstant(uint64_t Bits) const { return {Bits}; }
  // Nothing is computed here; the modifier travels with the value and takes effect when
  // instruction() reads its sources.
  Source negated(Value X) const { return {X, {Mod::neg}}; }
  Source magnitude(Value X) const { return {X, {Mod::abs}}; }

  // X holds the bits of a float. Any intrinsic other than ReciprocalPrecise takes the reciprocal
  // square root. The error is added to the integer pattern of the result, where neighbouring
  // finite floats of one sign differ by one: 0x3f800000 with an error of -2 becomes 0x3f7ffffe,
  // just below 1.0.
  Value estimate(Intr Which, Value X) const {
    uint32_t Float = uint32_t(X.Bits);
    uint32_t Estimate =
        Which == Intr::ReciprocalPrecise ? quor::gpu::gpualu_rcp_newton(Float) : quor::gpu::gpualu_rsqrt_newton(Float);
    return word(Estimate + uint32_t(EstimateError));
  }

  // Source modifiers are applied first, then the rounding mode is taken from List. The caller must
  // supply as many sources as the opcode indexes in In. FMA_F64 is the one case that honours
  // clamp_0_inf.
  Value instruction(unsigned Opcode, std::initializer_list<Source> Sources, Modifiers List = {}) const {
    std::vector<uint64_t> In;
    for (const Source& Each : Sources) In.push_back(read(Each));
    Rounding Mode = rounding(List);
    switch (Opcode) {
      case FADD_F64: return {quor::gpu::gpualu_f64_add(In[0], In[1], Mode)};
      case FMUL_F64: return {quor::gpu::gpualu_f64_mul(In[0], In[1], Mode)};
      case FMA_F64: return clamped(List, quor::gpu::gpualu_f64_fma(In[0], In[1], In[2], Mode));
      // The flag is a 32-bit result in a 64-bit register, so the upper half is filled with the
      // undefined pattern, as it is for F64_TO_F32 below. F32_TO_F64 cuts its source back to 32
      // bits, so it can take such a value directly.
      case FCMP_F64: return {UndefinedHighWord | holds(List, In[0], In[1])};
      case F64_TO_F32: return {UndefinedHighWord | quor::gpu::gpualu_f64_to_f32(In[0], Mode)};
      case F32_TO_F64: return {quor::gpu::gpualu_f32_to_f64(uint32_t(In[0]))};
      case S64_TO_F64: return {quor::gpu::gpualu_s64_to_f64(int64_t(In[0]), Mode)};
      case U64_TO_F64: return {quor::gpu::gpualu_u64_to_f64(In[0], Mode)};
      case F64_TO_U64: return {quor::gpu::gpualu_f64_to_u64(In[0], Mode)};
      case F64_TO_S64: return {uint64_t(quor::gpu::gpualu_f64_to_s64(In[0], Mode))};
      // The integer operations work modulo 2^64, which gives the right bits for signed and
      // unsigned operands alike.
      case IADD_I64: return {In[0] + In[1]};
      case ISUB_I64: return {In[0] - In[1]};
      case IMUL_I64: return {In[0] * In[1]};
      default: ADD_FAILURE() << "instruction " << Opcode; return word(0);
    }
  }

 private:
  // The absolute value comes before the negation, so both together give -|x|. Each touches bit 63
  // alone, which also holds for zeros, infinities and NaNs, and which means the modifiers have an
  // effect on 64-bit sources, not on a float in the low word.
  static uint64_t read(const Source& Each) {
    uint64_t Bits = Each.Read.Bits;
    if (Each.Applied.has(Mod::abs)) Bits &= ~DoubleSignBit;
    if (Each.Applied.has(Mod::neg)) Bits ^= DoubleSignBit;
    return Bits;
  }

  // Negative values and NaNs become +0.
  static Value clamped(Modifiers List, uint64_t Bits) {
    // As unsigned integers, the patterns above +infinity are the positive NaNs and everything with
    // the sign bit set, including -0, so one comparison catches them all. Infinity itself equals
    // the bound and passes through.
    constexpr uint64_t PositiveInfinity = uint64_t(0x7ff) << 52;
    return {List.has(Mod::clamp_0_inf) && Bits > PositiveInfinity ? 0 : Bits};
  }

  // Without a rounding modifier the mode is to nearest, ties to even, which is also what the host
  // uses for the expected results.
  static Rounding rounding(Modifiers List) {
    if (List.has(Mod::round_down)) return Rounding::Down;
    if (List.has(Mod::round_up)) return Rounding::Up;
    if (List.has(Mod::round_zero)) return Rounding::TowardZero;
    return Rounding::NearestEven;
  }

  // A NaN is unordered: only "ne" holds for it.
  static bool holds(Modifiers List, uint64_t A, uint64_t B) {
    // "Greater" is the less-than test with its operands swapped, and "ge" is built from Greater or
    // Equal. Taking it as the opposite of Less would make it hold for a NaN.
    bool Less = quor::gpu::cmpbep_sf_f64_lt(A, B), Equal = quor::gpu::cmpbep_sf_f64_eq(A, B);
    bool Greater = quor::gpu::cmpbep_sf_f64_lt(B, A);
    if (List.has(Mod::lt)) return Less;
    if (List.has(Mod::gt)) return Greater;
    if (List.has(Mod::ge)) return Greater || Equal;
    if (List.has(Mod::eq)) return Equal;
    if (List.has(Mod::ne)) return !Equal;
    ADD_FAILURE() << "comparison without a test";
    return false;
  }

  int32_t EstimateError;
};

using Steps = DoubleSteps<ModelMachine>;
using Bits = ModelMachine::Value;

Bits of(double X) { return {std::bit_cast<uint64_t>(X)}; }
double value(Bits X) { return std::bit_cast<double>(X.Bits); }

// Equal bits, or both NaN.
::testing::AssertionResult same(double Expected, Bits Got) {
  // Comparing bits tells -0 from +0, which the operator == would not. Between NaNs the sign and
  // payload are ignored.
  if (std::isnan(Expected) ? std::isnan(value(Got)) : std::bit_cast<uint64_t>(Expected) == Got.Bits)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << "gives " << value(Got) << ", not " << Expected;
}

constexpr double Infinity = INFINITY, NotANumber = NAN;
constexpr double SmallestDenormal = 0x1p-1074, LargestDenormal = 0x0.fffffffffffffp-1022, SmallestNormal = 0x1p-1022;
constexpr double Largest = 0x1.fffffffffffffp1023;

// Some entries sit where rounding tricks break down. 0.49999999999999994 is the largest double
// below one half, and adding 0.5 to it rounds up to 1.0. From 2^52 on, doubles have no fraction
// bits, so 2^52 - 0.5 is the last value that still has to be rounded to a whole number.
const double EdgeValues[] = {
    0.0,
    -0.0,
    Infinity,
    -Infinity,
    NotANumber,
    SmallestDenormal,
    -SmallestDenormal,
    3 * SmallestDenormal,
    LargestDenormal,
    SmallestNormal,
    -SmallestNormal,
    0x1.0000000000001p-1022,
    Largest,
    -Largest,
    0x1p1023,
    1.0,
    -1.0,
    0x1.0000000000001p0,
    0x1.fffffffffffffp-1,
    0x1.fffffffffffffp0,
    2.0,
    3.0,
    7.0,
    10.0,
    0.1,
    -0.5,
    0.5,
    1.5,
    2.5,
    -2.5,
    0x1p52,
    -0x1p52,
    0x1.fffffffffffffp51,
    0x1p52 - 0.5,
    -(0x1p52 - 0.5),
    0x1p53,
    0x1p-1000,
    0x1.8p-1060,
    0x1p60,
    1e300,
    1e-300,
    0.49999999999999994,
    -0.49999999999999994,
    4503599627370497.0,
};

// Bit patterns from every class: denormals, normals of every exponent, and quotients that land among the denormals.
std::vector<double> sampledValues(size_t Count) {
  // The seed is fixed, so every run tests the same values and a failure can be repeated.
  std::mt19937_64 Random(12);
  std::vector<double> Values;
  for (size_t Index = 0; Index < Count; ++Index) {
    uint64_t Bits = Random();
    // The class follows from the index, so each gets a quarter of the values. The third has
    // exponents from -32 to 31, taken from the low six bits, which stay in the fraction. The
    // fourth is positive and near 2^-1000: divided by a value of the third class near 2^31 it
    // gives about 2^-1031, below the smallest normal 2^-1022.
    switch (Index % 4) {
      case 0: break;                                    // any pattern
      case 1: Bits &= ~(uint64_t(0x7ff) << 52); break;  // a denormal
      case 2: Bits = (Bits & ~(uint64_t(0x7ff) << 52)) | (uint64_t(1023 + int(Bits % 64) - 32) << 52); break;
      case 3: Bits = (Bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1023 - 1000) << 52); break;  // near 2^-1000
    }
    Values.push_back(std::bit_cast<double>(Bits));
  }
  return Values;
}

TEST(DoubleSteps, DivideAsTheStandardRoundsForEveryClassOfOperands) {
  // The sample is small because each value is divided by every other, so the work grows with the
  // square of the list.
  std::vector<double> Values = sampledValues(100);
  Values.insert(Values.end(), std::begin(EdgeValues), std::end(EdgeValues));
  // Denormal quotients that lie exactly halfway go to the even one; so do those that round into the normals.
  const std::pair<double, double> Ties[] = {
      {SmallestDenormal, 2.0},      {3 * SmallestDenormal, 2.0}, {5 * SmallestDenormal, 2.0},
      {SmallestNormal, 0x1p53},     {LargestDenormal, 2.0},      {0x1.fffffffffffffp-1022, 1.0 + 0x1p-52},
      {3 * SmallestDenormal, -4.0}, {SmallestDenormal, 0.5},     {Largest, 0.5},
  };
  // A double's quotient has to come out the same for each of these estimates: the steps after the
  // estimate must absorb an error of two float units in either direction.
  for (int32_t EstimateError : {0, -2, 2}) {
    ModelMachine Model(EstimateError);
    Steps Double(Model);
    unsigned Wrong = 0;
    for (double X : Values) {
      // Failures among the many pairs are counted, not reported one by one; the few ties below are
      // reported with their operands.
      for (double Y : Values) Wrong += !same(X / Y, Double.divide(of(X), of(Y)));
    }
    for (auto [X, Y] : Ties) EXPECT_TRUE(same(X / Y, Double.divide(of(X), of(Y)))) << std::hexfloat << X << " / " << Y;
    EXPECT_EQ(Wrong, 0u) << "estimate off by " << EstimateError;
  }
}

// The roots that lie closest to a midpoint between two doubles: (2^53 - j)·2^55 is within j²·2^-56 of one.
TEST(DoubleSteps, TakeCorrectlyRoundedSquareRoots) {
  std::vector<double> Values = sampledValues(10000);
  Values.insert(Values.end(), std::begin(EdgeValues), std::end(EdgeValues));
  // With an odd distance j, the root of (2^53 - j)·2^55 lies just below 2^54 - j. Doubles in that
  // range are 2 apart, so an odd number is a midpoint: for j = 1 the root is slightly under 2^54 -
  // 1 and must round down to 2^54 - 2. The second form does the same just above 2^53. An even
  // distance would land next to a double, which is an easy case.
  for (uint64_t Distance = 1; Distance < 2000; Distance += 2) {
    Values.push_back(std::ldexp(double((uint64_t(1) << 53) - Distance), 55));
    Values.push_back(std::ldexp(double((uint64_t(1) << 52) + Distance), 54));
    Values.push_back(std::ldexp(double((uint64_t(1) << 53) - Distance), -1100));
  }
  for (int32_t EstimateError : {0, -2, 2}) {
    ModelMachine Model(EstimateError);
    Steps Double(Model);
    // For a negative operand the host gives NaN, and same() then accepts any NaN.
    for (double X : Values) EXPECT_TRUE(same(std::sqrt(X), Double.squareRoot(of(X)))) << std::hexfloat << X;
  }
}

TEST(DoubleSteps, RoundToWholeNumbersAsTheStandardSays) {
  std::vector<double> Values = sampledValues(4000);
  Values.insert(Values.end(), std::begin(EdgeValues), std::end(EdgeValues));
  // Quarters are exact in binary, so the loop hits each half precisely. That is where the ways of
  // rounding part: 2.5 becomes 2 with ties to even and 3 with halves away from zero.
  for (double Step = -4.0; Step <= 4.0; Step += 0.25) Values.push_back(Step);
  const ModelMachine Model;
  const Steps Double(Model);
  // Ties a host function to the rounding modifier that should reproduce it. An empty modifier list
  // means to nearest even, which matches nearbyint in the host's default rounding mode.
  struct Way {
    const char* Name;
    double (*Host)(double);
    Modifiers Mode;
  };
  const Way Ways[] = {
      {"floor", [](double X) { return std::floor(X); }, {Mod::round_down}},
      {"ceil", [](double X) { return std::ceil(X); }, {Mod::round_up}},
      {"trunc", [](double X) { return std::trunc(X); }, {Mod::round_zero}},
      {"rint", [](double X) { return std::nearbyint(X); }, {}},
  };
  for (const Way& Each : Ways) {
    for (double X : Values)
      EXPECT_TRUE(same(Each.Host(X), Double.roundToWhole(of(X), Each.Mode))) << Each.Name << " " << X;
  }
  // Rounding halves away from zero is none of the four rounding modes of the model, so it has its
  // own step: -2.5 must become -3.
  for (double X : Values) EXPECT_TRUE(same(std::round(X), Double.roundHalfAway(of(X)))) << "round " << X;
}

// IEEE 754's minimum and maximum: a NaN wins, and -0 is below +0.
double minimum(double X, double Y) {
  if (std::isnan(X) || std::isnan(Y)) return NotANumber;
  // Equality holds for -0 and +0 together, so the sign decides between them. For other equal
  // numbers it does not matter which is returned.
  if (X == Y) return std::signbit(X) ? X : Y;
  return X < Y ? X : Y;
}
double maximum(double X, double Y) {
  if (std::isnan(X) || std::isnan(Y)) return NotANumber;
  if (X == Y) return std::signbit(X) ? Y : X;
  return X > Y ? X : Y;
}

TEST(DoubleSteps, TakeTheSmallerAndTheLarger) {
  const ModelMachine Model;
  const Steps Double(Model);
  for (double X : EdgeValues) {
    for (double Y : EdgeValues) {
      // These follow fmin and fmax, which return the number when the other operand is a NaN;
      // extremeOrNaN() below must return the NaN instead.
      Bits Smaller = Double.extreme(of(X), of(Y), Mod::lt), Larger = Double.extreme(of(X), of(Y), Mod::gt);
      // Either zero is the minimum number of two zeros.
      if (X == 0 && Y == 0) {
        // This compares as numbers, not through same(), so that a zero of either sign is accepted.
        EXPECT_EQ(value(Smaller), 0.0);
        EXPECT_EQ(value(Larger), 0.0);
      } else {
        EXPECT_TRUE(same(std::fmin(X, Y), Smaller)) << X << " " << Y;
        EXPECT_TRUE(same(std::fmax(X, Y), Larger)) << X << " " << Y;
      }
      // OR of the patterns of -0 and +0 gives -0, and AND gives +0: exactly what minimum() and
      // maximum() return for two zeros of different sign. Here same() checks the sign too.
      EXPECT_TRUE(same(minimum(X, Y), Double.extremeOrNaN(of(X), of(Y), Mod::lt, ISD::OR))) << X << " " << Y;
      EXPECT_TRUE(same(maximum(X, Y), Double.extremeOrNaN(of(X), of(Y), Mod::gt, ISD::AND))) << X << " " << Y;
    }
  }
}

// Quotients and remainders of 64-bit integers through doubles, against the host's, for every pair of edge values and
// for sampled magnitudes of every size, with the estimate as the model gives it and a few units off.
TEST(DoubleSteps, DivideSixtyFourBitIntegersExactly) {
  // The list includes integers that no double represents, such as 2^53 + 1 and 3·2^52 - 1, so
  // converting them to a double loses their last bit and the remainder has to make up for it.
  std::vector<uint64_t> Values = {0,
                                  1,
                                  2,
                                  3,
                                  7,
                                  10,
                                  0xffff'ffff,
                                  0x1'0000'0000,
                                  0x1'0000'0001,
                                  0x7fff'ffff'ffff'ffff,
                                  0x8000'0000'0000'0000,
                                  0x8000'0000'0000'0001,
                                  0xffff'ffff'ffff'fffe,
                                  0xffff'ffff'ffff'ffff,
                                  12345678901234567,
                                  (uint64_t(1) << 53) + 1,
                                  (uint64_t(3) << 52) - 1};
  std::mt19937_64 Random(7);
  for (unsigned Index = 0; Index < 120; ++Index) {
    // The random shift spreads the values over all bit lengths; unshifted, half of them would have
    // the top bit set. Every other one is negated, which gives the signed division negative
    // operands and the unsigned one very large ones.
    uint64_t Magnitude = Random() >> (Random() % 64);
    Values.push_back(Index % 2 ? Magnitude : ~Magnitude + 1);
  }
  for (int32_t EstimateError : {0, -2, 2}) {
    ModelMachine Model(EstimateError);
    unsigned Wrong = 0;
    for (uint64_t X : Values) {
      for (uint64_t Y : Values) {
        if (Y == 0) continue;
        auto Unsigned = divideInDoubles(Model, Model.split({X}), Model.split({Y}), /*IsSigned=*/false);
        Wrong += Model.join(Unsigned.Quotient).Bits != X / Y || Model.join(Unsigned.Remainder).Bits != X % Y;
        // The host's signed division overflows for this pair, which is undefined in C++. The
        // unsigned division of the same bits has already been checked above.
        if (int64_t(X) == INT64_MIN && int64_t(Y) == -1) continue;
        auto Signed = divideInDoubles(Model, Model.split({X}), Model.split({Y}), /*IsSigned=*/true);
        Wrong += int64_t(Model.join(Signed.Quotient).Bits) != int64_t(X) / int64_t(Y) ||
                 int64_t(Model.join(Signed.Remainder).Bits) != int64_t(X) % int64_t(Y);
      }
    }
    EXPECT_EQ(Wrong, 0u) << "estimate off by " << EstimateError;
  }
}

// The single product is exact when the raised reciprocal R of every divisor Y lies in [1/Y, 1/Y + 1/(L Y)), for L
// the largest small dividend: then L R exceeds L / Y by less than 1/Y. Checked in integers for the divisors up to
// 2^16 and for sampled ones of every size; then quotients of sampled dividends, with those one short of a multiple.
// The bound leaves no room for an estimate worse than the GPU's own, which the model gives.
TEST(DoubleSteps, DivideSmallDividendsByOneProduct) {
  using Wide = unsigned __int128;
  constexpr int MantissaBits = 52, DoubleExponentBias = 1023;
  const uint64_t Largest = uint64_t(SmallDividendBound) - 1;
  ModelMachine Model;
  std::mt19937_64 Random(11);
  std::vector<uint64_t> Divisors;
  for (uint64_t Divisor = 1; Divisor <= 1 << 16; ++Divisor) Divisors.push_back(Divisor);
  // The shift binds tighter than the OR, so the lowest bit is set last and the divisor is never
  // zero.
  for (unsigned Index = 0; Index < 100'000; ++Index) Divisors.push_back(Random() >> (Random() % 64) | 1);
  unsigned Wrong = 0;
  for (uint64_t Y : Divisors) {
    uint64_t Bits = raisedReciprocal(Model, Model.instruction(U64_TO_F64, {ModelMachine::Value{Y}})).Bits;
    // Puts back the leading one that a normal double leaves out. The reciprocals here lie between
    // about 2^-64 and 1, so none is denormal.
    Wide Mantissa = (Bits & ((uint64_t(1) << MantissaBits) - 1)) | uint64_t(1) << MantissaBits;
    int Scale = MantissaBits + DoubleExponentBias - int(Bits >> MantissaBits);  // R = Mantissa / 2^Scale
    // The test of R against 1/Y becomes one of Mantissa·Y against 2^Scale. For Y = 3, R has the
    // exponent field 1021, so Scale is 54. A 53-bit mantissa times a 64-bit divisor needs at most
    // 117 bits, so the product fits.
    Wide One = Wide(1) << Scale, Product = Mantissa * Y;
    // The first half rejects R below 1/Y. The second is (Product - One)·L < One, written as a
    // division so that nothing overflows. With One = 16 and L = 3 the limit is 15 / 3 = 5: 5·3 is
    // below 16, 6·3 is not.
    Wrong += Product < One || Product - One > (One - 1) / Largest;
  }
  EXPECT_EQ(Wrong, 0u) << "reciprocals out of bounds";

  std::vector<std::pair<uint64_t, uint64_t>> Pairs = {
      {0, 1}, {Largest, 1}, {Largest, 3}, {Largest, Largest}, {1, ~0ull}};
  for (unsigned Index = 0; Index < 20'000; ++Index) {
    uint64_t Y = Random() >> (Random() % 64) | 1;
    Pairs.push_back({(Random() % (Largest + 1)) >> (Random() % 44), Y});
    // One short of a multiple is where a reciprocal that is too large would first push the
    // quotient up. If the bound were 100 and Y = 7, the dividend would be 97, with quotient 13 and
    // remainder 6. The condition keeps the multiple at least Y, so subtracting one cannot wrap.
    if (Y <= Largest) Pairs.push_back({Largest / Y * Y - 1, Y});
  }
  for (auto [X, Y] : Pairs) {
    auto Unsigned = divideSmallInDoubles(Model, Model.split({X}), Model.split({Y}), /*IsSigned=*/false);
    Wrong += Model.join(Unsigned.Quotient).Bits != X / Y || Model.join(Unsigned.Remainder).Bits != X % Y;
    for (int64_t SignedX : {int64_t(X), -int64_t(X)}) {
      for (int64_t SignedY : {int64_t(Y), -int64_t(Y)}) {
        // A divisor above INT64_MAX has no signed counterpart of the same magnitude, so it is
        // tested as unsigned alone.
        if (SignedY == 0 || Y > uint64_t(INT64_MAX)) continue;
        auto Signed = divideSmallInDoubles(Model, Model.split({uint64_t(SignedX)}), Model.split({uint64_t(SignedY)}),
                                           /*IsSigned=*/true);
        Wrong += int64_t(Model.join(Signed.Quotient).Bits) != SignedX / SignedY ||
                 int64_t(Model.join(Signed.Remainder).Bits) != SignedX % SignedY;
      }
    }
  }
  EXPECT_EQ(Wrong, 0u) << "quotients";
}

}  // namespace
}  // namespace llvm::Vestrel

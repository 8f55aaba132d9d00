// Every operation of the IR, on every type that shaders have, against LLVM's constant folder.

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>

#include "compiler/program/intrinsics.h"
#include "compiler/target/tests/kernel_fixture.h"
#include "gpu/arith/math_functions.h"
#include "gpu/isa/registers.h"

namespace llvm::Vestrel {
namespace {

struct Scalar {
  std::string Name, Mangled;
  unsigned Bits;
};
const Scalar I1{"i1", "i1", 1}, I8{"i8", "i8", 8}, I16{"i16", "i16", 16}, I32{"i32", "i32", 32}, I64{"i64", "i64", 64};
const Scalar F16{"half", "f16", 16}, F32{"float", "f32", 32};

// `Body` computes %r of type $R from %a, %b and %c of type $T. $B is the type of their comparisons, and $M the suffix
// of an intrinsic on them.
void check(const std::string& Body, const Scalar& Operand, const Scalar& Result,
           std::vector<unsigned> LaneCounts = {1, 2, 3, 4}) {
  for (unsigned Lanes : LaneCounts) {
    std::string Count = std::to_string(Lanes);
    auto Shaped = [&](const Scalar& Element) {
      return Lanes == 1 ? Element.Name : "<" + Count + " x " + Element.Name + ">";
    };
    std::string Text = "define $R @f($T %a, $T %b, $T %c) {\n" + Body + "\nret $R %r\n}\n";
    const std::regex Call(R"(call (\S+ @llvm\.[^(]+)\(([^)]*)\))");
    std::set<std::string> Declared;
    for (std::sregex_iterator Each(Body.begin(), Body.end(), Call), End; Each != End; ++Each) {
      std::string Operands = std::regex_replace(Each->str(2), std::regex(R"( (%\w+|false|-?[0-9.]+))"), "");
      if (Declared.insert(Each->str(1)).second) Text += "declare " + Each->str(1) + "(" + Operands + ")\n";
    }
    for (auto [Key, Replacement] : {std::pair{"\\$T", Shaped(Operand)},
                                    {"\\$R", Shaped(Result)},
                                    {"\\$B", Shaped(I1)},
                                    {"\\$M", (Lanes == 1 ? "" : "v" + Count) + Operand.Mangled}})
      Text = std::regex_replace(Text, std::regex(Key), Replacement);
    std::string Problem = checkAgainstFolder(Text);
    if (!Problem.empty()) FAIL() << Problem;
  }
}

void checkAll(std::vector<std::string> Bodies, std::vector<Scalar> Types) {
  for (const std::string& Body : Bodies) {
    for (const Scalar& Type : Types) check(Body, Type, Type);
  }
}

TEST(Operations, IntegerArithmetic) {
  for (std::string Name : {"add", "sub", "mul", "and", "or", "xor", "shl", "lshr", "ashr"})
    checkAll({"%r = " + Name + " $T %a, %b"}, {I8, I16, I32, I64});
}

// Two registers of narrow lanes: a borrow must not cross from one lane into the next.
TEST(Operations, NarrowLanesOfTwoWords) {
  for (std::string Body : {"%r = sub $T %a, %b", "%r = sub $T zeroinitializer, %a"}) {
    check(Body, I8, I8, {8});
    check(Body, I16, I16, {4});
  }
}

TEST(Operations, IntegerDivision) {
  for (std::string Name : {"udiv", "sdiv", "urem", "srem"}) {
    checkAll({"%r = " + Name + " $T %a, %b"}, {I8, I16, I32});
    check("%r = " + Name + " $T %a, %b", I64, I64, {1});
    for (std::string Divisor : {"7", "-3", "16"}) check("%r = " + Name + " $T %a, " + Divisor, I32, I32, {1});
  }
}

// Against the host's arithmetic, for every pair of 8-bit operands that has a defined result.
TEST(Operations, EightBitDivisionIsRightForEveryPair) {
  using Operation = int (*)(int, int);
  struct Case {
    const char* Name;
    bool IsSigned;
    Operation Compute;
  };
  const Case Cases[] = {
      {"udiv", false, [](int A, int B) { return A / B; }},
      {"urem", false, [](int A, int B) { return A % B; }},
      {"sdiv", true, [](int A, int B) { return A / B; }},
      {"srem", true, [](int A, int B) { return A % B; }},
  };
  for (const Case& Subject : Cases) {
    Kernel Code(std::string("define i8 @f(i8 %a, i8 %b) {\n%r = ") + Subject.Name + " i8 %a, %b\nret i8 %r\n}\n");
    ASSERT_EQ(Code.error(), "");
    auto Value = [&](unsigned Bits) { return Subject.IsSigned ? int(int8_t(Bits)) : int(Bits); };
    IntegerType* Byte = Type::getInt8Ty(Code.function().getContext());
    std::vector<Row> Rows;
    for (unsigned A = 0; A <= UINT8_MAX; ++A) {
      for (unsigned B = 1; B <= UINT8_MAX; ++B) {
        if (Subject.IsSigned && Value(A) == INT8_MIN && Value(B) == -1) continue;
        Rows.push_back({ConstantInt::get(Byte, A), ConstantInt::get(Byte, B)});
      }
    }
    std::vector<Constant*> Results = Code.run(Rows);
    ASSERT_EQ(Code.error(), "");
    for (auto [Arguments, Actual] : zip(Rows, Results)) {
      int A = Value(cast<ConstantInt>(Arguments[0])->getZExtValue());
      int B = Value(cast<ConstantInt>(Arguments[1])->getZExtValue());
      ASSERT_EQ(cast<ConstantInt>(Actual)->getZExtValue(), uint8_t(Subject.Compute(A, B)))
          << Subject.Name << " of " << A << " and " << B;
    }
  }
}

// Warps whose 32-bit dividends all lie below 5657852 in magnitude take one product with the raised reciprocal. For
// every divisor up to 2^24, the reciprocal as the GPU computes it is never below 1/b and exceeds it too little to
// carry the largest small dividend whose quotient is just below a whole number (k b - 1) over k. Above 2^24 that
// quotient is 0 by far. QUOR_TEST_EVERY_DIVISOR=1 takes them all; else every seventh, and all near the bound.
TEST(Operations, SmallDividendsTakeOneProductForEveryDivisor) {
  constexpr uint32_t Largest = 5657851, Divisors = 1 << 24, Near = 1 << 16;
  const uint32_t Stride = std::getenv("QUOR_TEST_EVERY_DIVISOR") ? 1 : 7;
  unsigned Wrong = 0;
  for (uint32_t B = 1; B < Divisors; B += B < Near || (B > Largest - Near && B < Largest + Near) ? 1 : Stride) {
    float Reciprocal = std::bit_cast<float>(quor::gpu::gpualu_rcp_newton(std::bit_cast<uint32_t>(float(B))) + 1);
    uint32_t Whole = (Largest + 1) / B, Hardest = Whole ? Whole * B - 1 : Largest;
    // Both products are exact in doubles.
    Wrong += double(Reciprocal) * B < 1 || double(Hardest) * Reciprocal >= (Whole ? Whole : 1);
  }
  EXPECT_EQ(Wrong, 0u);
}

// Runs `Code` on the rows, in as many jobs as it takes, and compares each result with the expected bits.
void expectResults(Kernel& Code, const char* Name, const std::vector<Row>& Rows,
                   const std::vector<uint64_t>& Expected) {
  // One job runs at most this many.
  constexpr size_t Batch = 1 << 15;
  std::vector<Constant*> Results;
  for (size_t First = 0; First < Rows.size(); First += Batch) {
    std::vector<Constant*> Chunk = Code.run(ArrayRef(Rows).slice(First, std::min(Batch, Rows.size() - First)));
    ASSERT_EQ(Code.error(), "");
    Results.insert(Results.end(), Chunk.begin(), Chunk.end());
  }
  EXPECT_NE(Code.disassembly().find("BRANCH_WARP.all"), std::string::npos) << Name;
  unsigned Wrong = 0;
  for (auto [Arguments, Actual, Right] : zip(Rows, Results, Expected)) {
    if (cast<ConstantInt>(Actual)->getZExtValue() == Right) continue;
    if (++Wrong <= 3) {
      ADD_FAILURE() << Name << " of " << cast<ConstantInt>(Arguments[0])->getSExtValue() << " and "
                    << cast<ConstantInt>(Arguments[1])->getSExtValue();
    }
  }
  EXPECT_EQ(Wrong, 0u) << Name << " over " << Rows.size() << " pairs";
}

// On the simulator: multiples of divisors of every size and their neighbours, on either side of that bound, in warps
// that are all small, all large and mixed.
TEST(Operations, ThirtyTwoBitDivisionIsRightOnBothSidesOfTheShortBound) {
  constexpr int64_t Bound = 5657852;
  std::mt19937 Random(5);
  std::vector<std::pair<int64_t, int64_t>> Small, Large;
  for (unsigned Index = 0; Index < 3000; ++Index) {
    int64_t B = Index < 1000 ? Index + 1 : Random() >> (Random() % 32) | 1;
    for (int64_t Near : {Bound - 1, Bound, Bound + B, int64_t(Random() % Bound), int64_t(Random())}) {
      int64_t Multiple = Near / B * B;
      for (int64_t A : {Multiple, Multiple - 1, Multiple + 1}) {
        if (A < 0 || A > UINT32_MAX) continue;
        (A < Bound ? Small : Large).push_back({A, B});
      }
    }
  }
  std::vector<std::pair<int64_t, int64_t>> Pairs = Small;
  Pairs.insert(Pairs.end(), Large.begin(), Large.end());
  for (size_t Index = 0; Index < std::min(Small.size(), Large.size()); ++Index) {
    Pairs.push_back(Small[Index]);
    Pairs.push_back(Large[Index]);
  }
  for (const char* Name : {"udiv", "urem", "sdiv", "srem"}) {
    const bool IsSigned = Name[0] == 's';
    Kernel Code(std::string("define i32 @f(i32 %a, i32 %b) {\n%r = ") + Name + " i32 %a, %b\nret i32 %r\n}\n");
    ASSERT_EQ(Code.error(), "");
    IntegerType* Word = Type::getInt32Ty(Code.function().getContext());
    std::vector<Row> Rows;
    std::vector<uint64_t> Expected;
    for (auto [A, B] : Pairs) {
      for (int Sign : {1, -1}) {
        if (!IsSigned && Sign < 0) continue;
        int64_t SignedA = IsSigned ? int32_t(uint32_t(A)) * int64_t(Sign) : A,
                SignedB = IsSigned ? int32_t(uint32_t(B)) : B;
        if (SignedB == 0 || SignedA > INT32_MAX || (SignedA == INT32_MIN && SignedB == -1)) continue;
        Rows.push_back({ConstantInt::get(Word, uint32_t(SignedA)), ConstantInt::get(Word, uint32_t(SignedB))});
        Expected.push_back(uint32_t(Name[1] == 'd' ? SignedA / SignedB : SignedA % SignedB));
      }
    }
    expectResults(Code, Name, Rows, Expected);
  }
}

// Division of pairs in words, on the default GPU, which has neither doubles nor 64-bit clauses: every pair of the
// values at the edges, then multiples of divisors of every size and their neighbours, with and without high words, on
// either side of the bound of the short path, in warps that mix both.
TEST(Operations, SixtyFourBitDivisionInWordsIsRightOnBothSidesOfTheShortBound) {
  constexpr uint64_t Bound = 5657852;
  std::vector<std::pair<uint64_t, uint64_t>> Pairs = {
      {Bound - 1, 7}, {Bound, 7}, {5, 9}, {UINT64_MAX, 1}, {UINT64_MAX, UINT64_MAX}, {1ull << 63, 3}, {7, 1ull << 32}};
  constexpr uint64_t Edges[] = {0, 1, 2, UINT32_MAX, 1ull << 32, INT64_MAX, 1ull << 63, UINT64_MAX - 1, UINT64_MAX};
  for (uint64_t A : Edges) {
    for (uint64_t B : Edges) Pairs.push_back({A, B});
  }
  std::mt19937_64 Random(7);
  for (unsigned Index = 0; Index < 4000; ++Index) {
    uint64_t B = Index < 500 ? Index + 1 : Random() >> (Random() % 64) | 1;
    for (uint64_t Near : {Bound - 1, Bound, Bound + B, Random() % Bound, Random() >> (Random() % 64)}) {
      uint64_t Multiple = Near / B * B;
      for (uint64_t A : {Multiple, Multiple - 1, Multiple + 1}) Pairs.push_back({A, B});
    }
  }
  for (const char* Name : {"udiv", "urem", "sdiv", "srem"}) {
    const bool IsSigned = Name[0] == 's';
    Kernel Code(std::string("define i64 @f(i64 %a, i64 %b) {\n%r = ") + Name + " i64 %a, %b\nret i64 %r\n}\n");
    ASSERT_EQ(Code.error(), "");
    IntegerType* Pair = Type::getInt64Ty(Code.function().getContext());
    std::vector<Row> Rows;
    std::vector<uint64_t> Expected;
    // Signed division also takes each operand negated, so that every pair of signs meets every magnitude.
    for (auto [A, B] : Pairs) {
      for (unsigned Negations = 0; Negations < (IsSigned ? 4u : 1u); ++Negations) {
        uint64_t Dividend = Negations & 1 ? 0 - A : A, Divisor = Negations & 2 ? 0 - B : B;
        int64_t SignedA = int64_t(Dividend), SignedB = int64_t(Divisor);
        if (Divisor == 0 || (IsSigned && SignedA == INT64_MIN && SignedB == -1)) continue;
        Rows.push_back({ConstantInt::get(Pair, Dividend), ConstantInt::get(Pair, Divisor)});
        uint64_t Unsigned = Name[1] == 'd' ? Dividend / Divisor : Dividend % Divisor;
        Expected.push_back(!IsSigned        ? Unsigned
                           : Name[1] == 'd' ? uint64_t(SignedA / SignedB)
                                            : uint64_t(SignedA % SignedB));
      }
    }
    expectResults(Code, Name, Rows, Expected);
  }
}

// The routines that branch, inside branches that part the lanes of a warp: even dividends take one side, odd ones
// the other, and small and large dividends alternate on each, so that every warp mixes all four.
TEST(Operations, DivisionsBranchRightInsideDivergentCode) {
  Kernel Code(R"(define i32 @f(i32 %a, i32 %b) {
entry:
  %bit = and i32 %a, 1
  %even = icmp eq i32 %bit, 0
  br i1 %even, label %quotient, label %remainder
quotient:
  %q = sdiv i32 %a, %b
  br label %join
remainder:
  %fa = sitofp i32 %a to float
  %fb = sitofp i32 %b to float
  %fr = frem float %fa, %fb
  %ir = fptosi float %fr to i32
  %u = urem i32 %a, %b
  %p = add i32 %ir, %u
  br label %join
join:
  %r = phi i32 [%q, %quotient], [%p, %remainder]
  ret i32 %r
})");
  ASSERT_EQ(Code.error(), "");
  IntegerType* Word = Type::getInt32Ty(Code.function().getContext());
  std::mt19937 Random(16);
  std::vector<Row> Rows;
  std::vector<int32_t> Expected;
  for (unsigned Index = 0; Index < 4096; ++Index) {
    // Below 2^24, so that the float remainder is that of the integers.
    int32_t Bound = Index % 4 < 2 ? 1000 : 1 << 24;
    int32_t A = int32_t(Random() % Bound) * (Index % 3 ? 1 : -1), B = int32_t(Random() % 5000) + 1;
    if (A % 2 == 0)
      Expected.push_back(A / B);
    else
      Expected.push_back(int32_t(std::fmod(float(A), float(B))) + int32_t(uint32_t(A) % uint32_t(B)));
    Rows.push_back({ConstantInt::get(Word, uint32_t(A)), ConstantInt::get(Word, uint32_t(B))});
  }
  std::vector<Constant*> Results = Code.run(Rows);
  ASSERT_EQ(Code.error(), "");
  unsigned Wrong = 0;
  for (auto [Arguments, Actual, Right] : zip(Rows, Results, Expected)) {
    if (int32_t(cast<ConstantInt>(Actual)->getZExtValue()) == Right) continue;
    if (++Wrong <= 3) {
      ADD_FAILURE() << "of " << cast<ConstantInt>(Arguments[0])->getSExtValue() << " and "
                    << cast<ConstantInt>(Arguments[1])->getSExtValue();
    }
  }
  EXPECT_EQ(Wrong, 0u);
}

// Lane k of a quad holds x = k * k, so that each difference is told apart: column 0 and 1, rows 0 and 1.
TEST(Operations, DerivativesAreDifferencesWithinTheQuad) {
  using enum quor::VestrelIntrinsic;
  constexpr unsigned QuadLanes = 4, QuadCount = 4;
  struct Derivative {
    quor::VestrelIntrinsic Intrinsic;
    std::array<float, QuadLanes> OfLane;
  };
  const Derivative Derivatives[] = {
      {DerivativeXCoarse, {1, 1, 1, 1}},  // lane 1 minus lane 0
      {DerivativeXFine, {1, 1, 5, 5}},    // in the own row
      {DerivativeYCoarse, {4, 4, 4, 4}},  // lane 2 minus lane 0
      {DerivativeYFine, {4, 8, 4, 8}},    // in the own column
  };
  for (const Derivative& Each : Derivatives) {
    std::string Name = "@llvm.vestrel." + std::to_string(unsigned(Each.Intrinsic)) + ".f32";
    Kernel Code("declare float " + Name + "(float)\ndefine float @f(float %x) {\n%r = call float " + Name +
                "(float %x)\nret float %r\n}\n");
    ASSERT_EQ(Code.error(), "");
    std::vector<Row> Rows;
    for (unsigned Lane = 0; Lane < QuadCount * QuadLanes; ++Lane) {
      unsigned InQuad = Lane % QuadLanes;
      Rows.push_back({ConstantFP::get(Type::getFloatTy(Code.function().getContext()), double(InQuad * InQuad))});
    }
    std::vector<Constant*> Results = Code.run(Rows);
    ASSERT_EQ(Code.error(), "");
    for (unsigned Lane = 0; Lane < Results.size(); ++Lane)
      EXPECT_EQ(cast<ConstantFP>(Results[Lane])->getValueAPF().convertToFloat(), Each.OfLane[Lane % QuadLanes])
          << Name << " in lane " << Lane;
  }
}

// Each lane of a cluster sees one bit for every lane of that cluster whose predicate holds. The lanes whose value is 2
// branch around the ballot, and the last warp is not full: neither kind of missing lane votes, though its predicate
// would hold. The largest code asks for the whole warp.
TEST(Operations, ABallotHasABitForEachActiveLaneOfTheCluster) {
  constexpr unsigned LaneCount = 2 * quor::gpu::isa::kWarpWidth - 3;
  constexpr uint32_t Voting = 1, Absent = 2, Skipped = ~0u;
  const std::string Ballot = "@llvm.vestrel." + std::to_string(unsigned(quor::VestrelIntrinsic::Ballot));
  auto ValueOf = [](unsigned Lane) { return Lane % 3; };
  auto Votes = [&](unsigned Lane) { return Lane < LaneCount && ValueOf(Lane) == Voting; };
  for (unsigned Cluster : {0u, 1u, 2u, 3u}) {
    Kernel Code("declare i32 " + Ballot +
                "(i32, i32)\n"
                "define i32 @f(i32 %x) {\n"
                "  %skip = icmp eq i32 %x, " +
                std::to_string(Absent) +
                "\n"
                "  br i1 %skip, label %out, label %vote\n"
                "vote:\n"
                "  %b = call i32 " +
                Ballot + "(i32 %x, i32 " + std::to_string(Cluster) +
                ")\n"
                "  br label %out\n"
                "out:\n"
                "  %r = phi i32 [ -1, %0 ], [ %b, %vote ]\n"
                "  ret i32 %r\n}\n");
    ASSERT_EQ(Code.error(), "");
    std::vector<Row> Rows;
    for (unsigned Lane = 0; Lane < LaneCount; ++Lane)
      Rows.push_back({ConstantInt::get(Type::getInt32Ty(Code.function().getContext()), ValueOf(Lane))});
    std::vector<Constant*> Results = Code.run(Rows);
    ASSERT_EQ(Code.error(), "");
    const unsigned ClusterLanes = std::min(2u << Cluster, quor::gpu::isa::kWarpWidth);
    for (unsigned Lane = 0; Lane < Results.size(); ++Lane) {
      unsigned First = Lane & ~(ClusterLanes - 1);
      uint64_t Expected = 0;
      for (unsigned Member = 0; Member < ClusterLanes; ++Member) Expected |= uint64_t(Votes(First + Member)) << Member;
      if (ValueOf(Lane) == Absent) Expected = Skipped;
      EXPECT_EQ(cast<ConstantInt>(Results[Lane])->getZExtValue(), Expected)
          << "cluster of " << ClusterLanes << ", lane " << Lane;
    }
  }
}

TEST(Operations, IntegerIntrinsics) {
  for (std::string Name : {"smin", "smax", "umin", "umax", "uadd.sat", "usub.sat", "sadd.sat", "ssub.sat"})
    checkAll({"%r = call $T @llvm." + Name + ".$M($T %a, $T %b)"}, {I8, I16, I32});
  checkAll({"%r = call $T @llvm.ctpop.$M($T %a)", "%r = call $T @llvm.bitreverse.$M($T %a)",
            "%r = call $T @llvm.ctlz.$M($T %a, i1 false)", "%r = call $T @llvm.cttz.$M($T %a, i1 false)",
            "%r = call $T @llvm.abs.$M($T %a, i1 false)", "%r = call $T @llvm.fshl.$M($T %a, $T %b, $T %c)"},
           {I8, I16, I32, I64});
}

TEST(Operations, FloatArithmetic) {
  for (std::string Name : {"fadd", "fsub", "fmul", "frem"}) checkAll({"%r = " + Name + " $T %a, %b"}, {F16, F32});
  for (std::string Name : {"fabs", "floor", "ceil", "trunc", "rint", "round"})
    checkAll({"%r = call $T @llvm." + Name + ".$M($T %a)"}, {F16, F32});
  for (std::string Name : {"minnum", "maxnum", "copysign"})
    checkAll({"%r = call $T @llvm." + Name + ".$M($T %a, $T %b)"}, {F16, F32});
  checkAll({"%r = fneg $T %a", "%r = call $T @llvm.fma.$M($T %a, $T %b, $T %c)",
            "%x = call $T @llvm.fabs.$M($T %a)\n%n = fneg $T %x\n%r = fmul $T %n, %b"},
           {F16, F32});
}

// Clamps between constants: only [0, 1], [-1, 1] and [0, inf) are the GPU's saturating forms; any other upper or
// lower bound, including one below the other, must come out as the two comparisons would give it.
TEST(Operations, FloatClampsBetweenConstants) {
  const std::pair<const char*, const char*> Bounds[] = {{"0.0", "1.0"},  {"-1.0", "1.0"}, {"0.0", "0.5"},
                                                        {"0.0", "-0.5"}, {"-1.0", "0.5"}, {"-1.0", "-2.0"},
                                                        {"-0.5", "1.0"}, {"0.0", "2.0"}};
  for (auto [Lower, Upper] : Bounds) {
    std::string Body = std::string("%m = call $T @llvm.maxnum.$M($T %a, $T ") + Lower +
                       ")\n%r = call $T @llvm.minnum.$M($T %m, $T " + Upper + ")";
    check(Body, F16, F16, {1});
    check(Body, F32, F32, {1});
  }
}

// Against the host's fmodf, bit for bit: pairs of values at the edges (zeros, denormals, the ends of the range,
// infinities, no number), quotients far beyond 2^24 and random bit patterns, in warps whose lanes need from one to
// the most steps of the reduction.
TEST(Operations, FloatRemainderIsExact) {
  Kernel Code("define float @f(float %a, float %b) {\n%r = frem float %a, %b\nret float %r\n}\n");
  ASSERT_EQ(Code.error(), "");
  const float Edges[] = {0.0f,
                         -0.0f,
                         1.0f,
                         -1.0f,
                         1.5f,
                         3.0f,
                         0.1f,
                         -7.25f,
                         1e-45f,
                         -1e-45f,
                         3e-41f,
                         FLT_MIN,
                         FLT_MAX,
                         -FLT_MAX,
                         0x1p24f,
                         0x1.000002p24f,
                         0x1p100f,
                         -0x1.234568p90f,
                         0x1.fffffep-100f,
                         3.1415927f,
                         INFINITY,
                         -INFINITY,
                         NAN};
  std::vector<std::pair<float, float>> Pairs;
  for (float A : Edges) {
    for (float B : Edges) Pairs.push_back({A, B});
  }
  std::mt19937 Random(12);
  std::uniform_real_distribution<float> Modest(-1000.0f, 1000.0f);
  for (unsigned Index = 0; Index < 20000; ++Index) {
    float AnyA = std::bit_cast<float>(uint32_t(Random())), AnyB = std::bit_cast<float>(uint32_t(Random()));
    Pairs.push_back({AnyA, AnyB});
    Pairs.push_back({Modest(Random), Modest(Random)});
    Pairs.push_back({AnyA, Modest(Random)});
  }
  Type* Single = Type::getFloatTy(Code.function().getContext());
  std::vector<Row> Rows;
  for (auto [A, B] : Pairs) Rows.push_back({ConstantFP::get(Single, A), ConstantFP::get(Single, B)});
  std::vector<Constant*> Results = Code.run(Rows);
  ASSERT_EQ(Code.error(), "");
  unsigned Wrong = 0;
  for (auto [Operands, Actual] : zip(Pairs, Results)) {
    float Expected = std::fmod(Operands.first, Operands.second);
    float Got = cast<ConstantFP>(Actual)->getValueAPF().convertToFloat();
    if (std::bit_cast<uint32_t>(Got) == std::bit_cast<uint32_t>(Expected) || (std::isnan(Got) && std::isnan(Expected)))
      continue;
    if (++Wrong <= 5)
      ADD_FAILURE() << std::hexfloat << "fmod of " << Operands.first << " and " << Operands.second << ": " << Got
                    << ", not " << Expected;
  }
  EXPECT_EQ(Wrong, 0u) << "over " << Pairs.size() << " pairs";
}

TEST(Operations, ComparisonsAndSelects) {
  auto Uses = [](const std::string& Compare, const Scalar& Type) {
    check("%t = " + Compare + " $T %a, %b\n%r = select $B %t, $T %c, $T %a", Type, Type, {1, 3});
    check("%t = " + Compare + " $T %a, %b\n%r = zext $B %t to $R", Type, I32, {1, 4});
  };
  for (std::string Test : {"eq", "ne", "ugt", "ule", "sge", "slt"}) {
    for (const Scalar& Type : {I8, I16, I32, I64}) Uses("icmp " + Test, Type);
  }
  for (std::string Test : {"oeq", "one", "ogt", "ole", "ord", "uno", "ueq", "une", "uge", "ult"}) {
    for (const Scalar& Type : {F16, F32}) Uses("fcmp " + Test, Type);
  }
  for (const Scalar& Result : {I8, I16, I32}) {
    check("%x = fcmp olt $T %a, %b\n%y = fcmp oge $T %a, %c\n%t = xor $B %x, %y\n%r = sext $B %t to $R", F32, Result);
    check("%x = fcmp olt $T %a, %b\n%y = fcmp oge $T %a, %c\n%t = and $B %x, %y\n%r = zext $B %t to $R", F16, Result);
  }
  for (const Scalar& Result : {F16, F32}) check("%t = icmp slt $T %a, %b\n%r = uitofp $B %t to $R", I32, Result);
  for (std::string Test : {"eq", "ugt", "slt"})
    check("%t = icmp " + Test + " $T %a, %b\n%r = sext $B %t to $R", I64, I64);
}

TEST(Operations, Conversions) {
  auto Convert = [](const std::string& Name, const Scalar& From, const Scalar& To) {
    check("%r = " + Name + " $T %a to $R", From, To);
  };
  for (const Scalar& Integer : {I8, I16, I32, I64}) {
    for (const Scalar& Wider : {I16, I32, I64}) {
      if (Wider.Bits <= Integer.Bits) continue;
      Convert("zext", Integer, Wider);
      Convert("sext", Integer, Wider);
      Convert("trunc", Wider, Integer);
    }
    for (const Scalar& Real : {F16, F32}) {
      Convert("sitofp", Integer, Real);
      Convert("uitofp", Integer, Real);
      Convert("fptosi", Real, Integer);
      Convert("fptoui", Real, Integer);
    }
  }
  Convert("fpext", F16, F32);
  Convert("fptrunc", F32, F16);
  Convert("bitcast", F16, I16);
  Convert("bitcast", I32, F32);
}

// LLVM's legaliser rounds an integer to half through float, and gives the rounding a pointer-wide flag, which is no
// source of the instruction: taken for one, it was a pair read as a word.
TEST(Operations, ConversionsToHalfLeaveSoundMachineCode) {
  VerifyingEachPass Verifying;
  ASSERT_TRUE(Verifying.isOn());
  for (const char* Name : {"sitofp", "uitofp"}) check(std::string("%r = ") + Name + " $T %a to $R", I32, F16, {1, 2});
}

TEST(Operations, Lanes) {
  for (const Scalar& Type : {I8, I16, I32, I64, F16, F32}) {
    std::string Element = Type.Name;
    for (std::string Mask :
         {"i32 3, i32 2, i32 1, i32 0", "i32 0, i32 5, i32 undef, i32 7", "i32 6, i32 6, i32 1, i32 4"})
      check("%r = shufflevector $T %a, $T %b, <4 x i32> <" + Mask + ">", Type, Type, {4});
    check("%e = extractelement $T %b, i32 1\n%r = insertelement $T %a, " + Element + " %e, i32 0", Type, Type,
          {2, 3, 4});
    check("%n = bitcast $T %c to <4 x i" + std::to_string(Type.Bits) + ">\n%w = extractelement <4 x i" +
              std::to_string(Type.Bits) + "> %n, i32 0\n%i = and i" + std::to_string(Type.Bits) +
              " %w, 3\n%e = extractelement $T %b, i" + std::to_string(Type.Bits) + " %i\n%r = insertelement $T %a, " +
              Element + " %e, i" + std::to_string(Type.Bits) + " %i",
          Type, Type, {4});
  }
  check("%x = shufflevector $T %a, $T %b, <4 x i32> <i32 1, i32 0, i32 7, i32 7>\n%r = fadd $T %x, %c", F16, F16, {4});
  check("%x = fneg $T %a\n%y = fpext $T %x to $R\n%z = fpext $T %b to $R\n%r = fmul $R %y, %z", F16, F32);
}

// Pairs and triples of 32-bit lanes, and single 64-bit lanes, move between tuples as one register each.
TEST(Operations, RunsOfLanesLeaveSoundMachineCode) {
  VerifyingEachPass Verifying;
  ASSERT_TRUE(Verifying.isOn());
  for (const Scalar& Type : {I32, F32, I64}) {
    for (std::string Mask : {"i32 2, i32 3, i32 0, i32 1", "i32 4, i32 5, i32 2, i32 3", "i32 0, i32 1, i32 2, i32 6"})
      check("%r = shufflevector $T %a, $T %b, <4 x i32> <" + Mask + ">", Type, Type, {4});
    std::string Half = "<2 x " + Type.Name + ">";
    check("%h = shufflevector $T %a, $T %b, <2 x i32> <i32 2, i32 3>\n%r = shufflevector " + Half + " %h, " + Half +
              " %h, <4 x i32> <i32 0, i32 1, i32 2, i32 3>",
          Type, Type, {4});
  }
}

TEST(Operations, WideVectors) {
  for (const Scalar& Type : {F16, F32})
    check("%t = fcmp olt $T %a, %b\n%s = fadd $T %a, %c\n%r = select $B %t, $T %s, $T %b", Type, Type, {8, 16});
  check("%r = add $T %a, %b", I8, I8, {8, 16});
  check("%r = xor $T %a, %b", I32, I32, {5, 6, 7});
  check("%r = add $T %a, %b", I64, I64, {3});
}

}  // namespace
}  // namespace llvm::Vestrel

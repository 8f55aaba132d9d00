/*
 * Builds small LIR nodes over constant operands, folds them with cmpbep_fold_constant_node, and
 * checks the resulting constant against arithmetic done on the host or against tables of exact bit
 * patterns. The helpers of the fixture carry most checks: a test builds a node through the shared
 * builder, and bits() or real() folds it and reads a lane back. An unfolded node is recognised by
 * the folder returning the very node it was given. Host comparisons cover broad grids of values,
 * while the tables pin what the host leaves open or does differently, such as which zero or NaN
 * survives, out-of-range rounding modes and division by zero. Several expectations rely on the
 * host rounding to nearest, so the test that changes the floating-point environment has to put it
 * back.
 */
#include "compiler/shader/lir/constant_fold.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>

#include "compiler/shader/lir/tests/lir_test.h"
#include "gpu/arith/tests/host_half.h"

namespace quor::lir {
namespace {

using gpu::host_float;
using gpu::host_half;

// The values sit on both sides of the sign boundaries at 8, 16 and 32 bits, with small numbers
// that also serve as shift counts. 0x80, for instance, is the most negative 8-bit lane but an
// ordinary positive 16-bit one.
constexpr uint32_t kIntegers[] = {0,      1,      2,           7,           31,          0x7f,        0x80,
                                  0x7fff, 0x8000, 0x1234'5678, 0x7fff'ffff, 0x8000'0000, 0xffff'fffe, 0xffff'ffff};
// No NaN belongs here: several loops compare results with ==, which a NaN would fail even when
// folded correctly, so NaN operands are passed separately. 2.5 and -2.5 are ties that tell
// rounding away from zero from rounding to even, and 3.0e9 fits an unsigned 32-bit integer but not
// a signed one.
constexpr float kFloats[] = {0.0f, -0.0f,    0.5f,   -0.5f,   1.0f,    1.5f,    2.5f,     -2.5f,
                             0.1f, 65504.0f, 3.0e9f, -3.0e9f, FLT_MIN, FLT_MAX, INFINITY, -INFINITY};

class Fold : public LirTest {
 protected:
  // Folds the node and returns the lane's bits as an integer. If the result is not a constant, the
  // expectation records a failure and 0 is returned instead of reading lanes that do not exist; a
  // test that expects 0 therefore still fails.
  uint64_t bits(Node* node) {
    const Node* folded = cmpbep_fold_constant_node(node);
    EXPECT_TRUE(folded->is_constant()) << info(node->op).name;
    return folded->is_constant() ? cmpbep_const_get_lane_int(folded) : 0;
  }
  // Reinterprets the low 32 bits, so it is meaningful only for nodes whose result is kF32. Half
  // and double results have to be compared through bits().
  float real(Node* node) { return std::bit_cast<float>(static_cast<uint32_t>(bits(node))); }
  Node* f32(float value) { return cmpbep_const_float(b, kF32, value); }

  // The base class is constructed before this member, which is why new_function() can be called in
  // its initialiser. The nodes of a test all go into this one entry block.
  const Builder b{new_function()->entry};
};

// A node folds only when every operand is a constant, into a new constant beside it; the node keeps its operands and
// its uses, which are the caller's to replace.
TEST_F(Fold, ANodeOfConstantsFoldsBesideItselfAndKeepsItsUses) {
  // An undefined value serves as the operand that is not a constant. It is used twice: to stop the
  // first sum from folding, and to give the second sum a user.
  Node* unknown = b.node(CMPBE_OP_UNDEFINED, kI32);
  Node* mixed = b.op(CMPBE_OP_IADD, cmpbep_const_int(b, 2), unknown);
  // Getting the same pointer back is the folder's way of saying that it did nothing; the width
  // conversion test below depends on this too.
  EXPECT_EQ(cmpbep_fold_constant_node(mixed), mixed);

  Node* two = cmpbep_const_int(b, 2);
  Node* sum = b.op(CMPBE_OP_IADD, two, cmpbep_const_int(b, 3));
  Node* user = b.op(CMPBE_OP_IMUL, sum, unknown);
  const Node* folded = cmpbep_fold_constant_node(sum);
  // Fatal on purpose: if the sum came back unfolded, reading its lanes as a constant on the next
  // line would make no sense.
  ASSERT_NE(folded, sum);
  EXPECT_EQ(cmpbep_const_get_lane_int(folded), 5u);
  EXPECT_EQ(folded->block, sum->block);
  EXPECT_EQ(folded->type, sum->type);
  EXPECT_EQ(cmpbep_node_get_operand(sum, 0), two);
  EXPECT_EQ(cmpbep_node_get_operand(user, 0), sum);
  EXPECT_TRUE(folded->users().empty());
}

// Runs 17 binary operations, two comparisons and three shifts over all 196 pairs from kIntegers at
// four widths. The host computes in 64 bits and the result is cut to the lane.
TEST_F(Fold, IntegerOperationsAgreeWithTheHostAtEveryWidth) {
  // Holds both readings of the same two lanes, so that an operation can pick the one it needs. For
  // add, subtract, multiply and the bitwise operations either would do, as their low bits depend
  // only on the operands' low bits; division, minimum and maximum differ by signedness.
  struct Operands {
    uint64_t a, b;
    int64_t signed_a, signed_b;
  };
  // Signed division tests for a divisor of -1 before dividing, because the most negative 64-bit
  // value divided by -1 overflows on the host. Negating the unsigned copy wraps instead: 0x80 at
  // kI8 negates to 0xffff'ffff'ffff'ff80, which the lane mask cuts to 0x80. Division by zero,
  // undefined on the host, is spelled out as all ones.
  const std::pair<Opcode, uint64_t (*)(Operands)> operations[] = {
      {CMPBE_OP_IADD, [](Operands x) { return x.a + x.b; }},
      {CMPBE_OP_ISUB, [](Operands x) { return x.a - x.b; }},
      {CMPBE_OP_IMUL, [](Operands x) { return x.a * x.b; }},
      {CMPBE_OP_UDIV, [](Operands x) { return x.b ? x.a / x.b : ~uint64_t{0}; }},
      {CMPBE_OP_SDIV,
       [](Operands x) -> uint64_t { return x.signed_b == -1 ? -x.a
                                           : x.b            ? x.signed_a / x.signed_b
                                                            : -1; }},
      {CMPBE_OP_AND, [](Operands x) { return x.a & x.b; }},
      {CMPBE_OP_ANDN, [](Operands x) { return x.a & ~x.b; }},
      {CMPBE_OP_NAND, [](Operands x) { return ~(x.a & x.b); }},
      {CMPBE_OP_OR, [](Operands x) { return x.a | x.b; }},
      {CMPBE_OP_ORN, [](Operands x) { return x.a | ~x.b; }},
      {CMPBE_OP_NOR, [](Operands x) { return ~(x.a | x.b); }},
      {CMPBE_OP_XOR, [](Operands x) { return x.a ^ x.b; }},
      {CMPBE_OP_XNOR, [](Operands x) { return ~(x.a ^ x.b); }},
      {CMPBE_OP_UMIN, [](Operands x) { return std::min(x.a, x.b); }},
      {CMPBE_OP_UMAX, [](Operands x) { return std::max(x.a, x.b); }},
      {CMPBE_OP_SMIN, [](Operands x) -> uint64_t { return std::min(x.signed_a, x.signed_b); }},
      {CMPBE_OP_SMAX, [](Operands x) -> uint64_t { return std::max(x.signed_a, x.signed_b); }},
  };
  for (Type type : {kI8, kI16, kI32, kI64}) {
    // Repeats the 32-bit value in both halves, so that 64-bit lanes get interesting high bits as
    // well: 0x8000'0000 becomes 0x8000'0000'8000'0000, which is negative at kI64.
    const auto constant = [&](uint64_t value) { return cmpbep_const_splat(b, type, value << 32 | value); };
    for (uint32_t left : kIntegers) {
      for (uint32_t right : kIntegers) {
        Node* x = constant(left);
        Node* y = constant(right);
        // Reads the operands back from the constants rather than using left and right, so the host
        // sees them as they stand at the lane's width. For 0x80 at kI8 the formulas need 128 as
        // the unsigned reading and -128 as the signed one.
        const Operands host{cmpbep_const_get_lane_int(x), cmpbep_const_get_lane_int(y), cmpbep_const_get_lane_sint(x),
                            cmpbep_const_get_lane_sint(y)};
        for (auto [op, expected] : operations) {
          // The mask drops what the 64-bit host result holds above the lane: at kI8, 0xff + 1 is
          // 0x100 on the host and 0 in the lane. The assertion is fatal, so one broken operation
          // does not print thousands of mismatches.
          ASSERT_EQ(bits(b.op(op, x, y)), expected(host) & type.lane_ones())
              << info(op).name << ' ' << host.a << ' ' << host.b;
        }
        // A comparison that holds yields a lane of all ones at the operands' width, not the number
        // 1.
        ASSERT_EQ(bits(b.compare(Condition::SignedLt, x, y)), host.signed_a < host.signed_b ? type.lane_ones() : 0);
        ASSERT_EQ(bits(b.compare(Condition::UnsignedGe, x, y)), host.a >= host.b ? type.lane_ones() : 0);
        // Reduced to the lane's width because a host shift by 64 or more is undefined, and because
        // host.a is wider than most lanes, so a count past the lane would not wrap there. At kI8,
        // 0x7f becomes 127 % 8 = 7. Counts beyond the width have their own test further down.
        const unsigned shift = right % type.lane_bits();
        ASSERT_EQ(bits(b.int_op(CMPBE_OP_SHL, x, shift)), (host.a << shift) & type.lane_ones());
        // No mask is needed here, as shifting a zero-extended value right cannot set bits above
        // the lane. The arithmetic shift on the next line does need one, for the copies of the
        // sign.
        ASSERT_EQ(bits(b.int_op(CMPBE_OP_LSR, x, shift)), host.a >> shift);
        ASSERT_EQ(bits(b.int_op(CMPBE_OP_ASR, x, shift)), (host.signed_a >> shift) & type.lane_ones());
      }
    }
  }
}

TEST_F(Fold, BitCountsAndIntegerConversionsAgreeWithTheHost) {
  for (uint32_t value : kIntegers) {
    const auto as_signed = static_cast<int32_t>(value);
    Node* x = cmpbep_const_int(b, value);
    EXPECT_EQ(bits(b.op(CMPBE_OP_CLZ, x)), std::countl_zero(value));
    EXPECT_EQ(bits(b.op(CMPBE_OP_POPCOUNT, x)), std::popcount(value));
    // Widened through int64_t so that the sign is copied upwards: 0xffff'fffe must become
    // 0xffff'ffff'ffff'fffe.
    EXPECT_EQ(bits(b.convert(CMPBE_OP_SEXT, kI64, x)), static_cast<uint64_t>(int64_t{as_signed}));
    EXPECT_EQ(bits(b.convert(CMPBE_OP_TRUNC, kI16, x)), static_cast<uint16_t>(value));
    EXPECT_EQ(bits(b.convert(CMPBE_OP_NARROW_HIGH, kI16, x)), value >> 16);
    // The two saturations read the same source bits differently. 0xffff'ffff is the largest
    // unsigned value and saturates to 0xffff here, but as a signed value it is -1, which fits and
    // also narrows to 0xffff; 0x8000'0000 tells them apart, giving 0xffff here and 0x8000 below.
    EXPECT_EQ(bits(b.convert(CMPBE_OP_UNARROW_SAT, kI16, x)), std::min<uint32_t>(value, UINT16_MAX));
    EXPECT_EQ(bits(b.convert(CMPBE_OP_SNARROW_SAT, kI16, x)),
              static_cast<uint16_t>(std::clamp(as_signed, INT16_MIN, INT16_MAX)));
    // The host cast rounds in the current floating-point mode, so this relies on the default of
    // nearest: 0x7fff'ffff becomes 2147483648.0f in both conversions.
    EXPECT_EQ(real(b.convert(CMPBE_OP_S2F, kF32, x)), static_cast<float>(as_signed));
    EXPECT_EQ(real(b.convert(CMPBE_OP_U2F, kF32, x)), static_cast<float>(value));
  }
}

TEST_F(Fold, FloatOperationsAgreeWithTheHost) {
  // The grid has no NaN operands but still produces NaN results, from infinity minus infinity and
  // from zero times infinity. A NaN never equals itself, so a NaN from the host is matched by any
  // NaN.
  const auto same = [](float a, float b) { return std::isnan(a) ? std::isnan(b) : a == b; };
  for (float x : kFloats) {
    for (float y : kFloats) {
      EXPECT_PRED2(same, real(b.fadd(f32(x), f32(y))), x + y);
      EXPECT_PRED2(same, real(b.fmul(f32(x), f32(y))), x * y);
      // Comparing as floats treats -0 and +0 as equal, so this does not check which zero is
      // chosen; MinimumAndMaximumChooseTheseOperands does that by bits.
      EXPECT_EQ(real(b.op(CMPBE_OP_FMAX_NUM, f32(x), f32(y))), std::fmax(x, y));
      EXPECT_EQ(real(b.op(CMPBE_OP_FMIN, f32(x), f32(y))), std::fmin(x, y));
      EXPECT_EQ(bits(b.compare(Condition::FloatLe, f32(x), f32(y))) != 0, x <= y);
    }
    EXPECT_EQ(real(b.op(CMPBE_OP_FFLOOR, f32(x))), std::floor(x));
    EXPECT_EQ(real(b.op(CMPBE_OP_FCEIL, f32(x))), std::ceil(x));
    EXPECT_EQ(real(b.op(CMPBE_OP_FTRUNC, f32(x))), std::trunc(x));
    EXPECT_EQ(real(b.op(CMPBE_OP_FROUND, f32(x))), std::round(x));
    // std::nearbyint follows the host's current mode and gives ties to even only while that is
    // FE_TONEAREST. 2.5 must become 2 here but 3 under FROUND above.
    EXPECT_EQ(real(b.op(CMPBE_OP_FROUNDEVEN, f32(x))), std::nearbyint(x));
    EXPECT_EQ(real(b.op(CMPBE_OP_FSAT_SIGNED, f32(x))), std::clamp(x, -1.0f, 1.0f));
    EXPECT_EQ(real(b.op(CMPBE_OP_LDEXP, f32(x), cmpbep_const_int(b, 3))), std::ldexp(x, 3));
    // Clamped as double, since UINT32_MAX has no exact float, and clamped before the cast, since
    // casting an out-of-range value is undefined on the host. -3.0e9f gives 0, 3.0e9f passes
    // unchanged and infinity gives 0xffff'ffff.
    EXPECT_EQ(bits(b.convert(CMPBE_OP_F2U, kI32, f32(x), Rounding::TowardZero)),
              static_cast<uint32_t>(std::clamp<double>(x, 0, UINT32_MAX)));
    EXPECT_EQ(bits(b.convert(CMPBE_OP_F2S, kI32, f32(x), Rounding::TowardZero)),
              static_cast<uint32_t>(static_cast<int32_t>(std::clamp<double>(x, INT32_MIN, INT32_MAX))));

    // The two families part over NaN: the _NUM forms give the operand that is a number, the plain
    // forms give the NaN. Comparisons with a NaN are false, with not-equal as the exception.
    EXPECT_EQ(real(b.op(CMPBE_OP_FMIN_NUM, f32(x), f32(NAN))), x);
    EXPECT_TRUE(std::isnan(real(b.op(CMPBE_OP_FMAX, f32(x), f32(NAN)))));
    EXPECT_EQ(bits(b.compare(Condition::FloatGe, f32(x), f32(NAN))), 0u);
    EXPECT_NE(bits(b.compare(Condition::FloatNe, f32(x), f32(NAN))), 0u);
  }
}

TEST_F(Fold, FloatOperationsAgreeWithTheHostAtEveryWidth) {
  // Some of these change character with the width. At kF16, 6.1e-5 and 6e-8 land among the
  // subnormals, 1e9 overflows to infinity and 1e-9 rounds to zero.
  constexpr double kValues[] = {0.0,    -0.0, 0.5, -1.5, 3.0,   0.1,      -7.25,     65504.0,
                                6.1e-5, 6e-8, 1e9, 1e-9, 1e300, INFINITY, -INFINITY, NAN};
  // Rounds an operand to the type before the host computes with it, and returns it as a double.
  // Without this step the host would add the double 0.1 while the node adds the nearest half, and
  // the results would differ for a reason that has nothing to do with folding.
  const auto exact = [&](Type type, double value) {
    return type.size == Size::B16 ? double{host_float(host_half(static_cast<float>(value), gpu::Rounding::NearestEven))}
           : type.size == Size::B32 ? double{static_cast<float>(value)}
                                    : value;
  };
  // The host's result rounded once to the type, as bits.
  const auto rounded = [&](Type type, double value) -> uint64_t {
    if (type.size == Size::B16) return host_half(static_cast<float>(value), gpu::Rounding::NearestEven);
    if (type.size == Size::B32) return std::bit_cast<uint32_t>(static_cast<float>(value));
    return std::bit_cast<uint64_t>(value);
  };
  const std::pair<Opcode, double (*)(double, double)> operations[] = {
      {CMPBE_OP_FADD, [](double x, double y) { return x + y; }},
      {CMPBE_OP_FMUL, [](double x, double y) { return x * y; }},
      {CMPBE_OP_FMAX_NUM, [](double x, double y) { return std::fmax(x, y); }},
      {CMPBE_OP_FMIN_NUM, [](double x, double y) { return std::fmin(x, y); }},
  };
  for (Type type : {kF16, kF32, kF64}) {
    const gpu::FloatFormat format = gpu::float_format(type.lane_bits());
    for (double left : kValues) {
      const double x = exact(type, left);
      for (double right : kValues) {
        const double y = exact(type, right);
        // For kF32, computing in double and then rounding gives the same sum as rounding the exact
        // one directly, because 53 bits of precision are at least twice 24 plus 2.
        for (auto [op, host] : operations) {
          // The products of halves and floats are exact in double precision, but not those of doubles.
          if (type.size == Size::B64 && op == CMPBE_OP_FMUL) continue;
          const uint64_t folded = bits(b.op(op, cmpbep_const_float(b, type, x), cmpbep_const_float(b, type, y)));
          const double expected = host(x, y);
          // The host may give either zero as the minimum or maximum of two zeros.
          const bool either_zero = expected == 0 && x == 0 && y == 0 && op != CMPBE_OP_FADD && op != CMPBE_OP_FMUL;
          if (std::isnan(expected)) {
            // Accepts any NaN, since the sign and payload that the host produces are not fixed.
            // The finite and infinite results below are compared bit for bit, so there the sign of
            // a zero counts.
            EXPECT_TRUE(format.is_nan(folded)) << info(op).name << ' ' << x << ' ' << y;
          } else if (!either_zero) {
            EXPECT_EQ(folded, rounded(type, expected))
                << info(op).name << ' ' << x << ' ' << y << ' ' << type.lane_bits();
          }
        }
      }
      // The unary checks compare bits, which a NaN operand would make depend on its payload. They
      // also need just one operand, hence their place outside the inner loop.
      if (std::isnan(x)) continue;
      EXPECT_EQ(bits(b.op(CMPBE_OP_FFLOOR, cmpbep_const_float(b, type, x))), rounded(type, std::floor(x))) << x;
      EXPECT_EQ(bits(b.op(CMPBE_OP_FTRUNC, cmpbep_const_float(b, type, x))), rounded(type, std::trunc(x))) << x;
      EXPECT_EQ(bits(b.op(CMPBE_OP_FROUND, cmpbep_const_float(b, type, x))), rounded(type, std::round(x))) << x;
    }
  }
}

// The inputs are ties and range limits of a half. 65520 is halfway between 65504, the largest
// half, and 65536: nearest gives infinity and toward zero gives 65504. 0x1p-25f is half of the
// smallest subnormal, so nearest gives 0 and up gives 0x1p-24. The negative partners separate up
// and down from rounding by magnitude.
TEST_F(Fold, NarrowingToHalfRoundsAsTheHostInEveryMode) {
  const std::pair<Rounding, gpu::Rounding> modes[] = {{Rounding::Up, gpu::Rounding::Up},
                                                      {Rounding::Down, gpu::Rounding::Down},
                                                      {Rounding::TowardZero, gpu::Rounding::TowardZero},
                                                      {Rounding::Nearest, gpu::Rounding::NearestEven}};
  for (float x : {65520.0f, -65520.0f, 0x1p-25f, -0x1p-25f, 1e-8f, 0.1f, -0.3f, 1.0f + 0x1p-11f, 3e38f}) {
    for (auto [mode, host_mode] : modes) {
      EXPECT_EQ(bits(b.convert(CMPBE_OP_FNARROW, kF16, f32(x), mode)), host_half(x, host_mode))
          << x << " mode " << int(mode);
    }
  }
  // A mode that no node should have rounds toward zero.
  Node* narrowed = b.convert(CMPBE_OP_FNARROW, kF16, f32(65520.0f));
  // Overwrites the mode after the node is built, so the result also shows that folding reads the
  // payload as it stands at that time. 65520 makes the choice visible: toward zero gives 0x7bff,
  // where nearest would give 0x7c00.
  narrowed->payload.rounding = static_cast<Rounding>(7);
  EXPECT_EQ(bits(narrowed), host_half(65520.0f, gpu::Rounding::TowardZero));
}

TEST_F(Fold, ConversionsRoundAsTheHostInEveryMode) {
  const std::pair<Rounding, int> modes[] = {{Rounding::Up, FE_UPWARD},
                                            {Rounding::Down, FE_DOWNWARD},
                                            {Rounding::TowardZero, FE_TOWARDZERO},
                                            {Rounding::Nearest, FE_TONEAREST}};
  for (auto [mode, host_mode] : modes) {
    // Puts the host into the mode under test for the expected values. The folder runs under the
    // same changed mode, since it is called inside the loop.
    std::fesetround(host_mode);
    for (float x : kFloats) {
      // Rounds in the mode just set and leaves a whole number, so the later cast to an integer
      // drops nothing. -2.5 becomes -3 when rounding down and -2 in the other three modes.
      const double integral = std::nearbyint(double{x});
      // Saturates before casting, because a cast from a double outside the integer's range is
      // undefined. 3.0e9 becomes 0x7fff'ffff here and stays 3000000000 for the unsigned result.
      const auto to_signed =
          std::isnan(x) ? 0 : static_cast<int32_t>(std::clamp<double>(integral, INT32_MIN, INT32_MAX));
      const auto to_unsigned = std::isnan(x) ? 0 : static_cast<uint32_t>(std::clamp<double>(integral, 0, UINT32_MAX));
      EXPECT_EQ(bits(b.convert(CMPBE_OP_F2S, kI32, f32(x), mode)), static_cast<uint32_t>(to_signed)) << x;
      EXPECT_EQ(bits(b.convert(CMPBE_OP_F2U, kI32, f32(x), mode)), to_unsigned) << x;
    }
    for (uint32_t value : kIntegers) {
      // Volatile keeps the compiler from converting at compile time, when the mode set by
      // fesetround would not apply. 0x7fff'ffff has to become 2147483648.0f when rounding up but
      // 2147483520.0f when rounding down or toward zero.
      const volatile auto as_signed = static_cast<int32_t>(value);
      const volatile uint32_t as_unsigned = value;
      EXPECT_EQ(real(b.convert(CMPBE_OP_S2F, kF32, cmpbep_const_int(b, value), mode)), static_cast<float>(as_signed))
          << value;
      EXPECT_EQ(real(b.convert(CMPBE_OP_U2F, kF32, cmpbep_const_int(b, value), mode)), static_cast<float>(as_unsigned))
          << value;
    }
  }
  // The mode belongs to the thread and outlives the test. Left changed, it would alter the casts
  // and nearbyint calls that other tests use for their expected values.
  std::fesetround(FE_TONEAREST);
}

// 2^60 + 2^36 + 1 lies just above the midpoint of two floats, but rounds to that midpoint as a double first.
TEST_F(Fold, WideIntegersRoundThroughDouble) {
  // Floats near 2^60 are 2^37 apart, which puts the midpoint at 2^60 + 2^36. Doubles there are 256
  // apart, so the final 1 is lost and a tie remains, which goes to the even 2^60. Rounding
  // straight to float would see a value above the midpoint and give 2^60 + 2^37.
  constexpr uint64_t kAboveMidpoint = (uint64_t{1} << 60) + (uint64_t{1} << 36) + 1;
  // Volatile forces the stop at double to happen, so that the two roundings cannot be merged into
  // one.
  const volatile double through_double = static_cast<double>(kAboveMidpoint);
  const float expected = static_cast<float>(through_double);
  // Checks the number itself: if the direct cast gave the same float, the expectations below could
  // not tell the two routes apart.
  ASSERT_NE(expected, static_cast<float>(kAboveMidpoint));
  EXPECT_EQ(real(b.convert(CMPBE_OP_S2F, kF32, cmpbep_const_splat(b, kI64, kAboveMidpoint))), expected);
  EXPECT_EQ(real(b.convert(CMPBE_OP_U2F, kF32, cmpbep_const_splat(b, kI64, kAboveMidpoint))), expected);
  // 65519 lies just below the midpoint 65520 and rounds to 65504, or 0x7bff. The next line takes
  // the tie itself with a negative sign, which goes to even and so to minus infinity, 0xfc00.
  EXPECT_EQ(bits(b.convert(CMPBE_OP_U2F, kF16, cmpbep_const_int(b, 65519))), 0x7bffu);
  EXPECT_EQ(bits(b.convert(CMPBE_OP_S2F, kF16, cmpbep_const_int(b, -65520))), 0xfc00u);
}

TEST_F(Fold, IntegerDivisionByZeroGivesAllOnes) {
  // All ones means those of the 16-bit lane, so the quotient is 0xffff and has nothing above it.
  EXPECT_EQ(bits(b.op(CMPBE_OP_UDIV, cmpbep_const_splat(b, kI16, 7), cmpbep_const_splat(b, kI16, 0))), 0xffffu);
  // Tells unsigned from signed division: 65535 / 2 is 0x7fff, while the same bits read as -1 / 2
  // would give 0.
  EXPECT_EQ(bits(b.op(CMPBE_OP_UDIV, cmpbep_const_splat(b, kI16, 0xffff), cmpbep_const_splat(b, kI16, 2))), 0x7fffu);
  EXPECT_EQ(bits(b.op(CMPBE_OP_SDIV, cmpbep_const_splat(b, kI64, 5), cmpbep_const_splat(b, kI64, 0))), ~uint64_t{0});
  // The one signed quotient that overflows. -2^63 divided by -1 would be 2^63, which wraps back to
  // the dividend; the host may not compute it directly, so the expected bits are written out.
  EXPECT_EQ(bits(b.op(CMPBE_OP_SDIV, cmpbep_const_splat(b, kI64, uint64_t{1} << 63),
                      cmpbep_const_splat(b, kI64, ~uint64_t{0}))),
            uint64_t{1} << 63);
}

// Each row names the operand that the result must be, bit for bit.
TEST_F(Fold, MinimumAndMaximumChooseTheseOperands) {
  // The enumerators index the array values below, so the two must keep the same order.
  enum Value { PlusZero, MinusZero, QuietNan, SignallingNan, Infinity, MinusInfinity, One, Two };
  enum Chosen { A, B };
  struct Case {
    Opcode op;
    Value a, b;
    Chosen chosen;
  };
  // With two zeros, a maximum gives the first operand and a minimum the second, whatever their
  // signs: the maximum of -0 and +0 in that order is -0. So swapping operands can change the bits.
  // With one NaN, the _NUM forms choose the number and the plain forms the NaN; with two, the _NUM
  // forms choose the second and the plain forms the first. Rows with two equal numbers cannot show
  // which operand was taken.
  constexpr Case kCases[] = {
      {CMPBE_OP_FMAX_NUM, PlusZero, MinusZero, A},
      {CMPBE_OP_FMAX_NUM, MinusZero, PlusZero, A},
      {CMPBE_OP_FMIN_NUM, PlusZero, MinusZero, B},
      {CMPBE_OP_FMIN_NUM, MinusZero, PlusZero, B},
      {CMPBE_OP_FMAX, PlusZero, MinusZero, A},
      {CMPBE_OP_FMAX, MinusZero, PlusZero, A},
      {CMPBE_OP_FMIN, PlusZero, MinusZero, B},
      {CMPBE_OP_FMIN, MinusZero, PlusZero, B},
      {CMPBE_OP_FMAX_NUM, QuietNan, Two, B},
      {CMPBE_OP_FMAX_NUM, Two, SignallingNan, A},
      {CMPBE_OP_FMIN_NUM, SignallingNan, One, B},
      {CMPBE_OP_FMIN_NUM, One, QuietNan, A},
      {CMPBE_OP_FMAX_NUM, QuietNan, SignallingNan, B},
      {CMPBE_OP_FMIN_NUM, SignallingNan, QuietNan, B},
      {CMPBE_OP_FMAX, QuietNan, Two, A},
      {CMPBE_OP_FMAX, Two, SignallingNan, B},
      {CMPBE_OP_FMIN, SignallingNan, One, A},
      {CMPBE_OP_FMIN, One, QuietNan, B},
      {CMPBE_OP_FMAX, SignallingNan, QuietNan, A},
      {CMPBE_OP_FMIN, QuietNan, SignallingNan, A},
      {CMPBE_OP_FMAX_NUM, MinusInfinity, Infinity, B},
      {CMPBE_OP_FMIN_NUM, MinusInfinity, Infinity, A},
      {CMPBE_OP_FMAX, Infinity, QuietNan, B},
      {CMPBE_OP_FMIN_NUM, MinusInfinity, SignallingNan, A},
      {CMPBE_OP_FMAX, One, Two, B},
      {CMPBE_OP_FMIN, One, Two, A},
      {CMPBE_OP_FMAX_NUM, Two, One, A},
      {CMPBE_OP_FMIN_NUM, Two, One, B},
      {CMPBE_OP_FMAX, Two, Two, A},
      {CMPBE_OP_FMIN_NUM, One, One, B},
  };
  for (Type type : {kF16, kF32, kF64}) {
    // The bit patterns are derived from the format so that one table serves three widths. Two is
    // one() with its exponent raised by one: at kF32, 0x3f80'0000 + 0x0080'0000 = 0x4000'0000.
    const gpu::FloatFormat format = gpu::float_format(type.lane_bits());
    // The NaNs carry payloads, and the quiet one a sign, so that a quietened or replaced NaN shows.
    const uint64_t values[] = {
        0,
        format.sign_bit(),
        format.sign_bit() | format.infinity() | format.quiet_bit() | 5,
        format.infinity() | 3,
        format.infinity(),
        format.sign_bit() | format.infinity(),
        format.one(),
        format.one() + (uint64_t{1} << format.fraction_bits),
    };
    for (const Case& c : kCases) {
      const uint64_t left = values[c.a], right = values[c.b];
      // The operands are made from raw bits rather than from host floats, because a signalling NaN
      // can be quietened on its way through host arithmetic or conversions.
      EXPECT_EQ(bits(b.op(c.op, cmpbep_const_splat(b, type, left), cmpbep_const_splat(b, type, right))),
                c.chosen == A ? left : right)
          << info(c.op).name << ' ' << c.a << ' ' << c.b << ' ' << type.lane_bits();
    }
  }
}

// Allows a relative error of 4e-6, so the tolerance grows and shrinks with the result. Where the
// expected value is 0, as for the base-2 logarithm of 1, the tolerance is 0 too and the result
// must be exact. The inputs are positive, which the roots and logarithms need.
TEST_F(Fold, EstimatesAreCloseToTheHost) {
  for (float x : {0.001f, 0.25f, 0.7f, 1.0f, 1.5f, 3.0f, 19.5f}) {
    const std::pair<Node*, double> cases[] = {{b.op(CMPBE_OP_FRCP, f32(x)), 1.0 / x},
                                              {b.op(CMPBE_OP_FRSQ, f32(x)), 1 / std::sqrt(x)},
                                              {b.op(CMPBE_OP_FSQRT, f32(x)), std::sqrt(x)},
                                              {b.op(CMPBE_OP_FEXP2, f32(x)), std::exp2(x)},
                                              {b.op(CMPBE_OP_FEXP, f32(x)), std::exp(x)},
                                              {b.op(CMPBE_OP_FLOG2, f32(x)), std::log2(x)},
                                              {b.op(CMPBE_OP_FPOW, f32(x), f32(2.2f)), std::pow(x, 2.2f)}};
    for (auto [node, expected] : cases)
      EXPECT_NEAR(real(node), expected, std::abs(expected) * 4e-6) << info(node->op).name << ' ' << x;
  }
}

TEST_F(Fold, TheRemainingOperationsGiveTheseBits) {
  constexpr uint32_t kTrue = ~0u, kOne = 0x3f80'0000, kLargest = 0x7f7f'ffff;
  Node* yes = cmpbep_const_bool_splat(b, kBool32, true);
  // A 16-bit integer, not a half float. With its top and bottom bits set, it gives a different
  // result for zero extension, for moving into the high half and for replication.
  Node* half = cmpbep_const_splat(b, kI16, 0x8001);
  // The two pairs agree in their first lane and differ in the second, so an all-reduction and an
  // any-reduction of equality give opposite answers.
  Node* pair = b.floats(cmpbep_type_with_lanes(kF32, 2), {1, 2});
  Node* other_pair = b.floats(pair->type, {1, 3});
  const auto reduce = [&](Opcode op, Condition condition, Type type) {
    const auto as = [&](Node* value) {
      // The bitcast is folded first, because the reduction folds only when its operands are
      // already constants. Read as integers, the positive floats keep their order: 2.0f is
      // 0x4000'0000 and 3.0f is 0x4040'0000.
      return cmpbep_fold_constant_node(b.bitcast(cmpbep_type_with_lanes(type, 2), value));
    };
    return b.node(op, kBool32, {as(pair), as(other_pair)}, condition);
  };
  // Some rows need tracing. SCLAMP raises -9 to -1, whose bits happen to equal kTrue. BITSELECT
  // takes the first operand where the mask is set and the second elsewhere: 0xa0 from 0xaa and
  // 0x05 from 0x55 make 0xa5. FWIDEN turns the smallest subnormal half, 2^-24, into the normal
  // float 0x3380'0000. I2B on 0x100 is true although its low byte is zero.
  const std::pair<Node*, uint64_t> cases[] = {
      {b.compare(Condition::Equal, yes, yes), kTrue},
      {reduce(CMPBE_OP_IEQ_ALL, Condition::Equal, kI32), 0},
      {reduce(CMPBE_OP_IEQ_ANY, Condition::Equal, kI32), kTrue},
      {reduce(CMPBE_OP_FCMP_ALL, Condition::FloatLe, kF32), kTrue},
      {reduce(CMPBE_OP_FCMP_ANY, Condition::FloatGt, kF32), 0},
      {reduce(CMPBE_OP_ICMP_ALL, Condition::SignedLt, kI32), 0},
      {reduce(CMPBE_OP_ICMP_ANY, Condition::UnsignedLt, kI32), kTrue},
      {b.convert(CMPBE_OP_FWIDEN, kF32, cmpbep_const_splat(b, kF16, 1)), 0x3380'0000},
      {b.convert(CMPBE_OP_FNARROW, kF16, f32(65520)), 0x7c00},
      {b.convert(CMPBE_OP_FNARROW, kF16, f32(65520), Rounding::TowardZero), 0x7bff},
      {b.convert(CMPBE_OP_BWIDEN, kBool32, cmpbep_const_bool_splat(b, kBool8, true)), kTrue},
      {b.convert(CMPBE_OP_BNARROW, kBool16, yes), 0xffff},
      {b.convert(CMPBE_OP_B2F, kF32, yes), kOne},
      {b.convert(CMPBE_OP_B2I, kI32, yes), 1},
      {b.convert(CMPBE_OP_F2B, kBool32, f32(-0.0f)), 0},
      {b.convert(CMPBE_OP_F2B, kBool32, f32(NAN)), kTrue},
      {b.convert(CMPBE_OP_I2B, kBool32, cmpbep_const_int(b, 0x100)), kTrue},
      {b.convert(CMPBE_OP_ZEXT, kI32, half), 0x8001},
      {b.convert(CMPBE_OP_WIDEN_HIGH, kI32, half), 0x8001'0000},
      {b.convert(CMPBE_OP_WIDEN_REPLICATE, kI32, half), 0x8001'8001},
      {b.op(CMPBE_OP_SCLAMP, cmpbep_const_int(b, -9), cmpbep_const_int(b, -1), cmpbep_const_int(b, 4)), kTrue},
      {b.op(CMPBE_OP_CLS, cmpbep_const_int(b, 0xfff0'0000)), 12},
      {b.op(CMPBE_OP_BITSELECT, cmpbep_const_int(b, 0xaa), cmpbep_const_int(b, 0x55), cmpbep_const_int(b, 0xf0)), 0xa5},
      {b.fneg(f32(0)), 0x8000'0000},
      {b.fabs(f32(-FLT_MAX)), kLargest},
      {b.op(CMPBE_OP_FSAT, f32(INFINITY)), kOne},
      {b.op(CMPBE_OP_FSAT_POS, f32(-2)), 0},
      {b.op(CMPBE_OP_LDEXP_RTZ, f32(FLT_MAX), cmpbep_const_int(b, 1)), kLargest},
      {b.node(CMPBE_OP_FMA, kF32, {pair, f32(-1)}), kOne},
      {b.op(CMPBE_OP_DERIVATIVE, f32(7)), 0},
  };
  for (auto [node, expected] : cases) EXPECT_EQ(bits(node), expected) << info(node->op).name;
}

// A reduction compares lane by lane at the operands' width; a NaN lane holds only for not-equal.
TEST_F(Fold, ReducedComparisonsCompareAtTheOperandsWidth) {
  // Written as bits because the lanes are given as integers. The half NaN 0x7c01 is one bit away
  // from infinity, 0x7c00, so the rows for the two show whether half lanes are really compared as
  // halves.
  constexpr uint64_t kF32Nan = 0x7fc0'0000, kF32MinusZero = 0x8000'0000;
  constexpr uint64_t kF16Nan = 0x7c01, kF16Infinity = 0x7c00;
  // The lists a and b of a row must be equally long, since the lane count is taken from a alone.
  // The kI64 row differs only above bit 32, so comparing its lanes at 32 bits would miss the
  // difference. The kI8 rows with 0x80 hold when read as 128 > 127 and fail when read as -128 >
  // 127.
  const struct {
    Opcode op;
    Condition condition;
    Type type;
    std::initializer_list<uint64_t> a, b;
    bool result;
  } cases[] = {
      {CMPBE_OP_IEQ_ALL, Condition::Equal, kI32, {1, 2, 3, 4}, {1, 2, 3, 4}, true},
      {CMPBE_OP_IEQ_ALL, Condition::Equal, kI32, {1, 2, 3, 4}, {1, 2, 3, 5}, false},
      {CMPBE_OP_IEQ_ANY, Condition::NotEqual, kI32, {1, 2}, {1, 2}, false},
      {CMPBE_OP_IEQ_ANY, Condition::NotEqual, kI64, {1, 1ull << 40}, {1, 1ull << 41}, true},
      {CMPBE_OP_IEQ_ALL, Condition::Equal, kI8, {1, 2, 3}, {1, 2, 4}, false},
      {CMPBE_OP_FCMP_ALL, Condition::FloatEq, kF32, {0, kF32MinusZero}, {kF32MinusZero, 0}, true},
      {CMPBE_OP_FCMP_ANY, Condition::FloatNe, kF32, {0, kF32Nan}, {0, kF32Nan}, true},
      {CMPBE_OP_FCMP_ANY, Condition::FloatEq, kF32, {kF32Nan}, {kF32Nan}, false},
      {CMPBE_OP_FCMP_ANY, Condition::FloatGe, kF32, {kF32Nan}, {0}, false},
      {CMPBE_OP_FCMP_ANY, Condition::FloatGt, kF32, {0}, {kF32Nan}, false},
      {CMPBE_OP_FCMP_ANY, Condition::FloatEq, kF16, {kF16Nan}, {kF16Nan}, false},
      {CMPBE_OP_FCMP_ALL, Condition::FloatEq, kF16, {kF16Infinity}, {kF16Infinity}, true},
      {CMPBE_OP_FCMP_ALL, Condition::FloatLt, kF64, {0}, {0x3ff0'0000'0000'0000}, true},
      // Any integer condition but Equal asks for a difference, and a float reduction under a condition that is not a
      // float one compares with less-than.
      {CMPBE_OP_IEQ_ANY, Condition::SignedLt, kI32, {2}, {1}, true},
      // Integer reductions read the lanes at their own width, signed or not by the condition.
      {CMPBE_OP_ICMP_ALL, Condition::UnsignedGt, kI8, {0x80, 0x81}, {0x7f, 0x7f}, true},
      {CMPBE_OP_ICMP_ALL, Condition::SignedGt, kI8, {0x80, 0x81}, {0x7f, 0x7f}, false},
      {CMPBE_OP_ICMP_ALL, Condition::SignedLt, kI32, {1, 2, 9, 4}, {2, 3, 4, 5}, false},
      {CMPBE_OP_ICMP_ANY, Condition::SignedLt, kI32, {1, 2, 9, 4}, {2, 3, 4, 5}, true},
      {CMPBE_OP_ICMP_ANY, Condition::UnsignedLt, kI16, {0xffff}, {1}, false},
      {CMPBE_OP_FCMP_ALL, Condition::Equal, kF32, {0x3f80'0000}, {0x4000'0000}, true},
  };
  // The second list is bound as b_lanes so that it does not hide the fixture's builder b, which
  // the loop body needs.
  for (const auto& [op, condition, type, a, b_lanes, result] : cases) {
    const Type operands = cmpbep_type_with_lanes(type, a.size());
    // The result is one kBool32 whatever the width and number of the operand lanes, hence the
    // fixed lane_ones() in the check.
    Node* reduced = b.node(op, kBool32,
                           {cmpbep_const_from_lanes64(b, operands, std::vector<uint64_t>(a)),
                            cmpbep_const_from_lanes64(b, operands, std::vector<uint64_t>(b_lanes))},
                           condition);
    EXPECT_EQ(bits(reduced), result ? kBool32.lane_ones() : 0) << info(op).name << ' ' << *a.begin();
  }
}

// A condition of the other kind does not change how a comparison reads its lanes: an integer comparison takes it for
// unsigned less-than, a float comparison for ordered less-than.
TEST_F(Fold, ComparisonsTakeAConditionOfTheOtherKindForLessThan) {
  constexpr uint32_t kTrue = ~0u, kQuietNan = 0x7fc0'0000;
  // The rows are picked so that the named condition would give another answer in most of them.
  // Equal on 1.0 and 2.0 is true because 1 < 2. FloatLe on two NaN patterns is true because they
  // are compared as integers, 0x7fc0'0000 < 0x7fc0'0001. FloatNe on -1 and 1 is false because
  // 0xffff'ffff is not below 1 when unsigned.
  const std::pair<Node*, uint64_t> cases[] = {
      {b.compare(Condition::Equal, f32(1), f32(2)), kTrue},
      {b.compare(Condition::SignedGe, f32(1), f32(2)), kTrue},
      {b.compare(Condition::UnsignedGt, f32(-1), f32(1)), kTrue},
      {b.compare(Condition::NotEqual, f32(2), f32(2)), 0},
      {b.compare(Condition::FloatEq, cmpbep_const_int(b, 3), cmpbep_const_int(b, 5)), kTrue},
      {b.compare(Condition::FloatLe, cmpbep_const_int(b, kQuietNan), cmpbep_const_int(b, kQuietNan + 1)), kTrue},
      {b.compare(Condition::FloatNe, cmpbep_const_int(b, -1), cmpbep_const_int(b, 1)), 0},
  };
  for (auto [node, expected] : cases) {
    EXPECT_EQ(bits(node), expected) << info(node->op).name << " condition " << int(node->payload.condition);
  }
}

// Boundaries of the saturating, clamping and converting evaluations, bit for bit.
TEST_F(Fold, SaturationsAndConversionsGiveTheseBitsAtTheirBoundaries) {
  // A value outside the modes in use; the rows with it expect the same bits as rounding toward
  // zero. For -1.5 that is -1, where nearest would give -2.
  constexpr auto kOutOfRangeMode = static_cast<Rounding>(9);
  // Operand and expected value are raw bits at the widths of source and result. The rounding field
  // is not passed on for rows whose source and result types are equal.
  struct Case {
    Opcode op;
    Type result;
    Type source;
    uint64_t operand;
    Rounding rounding;
    uint64_t expected;
  };
  // Two inputs recur: 0x4396'0000 as a float and 0x5cb0 as a half are both 300, beyond either
  // 8-bit range. The 64-bit S2F operand is 2^53 + 2^29 + 1: as a double it loses the 1, which
  // leaves a tie between floats 2^30 apart, and the tie goes to the even 2^53, 0x5a00'0000.
  // Rounded directly it would be 0x5a00'0001.
  constexpr Case kCases[] = {
      // Saturation orders -0 below +0 and quietens a NaN, keeping its payload.
      {CMPBE_OP_FSAT, kF32, kF32, 0x8000'0000, Rounding::Nearest, 0},
      {CMPBE_OP_FSAT, kF32, kF32, 0xff80'0000, Rounding::Nearest, 0},
      {CMPBE_OP_FSAT, kF32, kF32, 0x7f80'0000, Rounding::Nearest, 0x3f80'0000},
      {CMPBE_OP_FSAT, kF32, kF32, 0x7f80'0001, Rounding::Nearest, 0x7fc0'0001},
      {CMPBE_OP_FSAT, kF16, kF16, 0x8000, Rounding::Nearest, 0},
      {CMPBE_OP_FSAT, kF16, kF16, 0x7c01, Rounding::Nearest, 0x7e01},
      {CMPBE_OP_FSAT, kF64, kF64, 0x8000'0000'0000'0000, Rounding::Nearest, 0},
      {CMPBE_OP_FSAT_SIGNED, kF32, kF32, 0x8000'0000, Rounding::Nearest, 0x8000'0000},
      {CMPBE_OP_FSAT_SIGNED, kF32, kF32, 0xc060'0000, Rounding::Nearest, 0xbf80'0000},
      {CMPBE_OP_FSAT_SIGNED, kF32, kF32, 0xff80'0001, Rounding::Nearest, 0xffc0'0001},
      {CMPBE_OP_FSAT_SIGNED, kF16, kF16, 0xc500, Rounding::Nearest, 0xbc00},
      {CMPBE_OP_FSAT_SIGNED, kF64, kF64, 0xc00c'0000'0000'0000, Rounding::Nearest, 0xbff0'0000'0000'0000},
      // Float to integer saturates at the result's width, rounds by the node's mode, and gives 0 for a NaN.
      {CMPBE_OP_F2S, kI8, kF32, 0x4396'0000, Rounding::TowardZero, 0x7f},
      {CMPBE_OP_F2S, kI8, kF32, 0xc396'0000, Rounding::TowardZero, 0x80},
      {CMPBE_OP_F2U, kI8, kF32, 0x4396'0000, Rounding::TowardZero, 0xff},
      {CMPBE_OP_F2U, kI8, kF32, 0xc396'0000, Rounding::TowardZero, 0},
      {CMPBE_OP_F2S, kI32, kF64, 0x41f2'a05f'2000'0000, Rounding::TowardZero, 0x7fff'ffff},
      {CMPBE_OP_F2U, kI32, kF64, 0x41f2'a05f'2000'0000, Rounding::TowardZero, 0xffff'ffff},
      {CMPBE_OP_F2S, kI16, kF16, 0x7bff, Rounding::TowardZero, 0x7fff},
      {CMPBE_OP_F2U, kI16, kF16, 0x7bff, Rounding::TowardZero, 65504},
      {CMPBE_OP_F2S, kI64, kF16, 0xfc00, Rounding::TowardZero, 0x8000'0000'0000'0000},
      {CMPBE_OP_F2S, kI8, kF16, 0x7e00, Rounding::Nearest, 0},
      {CMPBE_OP_F2S, kI8, kF16, 0xdcb0, Rounding::Nearest, 0x80},
      {CMPBE_OP_F2U, kI8, kF16, 0x5cb0, Rounding::Nearest, 0xff},
      {CMPBE_OP_F2S, kI32, kF16, 0x7bff, Rounding::Nearest, 65504},
      {CMPBE_OP_F2U, kI64, kF32, 0x4f80'0000, Rounding::Nearest, 0x1'0000'0000},
      {CMPBE_OP_F2U, kI16, kF32, 0x7fc0'0000, Rounding::Nearest, 0},
      {CMPBE_OP_F2S, kI64, kF64, 0xfff8'0000'0000'0000, Rounding::Nearest, 0},
      {CMPBE_OP_F2S, kI32, kF32, 0xbfc0'0000, Rounding::Up, 0xffff'ffff},
      {CMPBE_OP_F2S, kI32, kF32, 0xbfc0'0000, Rounding::Down, 0xffff'fffe},
      {CMPBE_OP_F2S, kI32, kF32, 0xbfc0'0000, Rounding::TowardZero, 0xffff'ffff},
      {CMPBE_OP_F2S, kI32, kF32, 0xbfc0'0000, Rounding::Nearest, 0xffff'fffe},
      {CMPBE_OP_F2S, kI32, kF32, 0xbfc0'0000, kOutOfRangeMode, 0xffff'ffff},
      // Integer narrowing with unsigned saturation never reads a lane as negative.
      {CMPBE_OP_UNARROW_SAT, kI16, kI32, 0x0001'2345, Rounding::Nearest, 0xffff},
      {CMPBE_OP_UNARROW_SAT, kI16, kI32, 0x0000'fffe, Rounding::Nearest, 0xfffe},
      {CMPBE_OP_UNARROW_SAT, kI8, kI32, 0xffff'ffff, Rounding::Nearest, 0xff},
      {CMPBE_OP_UNARROW_SAT, kI8, kI16, 0x0100, Rounding::Nearest, 0xff},
      {CMPBE_OP_SEXT, kI64, kI8, 0x80, Rounding::Nearest, 0xffff'ffff'ffff'ff80},
      // Truncation keeps the low bits, of integers and booleans alike.
      {CMPBE_OP_TRUNC, kI16, kI64, 0x1234'5678'9abc'def0, Rounding::Nearest, 0xdef0},
      {CMPBE_OP_TRUNC, kI32, kI64, 0x1234'5678'9abc'def0, Rounding::Nearest, 0x9abc'def0},
      {CMPBE_OP_TRUNC, kI8, kI16, 0x01ff, Rounding::Nearest, 0xff},
      {CMPBE_OP_BNARROW, kBool8, kBool32, 0xffff'ffff, Rounding::Nearest, 0xff},
      {CMPBE_OP_ZEXT, kI64, kI8, 0x80, Rounding::Nearest, 0x80},
      // Integer to float: 32 bits reach half through single, and 64 bits single through double, each step rounded.
      {CMPBE_OP_S2F, kF32, kI8, 0xff, Rounding::Nearest, 0xbf80'0000},
      {CMPBE_OP_U2F, kF32, kI8, 0xff, Rounding::Nearest, 0x437f'0000},
      {CMPBE_OP_U2F, kF32, kI32, 0xffff'ffff, Rounding::TowardZero, 0x4f7f'ffff},
      {CMPBE_OP_U2F, kF32, kI32, 0xffff'ffff, Rounding::Nearest, 0x4f80'0000},
      {CMPBE_OP_U2F, kF32, kI32, 0xffff'ffff, kOutOfRangeMode, 0x4f7f'ffff},
      {CMPBE_OP_S2F, kF32, kI64, 0x0020'0000'2000'0001, Rounding::Nearest, 0x5a00'0000},
      {CMPBE_OP_S2F, kF16, kI16, 0x8000, Rounding::Nearest, 0xf800},
      // Booleans: any non-zero source is true, and the whole source lane is tested.
      {CMPBE_OP_BWIDEN, kBool32, kBool8, 0x01, Rounding::Nearest, 0xffff'ffff},
      {CMPBE_OP_B2F, kF16, kBool16, 0xffff, Rounding::Nearest, 0x3c00},
      {CMPBE_OP_B2F, kF64, kBool32, 0, Rounding::Nearest, 0},
      {CMPBE_OP_B2I, kI8, kI64, ~uint64_t{0}, Rounding::Nearest, 1},
      {CMPBE_OP_F2B, kBool16, kF16, 0x8000, Rounding::Nearest, 0},
      {CMPBE_OP_F2B, kBool16, kF16, 0x0001, Rounding::Nearest, 0xffff},
      {CMPBE_OP_F2B, kBool8, kF64, 0x7ff0'0000'0000'0001, Rounding::Nearest, 0xff},
      {CMPBE_OP_I2B, kBool8, kI64, 0x1'0000'0000, Rounding::Nearest, 0xff},
  };
  for (const Case& c : kCases) {
    Node* operand = cmpbep_const_splat(b, c.source, c.operand);
    // Rows that keep their type are the saturations, built as plain operations; the others need
    // convert() to state a result type and a mode.
    Node* node = c.result == c.source ? b.op(c.op, operand) : b.convert(c.op, c.result, operand, c.rounding);
    EXPECT_EQ(bits(node), c.expected) << info(c.op).name << " of " << std::hex << c.operand << " to " << std::dec
                                      << c.result.lane_bits() << " bits, mode " << static_cast<unsigned>(c.rounding);
  }
}

// Each width conversion folds the pairs of widths of its kind, and leaves the node for the others.
TEST_F(Fold, WidthConversionsFoldOnlyTheirPairsOfWidths) {
  struct Case {
    Opcode op;
    Type result;
    Type source;
    uint64_t operand;
    std::optional<uint64_t> expected;  // Nothing: left unfolded.
  };
  // The casts on the negative operands keep just the source lane's bits, where a plain -70000
  // would fill all 64. High narrowing takes the topmost bits of the result's width, so kI32 to kI8
  // is a shift by 24: 0x1234'5678 gives 0x12. Note the asymmetry at equal widths: ZEXT folds to
  // the same value, while SEXT stays unfolded.
  const Case kCases[] = {
      {CMPBE_OP_SNARROW_SAT, kI16, kI32, 70000, 0x7fff},
      {CMPBE_OP_SNARROW_SAT, kI16, kI32, static_cast<uint32_t>(-70000), 0x8000},
      {CMPBE_OP_SNARROW_SAT, kI8, kI16, static_cast<uint16_t>(-200), 0x80},
      {CMPBE_OP_NARROW_HIGH, kI16, kI32, 0x1234'5678, 0x1234},
      {CMPBE_OP_NARROW_HIGH, kI8, kI32, 0x1234'5678, 0x12},
      {CMPBE_OP_NARROW_HIGH, kI32, kI64, 0x1234'5678'9abc'def0, 0x1234'5678},
      {CMPBE_OP_WIDEN_HIGH, kI16, kI8, 0xab, 0xab00},
      {CMPBE_OP_WIDEN_HIGH, kI64, kI16, 0x1234, 0x1234'0000'0000'0000},
      {CMPBE_OP_WIDEN_REPLICATE, kI16, kI8, 0xab, 0xabab},
      {CMPBE_OP_WIDEN_REPLICATE, kI64, kI8, 0xab, 0xabab'abab'abab'abab},
      {CMPBE_OP_WIDEN_REPLICATE, kI64, kI32, 0x1234'5678, 0x1234'5678'1234'5678},
      {CMPBE_OP_ZEXT, kI32, kI32, 0x8000'0001, 0x8000'0001},
      {CMPBE_OP_B2I, kI32, kBool8, 0xff, 1},
      {CMPBE_OP_I2B, kBool32, kI32, 0x10, 0xffff'ffff},
      // Outside each conversion's pairs.
      {CMPBE_OP_SEXT, kI32, kI32, 0x80, std::nullopt},
      {CMPBE_OP_SEXT, kI8, kI32, 0x80, std::nullopt},
      {CMPBE_OP_ZEXT, kI8, kI16, 0x80, std::nullopt},
      {CMPBE_OP_SNARROW_SAT, kI32, kI32, 5, std::nullopt},
      {CMPBE_OP_UNARROW_SAT, kI32, kI16, 5, std::nullopt},
      {CMPBE_OP_NARROW_HIGH, kI32, kI16, 5, std::nullopt},
      {CMPBE_OP_WIDEN_HIGH, kI16, kI16, 5, std::nullopt},
      {CMPBE_OP_WIDEN_REPLICATE, kI8, kI16, 5, std::nullopt},
      {CMPBE_OP_BWIDEN, kBool8, kBool32, 0xffff'ffff, std::nullopt},
  };
  for (const Case& c : kCases) {
    Node* operand = cmpbep_const_splat(b, c.source, c.operand);
    Node* node = c.result == c.source ? b.op(c.op, operand) : b.convert(c.op, c.result, operand);
    // Calls the folder directly instead of using bits(), which would report a failure for the rows
    // that are meant to stay unfolded.
    const Node* folded = cmpbep_fold_constant_node(node);
    const std::optional<uint64_t> got =
        folded == node ? std::nullopt : std::optional(cmpbep_const_get_lane_int(folded));
    EXPECT_EQ(got, c.expected) << info(c.op).name << " from " << c.source.lane_bits() << " to " << c.result.lane_bits()
                               << " bits";
  }
}

// Shift counts are taken modulo the width, and the bit counts count at the lane's own width.
TEST_F(Fold, ShiftsAndBitCountsStayWithinTheLane) {
  struct Case {
    Opcode op;
    Type type;
    uint64_t value;
    uint64_t count;
    uint64_t expected;
  };
  // At kI8 a count of 9 acts as 1, so 0x80 becomes 0xc0; a count of 8 acts as 0 and changes
  // nothing; 0xff acts as 7, which brings the top bit down to 1.
  constexpr Case kShifts[] = {
      {CMPBE_OP_ASR, kI8, 0x80, 1, 0xc0},       {CMPBE_OP_ASR, kI8, 0x80, 9, 0xc0},
      {CMPBE_OP_ASR, kI8, 0x80, 8, 0x80},       {CMPBE_OP_LSR, kI16, 0x8000, 15, 1},
      {CMPBE_OP_LSR, kI16, 0x8000, 16, 0x8000}, {CMPBE_OP_SHL, kI32, 1, 31, 0x8000'0000},
      {CMPBE_OP_SHL, kI32, 1, 32, 1},           {CMPBE_OP_SHL, kI64, 1, 64, 1},
      {CMPBE_OP_LSR, kI8, 0x80, 0xff, 1},
  };
  for (const Case& c : kShifts) {
    EXPECT_EQ(bits(b.int_op(c.op, cmpbep_const_splat(b, c.type, c.value), c.count)), c.expected)
        << info(c.op).name << ' ' << c.value << " by " << c.count;
  }
  // The count field is unused here and stays 0. CLS counts the run of bits equal to the top bit,
  // including that bit itself: 0x4000'0000 gives 1, 0xc000'0000 gives 2, and a lane of all zeros
  // or all ones gives its full width. CLZ of 1 at kI8 is 7, not the 31 of a 32-bit count.
  constexpr Case kCounts[] = {
      {CMPBE_OP_CLS, kI32, 0, 0, 32},           {CMPBE_OP_CLS, kI32, 0xffff'ffff, 0, 32},
      {CMPBE_OP_CLS, kI32, 1, 0, 31},           {CMPBE_OP_CLS, kI32, 0x4000'0000, 0, 1},
      {CMPBE_OP_CLS, kI32, 0x8000'0000, 0, 1},  {CMPBE_OP_CLS, kI32, 0xc000'0000, 0, 2},
      {CMPBE_OP_CLS, kI8, 0xff, 0, 8},          {CMPBE_OP_CLZ, kI8, 0, 0, 8},
      {CMPBE_OP_CLZ, kI8, 0x01, 0, 7},          {CMPBE_OP_CLZ, kI8, 0x80, 0, 0},
      {CMPBE_OP_CLZ, kI64, 1, 0, 63},           {CMPBE_OP_POPCOUNT, kI16, 0x8001, 0, 2},
      {CMPBE_OP_POPCOUNT, kI16, 0xffff, 0, 16},
  };
  for (const Case& c : kCounts) {
    EXPECT_EQ(bits(b.op(c.op, cmpbep_const_splat(b, c.type, c.value))), c.expected)
        << info(c.op).name << ' ' << c.value;
  }
}

TEST_F(Fold, LanesGoWhereTheirSelectorsSay) {
  Node* vector = b.floats(cmpbep_type_with_lanes(kF32, 3), {1, 2, 3});
  // Selectors name source lanes, in the order of the result: {2, 0} picks the third and then the
  // first lane, giving {3, 1}.
  const Node* swizzled = cmpbep_fold_constant_node(cmpbep_node_new_swizzle(b, vector, {2, 0}));
  EXPECT_TRUE(cmpbep_const_lanes_equal(swizzled, b.floats(cmpbep_type_with_lanes(kF32, 2), {3, 1})));
  // In a combine, a selector names the source vector and the lane keeps its position. {1, 0, 1}
  // takes lanes 0 and 2 from the zero vector and lane 1 from the first vector, giving {0, 2, 0}.
  const Node* combined = cmpbep_fold_constant_node(
      cmpbep_node_new_combine(b, vector->type, {1, 0, 1}, {vector, cmpbep_const_zero_like(b, vector)}));
  EXPECT_TRUE(cmpbep_const_lanes_equal(combined, b.floats(vector->type, {0, 2, 0})));
  EXPECT_EQ(real(b.node(CMPBE_OP_EXTRACT, kF32, {vector, cmpbep_const_int(b, 1)})), 2);
  EXPECT_EQ(real(b.dot(vector, vector)), 14);
  // An index out of range wraps around the lanes; three lanes are indexed by its two low bits first.
  struct Extraction {
    Type element;
    unsigned lanes;
    uint64_t index;
    uint64_t lane;
  };
  // For three lanes, index 5 is cut to its low two bits, 1, and reads lane 1, where 5 % 3 would
  // read lane 2; index 7 is cut to 3 and wraps to lane 0. The index constant has the element's
  // type, so 0x1'02 keeps only 2 at kI8 and 0x1'0011 becomes 17 at kI16, which wraps to lane 1 of
  // 16.
  constexpr Extraction kExtractions[] = {
      {kI32, 4, 1, 1}, {kI32, 4, 6, 2}, {kI32, 4, 7, 3},   {kI32, 3, 3, 0},     {kI32, 3, 5, 1},
      {kI32, 3, 7, 0}, {kI32, 2, 9, 1}, {kI8, 2, 0x81, 1}, {kI8, 4, 0x1'02, 2}, {kI16, 16, 0x1'0011, 1},
  };
  for (const Extraction& row : kExtractions) {
    std::vector<uint64_t> values;
    // Lane i holds 10 + i, so the extracted value tells which lane was read and cannot be confused
    // with an index or a zero.
    for (unsigned i = 0; i < row.lanes; ++i) values.push_back(10 + i);
    Node* source = cmpbep_const_from_lanes64(b, cmpbep_type_with_lanes(row.element, row.lanes), values);
    EXPECT_EQ(bits(b.node(CMPBE_OP_EXTRACT, row.element, {source, cmpbep_const_splat(b, row.element, row.index)})),
              10 + row.lane)
        << row.lanes << " lanes, index " << row.index;
  }
  // An undefined selector reads the first lane that another one names, or lane 0; in a copy, its own lane.
  constexpr unsigned kU = kUndefinedLane;
  struct Swizzle {
    Lanes selectors;
    unsigned lanes;
    std::vector<uint64_t> expected;
  };
  // A copy here means that the result has as many lanes as the source and each named selector
  // names its own lane. {kU, 1, 2, 3} is one, so the undefined lane reads 10; {kU, 1, 2, 2} is
  // not, so it reads lane 1, which is 11. {kU, 1, 2} has three lanes from a source of four and is
  // no copy either. With nothing named, four lanes count as a copy, while two both read lane 0.
  const Swizzle kSwizzles[] = {
      {{3, 2, 1, 0}, 4, {13, 12, 11, 10}},
      {{0, 0, 0, 0}, 4, {10, 10, 10, 10}},
      {{2, kU}, 2, {12, 12}},
      {{kU, 1, 2, 3}, 4, {10, 11, 12, 13}},
      {{kU, 1, 2, 2}, 4, {11, 11, 12, 12}},
      {{kU, 1, 2}, 3, {11, 11, 12}},
      {{kU, kU, kU, kU}, 4, {10, 11, 12, 13}},
      {{kU, kU}, 2, {10, 10}},
  };
  Node* four = cmpbep_const_from_lanes64(b, cmpbep_type_with_lanes(kI32, 4), std::vector<uint64_t>{10, 11, 12, 13});
  for (const Swizzle& row : kSwizzles) {
    const Type type = cmpbep_type_with_lanes(kI32, row.lanes);
    const Node* folded = cmpbep_fold_constant_node(b.node(CMPBE_OP_SWIZZLE, type, {four}, row.selectors));
    EXPECT_TRUE(cmpbep_const_lanes_equal(folded, cmpbep_const_from_lanes64(b, type, row.expected)))
        << unsigned{row.selectors[0]} << " " << unsigned{row.selectors[1]} << " " << unsigned{row.selectors[2]} << " "
        << unsigned{row.selectors[3]};
  }
  // Lane 0 lands in the low bits: 1.0 is 0x3c00 as a half and -2.0 is 0xc000, which makes
  // 0xc000'3c00.
  EXPECT_EQ(bits(b.bitcast(kI32, b.floats(cmpbep_type_with_lanes(kF16, 2), {1, -2}))), 0xc000'3c00u);
}

}  // namespace
}  // namespace quor::lir

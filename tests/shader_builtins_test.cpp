// The built-in functions of the shading language, run on the GPU and compared with the host.

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <random>

#include "compiler/shader/api/tests/random_program.h"
#include "tests/shader_builtins_test.h"

namespace quor::test {
namespace {

// Runs snippets of shading-language code on the GPU and checks what they leave in `r` against
// values worked out on the host. The two table-driven tests fill operand sets at random, pass them
// with a row's code to `compute`, and call the row's `expected` for one lane at a time. The tests
// of matrices, inverses and special values use fixed operands, and the last test draws generated
// vertex programs and compares captured integers without `compute`. Both tables take their
// operands from the fixture's `random_` as the loops advance, so inserting or moving a row changes
// the values that later rows get.
constexpr size_t kSamples = 32;

// One lane of the operands, and all of them.
struct Reals {
  // Widened from float, so the host expressions are evaluated in double precision and add little
  // error of their own to the comparison.
  double a, b, c;
  int lane;
  // Serves functions such as `dot` and `cross`, where one lane of the result depends on other
  // lanes. This is a reference, so the sample must outlive the object.
  const Operands<float>& all;

  // The initial value 0.0 makes the sum a double; a plain 0 would truncate it to an integer at
  // each step. The products are still formed in float.
  double dot(const std::array<float, kLanes>& x, const std::array<float, kLanes>& y) const {
    return std::inner_product(x.begin(), x.end(), y.begin(), 0.0);
  }
  double ab() const { return dot(all.a, all.b); }
  double length() const { return std::sqrt(dot(all.a, all.a)); }
};

// `code` must assign `r`, and `expected` gives one lane of that result. The range has to keep the
// function defined and the expected value finite, with both ends included: in the first row b +
// 4.5 never falls below 0.5.
struct RealCase {
  const char* code;
  double low, high;  // Of the operands, which are multiples of 1/64 of this range.
  double (*expected)(Reals);
};

// The lambda captures nothing, which is what lets it convert to the function pointer in the table.
// Braces do not shield commas from the preprocessor, so an expression holding a braced list needs
// parentheses around it, as the `std::array` in the `pow` row has. Rows that need statements spell
// out their lambda.
#define HOST(expression) [](Reals x) -> double { return expression; }
// Offsets and ranges avoid undefined points. With operands from -4 to 4 the step is 1/8, so a +
// 0.0625 is never zero and `atan` never sees (0, 0). In the `inverse` rows the diagonal is at
// least 3 - 0.5 = 2.5 while the rest of a column adds up to at most 1.5, so the matrix is
// invertible. Some expectations use an identity instead of the full computation: the determinant
// of the identity plus outerProduct(a, b) is 1 + dot(a, b).
const RealCase kRealCases[] = {
    {"r = a / (b + 4.5)", -4, 4, HOST(x.a / (x.b + 4.5))},
    {"r = radians(a) + degrees(b)", 0, 4, HOST(x.a * M_PI / 180 + x.b * 180 / M_PI)},
    {"r = sin(a)", -8, 8, HOST(std::sin(x.a))},
    {"r = cos(a)", -8, 8, HOST(std::cos(x.a))},
    {"r = tan(a)", -1, 1, HOST(std::tan(x.a))},
    {"r = asin(a)", -1, 1, HOST(std::asin(x.a))},
    {"r = acos(a)", -1, 1, HOST(std::acos(x.a))},
    {"r = atan(a)", -8, 8, HOST(std::atan(x.a))},
    {"r = atan(a + 0.0625, b)", -4, 4, HOST(std::atan2(x.a + 0.0625, x.b))},
    {"r = sinh(a)", -4, 4, HOST(std::sinh(x.a))},
    {"r = cosh(a)", -4, 4, HOST(std::cosh(x.a))},
    {"r = tanh(a * a * a)", -8, 8, HOST(std::tanh(x.a * x.a * x.a))},
    {"r = asinh(a * a * a)", -8, 8, HOST(std::asinh(x.a * x.a * x.a))},
    {"r = acosh(a * a * a)", 1, 9, HOST(std::acosh(x.a * x.a * x.a))},
    {"r = atanh(a)", -0.75, 0.75, HOST(std::atanh(x.a))},
    {"r = pow(a, b)", 0.5, 2.5, HOST(std::pow(x.a, x.b))},
    {"r = pow(a, vec4(0.5, 2, 3, -1)) + pow(vec4(2), b)", 0.5, 2.5, HOST(std::pow(x.a, (std::array{0.5, 2., 3., -1.}[x.lane])) + std::exp2(x.b))},
    {"r = exp(a) + exp2(b)", -4, 4, HOST(std::exp(x.a) + std::exp2(x.b))},
    {"r = log(a) + log2(b)", 0.25, 8.25, HOST(std::log(x.a) + std::log2(x.b))},
    {"r = sqrt(a) + inversesqrt(b + 0.25)", 0, 8, HOST(std::sqrt(x.a) + 1 / std::sqrt(x.b + 0.25))},
    {"r = sign(a) + abs(b)", -1, 1, HOST((x.a > 0) - (x.a < 0) + std::abs(x.b))},
    {"r = floor(a) + 8.0 * ceil(b) + trunc(c)", -4, 4, HOST(std::floor(x.a) + 8 * std::ceil(x.b) + std::trunc(x.c))},
    {"r = roundEven(a) + fract(b)", -4, 4, HOST(std::nearbyint(x.a) + x.b - std::floor(x.b))},
    {"r = mod(a, 0.5) + mod(b, vec4(-2))", -4, 4, HOST(x.a - 0.5 * std::floor(2 * x.a) + x.b + 2 * std::floor(x.b / -2))},
    {"r = modf(a, b); r += 2.0 * b", -4, 4, HOST(x.a + std::trunc(x.a))},
    {"r = min(a, b.x) + max(a, c)", -4, 4, HOST(std::min<double>(x.a, x.all.b[0]) + std::max(x.a, x.c))},
    {"r = clamp(a, 0.0, 1.0) + clamp(b, -1.0, 1.0) + max(c, 0.0)", -2, 2, HOST(std::clamp(x.a, 0., 1.) + std::clamp(x.b, -1., 1.) + std::max(x.c, 0.))},
    {"r = mix(a, b, c.y)", 0, 1, HOST(std::lerp(x.a, x.b, x.all.c[1]))},
    {"r = mix(a, b, lessThan(b, c))", -1, 1, HOST(x.b < x.c ? x.b : x.a)},
    {"r = step(a, b) + step(0.5, c)", 0, 1, HOST((x.b >= x.a) + (x.c >= 0.5))},
    {"r = smoothstep(vec4(-1), b + 3.0, a)", -2, 2, [](Reals x) { const double t = std::clamp((x.a + 1) / (x.b + 4), 0., 1.); return t * t * (3 - 2 * t); }},
    {"r = fma(a, b, c)", -2, 2, HOST(x.a * x.b + x.c)},
    {"highp ivec4 e; r = frexp(a, e); r += vec4(e)", -1, 1, [](Reals x) { int e; const double m = std::frexp(x.a, &e); return m + e; }},
    {"r = ldexp(a, ivec4(b))", -4, 4, HOST(std::ldexp(x.a, static_cast<int>(x.b)))},
    {"r = vec4(isnan(a / b)) + vec4(isinf(1.0 / floor(c)))", 0.25, 2.25, HOST(x.c < 1)},
    {"r = vec4(length(a))", -2, 2, HOST(x.length())},
    {"r = vec4(distance(a.xy, b.xy))", -2, 2, HOST(std::hypot(x.all.a[0] - x.all.b[0], x.all.a[1] - x.all.b[1]))},
    {"r = normalize(a)", -2, 2, HOST(x.a / x.length())},
    {"r = vec4(dot(a, b))", -2, 2, HOST(x.ab())},
    {"r = cross(a.xyz, b.xyz).xyzx", -2, 2, HOST(x.all.a[(x.lane + 1) % 3] * x.all.b[(x.lane + 2) % 3] - x.all.a[(x.lane + 2) % 3] * x.all.b[(x.lane + 1) % 3])},
    {"r = faceforward(c, a, b)", -1, 1, HOST(x.ab() < 0 ? x.c : -x.c)},
    {"r = reflect(a, b)", -1, 1, HOST(x.a - 2 * x.ab() * x.b)},
    {"r = refract(a, b, 0.5)", -1, 1, HOST(0.5 * x.a - (0.5 * x.ab() + std::sqrt(1 - 0.25 * (1 - x.ab() * x.ab()))) * x.b)},
    {"r = outerProduct(a, b) * c", -1, 1, HOST(x.a * x.dot(x.all.b, x.all.c))},
    {"r = transpose(mat2x4(a, b))[1].xyxy", -1, 1, HOST((x.lane % 2 ? x.all.b : x.all.a)[1])},
    {"r = vec4(determinant(mat2(a)))", -2, 2, HOST(x.all.a[0] * x.all.a[3] - x.all.a[1] * x.all.a[2])},
    {"r = vec4(determinant(mat4(1) + outerProduct(a, b)))", -0.5, 0.5, HOST(1 + x.ab())},
    {"mat4 m = mat4(3) + mat4(a, b, c, a.wzyx); r = inverse(m) * (m * c)", -0.5, 0.5, HOST(x.c)},
    {"mat3 m = mat3(3) + mat3(a, b, c.x); r = vec4(inverse(m) * (m * c.xyz), c.w)", -0.5, 0.5, HOST(x.c)},
    {"r = vec4(unpackHalf2x16(packHalf2x16(a.xy)), unpackSnorm2x16(packSnorm2x16(a.zw)))", -1, 1, HOST(x.a)},
};
#undef HOST

// A row runs once per precision on fresh random operands, and its results are compared within a
// tolerance, since the precisions round differently.
TEST_F(ShaderBuiltinsTest, FloatFunctionsAgreeWithTheHost) {
  constexpr int kSteps = 64;
  // lowp holds only (-2, 2): it takes the cases whose operands lie there, and the results that do.
  constexpr double kLowRange = 2;
  // The tolerance is absolute for results up to 1 in magnitude and relative beyond that: in highp
  // an expected 50 may be off by 50 * 1e-4 = 0.005.
  for (const auto& [precision, tolerance] : {std::pair{"highp", 1e-4}, {"mediump", 1e-2}, {"lowp", 0x1p-6}}) {
    const bool is_low = std::string_view(precision) == "lowp";
    for (const RealCase& row : kRealCases) {
      // Both bounds are excluded because an operand can equal either end of its range: rows from
      // -1 to 1 run in lowp, rows from -2 to 2 do not.
      if (is_low && (row.low <= -kLowRange || row.high >= kLowRange)) continue;
      std::vector<Operands<float>> operands(kSamples);
      // Treats a, b and c of all the samples as one run of floats, starting at the first sample's
      // `a`. This relies on `Operands<float>` holding nothing but those arrays, without padding.
      for (float& value : std::span(operands[0].a.data(), kSamples * sizeof(operands[0]) / sizeof(float))) {
        // The remainder runs from 0 to 64 inclusive, so both ends occur. For a range from -4 to 4,
        // a remainder of 32 gives -4 + 8 * 32 / 64 = 0. Such coarse steps make ties and equal
        // operands common, which `roundEven` and `step` depend on to be tested at their edges.
        value = row.low + (row.high - row.low) * (random_() % (kSteps + 1)) / kSteps;
      }
      const auto results = compute(precision, "vec4", row.code, operands);
      // Counts lanes across all samples: with four lanes, i = 6 is lane 2 of sample 1.
      for (size_t i = 0; i < kSamples * kLanes; ++i) {
        const Operands<float>& in = operands[i / kLanes];
        const int lane = i % kLanes;
        const double expected = row.expected({in.a[lane], in.b[lane], in.c[lane], lane, in});
        const float actual = results[i / kLanes][lane];
        // Written as a negation so that an expected NaN is skipped too.
        if (is_low && !(std::abs(expected) < kLowRange)) continue;
        // A NaN from the GPU makes this comparison false and is therefore reported as a failure.
        if (std::abs(actual - expected) <= tolerance * std::max(1.0, std::abs(expected))) continue;
        ADD_FAILURE() << precision << ' ' << row.code << " of " << in.a[lane] << ", " << in.b[lane] << ": " << actual
                      << ", not " << expected;
        // Leaves only the lane loop: a row reports its first bad lane in this precision, and the
        // remaining rows still run.
        break;
      }
    }
  }
}

// One lane of the operands, and all of them.
struct Words {
  uint32_t a, b, c;
  // The same bits as `a` and `b`, read as two's complement, for rows that convert to `ivec4`.
  int32_t signed_a, signed_b;
  int lane;
  const Operands<uint32_t>& all;
};

// The qualifiers that a case runs in, from the widest down to its narrowest; the operands are masked to what the
// narrowest holds, and its results stay within its range.
enum class Narrowest { High, Medium, Low };

// Results are compared bit for bit, so `expected` returns the exact word, with signed results
// wrapped to unsigned.
struct IntegerCase {
  const char* code;
  Narrowest narrowest;
  uint32_t (*expected)(Words);
};

// |x| of a signed word, which wraps at the lowest.
uint32_t magnitude(uint32_t x) { return static_cast<int32_t>(x) < 0 ? 0 - x : x; }

// True when the relation holds in all lanes; it stops at the first lane where it fails. The
// relation cannot capture anything, as it is passed as a plain function pointer.
bool all_lanes(const Operands<uint32_t>& in, bool (*test)(uint32_t, uint32_t)) {
  for (int lane = 0; lane < kLanes; ++lane) {
    if (!test(in.a[lane], in.b[lane])) return false;
  }
  return true;
}

// Moves the lowest bit to the top of a field of `count` bits and reverses the rest into the bits
// below. reversed(0b011, 3) is 1 << 2 | reversed(0b01, 2), which is 4 | 2 = 0b110. The test for
// zero ends the recursion before a shift by -1 could occur.
uint32_t reversed(uint32_t bits, int count = 32) {
  return count ? (bits & 1) << (count - 1) | reversed(bits >> 1, count - 1) : 0;
}

// Same form as the macro for the real cases, but over `Words` and returning a word, so comparisons
// become 0 or 1 and negative values wrap modulo 2^32.
#define HOST(expression) [](Words x) -> uint32_t { return expression; }
// Operands are shaped so that both sides are defined. `b >> 2 | 2u` is at least 2 and positive
// when signed, which rules out division by zero and the lowest integer divided by -1. Shifting
// `c.x` by 16 twice gives a zero that depends on an operand; one shift by 32 would be undefined.
// In the `packSnorm4x8` row, setting the low bit of each byte turns 0x80 into 0x81: both unpack to
// -1, which packs only as 0x81. Inserting zero bits returns `a`, so that half of the
// `bitfieldInsert` row cancels outside bits 4 to 11.
const IntegerCase kIntegerCases[] = {
    {"r = a / (b | 1u) + a % (c | 1u)", Narrowest::Low, HOST(x.a / (x.b | 1) + x.a % (x.c | 1))},
    {"r = uvec4(ivec4(a) / ivec4(b >> 2 | 2u))", Narrowest::High,
     HOST(x.signed_a / static_cast<int32_t>(x.b >> 2 | 2))},
    {"r = a / 7u + a % 10u", Narrowest::Low, HOST(x.a / 7 + x.a % 10)},
    {"r = uvec4(sign(ivec4(a) - 9) + 1)", Narrowest::Low, HOST((static_cast<int32_t>(x.a - 9) > 0) * 2 + (x.a == 9))},
    {"r = clamp(a, min(b, c), max(b, c))", Narrowest::Low,
     HOST(std::clamp(x.a, std::min(x.b, x.c), std::max(x.b, x.c)))},
    {"r = uvec4(bitCount(a))", Narrowest::Low, HOST(std::popcount(x.a))},
    {"r = uvec4(findLSB(a) + 1)", Narrowest::Low, HOST(x.a ? std::countr_zero(x.a) + 1 : 0)},
    {"r = uvec4(findMSB(a) + 1)", Narrowest::Low, HOST(std::bit_width(x.a))},
    {"r = uvec4(findMSB(ivec4(a)) + 1)", Narrowest::Low, HOST(std::bit_width(x.signed_a < 0 ? ~x.a : x.a))},
    {"r = bitfieldReverse(a)", Narrowest::High, HOST(reversed(x.a))},
    {"for (int i = 0; i < 4; ++i) r[i] = bitfieldExtract(a[i], int(b[i] & 7u), int(c[i] & 7u))", Narrowest::Low,
     HOST(x.a >> (x.b & 7) & ((1 << (x.c & 7)) - 1))},
    {"r = uvec4(bitfieldExtract(ivec4(a), 4, 8)) ^ bitfieldExtract(b, 0, 32)", Narrowest::High,
     HOST(static_cast<int8_t>(x.a >> 4) ^ x.b)},
    {"r = bitfieldInsert(a, b, 4, 8) ^ bitfieldInsert(a, c, 3, 0)", Narrowest::Medium, HOST((x.a ^ x.b << 4) & 0xff0)},
    {"r = bitfieldInsert(a, b, 0, 32 - int(c.x >> 16 >> 16))", Narrowest::High, HOST(x.b)},
    {"r = uaddCarry(a, b, c); r ^= c", Narrowest::High, HOST((x.a + x.b) ^ (x.a + x.b < x.a))},
    {"r = usubBorrow(a, b, c); r ^= c", Narrowest::High, HOST((x.a - x.b) ^ (x.a < x.b))},
    {"umulExtended(a, b, r, c); r ^= c", Narrowest::High, HOST(uint64_t{x.a} * x.b >> 32 ^ x.a * x.b)},
    {"ivec4 h, l; imulExtended(ivec4(a), ivec4(b), h, l); r = uvec4(h ^ l)", Narrowest::High,
     HOST(int64_t{x.signed_a} * x.signed_b >> 32 ^ x.a * x.b)},
    {"for (int i = 0; i < 4; ++i) r[i] = packUnorm4x8(unpackUnorm4x8(a[i]).wzyx)", Narrowest::High,
     HOST(__builtin_bswap32(x.a))},
    {"for (int i = 0; i < 4; ++i) r[i] = packSnorm4x8(unpackSnorm4x8(a[i] | 0x01010101u))", Narrowest::High,
     HOST(x.a | 0x01010101)},
    {"for (int i = 0; i < 4; ++i) r[i] = packUnorm2x16(unpackUnorm2x16(a[i]).yx)", Narrowest::High,
     HOST(std::rotl(x.a, 16))},
    // Words whose exponent is below that of the NaNs, whose encodings need not survive.
    {"r = floatBitsToUint(uintBitsToFloat(a & 0x7f7fffffu)) ^ "
     "uvec4(floatBitsToInt(intBitsToFloat(ivec4(b & 0xbfffffffu))))",
     Narrowest::High, HOST((x.a & 0x7f7fffff) ^ (x.b & 0xbfffffff))},
    {"r = floatBitsToUint(vec4(a)) ^ floatBitsToUint(vec4(ivec4(b)))", Narrowest::High,
     HOST(std::bit_cast<uint32_t>(1.0f * x.a) ^ std::bit_cast<uint32_t>(1.0f * x.signed_b))},
    {"r = uvec4(abs(ivec4(a) - 64) + min(ivec4(b), ivec4(c))) + max(a, b) - min(a, c)", Narrowest::Low,
     HOST(magnitude(x.a - 64) + std::min<int32_t>(x.b, x.c) + std::max(x.a, x.b) - std::min(x.a, x.c))},
    {"r = uvec4(lessThan(a, b)) + uvec4(lessThanEqual(a, c)) * 2u + uvec4(greaterThan(b, c)) * 4u + "
     "uvec4(greaterThanEqual(a, b)) * 8u",
     Narrowest::Low, HOST((x.a < x.b) + (x.a <= x.c) * 2 + (x.b > x.c) * 4 + (x.a >= x.b) * 8)},
    {"r = uvec4(lessThan(ivec4(a) - 64, ivec4(b) - 64)) + uvec4(greaterThanEqual(ivec4(a) - 64, ivec4(c) - 64)) * 2u",
     Narrowest::Low,
     HOST((static_cast<int32_t>(x.a - 64) < static_cast<int32_t>(x.b - 64)) +
          (static_cast<int32_t>(x.a - 64) >= static_cast<int32_t>(x.c - 64)) * 2)},
    {"r = uvec4(equal(a & 3u, b & 3u)) + uvec4(notEqual(a & 1u, c & 1u)) * 2u + uvec4(not(equal(a, b))) * 4u",
     Narrowest::Low, HOST(((x.a & 3) == (x.b & 3)) + ((x.a & 1) != (x.c & 1)) * 2 + (x.a != x.b) * 4)},
    // Quarters from 0 to 1.75, which every qualifier holds.
    {"vec4 p = vec4(a & 7u) * 0.25, q = vec4(b & 7u) * 0.25, s = vec4(c & 7u) * 0.25;"
     "r = uvec4(lessThan(p * 0.5, q)) + uvec4(greaterThanEqual(p, s)) * 2u + uvec4(equal(p, s)) * 4u + "
     "uvec4(notEqual(q, s)) * 8u",
     Narrowest::Low,
     HOST(((x.a & 7) < 2 * (x.b & 7)) + ((x.a & 7) >= (x.c & 7)) * 2 + ((x.a & 7) == (x.c & 7)) * 4 +
          ((x.b & 7) != (x.c & 7)) * 8)},
    {"bvec4 m = lessThan(a, b); r = uvec4(any(m), all(m), any(not(m)), all(not(m)))", Narrowest::Low,
     [](Words x) -> uint32_t {
       // The two relations are complements, so two scans give all four lanes: `any(m)` is the
       // opposite of `none`, and `any(not(m))` is the opposite of `every`.
       const bool every = all_lanes(x.all, [](uint32_t a, uint32_t b) { return a < b; });
       const bool none = all_lanes(x.all, [](uint32_t a, uint32_t b) { return a >= b; });
       return std::array{!none, every, !every, none}[x.lane];
     }},
};
#undef HOST

// Follows the same steps as the float test, but demands exact equality and uses a row only in the
// qualifiers that it allows.
TEST_F(ShaderBuiltinsTest, IntegerFunctionsAgreeWithTheHost) {
  constexpr struct {
    const char* name;
    Narrowest qualifier;
    uint32_t mask;  // of the positive values that it holds
  } kQualifiers[] = {
      {"highp", Narrowest::High, ~0u}, {"mediump", Narrowest::Medium, 0x7fff}, {"lowp", Narrowest::Low, 0x7f}};
  for (const auto& [precision, qualifier, mask] : kQualifiers) {
    for (const IntegerCase& row : kIntegerCases) {
      // Depends on the enumerators running from High to Low. A Medium row passes for highp and
      // mediump, and is skipped for lowp because Medium < Low.
      if (row.narrowest < qualifier) continue;
      std::vector<Operands<uint32_t>> operands(kSamples);
      // One run over all the words of all the samples, with the same reliance on an unpadded
      // `Operands` as in the float test.
      for (uint32_t& value : std::span(operands[0].a.data(), kSamples * sizeof(operands[0]) / sizeof(uint32_t))) {
        // The shift is applied before the mask. An arithmetic shift by 0 to 31 spreads the values
        // over all magnitudes and both signs, where unshifted words would rarely be small. In
        // lowp, 0x80000000 shifted by 28 is 0xfffffff8, and the mask leaves 0x78.
        value = static_cast<int32_t>(random_()) >> random_() % 32 & mask;
      }
      const auto results = compute(precision, "uvec4", row.code, operands);
      for (size_t i = 0; i < kSamples * kLanes; ++i) {
        const Operands<uint32_t>& in = operands[i / kLanes];
        const int lane = i % kLanes;
        // Filled by position, so the order must match the fields of `Words`.
        const Words words{
            in.a[lane], in.b[lane], in.c[lane], static_cast<int32_t>(in.a[lane]), static_cast<int32_t>(in.b[lane]),
            lane,       in};
        const uint32_t actual = results[i / kLanes][lane];
        if (actual == row.expected(words)) continue;
        ADD_FAILURE() << precision << ' ' << row.code << std::hex << " of " << words.a << ", " << words.b << ", "
                      << words.c << ": " << actual << ", not " << row.expected(words);
        break;
      }
    }
  }
}

// `m` and `n` have $ columns and @ rows, and `k` has three columns and $ rows. All hold small whole numbers.
TEST_F(ShaderBuiltinsTest, MatrixOperationsAgreeWithTheirScalarForms) {
  // Each lane of `r` gathers errors and must end at zero: x for comparison and stepping, y for
  // elementwise arithmetic, z for `matrixCompMult`, `transpose` and `outerProduct`, w for products
  // and widening to `mat4`. `before` takes the value of `stepped` prior to the increment, and the
  // chain of && must compare `stepped` with `m` before `--stepped` restores it. Multiplying by
  // `mat$(2)` doubles `scaled`, while dividing by `n` works element by element, hence 2.0 * x / y.
  constexpr char kCode[] = R"(
    mat$x@ m, n;
    mat3x$ k;
    for (int i = 0; i < $; ++i) {
      for (int j = 0; j < @; ++j) { m[i][j] = a[j] + b[i] * float(j); n[i][j] = exp2(float((i + 2 * j) % 3)) * sign(c[i]); }
      for (int j = 0; j < 3; ++j) k[j][i] = c[i] - float(i * j);
    }
    mat$x@ stepped = m, scaled = m, before = stepped++;
    scaled *= mat$(2);
    scaled /= n;
    r = vec4(m == before && m != stepped && --stepped == m ? 0 : 1, 0, 0, 0);
    for (int j = 0; j < @; ++j) {
      float by_vector = 0.0, by_matrix = 0.0;
      for (int i = 0; i < $; ++i) {
        float x = m[i][j], y = n[i][j];
        r.y += abs((m + n)[i][j] - (x + y)) + abs((a.x - m)[i][j] - (a.x - x)) + abs((-m * b.y)[i][j] + x * b.y) + abs(scaled[i][j] - 2.0 * x / y);
        r.z += abs(matrixCompMult(m, n)[i][j] - x * y) + abs(transpose(m)[j][i] - x) + abs(outerProduct(vec@(a), vec$(b))[i][j] - a[j] * b[i]);
        r.w += abs((vec@(c) * m)[i] - dot(vec@(c), m[i])) + abs(mat4(m)[i][j] - x);
        by_vector += x * c[i];
        by_matrix += x * k[2][i];
      }
      r.w += abs((m * vec$(c))[j] - by_vector) + abs((m * k)[2][j] - by_matrix);
    })";
  // A single sample. No lane of `c` may be zero: `n` takes its signs from `c`, and the shader
  // divides by `n`. For i = 0 and j = 1, exp2(2) * sign(-3) makes that element -4.
  const std::vector<Operands<float>> operands = {{{1, -2, 3, 4}, {2, 1, -1, 3}, {-3, 2, 1, -1}}};
  for (const char* precision : {"highp", "mediump"}) {
    // Counts through the nine shapes, with columns from the quotient and rows from the remainder:
    // shape 5 gives 2 + 1 and 2 + 2, so `mat3x4`.
    for (int shape = 0; shape < 9; ++shape) {
      std::string code = kCode;
      // Replaces the character everywhere, so the shader text can use $ and @ for nothing but the
      // dimensions.
      std::ranges::replace(code, '$', static_cast<char>('2' + shape / 3));
      std::ranges::replace(code, '@', static_cast<char>('2' + shape % 3));
      EXPECT_THAT(compute(precision, "vec4", code, operands)[0], testing::Each(testing::FloatNear(0, 0.01f)))
          << precision << code;
    }
  }
}

// The inverse of a matrix of dynamic values, against the host's in double precision, within a few units of the last
// place of the type's precision relative to the largest element. The elements are exact in every precision, and the
// determinant is small beside them: cancellation in the cofactors and the determinant must not take a mediump or lowp
// result's digits.
TEST_F(ShaderBuiltinsTest, InversesKeepThePrecisionOfTheirType) {
  constexpr int kSize = 4;
  const Operands<float> columns = {
      {1.125f, 0.25f, -0.75f, 0.875f}, {0.25f, 1.25f, 0.5f, -0.375f}, {-0.625f, 0.75f, 1.25f, 0.125f}};
  // The fourth column, for which `Operands` has no member. The same numbers are written out in
  // `code` below and must be changed together with these.
  const std::array<float, kSize> last = {0.625f, 2.25f, 1.125f, 0.625f};
  const std::string code = "r = inverse(mat4(a, b, c, vec4(0.625, 2.25, 1.125, 0.625)))[id];";
  // Gauss-Jordan elimination on the host, on the rows of the transposed matrix beside the identity.
  std::array<std::array<double, 2 * kSize>, kSize> rows{};
  // Element i of column j goes to row i, so the left half holds the matrix row by row. The right
  // half starts as the identity and ends as the inverse.
  for (int i = 0; i < kSize; ++i) {
    for (int j = 0; j < kSize; ++j) {
      const std::array<float, kSize>& column = j == 0 ? columns.a : j == 1 ? columns.b : j == 2 ? columns.c : last;
      rows[i][j] = column[i];
    }
    rows[i][kSize + i] = 1;
  }
  // After each pass the columns up to `pivot` match the identity on the left, and the same row
  // operations have been applied to the right half.
  for (int pivot = 0; pivot < kSize; ++pivot) {
    // Picks the remaining row with the largest element in this column, so that the division below
    // is not by zero or by a needlessly small number. Subtracting `rows.begin()` makes the index
    // count from the first row, not from `pivot`.
    const int best = std::ranges::max_element(rows.begin() + pivot, rows.end(), {},
                                              [&](const auto& row) { return std::abs(row[pivot]); }) -
                     rows.begin();
    std::swap(rows[pivot], rows[best]);
    // Copied first, because the loop overwrites this very element with 1 while later elements
    // still need the old value.
    const double scale = rows[pivot][pivot];
    for (double& value : rows[pivot]) value /= scale;
    for (int i = 0; i < kSize; ++i) {
      // Zero for the pivot row, which would otherwise be subtracted from itself and vanish. It is
      // a copy because the inner loop clears `rows[i][pivot]`.
      const double factor = i == pivot ? 0 : rows[i][pivot];
      for (int j = 0; j < 2 * kSize; ++j) rows[i][j] -= factor * rows[pivot][j];
    }
  }
  // Only the right half counts: this is the largest magnitude in the inverse, and it scales the
  // allowed error for all its elements.
  double largest = 0;
  for (const auto& row : rows) {
    for (int j = kSize; j < 2 * kSize; ++j) largest = std::max(largest, std::abs(row[j]));
  }
  // Four identical samples, one for each column of the result. The check reads result number
  // `column` as that column, so `id` has to be the index of the sample.
  const std::vector<Operands<float>> operands(kSize, columns);
  for (auto [precision, ulp] : {std::pair{"highp", 0x1p-23}, {"mediump", 0x1p-10}, {"lowp", 0x1p-8}}) {
    const auto results = compute(precision, "vec4", code, operands);
    for (int column = 0; column < kSize; ++column) {
      for (int row = 0; row < kSize; ++row) {
        // The GPU's results are indexed by column first and the host's by row first. In mediump
        // the allowed error is 4 * 2^-10 of the largest element, about 0.4 percent.
        EXPECT_NEAR(results[column][row], rows[row][kSize + column], 4 * ulp * largest)
            << precision << " column " << column << " row " << row;
      }
    }
  }
}

// Checks infinities, NaNs, signed zeros and values near the limits of a float, where a formula
// that is right for ordinary operands can overflow or lose its meaning.
TEST_F(ShaderBuiltinsTest, SpecialValuesKeepTheirMeaning) {
  using Floats = std::array<float, kLanes>;
  // Near the two ends of the normal floats: the square of `kHuge` overflows, and `kTiny` lies just
  // above the smallest normal value, about 1.18e-38.
  constexpr float kHuge = 3e38f, kTiny = 2e-38f;
  // All three operands equal `a`, so `b` and `c` in the code stand for the same values. `expected`
  // must hold no NaN, which would match nothing. In the `lessThan` row, -0.0 is below `kHuge` and
  // equal to its own negation, giving 1 + 2 = 3. In the `ldexp` row, 0.5 scaled by 2^128 must give
  // 2^127 although 2^128 itself is not a float. The `step` rows on `sin` and `cos` ask only that
  // the magnitude stays within 1.
  const struct {
    const char* code;
    Floats a, expected;
  } cases[] = {
      {"r = vec4(isnan(a))", {NAN, INFINITY, 0, -NAN}, {1, 0, 0, 1}},
      {"r = vec4(isinf(a))", {NAN, INFINITY, kHuge, -INFINITY}, {0, 1, 0, 1}},
      {"r = vec4(isinf(a * a))", {kHuge, 1, 0, -kHuge}, {1, 0, 0, 1}},
      {"r = vec4(lessThan(a, vec4(kHuge))) + vec4(equal(a, -b)) * 2.0", {INFINITY, -INFINITY, -0.0f, 1}, {0, 1, 3, 1}},
      {"r = sign(a)", {kTiny, -kHuge, -0.0f, INFINITY}, {1, -1, 0, 1}},
      {"r = modf(a, b)", {kHuge, -1e8f, -2.5f, 0}, {0, 0, -0.5f, 0}},
      {"r = fract(a)", {kHuge, -kHuge, -0.25f, 8388607.5f}, {0, 0, 0.75f, 0.5f}},
      {"r = round(a) + roundEven(b)", {0.49999997f, 8388609, -1.25f, 1e30f}, {0, 16777218, -2, 2e30f}},
      {"ivec4 e; r = frexp(a, e); r = ldexp(r, e)", {kHuge, kTiny, 0, -1}, {kHuge, kTiny, 0, -1}},
      {"r = ldexp(a, ivec4(127, -126, 128, -125))", {1, 0x1p127f, 0.5f, 0.5f}, {0x1p127f, 2, 0x1p127f, 0x1p-126f}},
      {"r = step(abs(sin(a)), vec4(1)) * step(abs(cos(a)), vec4(1))", {kHuge, -1e30f, 1e10f, 1.2345e8f}, {1, 1, 1, 1}},
      {"mediump vec4 m = a; r = step(abs(sin(m)), vec4(1)) * step(abs(cos(m)), vec4(1))",
       {16368, -8191, 1.5703125f, 0},
       {1, 1, 1, 1}},
      {"r = round(atan(a) * 100.0)", {INFINITY, -kHuge, kTiny, -INFINITY}, {157, -157, 0, -157}},
      {"r = round(atan(a, a.yzwx) * 100.0)", {INFINITY, kHuge, -kHuge, 1}, {157, 236, -157, 0}},
      {"r = round(atan(a, a.yzwx) * 100.0)", {kTiny, kTiny, 0, -kTiny}, {79, 157, 314, -79}},
      {"r = exp(a)", {INFINITY, -INFINITY, kHuge, -kHuge}, {INFINITY, 0, INFINITY, 0}},
      {"r = exp2(a)", {INFINITY, -1e10f, 128, -kHuge}, {INFINITY, 0, INFINITY, 0}},
      {"r = round(vec4(log(a.xy), log2(a.zw)))", {INFINITY, kHuge, INFINITY, kTiny}, {INFINITY, 89, INFINITY, -125}},
      {"r = vec4(inversesqrt(a.xy), sqrt(a.zw))",
       {INFINITY, 0x1p-126f, INFINITY, 0x1p126f},
       {0, 0x1p63f, INFINITY, 0x1p63f}},
      {"r = pow(a, a.yzwx)", {INFINITY, 2, 0x1p126f, 0.5f}, {INFINITY, INFINITY, 0x1p63f, 0}},
      {"r = vec4(sinh(a.xy), cosh(a.zw))",
       {INFINITY, -kHuge, -INFINITY, 100},
       {INFINITY, -INFINITY, INFINITY, INFINITY}},
      {"r = a / vec4(2, -2, 0.25 * b.z / b.z, b.w)",
       {INFINITY, INFINITY, 0x1p100f, 0x1p126f},
       {INFINITY, -INFINITY, 0x1p102f, 1}},
      {"r = floor(a) + ceil(b) + trunc(c)", {INFINITY, -kTiny, kTiny, 1e30f}, {INFINITY, -1, 1, 3e30f}},
      {"r = clamp(a, -1.0, 2.0) + step(0.0, b)", {INFINITY, -INFINITY, kHuge, -kTiny}, {3, -1, 3, -kTiny}},
      {"r = tanh(a)", {kHuge, -100, 0, INFINITY}, {1, -1, 0, 1}},
      {"r = vec4(pow(a.x, 2.5), sqrt(a.x), exp2(a.y), log2(a.z))", {0, -INFINITY, 1}, {0, 0, 0, 0}},
      {"r = mix(vec4(7), a, bvec4(b.y > 0.0, true, false, false))", {NAN, -1, INFINITY, NAN}, {7, -1, 7, 7}},
      {"r = vec4(uvec2(a.xy), ivec2(a.zw))", {3e9f, 0.99f, -2147483648.0f, -1.99f}, {3e9f, 0, -2147483648.0f, -1}},
      {"r = vec4(unpackHalf2x16(packHalf2x16(a.xy)), unpackHalf2x16(packHalf2x16(a.zw)))",
       {65504, -INFINITY, 0x1p-14f, 0},
       {65504, -INFINITY, 0x1p-14f, 0}},
      {"r = unpackSnorm4x8(packSnorm4x8(a)) + unpackUnorm4x8(packUnorm4x8(b))", {-7, 7, 0, kHuge}, {-1, 2, 0, 2}},
      {"r = vec4(unpackSnorm2x16(0x80007fffu + uint(a.x)), unpackSnorm4x8(0x8081u + uint(a.x)).xy)",
       {},
       {1, -1, -1, -1}},
  };
  // The prefix declares `kHuge` for the shader, since some rows name it in their text; its value
  // must agree with the host's constant.
  for (const auto& [code, a, expected] : cases) {
    // `FloatEq` allows four units in the last place and takes 0 and -0 as equal, so a row cannot
    // check the sign of a zero result.
    EXPECT_THAT(compute<float>("highp", "vec4", std::string("const float kHuge = 3e38;") + code, {{a, a, a}})[0],
                testing::Pointwise(testing::FloatEq(), expected))
        << code;
  }
}

// --gtest_random_seed chooses other programs.
TEST_F(ShaderBuiltinsTest, RandomProgramsComputeWhatTheHostDoes) {
  constexpr unsigned kPrograms = 25;
  std::vector<Ivec4> inputs = {{0, 1, 2, 3}, {7, -3, 255, 4}, {-1, 0x12345678, INT32_MIN, 6},
                               {5, 5, 5, 5}, {1, 0, 0, 31},   {-9, 2, 3, -4}};
  // The vertex array has to be bound first, as it records the attribute setup below. The pointer
  // call refers to whatever buffer is bound to GL_ARRAY_BUFFER at that moment, so it must follow
  // `make_buffer`.
  bind_new_vertex_array();
  make_buffer(GL_ARRAY_BUFFER, inputs);
  glVertexAttribIPointer(0, kLanes, GL_INT, 0, nullptr);
  glEnableVertexAttribArray(0);
  // Multiplying gives each random seed its own block of programs: seed 3 covers 75 to 99, and seed
  // 4 starts at 100.
  const unsigned first_seed = testing::GTEST_FLAG(random_seed) * kPrograms;
  for (unsigned seed = first_seed; seed < first_seed + kPrograms; ++seed) {
    const RandomProgram program = make_random_program(seed);
    use_program({{GL_VERTEX_SHADER, program.vertex_shader}, kWhiteFragmentShader}, {"r"});
    std::vector<Ivec4> expected;
    std::ranges::transform(inputs, std::back_inserter(expected), program.on_host);
    // One point is drawn per input, in order, so the captured vectors line up with `expected`. The
    // assertion ends the test at the first program that differs and prints its seed and source,
    // which is enough to generate it again.
    ASSERT_EQ(capture<Ivec4>(GL_POINTS, inputs.size(), [&] { glDrawArrays(GL_POINTS, 0, inputs.size()); }), expected)
        << "seed " << seed << '\n'
        << program.vertex_shader;
  }
}

}  // namespace
}  // namespace quor::test

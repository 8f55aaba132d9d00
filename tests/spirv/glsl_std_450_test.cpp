// The scalar instructions of the GLSL.std.450 set, run on the simulated GPU over signed zeros, subnormals, infinities,
// NaN and the values at the edges of each domain, against the host's libm within the precision that Vulkan 1.2 asks.
// The module keeps signed zeros, infinities and NaN; subnormals may be flushed, as Vulkan allows by default.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <numbers>
#include <optional>
#include <sstream>

#include "tests/spirv/runner.h"

namespace quor::test {
namespace {

// How far a result may lie from the host's, as Vulkan 1.2 states it for 32-bit floats.
struct Precision {
  double ulps = 0;      // Units in the last place of the exact result; with `absolute` 0, 0 means correctly rounded.
  double absolute = 0;  // Or an absolute error, for operands within [low, high].
  // The absolute error counts only while the first operand lies within these bounds; outside them
  // the ulps alone decide. The Log row uses this to allow 0x1p-21 from 0.5 to 2, where the result
  // nears zero and its ulps shrink.
  double low = -INFINITY, high = INFINITY;
  bool ulps_grow_with_x = false;  // exp and exp2: 3 + 2 * |x| ulps.
};

// With both errors zero, `agrees` asks for equality with the host's result once that is rounded to
// float.
constexpr Precision kExact{};
// What the formula through which Vulkan defines the instruction loses in 32 bits.
constexpr Precision kInherited{64, 0};

// The exact result, or none where the set leaves it open.
using Real = std::optional<double> (*)(double, double, double);
// A host returns this for operands whose result is not to be judged, and the float test then skips
// the tuple.
constexpr std::nullopt_t kOpen = std::nullopt;

struct FloatRow {
  uint32_t instruction;
  // Pasted into the module's text as the instruction, so it must be spelled as the assembler knows
  // it; it also labels the failures.
  const char* name;
  unsigned operands;
  // Works in double on operands widened from float, so that its own rounding is small beside an
  // ulp of the float result.
  Real host;
  Precision precision;
  // Unlike the bounds in Precision, these apply to each operand the instruction takes, and a tuple
  // with one outside them is skipped.
  double low = -INFINITY, high = INFINITY;  // The operands outside which the precision is left open.
  // Tried beside `host`, and a match with either passes: Round of 0.5 may give 1, as std::round
  // does, or 0, as std::nearbyint does. Null where there is one answer.
  Real other = nullptr;                     // Another result that the set allows.
};

// The lambda captures nothing, so it converts to the plain function pointer `Real`. The macro has
// one parameter: a comma in the expression must stand inside parentheses, or the preprocessor
// splits the argument.
#define HOST(expression)                                      \
  [](double a, double b, double c) -> std::optional<double> { \
    (void)b, (void)c;                                         \
    return expression;                                        \
  }

// A zero is returned as it came, which keeps its sign; NaN is neither above nor below zero and
// would otherwise fall through to the last case.
std::optional<double> sign_of(double x) {
  if (std::isnan(x)) return kOpen;
  return x > 0 ? 1 : x < 0 ? -1 : x;
}
// std::fmax drops a NaN in favour of the other argument, so a NaN `x` comes out as `low`:
// clamp(NaN, 0, 1) is 0. norm_of relies on this to have a finite number to convert to an integer.
double clamp(double x, double low, double high) { return std::fmin(std::fmax(x, low), high); }

// The number of each row is its place in the set.
const FloatRow kFloatRows[] = {
    // Halves go either way.
    {1, "Round", 1, HOST(std::round(a)), kExact, -INFINITY, INFINITY, HOST(std::nearbyint(a))},
    {2, "RoundEven", 1, HOST(std::nearbyint(a)), kExact},
    {3, "Trunc", 1, HOST(std::trunc(a)), kExact},
    {4, "FAbs", 1, HOST(std::fabs(a)), kExact},
    {6, "FSign", 1, HOST(sign_of(a)), kExact},
    {8, "Floor", 1, HOST(std::floor(a)), kExact},
    {9, "Ceil", 1, HOST(std::ceil(a)), kExact},
    {10, "Fract", 1, HOST(a - std::floor(a)), kInherited, -1e6, 1e6},
    {11, "Radians", 1, HOST(a* std::numbers::pi / 180), kInherited, -1e30, 1e30},
    {12, "Degrees", 1, HOST(a * 180 / std::numbers::pi), kInherited, -1e30, 1e30},
    {13, "Sin", 1, HOST(std::sin(a)), {0, 0x1p-11}, -std::numbers::pi, std::numbers::pi},
    {14, "Cos", 1, HOST(std::cos(a)), {0, 0x1p-11}, -std::numbers::pi, std::numbers::pi},
    {15, "Tan", 1, HOST(std::tan(a)), {4096, 0x1p-11}, -1.5, 1.5},
    {16, "Asin", 1, HOST(std::asin(a)), {4096, 0x1p-11}, -1, 1},
    {17, "Acos", 1, HOST(std::acos(a)), {4096, 0x1p-11}, -1, 1},
    {18, "Atan", 1, HOST(std::atan(a)), {4096, 0}},
    {19, "Sinh", 1, HOST(std::sinh(a)), {4096, 0x1p-11}, -80, 80},
    {20, "Cosh", 1, HOST(std::cosh(a)), {4096, 0x1p-11}, -80, 80},
    {21, "Tanh", 1, HOST(std::tanh(a)), {4096, 0x1p-11}},
    {22, "Asinh", 1, HOST(std::asinh(a)), {4096, 0x1p-11}, -1e18, 1e18},
    {23, "Acosh", 1, HOST(std::acosh(a)), {4096, 0x1p-11}, 1, 1e18},
    {24, "Atanh", 1, HOST(std::atanh(a)), {4096, 0x1p-11}, -0.999, 0.999},
    {25, "Atan2", 2, HOST(std::atan2(a, b)), {4096, 0}},
    {26, "Pow", 2, HOST(std::exp2(b* std::log2(a))), {4096, 0}, 0x1p-60, 0x1p60},
    {27, "Exp", 1, HOST(std::exp(a)), {3, 0, -INFINITY, INFINITY, true}, -87, 88},
    {28, "Log", 1, HOST(std::log(a)), {3, 0x1p-21, 0.5, 2}, 0x1p-126, FLT_MAX},
    {29, "Exp2", 1, HOST(std::exp2(a)), {3, 0, -INFINITY, INFINITY, true}, -126, 127},
    {30, "Log2", 1, HOST(std::log2(a)), {3, 0x1p-21, 0.5, 2}, 0x1p-126, FLT_MAX},
    {31, "Sqrt", 1, HOST(std::sqrt(a)), {3, 0}, 0, INFINITY},
    {32, "InverseSqrt", 1, HOST(1 / std::sqrt(a)), {2, 0}, 0x1p-126, INFINITY},
    {37, "FMin", 2, HOST(std::fmin(a, b)), kExact},
    {40, "FMax", 2, HOST(std::fmax(a, b)), kExact},
    {43, "FClamp", 3, HOST(b <= c ? std::optional(clamp(a, b, c)) : kOpen), kExact},
    {46, "FMix", 3, HOST(a + (b - a) * c), kInherited, -1e6, 1e6},
    {48, "Step", 2, HOST(b < a ? 0.0 : 1.0), kExact},
    {49,
     "SmoothStep",
     3,
     HOST(a < b ? std::optional([](double t) { return t * t * (3 - 2 * t); }(clamp((c - a) / (b - a), 0, 1))) : kOpen),
     {0, 0x1p-16},
     -1e6,
     1e6},
    {50, "Fma", 3, HOST(a* b + c), {1, 0}, -1e18, 1e18},
    {66, "Length", 1, HOST(std::fabs(a)), kInherited, -1e18, 1e18},
    {67, "Distance", 2, HOST(std::fabs(a - b)), kInherited, -1e18, 1e18},
    {69, "Normalize", 1, HOST(a == 0 ? kOpen : std::optional(a / std::fabs(a))), kInherited, -1e18, 1e18},
    {70, "FaceForward", 3, HOST(c* b < 0 ? a : -a), kExact, -1e18, 1e18},
    {71, "Reflect", 2, HOST(a - 2 * b * a * b), kInherited, -1e6, 1e6},
    {72, "Refract", 3, HOST([&] {
       // `a` is the incident value, `b` the normal and `c` the ratio of indices. With a = 1, b =
       // -1 and c = 0.5, k is 1 - 0.25 * (1 - 1) = 1 and the result is 0.5 - (-0.5 + 1) * -1 = 1.
       const double k = 1 - c * c * (1 - b * a * b * a);
       return k < 0 ? 0.0 : c * a - (c * b * a + std::sqrt(k)) * b;
     }()),
     kInherited, -1, 1},
    {79, "NMin", 2, HOST(std::fmin(a, b)), kExact},
    {80, "NMax", 2, HOST(std::fmax(a, b)), kExact},
    {81, "NClamp", 3, HOST(b <= c ? std::optional(std::fmin(std::fmax(a, b), c)) : kOpen), kExact},
};

// Integer results have no precision to state: the test compares them bit for bit. `is_signed`
// picks the type of the operands and the result in the module, while the host works on raw words
// either way.
struct IntegerRow {
  uint32_t instruction;
  const char* name;
  unsigned operands;
  bool is_signed;
  uint32_t (*host)(uint32_t, uint32_t, uint32_t);
};

#define WORDS(expression)                              \
  [](uint32_t a, uint32_t b, uint32_t c) -> uint32_t { \
    (void)b, (void)c;                                  \
    return expression;                                 \
  }

// Reinterprets the bits as two's complement: 0xffffffd8 becomes -40.
int32_t s(uint32_t word) { return static_cast<int32_t>(word); }
// For a negative number the highest 0 bit is sought, which is the highest 1 bit of its complement.
// -40 becomes 39, or 100111 in binary, and gives 5; -1 becomes 0 and gives ~0u. The complement is
// never negative, so the recursion goes one level deep.
uint32_t find_msb(int32_t x) { return x < 0 ? find_msb(~x) : x == 0 ? ~0u : 31 - std::countl_zero(uint32_t(x)); }

// SAbs negates in unsigned arithmetic, so 0x80000000 wraps to itself where a signed negation would
// overflow. The ~0u of the two clamps only fills in for reversed bounds, which the test skips; the
// ~0u of the bit searches is the real answer for a word without the bit sought.
const IntegerRow kIntegerRows[] = {
    {5, "SAbs", 1, true, WORDS(s(a) < 0 ? 0u - a : a)},
    {7, "SSign", 1, true, WORDS(uint32_t((s(a) > 0) - (s(a) < 0)))},
    {38, "UMin", 2, false, WORDS(std::min(a, b))},
    {39, "SMin", 2, true, WORDS(uint32_t(std::min(s(a), s(b))))},
    {41, "UMax", 2, false, WORDS(std::max(a, b))},
    {42, "SMax", 2, true, WORDS(uint32_t(std::max(s(a), s(b))))},
    {44, "UClamp", 3, false, WORDS(b <= c ? std::min(std::max(a, b), c) : ~0u)},
    {45, "SClamp", 3, true, WORDS(s(b) <= s(c) ? uint32_t(std::min(std::max(s(a), s(b)), s(c))) : ~0u)},
    {73, "FindILsb", 1, false, WORDS(a ? uint32_t(std::countr_zero(a)) : ~0u)},
    {74, "FindSMsb", 1, true, WORDS(find_msb(s(a)))},
    {75, "FindUMsb", 1, false, WORDS(a ? 31 - uint32_t(std::countl_zero(a)) : ~0u)},
};

// A compute module whose invocation i reads words 3i to 3i + 2 of binding 0, gives them to the named instruction as
// operands of `type` (the last one as `last_type`), and writes the result's word at i of binding 1.
std::string module_of(const std::string& instruction, unsigned operands, const std::string& type,
                      const std::string& last_type) {
  // Both buffers hold uint words and floats are bitcast on the way in and out, so a load or store
  // moves bits and has no float to round or flush. The stride of three words is the same for all
  // operand counts.
  std::ostringstream text;
  text << R"(
               OpCapability Shader
               OpCapability SignedZeroInfNanPreserve
               OpExtension "SPV_KHR_float_controls"
       %glsl = OpExtInstImport "GLSL.std.450"
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main" %invocation %in %out
               OpExecutionMode %main LocalSize 1 1 1
               OpExecutionMode %main SignedZeroInfNanPreserve 32
               OpDecorate %invocation BuiltIn GlobalInvocationId
               OpDecorate %words ArrayStride 4
               OpMemberDecorate %block 0 Offset 0
               OpDecorate %block Block
               OpDecorate %in DescriptorSet 0
               OpDecorate %in Binding 0
               OpDecorate %out DescriptorSet 0
               OpDecorate %out Binding 1
       %void = OpTypeVoid
   %function = OpTypeFunction %void
       %uint = OpTypeInt 32 0
        %int = OpTypeInt 32 1
      %float = OpTypeFloat 32
     %uvec3 = OpTypeVector %uint 3
      %words = OpTypeRuntimeArray %uint
      %block = OpTypeStruct %words
 %block_ptr = OpTypePointer StorageBuffer %block
         %in = OpVariable %block_ptr StorageBuffer
        %out = OpVariable %block_ptr StorageBuffer
  %input_ptr = OpTypePointer Input %uvec3
 %invocation = OpVariable %input_ptr Input
   %word_ptr = OpTypePointer StorageBuffer %uint
          %0 = OpConstant %uint 0
          %1 = OpConstant %uint 1
          %2 = OpConstant %uint 2
          %3 = OpConstant %uint 3
       %main = OpFunction %void None %function
      %start = OpLabel
      %place = OpLoad %uvec3 %invocation
         %id = OpCompositeExtract %uint %place 0
      %first = OpIMul %uint %id %3
)";
  // The constants %0 to %3 are named after their values, so that "%" followed by the operand's
  // number is also the offset to add. In invocation 4, %first is 12 and operand 1 comes from word
  // 13.
  std::string arguments;
  for (unsigned i = 0; i < operands; ++i) {
    // A lone operand is also the last one, so it takes `last_type`; callers without a special last
    // operand pass the same type twice.
    const std::string n = std::to_string(i), operand_type = i + 1 == operands ? last_type : type;
    // A uint operand already has the type of the loaded word, and the copy merely gives it the
    // %operand name that the argument list expects.
    text << "%at" << n << " = OpIAdd %uint %first %" << n << "\n"
         << "%pointer" << n << " = OpAccessChain %word_ptr %in %0 %at" << n << "\n"
         << "%word" << n << " = OpLoad %uint %pointer" << n << "\n"
         << "%operand" << n << " = " << (operand_type == "uint" ? "OpCopyObject %uint" : "OpBitcast %" + operand_type)
         << " %word" << n << "\n";
    arguments += " %operand" + n;
  }
  // The result has `type`, not `last_type`: Ldexp takes an int last and still returns a float.
  text << "%result = OpExtInst %" << type << " %glsl " << instruction << arguments << "\n"
       << "%result_word = " << (type == "uint" ? "OpCopyObject %uint" : "OpBitcast %uint") << " %result\n"
       << "%target = OpAccessChain %word_ptr %out %0 %id\n"
       << "OpStore %target %result_word\nOpReturn\nOpFunctionEnd\n";
  return text.str();
}

// Every tuple of `operands` values of `values`, as the words of the input buffer.
Words tuples_of(const std::vector<uint32_t>& values, unsigned operands) {
  // The count is the number of values raised to the number of operands: 28 floats make 784 pairs,
  // but would make 21952 triples.
  size_t count = 1;
  for (unsigned i = 0; i < operands; ++i) count *= values.size();
  Words words;
  for (size_t tuple = 0; tuple < count; ++tuple) {
    // The tuple's number is read as digits in base values.size(), lowest first. With 28 values and
    // two operands, tuple 30 is 2 + 1 * 28 and takes values[2], values[1] and a padding 0.
    size_t rest = tuple;
    for (unsigned i = 0; i < 3; ++i) {
      // Unused places are filled with 0 because the module steps by three words even for one
      // operand.
      words.push_back(i < operands ? values[rest % values.size()] : 0);
      rest /= values.size();
    }
  }
  return words;
}

// 0x1.fffffcp-127 is the largest subnormal, one step below FLT_MIN. 88.5 and -87.5 fall just
// outside the range of the Exp row, while 126.5 is just inside that of Exp2.
const float kSpecialFloats[] = {
    0.0f,   -0.0f,  0x1p-149f,  -0x1p-149f,  0x1.fffffcp-127f, FLT_MIN,  -FLT_MIN,  1.0f,  -1.0f,  0.5f,
    -0.5f,  2.0f,   3.1415927f, -3.1415927f, 1.5707964f,       0.999f,   -0.999f,   10.0f, -10.0f, 88.5f,
    -87.5f, 126.5f, 1e10f,      FLT_MAX,     -FLT_MAX,         INFINITY, -INFINITY, NAN};
// The ternary rows take fewer, so that their tuples stay few.
const float kFewerFloats[] = {0.0f, -0.0f, 0x1p-149f, FLT_MIN, 1.0f, -1.0f, 0.5f, -2.5f, 10.0f, FLT_MAX, INFINITY, NAN};

// Zeros of both signs and NaN are not subnormal. The argument is a double, so a value too small
// for any float, such as 1e-50, counts as one.
bool is_subnormal(double x) { return x != 0 && std::fabs(x) < FLT_MIN; }

// The distance from the result, rounded to float, to the next float away from zero: 0x1p-23 for 1,
// and 0x1p-149 for 0.
double ulp_of(double exact) {
  const float magnitude = std::fabs(float(exact));
  if (!std::isfinite(magnitude)) return INFINITY;
  return std::nextafter(magnitude, INFINITY) - magnitude;
}

// Whether `actual` is what the row allows for the exact result `exact` of operands of which the first is
// `first_operand`.
bool agrees(const FloatRow& row, double exact, float actual, double first_operand) {
  // An exact NaN is settled first, since the comparisons below would all be false for it.
  if (std::isnan(exact)) return std::isnan(actual);
  // A result that the float cannot hold is rounded first; one in the subnormal range may be flushed.
  const double rounded = double(float(exact));
  // Infinities must match in sign, and a finite result never stands in for one: an exact 1e39
  // rounds to infinity and agrees with +infinity alone. This comes before the subtraction at the
  // end, which would yield NaN for two equal infinities.
  if (std::isinf(rounded) || std::isinf(actual)) return rounded == actual;
  if (std::isnan(actual)) return false;
  // Checked ahead of the precision so that rows with kExact may flush too; a zero of either sign
  // will do.
  if (is_subnormal(rounded) && actual == 0) return true;
  const Precision& p = row.precision;
  // The comparison treats +0 and -0 as equal, so the sign of a zero result is not tested.
  if (p.ulps == 0 && p.absolute == 0) return actual == rounded || (actual == 0 && rounded == 0);
  // Any step may flush a subnormal that it makes.
  double allowed = std::max(p.ulps * ulp_of(exact), double(FLT_MIN));
  // Replaces the allowance above, floor included: Exp of 10 may be 23 ulps off. Within the ranges
  // of the Exp and Exp2 rows the results do not drop below FLT_MIN, so that floor is not missed.
  if (p.ulps_grow_with_x) allowed = (3 + 2 * std::fabs(first_operand)) * ulp_of(exact);
  // The looser bound wins. Log of 0.999 is about -0.001, where three ulps are some 3.5e-10, but
  // the absolute 0x1p-21 allows about 4.8e-7.
  if (p.absolute && first_operand >= p.low && first_operand <= p.high) allowed = std::max(allowed, p.absolute);
  return std::fabs(actual - exact) <= allowed;
}

// GoogleTest builds a fixture for each test, so the rows of one test share the tools and the
// Vulkan runner, and separate tests do not.
class GlslStd450Test : public testing::Test {
 protected:
  // Input holds three words per invocation, as tuples_of lays them out, and the result has one.
  // Index 1 picks the second buffer, the one the module writes at binding 1.
  Words run(const std::string& instruction, unsigned operands, const std::string& type, const std::string& last_type,
            const Words& input) {
    const size_t invocations = input.size() / 3;
    return vulkan_.dispatch({tools_.assemble(module_of(instruction, operands, type, last_type))},
                            {input, Words(invocations)}, uint32_t(invocations))[1];
  }

  Tools tools_;
  VulkanRunner vulkan_;
};

// Each row runs all its tuples in one dispatch, and the results are then judged one by one against
// up to four candidates: the two hosts, each with the operands as given and with subnormals
// flushed.
TEST_F(GlslStd450Test, FloatInstructionsAgreeWithLibmWithinTheirPrecision) {
  for (const FloatRow& row : kFloatRows) {
    SCOPED_TRACE(row.name);
    std::vector<uint32_t> values;
    if (row.operands < 3) {
      for (float x : kSpecialFloats) values.push_back(std::bit_cast<uint32_t>(x));
    } else {
      for (float x : kFewerFloats) values.push_back(std::bit_cast<uint32_t>(x));
    }
    const Words input = tuples_of(values, row.operands);
    const Words output = run(row.name, row.operands, "float", "float", input);
    // A row stops after eight failures so that one broken instruction does not flood the log; the
    // following rows still run.
    unsigned failures = 0;
    for (size_t i = 0; i < output.size() && failures < 8; ++i) {
      double x[3];
      for (unsigned k = 0; k < 3; ++k) x[k] = std::bit_cast<float>(input[3 * i + k]);
      bool in_domain = true;
      // Written as "not outside" so that a NaN, which compares false both ways, stays in and its
      // host decides. Only the operands in use are checked: the padding zeros would put every
      // tuple of Acosh, whose range starts at 1, out of its domain.
      for (unsigned k = 0; k < row.operands; ++k) in_domain &= !(x[k] < row.low || x[k] > row.high);
      if (!in_domain) continue;
      const float actual = std::bit_cast<float>(output[i]);
      // A subnormal operand may be taken as zero of its sign.
      double flushed[3];
      for (unsigned k = 0; k < 3; ++k) flushed[k] = is_subnormal(x[k]) ? std::copysign(0.0, x[k]) : x[k];
      bool allowed = false, is_open = false;
      for (Real host : {row.host, row.other}) {
        for (const double* operands : {x, flushed}) {
          const std::optional<double> exact = host ? host(operands[0], operands[1], operands[2]) : std::nullopt;
          // Only the row's main host, on the operands as given, can leave a tuple open. A null
          // `other`, or a result that becomes open once the operands are flushed, does not excuse
          // a mismatch.
          is_open |= host == row.host && operands == x && !exact;
          allowed |= exact && agrees(row, *exact, actual, operands[0]);
        }
      }
      if (allowed || is_open) continue;
      ++failures;
      // The host has a value to dereference here, because a tuple for which it returns none was
      // skipped as open.
      ADD_FAILURE() << row.name << '(' << x[0] << ", " << x[1] << ", " << x[2] << ") gave " << actual << ", not "
                    << *row.host(x[0], x[1], x[2]);
    }
  }
}

TEST_F(GlslStd450Test, IntegerInstructionsAgreeWithTheHost) {
  // The values crowd around the points where signed and unsigned order differ: 0xffffffff is the
  // largest uint and also -1. The 14 words make 2744 triples for the clamps.
  const std::vector<uint32_t> kWords = {0,          1,          2,          3,          0x7fffffff,
                                        0x80000000, 0x80000001, 0xffffffff, 0xfffffffe, 0x00010000,
                                        0x12345678, 0xf0000000, 40,         0xffffffd8};
  for (const IntegerRow& row : kIntegerRows) {
    SCOPED_TRACE(row.name);
    const std::string type = row.is_signed ? "int" : "uint";
    const Words input = tuples_of(kWords, row.operands);
    const Words output = run(row.name, row.operands, type, type, input);
    unsigned failures = 0;
    for (size_t i = 0; i < output.size() && failures < 8; ++i) {
      const uint32_t a = input[3 * i], b = input[3 * i + 1], c = input[3 * i + 2];
      // A clamp whose bounds are the wrong way round is left open.
      if ((row.instruction == 44 && b > c) || (row.instruction == 45 && s(b) > s(c))) continue;
      // No tolerance: all 32 bits must match.
      if (output[i] == row.host(a, b, c)) continue;
      ++failures;
      ADD_FAILURE() << std::hex << row.name << '(' << a << ", " << b << ", " << c << ") gave " << output[i] << ", not "
                    << row.host(a, b, c);
    }
  }
}

// Ldexp takes its exponent as an integer: the result is exact until it overflows or falls below the subnormals.
TEST_F(GlslStd450Test, LdexpScalesByAnIntegerExponent) {
  std::vector<uint32_t> values;
  // These straddle the limits of a float. From 1, exponent 127 is still finite and 128 overflows;
  // -126 gives FLT_MIN, -149 the smallest subnormal, and -150 rounds to 0. INT_MAX and INT_MIN try
  // the ends of the operand's own type.
  const int kExponents[] = {0, 1, -1, 127, 128, -126, -127, -149, -150, 255, -300, INT_MAX, INT_MIN};
  Words input;
  for (float x : kSpecialFloats) {
    // The third word is padding, since the module reads its operands at a stride of three.
    for (int e : kExponents) input.insert(input.end(), {std::bit_cast<uint32_t>(x), uint32_t(e), 0});
  }
  const Words output = run("Ldexp", 2, "float", "int", input);
  for (size_t i = 0; i < output.size(); ++i) {
    const float x = std::bit_cast<float>(input[3 * i]);
    const int e = s(input[3 * i + 1]);
    // The clamp changes no result: even 0x1p-149 overflows when scaled by 2^1000, and even FLT_MAX
    // vanishes when scaled by 2^-1000.
    const float expected = std::ldexp(x, std::clamp(e, -1000, 1000));
    const float actual = std::bit_cast<float>(output[i]);
    // A zero also passes when the result or the operand is subnormal. ldexp(0x1p-149, 127) is
    // 0x1p-22, yet a GPU that flushes its operand rightly returns 0.
    if (std::isnan(expected)
            ? std::isnan(actual)
            : actual == expected || (is_subnormal(expected) && actual == 0) || (is_subnormal(x) && actual == 0))
      continue;
    ADD_FAILURE() << "ldexp(" << x << ", " << e << ") gave " << actual << ", not " << expected;
  }
}

// The packing instructions: each invocation takes four words `w` and writes four. glslang makes the module.
struct PackingRow {
  // More than a label: a name that starts with "Unpack" makes the test read the result lanes as
  // floats and allow them an ulp.
  const char* name;
  const char* code;  // Sets `uvec4 r` from `uvec4 w` and `vec4 f = uintBitsToFloat(w)`.
  // Takes and returns raw bits, so one signature serves both directions; lanes that the shader
  // sets to 0 must be 0 here as well.
  std::array<uint32_t, 4> (*host)(std::array<uint32_t, 4> w);
};

float f_of(uint32_t word) { return std::bit_cast<float>(word); }
uint32_t w_of(float value) { return std::bit_cast<uint32_t>(value); }
// The cast goes through int32_t because converting a negative double straight to unsigned is
// undefined. -0.5 with unit 127 is -63.5, which rounds to the even -64 and becomes 0xffffffc0; the
// caller cuts out the bits of its lane.
uint32_t norm_of(uint32_t word, double unit, double low) {
  return uint32_t(int32_t(std::nearbyint(clamp(f_of(word), low, 1) * unit)));
}
// The conversion rounds to nearest, ties to even: 65504 is the largest half, 0x7bff, while 65520
// lies midway to the next step and becomes infinity, 0x7c00. 0x1p-24 gives 1 and 0x1p-25 gives 0.
// The upper 16 bits of the result are clear, so callers can combine halves without a mask.
uint32_t half_of(uint32_t word) { return std::bit_cast<uint16_t>(static_cast<_Float16>(f_of(word))); }
// The cast to uint16_t drops the upper half, so a shifted word can be passed unmasked. Every half
// is exact as a float.
float from_half(uint32_t bits) { return float(std::bit_cast<_Float16>(uint16_t(bits))); }

// Variadic because the braced lists contain commas, which would otherwise split the macro's
// argument.
#define PACKED(...) [](std::array<uint32_t, 4> w) -> std::array<uint32_t, 4> { return __VA_ARGS__; }

// In the Snorm rows a negative lane carries sign bits above its width and must be masked, or it
// would overwrite the lanes above: -1 is 0xffffff81 and only 0x81 may stay. The top lane needs no
// mask, as the shift pushes those bits out, and Unorm lanes are never negative.
const PackingRow kPackingRows[] = {
    {"PackSnorm4x8", "r = uvec4(packSnorm4x8(f), 0, 0, 0)",
     PACKED({(norm_of(w[0], 127, -1) & 0xff) | (norm_of(w[1], 127, -1) & 0xff) << 8 |
             (norm_of(w[2], 127, -1) & 0xff) << 16 | norm_of(w[3], 127, -1) << 24})},
    {"PackUnorm4x8", "r = uvec4(packUnorm4x8(f), 0, 0, 0)",
     PACKED({norm_of(w[0], 255, 0) | norm_of(w[1], 255, 0) << 8 | norm_of(w[2], 255, 0) << 16 |
             norm_of(w[3], 255, 0) << 24})},
    {"PackSnorm2x16", "r = uvec4(packSnorm2x16(f.xy), packSnorm2x16(f.zw), 0, 0)",
     PACKED({(norm_of(w[0], 32767, -1) & 0xffff) | norm_of(w[1], 32767, -1) << 16,
             (norm_of(w[2], 32767, -1) & 0xffff) | norm_of(w[3], 32767, -1) << 16})},
    {"PackUnorm2x16", "r = uvec4(packUnorm2x16(f.xy), packUnorm2x16(f.zw), 0, 0)",
     PACKED({norm_of(w[0], 65535, 0) | norm_of(w[1], 65535, 0) << 16, norm_of(w[2], 65535, 0) | norm_of(w[3], 65535, 0)
                                                                                                    << 16})},
    {"PackHalf2x16", "r = uvec4(packHalf2x16(f.xy), packHalf2x16(f.zw), 0, 0)",
     PACKED({half_of(w[0]) | half_of(w[1]) << 16, half_of(w[2]) | half_of(w[3]) << 16})},
    {"UnpackSnorm4x8", "r = floatBitsToUint(unpackSnorm4x8(w.x))", PACKED([&] {
       std::array<uint32_t, 4> r;
       // Lane 0 is the lowest byte. The byte 0x80 is -128, and -128 / 127 lies below -1, hence the
       // std::max: 0x807f0180 unpacks to -1, 1/127, 1 and -1.
       for (unsigned i = 0; i < 4; ++i) r[i] = w_of(std::max(float(int8_t(w[0] >> 8 * i)) / 127.0f, -1.0f));
       return r;
     }())},
    {"UnpackUnorm4x8", "r = floatBitsToUint(unpackUnorm4x8(w.x))", PACKED([&] {
       std::array<uint32_t, 4> r;
       for (unsigned i = 0; i < 4; ++i) r[i] = w_of(float(uint8_t(w[0] >> 8 * i)) / 255.0f);
       return r;
     }())},
    {"UnpackSnorm2x16", "r = floatBitsToUint(vec4(unpackSnorm2x16(w.x), unpackSnorm2x16(w.y)))", PACKED([&] {
       std::array<uint32_t, 4> r;
       // Lanes 0 and 1 are the low and high halves of w[0], lanes 2 and 3 those of w[1]; the other
       // two words go unused.
       for (unsigned i = 0; i < 4; ++i)
         r[i] = w_of(std::max(float(int16_t(w[i / 2] >> 16 * (i % 2))) / 32767.0f, -1.0f));
       return r;
     }())},
    {"UnpackUnorm2x16", "r = floatBitsToUint(vec4(unpackUnorm2x16(w.x), unpackUnorm2x16(w.y)))", PACKED([&] {
       std::array<uint32_t, 4> r;
       for (unsigned i = 0; i < 4; ++i) r[i] = w_of(float(uint16_t(w[i / 2] >> 16 * (i % 2))) / 65535.0f);
       return r;
     }())},
    {"UnpackHalf2x16", "r = floatBitsToUint(vec4(unpackHalf2x16(w.x), unpackHalf2x16(w.y)))", PACKED([&] {
       std::array<uint32_t, 4> r;
       // 0x3c00bc00 gives -1 in the lower lane, from 0xbc00, and 1 in the upper one, from 0x3c00.
       for (unsigned i = 0; i < 4; ++i) r[i] = w_of(from_half(w[i / 2] >> 16 * (i % 2)));
       return r;
     }())},
};

// Each result lane is the host's, to one unit in the last place of a float (or of the packed integer), NaN as NaN.
TEST_F(GlslStd450Test, PackingInstructionsAgreeWithTheHost) {
  const float kFloats[] = {0.0f,     -0.0f,    0x1p-149f, -FLT_MIN, 0.5f,      -0.5f,    1.0f,
                           -1.0f,    2.0f,     -3.0f,     1.0f / 3, 0.999f,    65504.0f, 65520.0f,
                           0x1p-24f, 0x1p-25f, 1e-5f,     INFINITY, -INFINITY, 0.75f};
  // Bit patterns aimed at the unpacking rows: read as halves they include both infinities, NaN,
  // the largest finite half 0x7bff and the smallest subnormal 0x0001. Every row gets these as well
  // as the floats above, so the packing rows also meet NaN operands.
  const uint32_t kWords[] = {0, 0x7f80ff01, 0x807f0180, 0xffffffff, 0x3c00bc00, 0x7c00fc00, 0x00017bff, 0x7e00fe01};
  Words input;
  // The four lanes take values five places apart, so that they differ in kind: the first
  // invocation gets 0, -0.5, 1/3 and 0x1p-25.
  for (size_t i = 0; i + 3 < std::size(kFloats); ++i)
    for (size_t k = 0; k < 4; ++k) input.push_back(w_of(kFloats[(i + 5 * k) % std::size(kFloats)]));
  // Each start is one word further on, so each pattern appears once in each of the four places.
  for (size_t i = 0; i < std::size(kWords); ++i)
    for (size_t k = 0; k < 4; ++k) input.push_back(kWords[(i + k) % std::size(kWords)]);
  const uint32_t invocations = uint32_t(input.size() / 4);
  for (const PackingRow& row : kPackingRows) {
    SCOPED_TRACE(row.name);
    // In std430 an array of uvec4 has no padding, so element i is words 4i to 4i + 3 of the
    // buffer, the same layout that the host reads below.
    const std::string source =
        std::string("#version 320 es\nlayout(local_size_x = 1) in;") +
        "layout(std430, binding = 0) buffer In { highp uvec4 words[]; };" +
        "layout(std430, binding = 1) buffer Out { highp uvec4 results[]; };" +
        "void main() { highp uvec4 w = words[gl_GlobalInvocationID.x], r; highp vec4 f = " + "uintBitsToFloat(w); " +
        row.code + "; results[gl_GlobalInvocationID.x] = r; }";
    const bool is_unpack = std::string_view(row.name).starts_with("Unpack");
    const Words output = vulkan_.dispatch({tools_.spirv(source).first}, {input, Words(input.size())}, invocations)[1];
    unsigned failures = 0;
    for (uint32_t i = 0; i < invocations && failures < 8; ++i) {
      std::array<uint32_t, 4> w;
      std::copy_n(input.begin() + 4 * i, 4, w.begin());
      const std::array<uint32_t, 4> expected = row.host(w);
      for (unsigned k = 0; k < 4; ++k) {
        const uint32_t actual = output[4 * i + k];
        const float exact = f_of(expected[k]), got = f_of(actual);
        // Packed words must match bit for bit. The unpacking rows may be an ulp off, since they
        // divide, and may return a NaN with other bits than the host's.
        const bool agrees =
            actual == expected[k] ||
            (is_unpack && (std::isnan(exact) ? std::isnan(got) : std::fabs(got - exact) <= ulp_of(exact)));
        if (agrees) continue;
        ++failures;
        ADD_FAILURE() << std::hex << row.name << " of " << w[0] << ' ' << w[1] << ' ' << w[2] << ' ' << w[3]
                      << ": lane " << k << " gave " << actual << ", not " << expected[k];
      }
    }
  }
}

// The instructions of vectors, matrices and two results, made by glslang from GLSL: modf and frexp come out as
// ModfStruct and FrexpStruct. Each invocation takes the four floats `f`, `g` and writes the four of `r`.
TEST_F(GlslStd450Test, StructureVectorAndMatrixInstructionsAgreeWithTheHost) {
  struct Row {
    const char* code;
    // Takes floats, the operands as the GPU sees them, and computes in double. Four results are
    // always returned, with 0 where the shader writes 0.
    std::array<double, 4> (*host)(const std::array<float, 4>& f, const std::array<float, 4>& g);
    double tolerance;  // Relative to the largest magnitude of the results, or absolute below 1.
  };
  using Four = std::array<double, 4>;
  using Floats = std::array<float, 4>;
  const Row kRows[] = {
      {"highp vec4 whole; r = modf(f, whole); r.zw = whole.xy",
       [](const Floats& f, const Floats&) {
         // Two components suffice, which leaves room in `r` for both results: -3.75 gives the
         // fraction -0.75 and the whole part -3.
         double whole[2];
         return Four{std::modf(f[0], &whole[0]), std::modf(f[1], &whole[1]), whole[0], whole[1]};
       },
       0},
      {"highp ivec4 e; highp vec4 m = frexp(f, e); r = vec4(m.xy, vec2(e.xy))",
       [](const Floats& f, const Floats&) {
         int e[2];
         // The fraction lies in [0.5, 1) in magnitude: 7 is 0.875 * 2^3. For 0x1p-149 the host
         // gives 0.5 and -148; a GPU that flushes gives 0 and 0, which the second pass with
         // flushed operands accepts.
         const double m0 = std::frexp(f[0], &e[0]), m1 = std::frexp(f[1], &e[1]);
         return Four{m0, m1, double(e[0]), double(e[1])};
       },
       0},
      {"r = vec4(cross(f.xyz, g.xyz), 0)",
       [](const Floats& f, const Floats& g) {
         // Widening before the multiplication keeps each product of two floats exact in double, so
         // only the subtraction can round.
         return Four{double(f[1]) * g[2] - double(f[2]) * g[1], double(f[2]) * g[0] - double(f[0]) * g[2],
                     double(f[0]) * g[1] - double(f[1]) * g[0], 0};
       },
       0x1p-20},
      {"r = vec4(determinant(mat2(f)), determinant(mat3(f.xyz, g.xyz, f.wzy)), 0, 0)",
       [](const Floats& f, const Floats& g) {
         // The first index is the column, as in GLSL: the columns are f.xyz, g.xyz and f.wzy. The
         // determinant is expanded along the first row, m[0][0], m[1][0] and m[2][0].
         const double m[3][3] = {{f[0], f[1], f[2]}, {g[0], g[1], g[2]}, {f[3], f[2], f[1]}};
         const double three = m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) -
                              m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2]) +
                              m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
         return Four{double(f[0]) * f[3] - double(f[2]) * f[1], three, 0, 0};
       },
       0x1p-18},
      {"r = inverse(mat2(f))[0].xyxy * vec4(1, 1, 0, 0) + inverse(mat2(f))[1].xyxy * vec4(0, 0, 1, 1)",
       [](const Floats& f, const Floats&) {
         // The shader's masks lay out column 0 and then column 1 of the inverse, which is the
         // order here. For f = (2, 0, 0, 4), d is 8 and the result 0.5, 0, 0, 0.25. A zero d makes
         // the lanes infinite or NaN, which the comparison takes as open.
         const double d = double(f[0]) * f[3] - double(f[2]) * f[1];
         return Four{f[3] / d, -f[1] / d, -f[2] / d, f[0] / d};
       },
       0x1p-16},
  };
  // Ordinary values with zeros, subnormals and halves among them; no operand is infinite or NaN, whose results the
  // products of these instructions leave open.
  const float kFloats[] = {
      0.0f, -0.0f,  0x1p-149f, -0x1.fffffcp-127f, FLT_MIN,    0.5f,         -0.5f,   1.0f,   -1.0f, 2.5f, -3.75f,
      1e6f, -1e-6f, 7.0f,      1.0f / 3,          8388607.5f, -16777216.0f, 123.25f, 0.999f, 4.0f};
  Words input;
  const size_t count = std::size(kFloats);
  // Eight words per invocation, `f` and then `g`. The start moves through the whole list, so each
  // value takes each of the eight places once, and the uneven steps between places vary the
  // company it keeps.
  for (size_t i = 0; i < count; ++i)
    for (size_t k = 0; k < 8; ++k) input.push_back(w_of(kFloats[(i + 3 * k + k * k) % count]));
  const uint32_t invocations = uint32_t(count);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.code);
    const std::string source = std::string("#version 320 es\nlayout(local_size_x = 1) in;") +
                               "layout(std430, binding = 0) buffer In { highp vec4 words[]; };" +
                               "layout(std430, binding = 1) buffer Out { highp vec4 results[]; };" +
                               "void main() { highp uint id = gl_GlobalInvocationID.x; highp vec4 f = words[2u * id]," +
                               " g = words[2u * id + 1u], r; " + row.code + "; results[id] = r; }";
    const Words output =
        vulkan_.dispatch({tools_.spirv(source).first}, {input, Words(4 * invocations)}, invocations)[1];
    unsigned failures = 0;
    for (uint32_t i = 0; i < invocations && failures < 8; ++i) {
      Floats f, g;
      for (unsigned k = 0; k < 4; ++k) f[k] = f_of(input[8 * i + k]), g[k] = f_of(input[8 * i + 4 + k]);
      // The subnormals of both vectors are flushed together, keeping their signs, to form the
      // other set of operands that the GPU may have used.
      Floats flushed_f = f, flushed_g = g;
      for (float& x : flushed_f) x = is_subnormal(x) ? std::copysign(0.0f, x) : x;
      for (float& x : flushed_g) x = is_subnormal(x) ? std::copysign(0.0f, x) : x;
      for (unsigned k = 0; k < 4; ++k) {
        const float actual = f_of(output[4 * i + k]);
        bool agrees = false;
        // A lane passes if it agrees with the host on either set of operands; each lane is judged
        // on its own.
        for (const auto& [a, b] : {std::pair{f, g}, std::pair{flushed_f, flushed_g}}) {
          const Four exact = row.host(a, b);
          if (!std::isfinite(exact[k])) {
            agrees = true;  // A singular matrix: left open.
            continue;
          }
          // The error is measured against the largest of the four results, so that a small lane is
          // not held to its own magnitude. If the largest is 1024, the cross product may be off by
          // 0x1p-20 * 1024 = 0x1p-10 in each lane.
          double scale = 1;
          for (double x : exact) scale = std::max(scale, std::fabs(x));
          // Even with a tolerance of 0 the difference may reach FLT_MIN, which lets a flushed
          // subnormal through.
          agrees |= std::fabs(actual - exact[k]) <= std::max(row.tolerance * scale, double(FLT_MIN)) ||
                    (row.tolerance == 0 && is_subnormal(exact[k]) && actual == 0);
        }
        if (agrees) continue;
        ++failures;
        ADD_FAILURE() << row.code << " of " << f[0] << ' ' << f[1] << ' ' << f[2] << ' ' << f[3] << " / " << g[0] << ' '
                      << g[1] << ' ' << g[2] << ' ' << g[3] << ": lane " << k << " gave " << actual << ", not "
                      << row.host(f, g)[k];
      }
    }
  }
}

}  // namespace
}  // namespace quor::test

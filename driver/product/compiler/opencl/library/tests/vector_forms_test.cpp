// Each vector form of a function works lane by lane: every lane equals the scalar function of that lane, bit for bit,
// for float and half, every integer type and every width.

#include <gtest/gtest.h>
#include <llvm/IR/Module.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "compiler/opencl/job.h"
#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

// Every buffer has 64 * 16 elements, enough for the widest form, and narrower widths use only the
// start of it.
constexpr uint64_t kVectors = 64;
constexpr uint32_t kLargestWidth = 16;

// The call is a template. X, Y, Z and V are replaced as plain text wherever they occur, so these
// capitals may not appear in a call for another purpose. W, Q, N and E stay in the text as names
// that the kernel declares.
struct Shape {
  const char* name;
  // Of the operands X, Y and Z, of W, a variable of the operands' type, of Q, an int variable of their width, and of
  // N, the lanes of Z converted to int; V converts to the operands' type.
  const char* call;
};

const Shape kShapes[] = {
    {"one_operand", "sin(X)"},
    {"generic_of_generics", "tan(X)"},
    {"two_generic_operands", "atan2(X, Y)"},
    {"lanewise_framework", "fmax(floor(X), fabs(Y))"},
    {"two_operands", "fmod(X, Y)"},
    {"three_operands", "fma(X, Y, Z)"},
    {"scalar_second", "fmin(X, (E)0.5f)"},
    {"scalar_exponent", "ldexp(X, 3)"},
    {"through_a_pointer", "fract(X, &W) + W"},
    {"generic_through_a_pointer", "sincos(X, &W) + W"},
    {"whole_and_part", "modf(X * (E)3.5f, &W) + W"},
    {"quotient_through_a_pointer", "remquo(X, Y, &Q) + V(Q)"},
    {"remainders_far_apart", "fmod(ldexp(X, N * 3), ldexp(Y, -N * 3))"},
    {"nearest_remainders_far_apart", "remainder(ldexp(X, N * 3), ldexp(Y, -N * 3))"},
    {"integer_exponent", "ldexp(X, ilogb(Y))"},
    {"integer_powers_and_roots", "pown(X, N) + rootn(Y, N)"},
    {"blends", "mix(X, Y, Z) * smoothstep(Y, Z, X)"},
    {"steps_and_signs", "step(Y, X) + sign(X) * degrees(X) + radians(Y)"},
    {"log_gamma_and_its_sign", "lgamma_r(X, &Q) * V(Q) + lgamma(trunc(Y))"},
};

// Builds a kernel that evaluates the same call twice on the same operands, once on whole vectors
// into out and once element by element into scalar.
std::string kernel_of(const Shape& shape, const std::string& element, uint32_t width) {
  std::string vector = element + (width > 1 ? std::to_string(width) : "");
  std::string quotient = width > 1 ? "int" + std::to_string(width) : "int";
  // A three-element vector takes the space of four in memory, so work-item i's lanes start at 4 *
  // i and the fourth element is skipped.
  uint32_t stride = width == 3 ? 4 : width;
  std::string text = element == "half" ? "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n" : "";
  text += "typedef " + element + " E;\n";
  auto call = [&](const std::string& x, const std::string& y, const std::string& z, const std::string& type) {
    std::string result = shape.call;
    for (auto [name, value] : {std::pair{"X", x}, {"Y", y}, {"Z", z}, {"V", "convert_" + type}}) {
      // The search restarts at the beginning after each replacement, so it ends only because no
      // replacement contains the letter it stands for. In the scalar loop, fmod(X, Y) becomes
      // fmod(a[at], b[at]).
      for (size_t at; (at = result.find(name)) != std::string::npos;) result.replace(at, 1, value);
    }
    return result;
  };
  text +=
      "kernel void lanes(global E* out, global E* scalar, global const E* a, global const E* b, "
      "global const E* c) {\n  size_t i = get_global_id(0);\n";
  // The braces end the scope of the vector W, Q and N, and the scalar loop then declares its own
  // under the same names. N is converted from Z, so both forms derive their integer operand from
  // the same elements of c.
  std::string third = "((global const " + vector + "*)c)[i]";
  text += "  { " + vector + " W; " + quotient + " Q; " + quotient + " N = convert_" + quotient + "(" + third +
          "); ((global " + vector + "*)out)[i] = " +
          call("((global const " + vector + "*)a)[i]", "((global const " + vector + "*)b)[i]", third, vector) + "; }\n";
  text += "  for (int j = 0; j < " + std::to_string(width) + "; ++j) {\n    size_t at = i * " + std::to_string(stride) +
          " + j;\n    E W; int Q; int N = convert_int(c[at]);\n    scalar[at] = " +
          call("a[at]", "b[at]", "c[at]", element) + ";\n  }\n}\n";
  return text;
}

// Each shape runs once for float and once for half through the shared template, and make converts
// the generated float to the element type.
class VectorFormTest : public LaunchFixture, public testing::WithParamInterface<Shape> {
 protected:
  template <typename T>
  void expect_lanes_equal_scalars(const std::string& element, T (*make)(float)) {
    // The fixed seed makes the operands repeatable. The generator lives outside the loop over
    // widths, so each width continues the sequence with new operands.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> values(-40, 40);
    for (uint32_t width : {2u, 3u, 4u, 8u, 16u}) {
      // Every width's program names its kernel lanes, so each gets a fresh job.
      recreate();
      std::string source = kernel_of(GetParam(), element, width);
      // On failure the message includes the generated source, since the text exists nowhere else.
      ASSERT_EQ(clcc_build(job, source.c_str(), "-cl-std=CL2.0"), CLCC_SUCCESS) << log() << source;
      size_t count = kVectors * kLargestWidth;
      std::span<T> out = machine.allocate<T>(count), scalar = machine.allocate<T>(count);
      std::span<T> a = machine.allocate<T>(count), b = machine.allocate<T>(count), c = machine.allocate<T>(count);
      for (size_t i = 0; i < count; ++i) {
        a[i] = make(values(random));
        b[i] = make(values(random));
        c[i] = make(values(random));
      }
      // The first lanes take the values at the edges, which the lanes must handle as the scalar form does.
      const float edges[] = {INFINITY, -INFINITY, NAN, -0.0f};
      // With width 2 these values fall to work-items 0 and 1, and with width 4 or more they are
      // all in work-item 0. They replace only X, so Y and Z keep random values there.
      for (size_t i = 0; i < std::size(edges); ++i) a[i] = make(edges[i]);
      auto address = [&](std::span<T> memory) { return bytes_of(machine.address_of(memory)); };
      NdRange range{1, {kVectors, 1, 1}, {kVectors, 1, 1}, {0, 0, 0}};
      ASSERT_EQ(launch("lanes", {address(out), address(scalar), address(a), address(b), address(c)}, range), "");
      // This must be the stride that kernel_of wrote into the source, or the host would compare
      // padding.
      uint32_t stride = width == 3 ? 4 : width;
      for (size_t i = 0; i < kVectors; ++i) {
        for (uint32_t lane = 0; lane < width; ++lane) {
          size_t at = i * stride + lane;
          // Comparing bytes makes identical NaNs equal and tells -0 from +0, where == would do the
          // opposite.
          ASSERT_EQ(std::memcmp(&out[at], &scalar[at], sizeof(T)), 0) << element << width << " lane " << lane;
        }
      }
    }
  }
};

TEST_P(VectorFormTest, FloatLanesEqualTheScalarForm) {
  expect_lanes_equal_scalars<float>("float", [](float x) { return x; });
}

TEST_P(VectorFormTest, HalfLanesEqualTheScalarForm) {
  // The conversion rounds each operand to half before the launch, so both forms read the same
  // stored halves.
  expect_lanes_equal_scalars<_Float16>("half", [](float x) { return static_cast<_Float16>(x); });
}

// The shape's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, VectorFormTest, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// Of the integer operands X, Y and Z; V converts to the operands' type.
const Shape kIntegerShapes[] = {
    {"magnitudes", "V(abs(X)) ^ V(abs_diff(X, Y))"},
    {"halving_sums", "hadd(X, Y) ^ rhadd(Y, Z)"},
    {"rotations", "rotate(X, Y)"},
    {"bit_counts", "clz(X) + ctz(Y) + popcount(Z)"},
    {"high_products", "mul_hi(X, Y) ^ mad_hi(Y, Z, X)"},
    {"saturated_products", "mad_sat(X, Y, Z)"},
    {"saturated_sums", "add_sat(X, Y) ^ sub_sat(Y, Z)"},
    {"extremes", "max(X, Y) ^ min(Y, Z) ^ clamp(X, min(Y, Z), max(Y, Z))"},
    {"scalar_extremes", "max(X, (E)3) ^ min(Y, (E)7) ^ clamp(Z, (E)1, (E)5)"},
    {"bit_selection", "bitselect(X, Y, Z)"},
};

// The integer counterpart of kernel_of needs no W, Q or N, because its calls use only X, Y, Z, V
// and E.
std::string integer_kernel_of(const Shape& shape, const std::string& element, uint32_t width) {
  std::string vector = element + std::to_string(width);
  uint32_t stride = width == 3 ? 4 : width;
  // V is needed where a function returns another type. abs of a char4 is a uchar4, so V(abs(X))
  // becomes convert_char4(abs(...)) for the vector and convert_char(abs(a[at])) for each lane.
  auto call = [&](const std::string& x, const std::string& y, const std::string& z, const std::string& type) {
    std::string result = shape.call;
    for (auto [name, value] : {std::pair{"X", x}, {"Y", y}, {"Z", z}, {"V", "convert_" + type}}) {
      for (size_t at; (at = result.find(name)) != std::string::npos;) result.replace(at, 1, value);
    }
    return result;
  };
  // The operand for work-item i as a whole vector: for char4 and buffer a this is ((global const
  // char4*)a)[i].
  auto lanes = [&](const char* buffer) { return "((global const " + vector + "*)" + buffer + ")[i]"; };
  return "typedef " + element + " E;\nkernel void lanes(global E* out, global E* scalar, global const E* a, " +
         "global const E* b, global const E* c) {\n  size_t i = get_global_id(0);\n  ((global " + vector +
         "*)out)[i] = " + call(lanes("a"), lanes("b"), lanes("c"), vector) + ";\n  for (int j = 0; j < " +
         std::to_string(width) + "; ++j) {\n    size_t at = i * " + std::to_string(stride) +
         " + j;\n    scalar[at] = " + call("a[at]", "b[at]", "c[at]", element) + ";\n  }\n}\n";
}

class IntegerVectorFormTest : public LaunchFixture, public testing::WithParamInterface<Shape> {
 protected:
  template <typename T>
  void expect_lanes_equal_scalars(const std::string& element) {
    // The 64-bit generator fills all the bits of the widest element types, and narrower types keep
    // the low bits.
    std::mt19937_64 random(5);
    for (uint32_t width : {2u, 3u, 4u, 8u, 16u}) {
      recreate();
      std::string source = integer_kernel_of(GetParam(), element, width);
      ASSERT_EQ(clcc_build(job, source.c_str(), "-cl-std=CL2.0"), CLCC_SUCCESS) << log() << source;
      size_t count = kVectors * kLargestWidth;
      std::span<T> out = machine.allocate<T>(count), scalar = machine.allocate<T>(count);
      std::span<T> a = machine.allocate<T>(count), b = machine.allocate<T>(count), c = machine.allocate<T>(count);
      // Random bits, some of them shifted down to small values; the first lanes take the values at the edges.
      for (std::span<T> operand : {a, b, c}) {
        // About half of the draws are shifted right by 0 to 63 bits. A shift by 60 leaves a value
        // from 0 to 15, which gives small shift counts and long runs of leading zeros that plain
        // random bits seldom have in wide types.
        for (T& value : operand) value = static_cast<T>(random() >> (random() % 2 ? random() % 64 : 0));
      }
      // For unsigned types -1 is the maximum and the minimum is 0, so the list repeats some values
      // there.
      const T edges[] = {0, static_cast<T>(-1), std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), 1};
      for (size_t i = 0; i < std::size(edges); ++i) {
        // Y takes the edges in reverse order, so the first five lanes pair 0 with 1, -1 with the
        // maximum, the minimum with itself, the maximum with -1, and 1 with 0. These pairs reach
        // the saturation and high-product limits, while Z stays random.
        a[i] = edges[i];
        b[std::size(edges) - 1 - i] = edges[i];
      }
      auto address = [&](std::span<T> memory) { return bytes_of(machine.address_of(memory)); };
      NdRange range{1, {kVectors, 1, 1}, {kVectors, 1, 1}, {0, 0, 0}};
      ASSERT_EQ(launch("lanes", {address(out), address(scalar), address(a), address(b), address(c)}, range), "");
      uint32_t stride = width == 3 ? 4 : width;
      for (size_t i = 0; i < kVectors; ++i) {
        for (uint32_t lane = 0; lane < width; ++lane) {
          size_t at = i * stride + lane;
          // Integers of equal value have equal bits, so == is as strict here as a comparison of
          // bytes.
          ASSERT_EQ(out[at], scalar[at]) << element << width << " lane " << lane << " of " << i;
        }
      }
    }
  }
};

// Signed and unsigned types of each size run separately because saturation, high products,
// extremes and halving sums depend on the sign.
TEST_P(IntegerVectorFormTest, LanesEqualTheScalarFormForEveryType) {
  expect_lanes_equal_scalars<int8_t>("char");
  expect_lanes_equal_scalars<uint8_t>("uchar");
  expect_lanes_equal_scalars<int16_t>("short");
  expect_lanes_equal_scalars<uint16_t>("ushort");
  expect_lanes_equal_scalars<int32_t>("int");
  expect_lanes_equal_scalars<uint32_t>("uint");
  expect_lanes_equal_scalars<int64_t>("long");
  expect_lanes_equal_scalars<uint64_t>("ulong");
}

INSTANTIATE_TEST_SUITE_P(Shapes, IntegerVectorFormTest, testing::ValuesIn(kIntegerShapes),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// Whether a call of a vector form is still a call of the library's function when the library is linked. The
// compiler makes instructions or intrinsics of the others first, so their vector forms in the library serve only
// the library's own calls; the lane tests above cover the forms that calls reach.
struct VectorCall {
  // The type of the elements of the kernel's buffer, from which X, Y and Z are read.
  const char* type;
  const char* call;  // Of the operands X, Y and Z of the type.
  // The mangled name of the form. In _Z3dotDv4_fS_, 3 is the length of dot, Dv4_f is a vector of
  // four floats and S_ repeats that type for the second operand.
  const char* name;
  // Whether the built module must hold a definition under that name.
  bool reaches;
};

// The element type can decide the outcome: mul_hi reaches the library for long4 but not for int4.
// The false rows are checked as strictly as the true ones, so a change in either direction fails
// the test.
constexpr VectorCall kVectorCalls[] = {
    {"float4", "dot(X, Y)", "_Z3dotDv4_fS_", true},
    {"half4", "dot(X, Y)", "_Z3dotDv4_DhS_", true},
    {"float3", "cross(X, Y)", "_Z5crossDv3_fS_", true},
    {"half4", "cross(X, Y)", "_Z5crossDv4_DhS_", true},
    {"float2", "length(X)", "_Z6lengthDv2_f", true},
    {"half3", "distance(X, Y)", "_Z8distanceDv3_DhS_", true},
    {"float4", "normalize(X)", "_Z9normalizeDv4_f", true},
    {"float3", "fast_length(X)", "_Z11fast_lengthDv3_f", true},
    {"float2", "fast_distance(X, Y)", "_Z13fast_distanceDv2_fS_", true},
    {"float4", "fast_normalize(X)", "_Z14fast_normalizeDv4_f", true},
    {"float4", "round(X)", "_Z5roundDv4_f", false},
    {"half8", "rint(X)", "_Z4rintDv8_Dh", false},
    {"float16", "copysign(X, Y)", "_Z8copysignDv16_fS_", false},
    {"float4", "frexp(X, (int4*)&Y)", "_Z5frexpDv4_fPU3AS4Dv4_i", false},
    {"float4", "max(X, Y)", "_Z3maxDv4_fS_", false},
    {"half4", "min(X, Y)", "_Z3minDv4_DhS_", false},
    {"float3", "clamp(X, Y, Z)", "_Z5clampDv3_fS_S_", false},
    {"float4", "clamp(X, 0.0f, 1.0f)", "_Z5clampDv4_fff", false},
    {"char4", "rotate(X, Y)", "_Z6rotateDv4_cS_", true},
    {"ushort8", "rotate(X, Y)", "_Z6rotateDv8_tS_", true},
    {"uint2", "rotate(X, Y)", "_Z6rotateDv2_jS_", true},
    {"long3", "rotate(X, Y)", "_Z6rotateDv3_lS_", true},
    {"long4", "mul_hi(X, Y)", "_Z6mul_hiDv4_lS_", true},
    {"ulong2", "mad_hi(X, Y, Z)", "_Z6mad_hiDv2_mS_S_", true},
    {"int4", "mul_hi(X, Y)", "_Z6mul_hiDv4_iS_", false},
    {"uchar4", "mad_hi(X, Y, Z)", "_Z6mad_hiDv4_hS_S_", false},
    {"uchar4", "abs(X)", "_Z3absDv4_h", false},
    {"long4", "abs_diff(X, Y)", "_Z8abs_diffDv4_lS_", false},
    {"char4", "hadd(X, Y)", "_Z4haddDv4_cS_", false},
    {"ulong4", "rhadd(X, Y)", "_Z5rhaddDv4_mS_", false},
    {"short4", "clz(X)", "_Z3clzDv4_s", false},
    {"ulong4", "popcount(X)", "_Z8popcountDv4_m", false},
    {"char4", "add_sat(X, Y)", "_Z7add_satDv4_cS_", false},
    {"ulong4", "sub_sat(X, Y)", "_Z7sub_satDv4_mS_", false},
    {"int4", "clamp(X, Y, Z)", "_Z5clampDv4_iS_S_", false},
    {"short8", "max(X, Y)", "_Z3maxDv8_sS_", true},
    {"ulong2", "min(X, Y)", "_Z3minDv2_mS_", true},
    {"uchar16", "ctz(X)", "_Z3ctzDv16_h", true},
    {"int3", "mad_sat(X, Y, Z)", "_Z7mad_satDv3_iS_S_", true},
    {"ulong4", "bitselect(X, Y, Z)", "_Z9bitselectDv4_mS_S_", false},
    {"int4", "mul24(X, Y)", "_Z5mul24Dv4_iS_", false},
    {"uint4", "mad24(X, Y, Z)", "_Z5mad24Dv4_jS_S_", false},
    {"long4", "upsample(convert_int4(X), convert_uint4(Y))", "_Z8upsampleDv4_iDv4_j", false},
};

class VectorCallTest : public LaunchFixture {};

// Each row is built in a job of its own, so the module shows what that one call brought in.
TEST_F(VectorCallTest, OnlyTheseVectorFormsReachTheLibrary) {
  for (const VectorCall& row : kVectorCalls) {
    recreate();
    std::string call = row.call;
    // X, Y and Z become the first three elements of the buffer. Their values do not matter,
    // because the test inspects the module and launches nothing.
    for (auto [name, value] : {std::pair{"X", "a[0]"}, {"Y", "a[1]"}, {"Z", "a[2]"}}) {
      for (size_t at; (at = call.find(name)) != std::string::npos;) call.replace(at, 1, value);
    }
    // The result type varies by row, for instance float for dot and float3 for cross, so the store
    // takes it from __typeof__, which does not evaluate the call. Storing the result keeps the
    // call in use.
    const std::string source = std::string("#pragma OPENCL EXTENSION cl_khr_fp16 : enable\nkernel void k(global ") +
                               row.type + "* a, global void* r) { *(global __typeof__(" + call + ")*)r = " + call +
                               "; }\n";
    ASSERT_EQ(clcc_build(job, source.c_str(), "-cl-std=CL2.0"), CLCC_SUCCESS) << log() << source;
    const llvm::Function* form = job->module->getFunction(row.name);
    // An absent name and a mere declaration both count as not reached, since neither has a body in
    // the module.
    EXPECT_EQ(form && !form->isDeclaration(), row.reaches) << row.call << " on " << row.type;
  }
}

}  // namespace
}  // namespace quor

// The common, relational and geometric functions against the host's, over edge values and random ones.

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <random>
#include <type_traits>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

constexpr uint64_t kCount = 128;
constexpr float kInfinity = INFINITY;
// Sixteen values: zeros of both signs, subnormals such as 1e-40f, the ends of the normal range,
// infinities, a NaN and a few plain numbers. fill relies on the count being coprime to its step of
// 5.
constexpr float kEdges[] = {0,       -0.0f,    1,         -1,         0.5f, 1e-40f, -1e-40f, FLT_MIN,
                            FLT_MAX, -FLT_MAX, kInfinity, -kInfinity, NAN,  3,      -2.5f,   100};

// Pairs an expression in OpenCL C with the host function that gives the expected value for the
// same a, b and c.
struct Row {
  const char* call;  // Of the floats a, b and c.
  float (*exact)(float a, float b, float c);
};

// The lambda captures nothing, so it converts to the plain function pointer in Row, and its float
// return type turns a bool into 1 or 0. A comma in the expression must stand inside parentheses,
// or the preprocessor takes it for another argument.
#define ROW(call, expression)                                                                             \
  Row {                                                                                                   \
    call, [](float a, [[maybe_unused]] float b, [[maybe_unused]] float c) -> float { return expression; } \
  }

float as_float(int32_t bits) { return std::bit_cast<float>(bits); }
// Zero is returned as it came, so -0.0f keeps its sign, which the bitwise comparison of the exact
// test would notice; a NaN gives 0.
float sign_of(float x) { return x > 0 ? 1.0f : x < 0 ? -1.0f : std::isnan(x) ? 0.0f : x; }

// Exact results: the relational tests as 1 or 0, the selections, and the common functions that round once.
const Row kExactRows[] = {
    ROW("isequal(a, b)", a == b),
    ROW("isnotequal(a, b)", a != b),
    ROW("isgreater(a, b)", a > b),
    ROW("isgreaterequal(a, b)", a >= b),
    ROW("isless(a, b)", a < b),
    ROW("islessequal(a, b)", a <= b),
    ROW("islessgreater(a, b)", a<b || a> b),
    ROW("isordered(a, b)", !std::isnan(a) && !std::isnan(b)),
    ROW("isunordered(a, b)", std::isnan(a) || std::isnan(b)),
    ROW("isnan(a)", std::isnan(a)),
    ROW("isinf(a)", std::isinf(a)),
    ROW("isfinite(a)", std::isfinite(a)),
    ROW("isnormal(a)", std::isnormal(a)),
    ROW("signbit(a)", std::signbit(a)),
    ROW("select(a, b, isless(a, b))", a < b ? b : a),
    ROW("bitselect(a, b, c)", as_float((std::bit_cast<int32_t>(a) & ~std::bit_cast<int32_t>(c)) |
                                       (std::bit_cast<int32_t>(b) & std::bit_cast<int32_t>(c)))),
    ROW("max(a, b)", std::fmax(a, b)),
    ROW("min(a, b)", std::fmin(a, b)),
    ROW("clamp(a, fmin(b, c), fmax(b, c))", std::fmin(std::fmax(a, std::fmin(b, c)), std::fmax(b, c))),
    ROW("step(a, b)", b < a ? 0.0f : 1.0f),
    ROW("sign(a)", sign_of(a)),
    ROW("(float)any((int4)(0, as_int(a), 0, 1))", std::signbit(a) && !std::isnan(a) ? 1.0f : 0.0f),
    ROW("(float)all((int2)(as_int(a), as_int(b)))", std::bit_cast<int32_t>(a) < 0 && std::bit_cast<int32_t>(b) < 0),
    ROW("(float)isless((float4)(a), (float4)(b)).z", a < b ? -1.0f : 0.0f),
};

// Evaluates a list of expressions on the GPU over shared operands, which fill has to write before
// run_rows launches anything.
class CommonTest : public LaunchFixture {
 protected:
  // Runs each call over the same operands; out[row * kCount + i].
  std::vector<float> run_rows(const std::vector<std::string>& calls, std::span<float> a, std::span<float> b,
                              std::span<float> c) {
    std::string source;
    // Each expression becomes a kernel of its own, k0, k1 and so on, in one source that is built
    // once.
    for (size_t row = 0; row < calls.size(); ++row) {
      source += "kernel void k" + std::to_string(row) +
                "(global float* out, global const float* x, global const float* y, global const float* z) {\n"
                "  size_t i = get_global_id(0);\n  float a = x[i], b = y[i], c = z[i];\n  out[i] = " +
                calls[row] + ";\n}\n";
    }
    build(source.c_str());
    std::vector<float> results;
    NdRange range{1, {kCount, 1, 1}, {64, 1, 1}, {0, 0, 0}};
    for (size_t row = 0; row < calls.size(); ++row) {
      std::span<float> out = machine.allocate<float>(kCount);
      std::string name = "k" + std::to_string(row);
      std::string fault = launch(name.c_str(),
                                 {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(a)),
                                  bytes_of(machine.address_of(b)), bytes_of(machine.address_of(c))},
                                 range);
      // An expectation that does not return, so a row that fails still appends its kCount values
      // and the later rows keep their place in the result.
      EXPECT_EQ(fault, "") << calls[row];
      results.insert(results.end(), out.begin(), out.end());
    }
    return results;
  }

  // Expects kCount elements in each span. The first 16 rows pair an edge value with an edge value,
  // the next 16 a random a with an edge b, and from row 32 on both are random; c is random
  // throughout. The fixed seed gives each call the same sequence.
  void fill(std::span<float> a, std::span<float> b, std::span<float> c) {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> values(-8, 8);
    for (size_t i = 0; i < kCount; ++i) {
      a[i] = i < std::size(kEdges) ? kEdges[i] : values(random);
      // Since 5 and 16 share no factor, 16 steps in a row visit every edge once, in another order
      // than a does. Row 0 takes index 1 and so sets 0 against -0.0f, row 1 takes index 6, and row
      // 3 wraps to index 0.
      b[i] = kEdges[(i * 5 + 1) % std::size(kEdges)];
      if (i >= 2 * std::size(kEdges)) b[i] = values(random);
      c[i] = values(random);
    }
  }
};

// Compares bit patterns, so a zero of the wrong sign counts as an error, except where either zero
// is allowed; NaNs match whatever their payload.
TEST_F(CommonTest, ExactFunctionsEqualTheHosts) {
  std::span<float> a = machine.allocate<float>(kCount), b = machine.allocate<float>(kCount),
                   c = machine.allocate<float>(kCount);
  fill(a, b, c);
  std::vector<std::string> calls;
  for (const Row& row : kExactRows) calls.push_back(row.call);
  std::vector<float> results = run_rows(calls, a, b, c);
  for (size_t row = 0; row < std::size(kExactRows); ++row) {
    for (size_t i = 0; i < kCount; ++i) {
      float expected = kExactRows[row].exact(a[i], b[i], c[i]);
      float actual = results[row * kCount + i];
      // Which of two zeros the larger or the smaller is, the standard leaves open.
      std::string_view call = kExactRows[row].call;
      // Matches the start of the row's text, so a new row that may return either zero has to begin
      // with one of these names or be added here.
      bool either_zero = call.starts_with("max") || call.starts_with("min") || call.starts_with("clamp");
      bool same = std::bit_cast<uint32_t>(expected) == std::bit_cast<uint32_t>(actual) ||
                  (std::isnan(expected) && std::isnan(actual)) || (either_zero && expected == 0 && actual == 0);
      EXPECT_TRUE(same) << kExactRows[row].call << " of " << a[i] << ", " << b[i] << ", " << c[i] << " gives " << actual
                        << ", not " << expected;
    }
  }
}

// The geometric functions of three-element vectors, within a few ulps of the host's long double.
TEST_F(CommonTest, GeometricFunctionsAreCloseToTheHosts) {
  std::span<float> a = machine.allocate<float>(kCount), b = machine.allocate<float>(kCount),
                   c = machine.allocate<float>(kCount);
  fill(a, b, c);
  // Replaces infinities, NaNs and FLT_MAX, which would leave no finite value to measure an error
  // against. What remains of a and b is at most 100 in magnitude, so even after the factor 2^100
  // in the length row the lanes fit a float, though their squares do not.
  for (size_t i = 0; i < kCount; ++i) {
    if (!std::isfinite(a[i]) || std::fabs(a[i]) > 1e30f) a[i] = 1.5f;
    if (!std::isfinite(b[i]) || std::fabs(b[i]) > 1e30f) b[i] = -0.75f;
  }
  // The position in this list is the row number that the switch in exact and the choice of scale
  // below go by, so the three must change together.
  std::vector<std::string> calls = {
      "dot((float3)(a, b, c), (float3)(c, a, b))",
      "length((float3)(a, b, c))",
      "distance((float3)(a, b, c), (float3)(c, b, a))",
      "normalize((float3)(a, b, c)).y",
      "cross((float3)(a, b, c), (float3)(c, a, b)).x",
      "length((float2)(a * 0x1p100f, b * 0x1p100f))",
      "smoothstep(-1.0f, 2.0f, a)",
      "mix(a, b, 0.25f)",
  };
  using Real = long double;
  auto exact = [](size_t row, Real a, Real b, Real c) -> Real {
    Real norm = std::sqrt(a * a + b * b + c * c);
    switch (row) {
      case 0: return a * c + b * a + c * b;
      case 1: return norm;
      // The middle lanes are both b and cancel, which leaves the two outer differences.
      case 2: return std::sqrt((a - c) * (a - c) + (c - a) * (c - a));
      // A vector of length zero is expected back unchanged, which also avoids dividing by zero.
      case 3: return norm == 0 ? b : b / norm;
      case 4: return b * b - c * a;
      case 5: return std::sqrt(a * a + b * b) * std::ldexp(Real{1}, 100);
      case 6: {
        // The edges -1 and 2 lie 3 apart: a = 0.5 gives t = 0.5 and a result of 0.5, while an a
        // outside the edges is clamped to 0 or 1.
        Real t = std::clamp((a + 1) / 3, Real{0}, Real{1});
        return t * t * (3 - 2 * t);
      }
      default: return a + (b - a) * 0.25L;
    }
  };
  std::vector<float> results = run_rows(calls, a, b, c);
  for (size_t row = 0; row < calls.size(); ++row) {
    for (size_t i = 0; i < kCount; ++i) {
      Real expected = exact(row, a[i], b[i], c[i]);
      // The error is measured against the largest operand and not the result, which may be close
      // to zero after cancellation. The floor keeps the tolerance above zero when the operands are
      // all tiny.
      Real scale = std::max({std::fabs(Real{a[i]}), std::fabs(Real{b[i]}), std::fabs(Real{c[i]}), Real{1e-30}});
      if (row == 0 || row == 4) scale *= scale;  // Sums of products lose to cancellation what their terms hold.
      // This row's results carry the factor 2^100, so only a relative error makes sense; an
      // expected zero has to be met exactly.
      if (row == 5) scale = std::fabs(expected);
      // The results of normalize and smoothstep are at most 1 in magnitude, however large the
      // operands are.
      if (row == 6 || row == 3) scale = 1;
      // Eight times 2^-24, which is half the spacing of floats just above 1. With operands near 8
      // that allows an error of about 3.8e-6.
      Real tolerance = 8 * scale * std::ldexp(Real{1}, -24);
      EXPECT_LE(std::fabs(results[row * kCount + i] - expected), tolerance)
          << calls[row] << " of " << a[i] << ", " << b[i] << ", " << c[i];
    }
  }
}

// The geometric functions of every width, in float and half, against the host's long double: at scales whose
// squares overflow or underflow the type, with an infinite lane, a NaN lane and zeros. The fast forms, whose
// square roots are within 8192 ulps, are measured where nothing overflows.
template <typename T>
struct Geometry {
  static constexpr bool kIsHalf = std::is_same_v<T, _Float16>;
  // The gap between 1 and the next larger value, with 10 fraction bits in a half and 23 in a
  // float.
  static constexpr long double kEpsilon = kIsHalf ? 0x1p-10L : 0x1p-23L;
  static constexpr long double kLargest = kIsHalf ? 65504.0L : FLT_MAX;
  // The smallest subnormal, which is also the spacing of values near zero, where a relative
  // tolerance would be too strict.
  static constexpr long double kSmallest = kIsHalf ? 0x1p-24L : 0x1p-149L;
  // In order: a plain scale, one whose squares overflow, one whose squares underflow or lose bits,
  // and one where the lanes themselves are subnormal. For half, 2^10 squared is 2^20, past 65504.
  // With random values up to 8 the lanes stay within the type, as 8 * 2^10 is 8192.
  static constexpr long double kScales[] = {1, kIsHalf ? 0x1p10L : 0x1p100L, kIsHalf ? 0x1p-10L : 0x1p-100L,
                                            kIsHalf ? 0x1p-20L : 0x1p-140L};
};

constexpr uint32_t kGeometryVectors = 64;
// Slots 0 to 2 hold the single values, 3 to 6 up to four normalised lanes, 8 and 9 the fast length
// and distance, and 10 to 13 the fast normalised lanes. The offsets in geometry_kernel and
// expect_geometry must agree.
constexpr uint32_t kGeometryStride = 16;  // Results of one vector: dot, length, distance, the normalised lanes...

// Vectors are read with vloadn, which steps by n elements, so those of three lanes lie packed and
// the host can index them by v * width. A pointer to a three-lane vector would step by four
// elements instead.
std::string geometry_kernel(const char* element, uint32_t width, bool fast) {
  const std::string n = std::to_string(width), vector = element + n;
  std::string text = std::string("#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n") + "kernel void k(global " +
                     element + "* out, global const " + element + "* a, global const " + element +
                     "* b) {\n  size_t i = get_global_id(0);\n  " + vector + " x = vload" + n + "(i, a), y = vload" +
                     n + "(i, b);\n  global " + element + "* o = out + i * " + std::to_string(kGeometryStride) +
                     ";\n  o[0] = dot(x, y);\n  o[1] = length(x);\n" + "  o[2] = distance(x, y);\n  vstore" + n +
                     "(normalize(x), 0, o + 3);\n";
  // OpenCL C defines the fast forms for float only, so the source for half must leave them out.
  if (fast)
    text +=
        "  o[8] = fast_length(x);\n  o[9] = fast_distance(x, y);\n  vstore" + n + "(fast_normalize(x), 0, o + 10);\n";
  return text + "}\n";
}

class GeometryTest : public LaunchFixture {
 protected:
  // Builds and runs the kernel for widths 2, 3 and 4, then recomputes each result in long double.
  // A failed assertion leaves only this function, so the caller still goes on to its next element
  // type.
  template <typename T>
  void expect_geometry(const char* element) {
    using G = Geometry<T>;
    using Real = long double;
    std::mt19937 random(13);
    std::uniform_real_distribution<float> values(-8, 8);
    for (uint32_t width : {2u, 3u, 4u}) {
      recreate();
      const bool fast = !G::kIsHalf;
      const std::string source = geometry_kernel(element, width, fast);
      ASSERT_EQ(clcc_build(job, source.c_str(), "-cl-std=CL2.0"), CLCC_SUCCESS) << log();
      const size_t lanes = size_t{kGeometryVectors} * width;
      std::span<T> a = machine.allocate<T>(lanes), b = machine.allocate<T>(lanes);
      std::span<T> out = machine.allocate<T>(size_t{kGeometryVectors} * kGeometryStride);
      for (size_t lane = 0; lane < lanes; ++lane) {
        // lane / width is the vector's number, so all lanes of one vector share a scale and the
        // scales repeat every four vectors: 0, 4, 8 and so on are the plain ones.
        const Real scale = G::kScales[lane / width % std::size(G::kScales)];
        a[lane] = static_cast<T>(values(random) * scale);
        b[lane] = static_cast<T>(values(random) * scale);
      }
      // The first vectors: zeros of both signs, an infinite lane, a NaN lane, lanes far apart.
      for (uint32_t lane = 0; lane < width; ++lane) a[lane] = static_cast<T>(lane % 2 ? -0.0f : 0.0f);
      // Only x gets special lanes: vector 1 an infinity, vector 2 a NaN in its second lane, and
      // vector 3 the two scales far apart. Its y stays finite, so the flags below need to look at
      // x alone.
      a[width] = static_cast<T>(-INFINITY);
      a[2 * width + 1] = static_cast<T>(NAN);
      // One lane whose square overflows beside one whose square underflows: the scale must come from the larger.
      a[3 * width] = static_cast<T>(G::kScales[1]);
      a[3 * width + 1] = static_cast<T>(G::kScales[3]);
      NdRange range{1, {kGeometryVectors, 1, 1}, {kGeometryVectors, 1, 1}, {0, 0, 0}};
      ASSERT_EQ(
          launch("k",
                 {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(a)), bytes_of(machine.address_of(b))},
                 range),
          "");
      for (uint32_t v = 0; v < kGeometryVectors; ++v) {
        const T* x = &a[size_t{v} * width];
        const T* y = &b[size_t{v} * width];
        const T* o = &out[size_t{v} * kGeometryStride];
        Real dot = 0, magnitudes = 0, squares = 0, differences = 0;
        bool infinite = false, nan = false;
        for (uint32_t lane = 0; lane < width; ++lane) {
          dot += Real(x[lane]) * Real(y[lane]);
          magnitudes += std::fabs(Real(x[lane]) * Real(y[lane]));
          squares += Real(x[lane]) * Real(x[lane]);
          // Rounded to T before it is squared, so the rounding of the subtraction is part of the
          // expected value and does not count against the distance.
          Real difference = Real(static_cast<T>(x[lane] - y[lane]));
          differences += difference * difference;
          // The casts to float lose nothing, since a float holds every half exactly.
          infinite |= std::isinf(float(x[lane]));
          nan |= std::isnan(float(x[lane]));
        }
        const std::string where = std::string(element) + std::to_string(width) + " vector " + std::to_string(v);
        // Within `ulps` of `expected`, or of its magnitude `scale`; a result past the type's range is infinite.
        auto expect_near = [&](T actual, Real expected, Real scale, Real ulps, const char* what) {
          if (nan || std::isnan(float(expected))) {
            EXPECT_TRUE(std::isnan(float(actual))) << what << " of " << where;
          } else if (std::fabs(expected) > G::kLargest * (1 + G::kEpsilon)) {
            EXPECT_TRUE(std::isinf(float(actual))) << what << " of " << where << " gives " << float(actual);
          } else {
            EXPECT_LE(std::fabs(Real(actual) - expected), ulps * G::kEpsilon * scale + 2 * G::kSmallest)
                << what << " of " << where << " gives " << float(actual) << ", not " << double(expected);
          }
        };
        const Real length = std::sqrt(squares);
        // Products past the range may be infinities of both signs, whose sum is NaN.
        if (!infinite && magnitudes <= G::kLargest) expect_near(o[0], dot, magnitudes, 2 * width, "dot");
        expect_near(o[1], infinite ? INFINITY : length, length, 4, "length");
        if (!infinite) expect_near(o[2], std::sqrt(differences), std::sqrt(differences), 4, "distance");
        for (uint32_t lane = 0; lane < width; ++lane) {
          // Three cases: a zero vector comes back as it is; with an infinite lane the infinite
          // ones become 1 or -1 and the others 0, so (-infinity, 5) gives (-1, 0); otherwise each
          // lane is divided by the length.
          Real expected = length == 0 ? Real(x[lane])
                          : infinite  ? (std::isinf(float(x[lane])) ? std::copysign(Real(1), Real(x[lane])) : 0)
                                      : Real(x[lane]) / length;
          expect_near(o[3 + lane], expected, 1, 4, "normalize");
        }
        // Leaves the vectors of plain scale, 0, 4, 8 up to 60, for the fast forms. Vector 0 is the
        // zero vector, whose length is 0 and whose lanes must come back unchanged.
        if (!fast || v % std::size(G::kScales) != 0 || infinite || nan) continue;
        // 8192 steps of 2^-23 make 2^-10, a relative error of about one in a thousand.
        constexpr Real kFastUlps = 8192;
        expect_near(o[8], length, length, kFastUlps, "fast_length");
        expect_near(o[9], std::sqrt(differences), std::sqrt(differences), kFastUlps, "fast_distance");
        for (uint32_t lane = 0; lane < width; ++lane)
          expect_near(o[10 + lane], length == 0 ? Real(x[lane]) : Real(x[lane]) / length, 1, kFastUlps,
                      "fast_normalize");
      }
    }
  }
};

TEST_F(GeometryTest, FunctionsOfEveryWidthAreCloseToTheHosts) {
  expect_geometry<float>("float");
  expect_geometry<_Float16>("half");
}

// A NaN lane makes every lane of normalize NaN, also beside an infinite lane, which alone would make the others 0.
TEST_F(GeometryTest, NormalizeOfANanLaneIsNanBesideAnInfiniteOne) {
  // The NaN and the infinity are read from a buffer, so their values are unknown when the kernel
  // is compiled and normalize has to work them out at run time.
  build(R"(
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
kernel void k(global float* out, global const float* lanes) {
  float nan = lanes[0], infinity = lanes[1];
  vstore2(normalize((float2)(infinity, nan)), 0, out);
  vstore4(normalize((float4)(1.0f, -infinity, nan, 0.0f)), 0, out + 2);
  vstore_half3(convert_float3(normalize((half3)((half)nan, (half)-infinity, (half)2))), 0, (global half*)(out + 6));
})");
  constexpr size_t kFloatLanes = 6, kHalfLanes = 3;
  // Six floats take the two-lane and the four-lane result, and two more give 8 bytes, enough for
  // the three halves stored from out + 6 on.
  std::span<float> lanes = machine.allocate<float>(2), out = machine.allocate<float>(kFloatLanes + 2);
  lanes[0] = NAN;
  lanes[1] = kInfinity;
  ASSERT_EQ(launch("k", {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(lanes))},
                   NdRange{1, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}}),
            "");
  for (size_t lane = 0; lane < kFloatLanes; ++lane) EXPECT_TRUE(std::isnan(out[lane])) << "float lane " << lane;
  // The last results are packed halves, so these bytes have to be read as _Float16 and not as
  // floats.
  const auto* halves = reinterpret_cast<const _Float16*>(&out[kFloatLanes]);
  for (size_t lane = 0; lane < kHalfLanes; ++lane) EXPECT_TRUE(std::isnan(float(halves[lane]))) << "half lane " << lane;
}

}  // namespace
}  // namespace quor

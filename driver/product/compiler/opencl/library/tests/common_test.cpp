// The common, relational and geometric functions against the host's, over edge values and random ones.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

constexpr uint64_t kCount = 128;
constexpr float kInfinity = INFINITY;
constexpr float kEdges[] = {0,       -0.0f,    1,         -1,         0.5f, 1e-40f, -1e-40f, FLT_MIN,
                            FLT_MAX, -FLT_MAX, kInfinity, -kInfinity, NAN,  3,      -2.5f,   100};

struct Row {
  const char* call;  // Of the floats a, b and c.
  float (*exact)(float a, float b, float c);
};

#define ROW(call, expression)                                                                             \
  Row {                                                                                                   \
    call, [](float a, [[maybe_unused]] float b, [[maybe_unused]] float c) -> float { return expression; } \
  }

float as_float(int32_t bits) { return std::bit_cast<float>(bits); }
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

class CommonTest : public LaunchFixture {
 protected:
  // Runs each call over the same operands; out[row * kCount + i].
  std::vector<float> run_rows(const std::vector<std::string>& calls, std::span<float> a, std::span<float> b,
                              std::span<float> c) {
    std::string source;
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
      EXPECT_EQ(fault, "") << calls[row];
      results.insert(results.end(), out.begin(), out.end());
    }
    return results;
  }

  void fill(std::span<float> a, std::span<float> b, std::span<float> c) {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> values(-8, 8);
    for (size_t i = 0; i < kCount; ++i) {
      a[i] = i < std::size(kEdges) ? kEdges[i] : values(random);
      b[i] = kEdges[(i * 5 + 1) % std::size(kEdges)];
      if (i >= 2 * std::size(kEdges)) b[i] = values(random);
      c[i] = values(random);
    }
  }
};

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
  for (size_t i = 0; i < kCount; ++i) {
    if (!std::isfinite(a[i]) || std::fabs(a[i]) > 1e30f) a[i] = 1.5f;
    if (!std::isfinite(b[i]) || std::fabs(b[i]) > 1e30f) b[i] = -0.75f;
  }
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
      case 2: return std::sqrt((a - c) * (a - c) + (c - a) * (c - a));
      case 3: return norm == 0 ? b : b / norm;
      case 4: return b * b - c * a;
      case 5: return std::sqrt(a * a + b * b) * std::ldexp(Real{1}, 100);
      case 6: {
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
      Real scale = std::max({std::fabs(Real{a[i]}), std::fabs(Real{b[i]}), std::fabs(Real{c[i]}), Real{1e-30}});
      if (row == 0 || row == 4) scale *= scale;  // Sums of products lose to cancellation what their terms hold.
      if (row == 5) scale = std::fabs(expected);
      if (row == 6 || row == 3) scale = 1;
      Real tolerance = 8 * scale * std::ldexp(Real{1}, -24);
      EXPECT_LE(std::fabs(results[row * kCount + i] - expected), tolerance)
          << calls[row] << " of " << a[i] << ", " << b[i] << ", " << c[i];
    }
  }
}

}  // namespace
}  // namespace quor

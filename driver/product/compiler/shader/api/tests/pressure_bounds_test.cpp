// The pre-RA scheduler passes over a function when a cheap bound of each block's register pressure stays below its
// threshold, and over a region when a bound of the peak of any order that it could find reaches its block's pressure.
// The first bound must never be below the pressure that the full computation finds, the second never above the peak
// that the scheduler finds; the back end's check option computes each beside what it bounds and fails the compile
// where one is wrong.

#include <gtest/gtest.h>

#include <string>

#include "compiler/codegen/passes.h"
#include "compiler/shader/api/tests/test_compile.h"
#include "made_shaders.h"

namespace quor::test {
namespace {

constexpr const char* kCheckBounds = "vestrel-check-pressure-bounds";

class PressureBounds : public testing::Test {
 protected:
  PressureBounds() { EXPECT_TRUE(setCodeGenOption(kCheckBounds, "true")); }
  ~PressureBounds() override { EXPECT_TRUE(setCodeGenOption(kCheckBounds, "false")); }

  static void expectCompiles(cmpbe_shader_kind kind, const std::string& source) {
    const Outcome outcome = run({.sources = {{kind, source}}});
    EXPECT_EQ(outcome.result, CMPBE_OK) << outcome.log;
  }
};

// Vectors built a part at a time in branches and loops, read whole and in part, some of their lanes never written.
std::string parts_across_blocks(int count) {
  std::string source =
      "#version 310 es\nprecision highp float;\nuniform vec4 u;\nuniform int n;\nout vec4 o;\nvoid main() {\n"
      "  vec4 v;\n  vec3 w = u.xyz;\n";
  for (int index = 0; index < count; ++index) {
    const std::string i = std::to_string(index);
    source += "  if (u.x > " + i + ".0) v.x = w.y; else v.y = w.z * " + i + ".5;\n";
    source += "  for (int k = 0; k < n; ++k) { w.xz = v.xy + w.zx; if (w.x > u.w) break; }\n";
  }
  return source + "  o = v + vec4(w, 1.0);\n}\n";
}

// A block far over the threshold is scheduled, which its code shows; one far under it is passed over as before.
TEST_F(PressureBounds, LetTheSchedulerReorderABlockOverItsThreshold) {
  auto compile = [](const std::string& source, bool scheduled) {
    EXPECT_TRUE(setCodeGenOption("vestrel-presched", scheduled ? "true" : "false"));
    const Outcome outcome = run({.sources = {{CMPBE_SHADER_FRAGMENT, source}}});
    EXPECT_TRUE(setCodeGenOption("vestrel-presched", "true"));
    EXPECT_EQ(outcome.result, CMPBE_OK) << outcome.log;
    return outcome.binaries;
  };
  EXPECT_NE(compile(held_values(40), true), compile(held_values(40), false));
  EXPECT_EQ(compile(held_values(4), true), compile(held_values(4), false));
}

TEST_F(PressureBounds, AreNeverBelowThePressureOfTheMadeShaders) {
  constexpr int kStride = 7;  // a sample, each kind and length of the set among it
  for (int index = 0; index < bench::kMadeShaders; index += kStride) {
    const bool vertex = index % 2 == 0;
    SCOPED_TRACE(index);
    expectCompiles(vertex ? CMPBE_SHADER_VERTEX : CMPBE_SHADER_FRAGMENT, bench::make_shader(index, vertex));
  }
}

TEST_F(PressureBounds, AreNeverBelowThePressureOfGeneratedShapes) {
  const std::string shapes[] = {
      repeated(500, "float", "x += sin(x * 3.0);"),
      repeated(200, "float", "x = x > u ? sin(x) : cos(x * u);"),
      held_values(20),
      held_values(120),
      parts_across_blocks(12),
  };
  for (const std::string& source : shapes) {
    SCOPED_TRACE(source.substr(0, 200));
    expectCompiles(CMPBE_SHADER_FRAGMENT, source);
  }
}

}  // namespace
}  // namespace quor::test

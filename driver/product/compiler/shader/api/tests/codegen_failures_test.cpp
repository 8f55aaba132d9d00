// GPUs that the code generator cannot serve fail the compile with a line in its log, and the next compile goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "compiler/shader/api/tests/test_compile.h"
#include "gpu/products/products.h"

namespace quor::test {
namespace {

const Source kCompute{CMPBE_SHADER_COMPUTE, R"(#version 310 es
  layout(local_size_x = 4) in;
  buffer Data { float values[]; };
  void main() { values[gl_GlobalInvocationID.x] *= 2.0; })"};

uint32_t find_kelmarr_gpu() {
  const auto& revisions = gpu::product_revisions();
  auto found = std::ranges::find_if(revisions, [](const gpu::ProductRevision& revision) {
    return revision.features.has(gpu::Feature::Family_kelmarr);
  });
  return found == revisions.end() ? 0 : found->gpu_id;
}

TEST(CodeGenFailures, AGpuWithoutCodeGeneratorFailsWithALogLine) {
  const uint32_t kelmarr = find_kelmarr_gpu();
  ASSERT_NE(kelmarr, 0u);
  constexpr uint32_t kUnknownGpu = 0x1234;
  for (uint32_t gpu_id : {kUnknownGpu, kelmarr}) {
    SCOPED_TRACE(gpu_id);
    const Outcome failed = run({.sources = {kCompute}, .gpu_id = gpu_id});
    EXPECT_EQ(failed.result, CMPBE_FAILED);
    EXPECT_NE(failed.log.find("L0005"), std::string::npos) << failed.log;

    const Outcome next = run({.sources = {kCompute}, .gpu_id = gpu::kDefaultGpuId});
    EXPECT_EQ(next.result, CMPBE_OK) << next.log;
    EXPECT_FALSE(next.binaries.front().bytes.empty());
  }
}

// A uniform that nests structs more deeply than a binary can describe is refused by the checks, before any binary.
TEST(CodeGenFailures, AShaderTheBinaryCannotHoldFailsWithALogLine) {
  constexpr int kLevels = 300;
  std::string source = "#version 300 es\nprecision highp float;\nout vec4 colour;\nstruct S0 { float a; };\n";
  std::string path;
  for (int level = 1; level < kLevels; ++level) {
    source += "struct S" + std::to_string(level) + " { S" + std::to_string(level - 1) + " s; };\n";
    path += ".s";
  }
  source += "uniform S" + std::to_string(kLevels - 1) + " deep;\nvoid main() { colour = vec4(deep" + path + ".a); }\n";
  const Outcome failed = run({.sources = {{CMPBE_SHADER_FRAGMENT, source}}, .stages = CMPBE_STAGES_COMPILE});
  EXPECT_EQ(failed.result, CMPBE_FAILED);
  EXPECT_NE(failed.log.find("Nesting is too deep"), std::string::npos) << failed.log;
}

}  // namespace
}  // namespace quor::test

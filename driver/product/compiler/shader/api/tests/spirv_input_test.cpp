#include <gtest/gtest.h>

#include <cstring>

#include "compiler/shader/api/tests/test_compile.h"
#include "compiler/shader/lir/printer.h"

namespace quor::test {
namespace {

// An empty compute shader "main" of 4 × 1 × 1 invocations.
constexpr uint32_t kEmptyCompute[] = {
    0x07230203, 0x00010000, 0,  16,         0,     // Header: magic, version 1.0, generator, bound, schema.
    0x00020011, 1,                                 // OpCapability Shader
    0x0003000E, 0,          1,                     // OpMemoryModel Logical GLSL450
    0x0005000F, 5,          1,  0x6E69616D, 0,     // OpEntryPoint GLCompute %1 "main"
    0x00060010, 1,          17, 4,          1, 1,  // OpExecutionMode %1 LocalSize 4 1 1
    0x00020013, 2,                                 // %2 = OpTypeVoid
    0x00030021, 3,          2,                     // %3 = OpTypeFunction %2
    0x00050036, 2,          1,  0,          3,     // %1 = OpFunction %2 None %3
    0x000200F8, 4,                                 // %4 = OpLabel
    0x000100FD,                                    // OpReturn
    0x00010038,                                    // OpFunctionEnd
};

Compile spirv_compile(std::span<const uint32_t> words) {
  Compile compile;
  compile.desc.spirv_input = true;
  std::string bytes(words.size_bytes(), '\0');
  std::memcpy(bytes.data(), words.data(), bytes.size());
  compile.sources = {{CMPBE_SHADER_COMPUTE, bytes}};
  return compile;
}

TEST(SpirvInput, CompilesAModuleToMachineCode) {
  const Outcome outcome = run(spirv_compile(kEmptyCompute));
  ASSERT_EQ(outcome.result, CMPBE_OK) << outcome.log;
  ASSERT_EQ(outcome.binaries.size(), 1u);
  EXPECT_FALSE(outcome.binaries[0].bytes.empty());
}

TEST(SpirvInput, KeepsTheModulesPropertiesInTheLir) {
  const std::string text = final_lir(spirv_compile(kEmptyCompute));
  EXPECT_NE(text.find("!workgroup_size.x=4"), std::string::npos) << text;
}

TEST(SpirvInput, RefusesWhatIsNoModule) {
  const struct {
    std::span<const uint32_t> words;
    const char* message;
  } cases[] = {
      {std::span(kEmptyCompute).first(4), "SPIR-V header not recognized"},
      {std::span(kEmptyCompute).first(std::size(kEmptyCompute) - 1), "Function without OpFunctionEnd"},
  };
  for (const auto& row : cases) {
    const Outcome outcome = run(spirv_compile(row.words));
    EXPECT_EQ(outcome.result, CMPBE_FAILED);
    EXPECT_NE(outcome.log.find(row.message), std::string::npos) << outcome.log;
  }
}

}  // namespace
}  // namespace quor::test

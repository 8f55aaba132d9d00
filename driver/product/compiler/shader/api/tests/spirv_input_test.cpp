#include <gtest/gtest.h>

#include <cstring>

#include "compiler/shader/api/tests/test_compile.h"
#include "compiler/shader/lir/printer.h"

namespace quor::test {
namespace {

Compile spirv_compile(const Source& module) {
  Compile compile;
  compile.desc.spirv_input = true;
  compile.sources = {module};
  return compile;
}

// The first bytes of a module.
Source cut(const Source& module, size_t bytes) { return {module.kind, module.bytes.substr(0, bytes)}; }

TEST(SpirvInput, CompilesModulesToMachineCode) {
  for (const Source& module : kSpirvModules) {
    const Outcome outcome = run(spirv_compile(module));
    ASSERT_EQ(outcome.result, CMPBE_OK) << outcome.log;
    ASSERT_EQ(outcome.binaries.size(), 1u);
    EXPECT_FALSE(outcome.binaries[0].bytes.empty());
  }
}

TEST(SpirvInput, CompilesTheModulesOfShadersOfEveryStage) {
  const auto modules = spirv_shader_modules();
  EXPECT_GE(modules.size(), 8u);
  for (const auto& [name, module] : modules) {
    const Outcome outcome = run(spirv_compile(module));
    EXPECT_EQ(outcome.result, CMPBE_OK) << name << ": " << outcome.log;
  }
}

// What is kept of a compile, its LIR and the types of its symbols, holds nothing of the module's words.
TEST(SpirvInput, CompilingAndThenLinkingGivesWhatOneCallGives) {
  for (const auto& [name, module] : spirv_shader_modules()) {
    Compile compile = spirv_compile(module);
    compile.stages = CMPBE_STAGES_COMPILE;
    const Outcome compiled = run(compile);
    ASSERT_EQ(compiled.result, CMPBE_OK) << name << ": " << compiled.log;
    Compile link = spirv_compile(compiled.binaries[0]);
    link.stages = CMPBE_STAGE_LINK;
    const Outcome linked = run(link);
    ASSERT_EQ(linked.result, CMPBE_OK) << name << ": " << linked.log;
    EXPECT_EQ(linked.binaries, run(spirv_compile(module)).binaries) << name;
  }
}

TEST(SpirvInput, KeepsTheModulesPropertiesInTheLir) {
  const std::string text = final_lir(spirv_compile(kSpirvModules[0]));
  EXPECT_NE(text.find("!workgroup_size.x=4"), std::string::npos) << text;
}

TEST(SpirvInput, RefusesWhatIsNoModule) {
  const Source& module = kSpirvModules[0];
  const struct {
    size_t bytes;
    const char* message;
  } cases[] = {
      {4 * sizeof(uint32_t), "SPIR-V header not recognized"},
      {module.bytes.size() - sizeof(uint32_t), "Function without OpFunctionEnd"},
  };
  for (const auto& row : cases) {
    const Outcome outcome = run(spirv_compile(cut(module, row.bytes)));
    EXPECT_EQ(outcome.result, CMPBE_FAILED);
    EXPECT_NE(outcome.log.find(row.message), std::string::npos) << outcome.log;
  }
}

}  // namespace
}  // namespace quor::test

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

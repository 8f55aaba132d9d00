/*
 * Feeds SPIR-V modules to the compiler and checks its binaries, its LIR and its error messages.
 * The modules are either the handwritten words of kSpirvModules or files from the module
 * directory, looked up by name. spirv_compile() wraps one module as a request, which a test may
 * narrow to some stages before run(). Tests of the LIR search its printed text, taken either as it
 * goes to code generation or deserialized from the output of a compile without the link.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <string_view>

#include "compiler/shader/api/tests/test_compile.h"
#include "compiler/shader/lir/printer.h"
#include "compiler/shader/lir/serialize.h"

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
  // Without this bound, a directory with no modules would let the loop pass with nothing compiled.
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
    // The binary of the first call keeps the kind of its shader and becomes the only source of the
    // second.
    Compile link = spirv_compile(compiled.binaries[0]);
    link.stages = CMPBE_STAGE_LINK;
    const Outcome linked = run(link);
    ASSERT_EQ(linked.result, CMPBE_OK) << name << ": " << linked.log;
    // Source compares both kind and bytes, so the binaries must be identical, not just equivalent.
    EXPECT_EQ(linked.binaries, run(spirv_compile(module)).binaries) << name;
  }
}

TEST(SpirvInput, KeepsTheModulesPropertiesInTheLir) {
  // The first module declares a local size of 4 × 1 × 1, hence the 4.
  const std::string text = final_lir(spirv_compile(kSpirvModules[0]));
  EXPECT_NE(text.find("!workgroup_size.x=4"), std::string::npos) << text;
}

const Source& shader_module(std::string_view name) {
  // Static, so that the files are read once and the returned reference stays valid between tests.
  static const auto modules = spirv_shader_modules();
  const auto found = std::ranges::find(modules, name, &std::pair<std::string, Source>::first);
  EXPECT_NE(found, modules.end()) << name;
  return found->second;
}

// The LIR that a compile keeps, before the link.
std::string compiled_lir(const Source& module) {
  Compile compile = spirv_compile(module);
  compile.stages = CMPBE_STAGES_COMPILE;
  const Outcome outcome = run(compile);
  EXPECT_EQ(outcome.result, CMPBE_OK) << outcome.log;
  const std::string& bytes = outcome.binaries.at(0).bytes;
  const lir::ContextPtr context =
      cmpbep_context_deserialize({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, {});
  // A failed deserialization gives empty text, in which the callers' searches find nothing, so
  // their tests fail.
  return context ? cmpbep_module_print(*context) : std::string();
}

TEST(SpirvInput, WritesThePositionThroughItsTransformFeedbackCopy) {
  const std::string text = compiled_lir(shader_module("position.vert.spv"));
  EXPECT_NE(text.find("@gl_quor_XFB_Position space 1 size 1 builtin 70"), std::string::npos) << text;
  EXPECT_NE(text.find("viewport_transform f32x4"), std::string::npos) << text;
}

TEST(SpirvInput, StoresEachElementOfABuiltInArrayOfAPatchApart) {
  const std::string text = compiled_lir(shader_module("levels.tesc.spv"));
  // The stores of the body, before the copies to the stage variables.
  const std::regex store("= store f32 align 4 (%[0-9]+),");
  std::set<std::string> addresses;
  // The set merges repeated addresses: four stores through one register would count as 1, not 4.
  for (auto match = std::sregex_iterator(text.begin(), text.end(), store); match != std::sregex_iterator(); ++match)
    addresses.insert((*match)[1]);
  EXPECT_EQ(addresses.size(), 4u) << text;
}

TEST(SpirvInput, RecordsTheTypesAndPrecisionsOfColourSlots) {
  const std::string text = final_lir(spirv_compile(shader_module("location2.frag.spv")));
  EXPECT_NE(text.find("!gfx.spdf_scalar_types=DABAAAAA !gfx.output_precisions=BACAAAAA"), std::string::npos) << text;
  EXPECT_NE(text.find("blend_unsigned"), std::string::npos) << text;
}

TEST(SpirvInput, RefusesWhatIsNoModule) {
  const Source& module = kSpirvModules[0];
  // Sixteen bytes are one word short of the five-word header; the second cut drops the last word,
  // which is the OpFunctionEnd of `main`.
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

#include <gtest/gtest.h>

#include <string>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/printer.h"
#include "compiler/shader/passes/simplify.h"
#include "compiler/shader/spirv/compile.h"
#include "compiler/shader/spirv/outputs.h"
#include "compiler/shader/spirv/tests/spirv_words.h"

namespace quor::spirv_test {
namespace {

using spv::Op;

class SpirvTranslator : public ::testing::Test {
 protected:
  spirv_compile_result compile(const Words& module, ShaderKind kind = ShaderKind::Compute, const char* entry = "main") {
    _essl_init_compiler_options(&options_, 0, nullptr);
    _essl_mempool_tracker_init(tracker_, contextPoolMalloc, contextPoolFree);
    EXPECT_TRUE(_essl_mempool_init(arena_, 0, tracker_));
    EXPECT_TRUE(_essl_error_init(&log_, &arena_, nullptr, nullptr, 0));
    context_ = cmpbep_context_create_spirv({.options = &options_, .kind = kind, .log = &log_});
    return cmpbep_spirv_compile(*context_, module.words(), entry, nullptr);
  }

  std::string log() const {
    std::string text(_essl_error_get_log_size(&log_), '\0');
    _essl_error_copy_log(&log_, text.data(), text.size());
    return text.c_str();
  }

  std::string lir() const { return cmpbep_module_print(*context_); }

  cmpbe_options options_;
  essl_mempool_tracker tracker_;
  essl_mempool arena_;
  essl_error_context log_{};
  lir::ContextPtr context_;
};

TEST_F(SpirvTranslator, CompilesTheSmallestComputeShaderWithItsWorkgroupSize) {
  Words module = compute_header();
  module.op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::LocalSize), 8, 2, 1});
  compute_body(module);
  ASSERT_EQ(compile(module), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  EXPECT_NE(text.find("!workgroup_size.x=8 !workgroup_size.y=2 !workgroup_size.z=1"), std::string::npos) << text;
  EXPECT_NE(text.find("!gfx.lang_desc=VERSION_SPIRV"), std::string::npos) << text;
  EXPECT_NE(text.find("entry __start"), std::string::npos) << text;
}

TEST_F(SpirvTranslator, FindsTheEntryPointOnlyByNameAndStage) {
  const struct {
    ShaderKind kind;
    const char* entry;
    spirv_compile_result result;
  } cases[] = {
      {ShaderKind::Compute, "main", spirv_compile_result::Ok},
      {ShaderKind::Vertex, "main", spirv_compile_result::Failed},
      {ShaderKind::Compute, "other", spirv_compile_result::Failed},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(compile(compute_module(), row.kind, row.entry), row.result) << row.entry;
    if (row.result == spirv_compile_result::Failed) {
      EXPECT_NE(log().find("Could not find an entrypoint with the specified name and stage"), std::string::npos)
          << log();
    }
  }
}

TEST_F(SpirvTranslator, RefusesRecursion) {
  // %1 calls %5, which calls %1.
  Words module = compute_header();
  module.op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpFunctionCall, {2, 7, 5})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {})
      .op(Op::OpFunction, {2, 5, 0, 3})
      .op(Op::OpLabel, {6})
      .op(Op::OpFunctionCall, {2, 8, 1})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  EXPECT_EQ(compile(module), spirv_compile_result::Failed);
  EXPECT_NE(log().find("S0053: Callgraph has recursion"), std::string::npos) << log();
}

TEST_F(SpirvTranslator, CallsFunctionsWithTheirArguments) {
  // %1 calls %5 (int) -> int with the constant 7; %5 returns its parameter.
  Words module = compute_header();
  module.op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpTypeInt, {9, 32, 1})
      .op(Op::OpTypeFunction, {10, 9, 9})
      .op(Op::OpConstant, {9, 11, 7})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpFunctionCall, {9, 7, 5, 11})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {})
      .op(Op::OpFunction, {9, 5, 0, 10})
      .op(Op::OpFunctionParameter, {9, 12})
      .op(Op::OpLabel, {6})
      .op(Op::OpReturnValue, {12})
      .op(Op::OpFunctionEnd, {});
  ASSERT_EQ(compile(module), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  EXPECT_NE(text.find("function _5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("call void _5 %0"), std::string::npos) << text;
}

TEST_F(SpirvTranslator, ChainsTheBlocksOfAFunctionInTheOrderOfItsLabels) {
  // Two labels and a branch between them: the entry block goes to the first label's, which goes to the second's.
  Words module = compute_header();
  module.op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpBranch, {5})
      .op(Op::OpLabel, {5})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  ASSERT_EQ(compile(module), spirv_compile_result::Ok) << log();
  const lir::Function* entry = context_->module->functions.back();
  ASSERT_EQ(entry->blocks.size(), 4u) << lir();
  const lir::Block* first = entry->blocks[0];
  ASSERT_EQ(first->successors().begin() != first->successors().end(), true);
  EXPECT_EQ(*first->successors().begin(), entry->blocks[2]) << lir();
  EXPECT_EQ(*entry->blocks[2]->successors().begin(), entry->blocks[3]) << lir();
  EXPECT_EQ(*entry->blocks[3]->successors().begin(), entry->exit) << lir();
}

TEST_F(SpirvTranslator, RecordsAFragmentShaderWithoutColourOutputs) {
  Words module(16);
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::Fragment), 1}, "main")
      .op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::OriginUpperLeft)})
      .op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::EarlyFragmentTests)});
  compute_body(module);
  ASSERT_EQ(compile(module, ShaderKind::Fragment), spirv_compile_result::Ok) << log();
  const std::string text = lir();
  EXPECT_NE(text.find("!gfx.early_fragment_tests=1"), std::string::npos) << text;
  EXPECT_NE(text.find("!gfx.spdf_scalar_types=AAAAAAAA !gfx.output_precisions=AAAAAAAA"), std::string::npos) << text;
  EXPECT_EQ(text.find("buffer_usage.color_write"), std::string::npos) << text;
}

TEST_F(SpirvTranslator, PlacesComponentsBesideThoseOfTheSameLocation) {
  ASSERT_EQ(compile(compute_module()), spirv_compile_result::Ok) << log();
  lir::Function* function = context_->module->functions.back();
  const lir::Builder b(function->entry);
  const uint64_t low[] = {1, 2}, high[] = {3, 4};
  lir::Node* first = lir::cmpbep_const_from_lanes64(b, cmpbep_type_with_lanes(lir::kI32, 2), low);
  lir::Node* second = lir::cmpbep_const_from_lanes64(b, cmpbep_type_with_lanes(lir::kI32, 2), high);
  EXPECT_EQ(cmpbep_spirv_place_components(*context_, function->entry, nullptr, first, 0), first);
  lir::Node* upper = cmpbep_spirv_place_components(*context_, function->entry, nullptr, second, 2);
  lir::Node* both = cmpbep_spirv_place_components(*context_, function->entry, upper, first, 0);
  ASSERT_EQ(upper->type.lanes, 4u);
  ASSERT_EQ(both->type.lanes, 4u);
  lir::Node* folded = cmpbep_node_simplify(both);
  ASSERT_TRUE(folded->is_constant()) << lir();
  for (unsigned lane = 0; lane < 4; ++lane) EXPECT_EQ(cmpbep_const_get_lane_int(folded, lane), lane + 1);
}

TEST(SpirvByteSwap, SwapsEveryWordAndNothingOfAnEmptyModule) {
  uint32_t words[] = {0x03022307, 0x00000100, 0x11223344, 0, 0xFFFFFFFF};
  cmpbep_spirv_byteswap_words(words, 0);
  EXPECT_EQ(words[0], 0x03022307u);
  cmpbep_spirv_byteswap_words(words, 5);
  const uint32_t swapped[] = {0x07230203, 0x00010000, 0x44332211, 0, 0xFFFFFFFF};
  for (size_t index = 0; index < 5; ++index) EXPECT_EQ(words[index], swapped[index]) << index;
}

}  // namespace
}  // namespace quor::spirv_test

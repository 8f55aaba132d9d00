// The pass lists of the shader kinds and GPUs, as the target's pass configurations make them.

#include <gmock/gmock.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

#include <sstream>

#include "compiler/codegen/passes.h"
#include "compiler/codegen/pipelines/pipeline.h"
#include "compiler/target/registries.h"
#include "gpu/products/products.h"

namespace quor {
namespace {

using llvm::CodeGenVariant;
using testing::HasSubstr;
using testing::Not;

constexpr uint32_t kLlvmCseGpu = 0xc0000;  // Its graphics pipelines merge machine instructions with LLVM's pass.

// The pass structure of the pipeline of `variant` on the GPU `gpuId`, one pass a line.
std::string describePipeline(CodeGenVariant variant, uint32_t gpuId = gpu::kDefaultGpuId) {
  cmpbep_codegen_init();
  std::string error;
  auto machine = llvm::Vestrel::createVestrelTargetMachine(
      {.Triple = "vestrel", .GPU = gpu::cmpbep_hw_get_revision_name(gpuId), .Variant = variant}, error);
  EXPECT_TRUE(machine) << error;
  if (!machine) return "";
  llvm::SmallVector<char, 0> object;
  llvm::raw_svector_ostream out(object);
  QuorPassManager manager;
  EXPECT_FALSE(llvm::errorToBool(cmpbep_build_pipeline(manager, *machine, out)));
  std::string text;
  llvm::raw_string_ostream structure(text);
  manager.printPassStructure(structure);
  return text;
}

TEST(Pipelines, KindsThatShareABuilderShareTheirPasses) {
  using enum CodeGenVariant;
  const std::vector<std::vector<CodeGenVariant>> groups = {{Vertex, TessEval, SpirvVertex, SpirvTessEval},
                                                           {Geometry, TessControl, SpirvGeometry, SpirvTessControl},
                                                           {Compute, SpirvCompute}};
  for (const auto& group : groups) {
    const std::string first = describePipeline(group.front());
    for (CodeGenVariant variant : group) EXPECT_EQ(describePipeline(variant), first) << static_cast<int>(variant);
  }
  EXPECT_NE(describePipeline(Fragment), describePipeline(SpirvFragment));
}

TEST(Pipelines, EachPipelineHasThePassesOfItsKind) {
  using enum CodeGenVariant;
  struct Case {
    CodeGenVariant variant;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } cases[] = {
      {Fragment,
       {"QuorHoisting", "QuorAlphaInfo", "QuorPerFragment", "VestrelNoATestVariant", "QuorTextureSkip"},
       {"QuorIDVSVariants", "QuorStoreLoadForwarding"}},
      {SpirvFragment, {"QuorHoisting", "QuorPromotePrecision", "QuorPerFragment"}, {"VestrelNoATestVariant"}},
      {FixedFunctionFragment,
       {"QuorPerFragment", "QuorTextureSkip", "VestrelUpdateMode"},
       {"QuorHoisting", "QuorAlphaInfo", "QuorPromotePrecision", "QuorOptimizeDiscard", "VestrelNoATestVariant"}},
      {Blend, {"QuorPilotShader"}, {"QuorPerFragment", "QuorTextureSkip", "VestrelUpdateMode", "QuorFeaturePresence"}},
      {Vertex, {"QuorIDVSVariants", "quor-sink-epilogue", "QuorPilotShader"}, {"QuorPerFragment", "QuorHoisting"}},
      {Compute, {"QuorStoreLoadForwarding", "machine-cse"}, {"VestrelConstCSE", "QuorIDVSVariants"}},
      {Kernel, {"load-store-vectorizer"}, {"QuorPilotShader", "QuorMemDeps", "VestrelTexelFetchYUV"}},
  };
  for (const Case& row : cases) {
    const std::string passes = describePipeline(row.variant);
    for (const char* name : row.present)
      EXPECT_THAT(passes, HasSubstr(std::string(" ") + name + "\n")) << static_cast<int>(row.variant);
    for (const char* name : row.absent)
      EXPECT_THAT(passes, Not(HasSubstr(std::string(" ") + name + "\n"))) << static_cast<int>(row.variant);
  }
}

TEST(Pipelines, OneProductMergesMachineInstructionsWithLlvmsPass) {
  using enum CodeGenVariant;
  for (CodeGenVariant variant : {Vertex, Fragment, Blend}) {
    EXPECT_THAT(describePipeline(variant), AllOf(HasSubstr(" VestrelConstCSE\n"), Not(HasSubstr(" machine-cse\n"))));
    EXPECT_THAT(describePipeline(variant, kLlvmCseGpu),
                AllOf(HasSubstr(" machine-cse\n"), Not(HasSubstr(" VestrelConstCSE\n"))));
  }
  EXPECT_EQ(describePipeline(Compute, kLlvmCseGpu), describePipeline(Compute));
  // A machine that generates code for no particular stage has both.
  EXPECT_THAT(describePipeline(None), AllOf(HasSubstr(" VestrelConstCSE\n"), HasSubstr(" machine-cse\n")));
}

// Passes that stand at two places in some pipelines and at one in others.
TEST(Pipelines, RepeatedPassesStandWhereTheirKindNeedsThem) {
  using enum CodeGenVariant;
  auto count = [](const std::string& passes, const std::string& name) {
    size_t found = 0;
    for (size_t at = passes.find(" " + name + "\n"); at != std::string::npos;
         at = passes.find(" " + name + "\n", at + 1))
      ++found;
    return found;
  };
  struct Case {
    CodeGenVariant variant;
    const char* pass;
    size_t places;
  } cases[] = {
      // Once after the IR passes and once after the preparation of code generation.
      {Vertex, "quor-sink-epilogue", 2},
      {SpirvTessEval, "quor-sink-epilogue", 2},
      {Fragment, "quor-sink-epilogue", 0},
      // Copies are propagated with the late optimisations; kernels also right after the registers are rewritten.
      {Fragment, "machine-cp", 1},
      {Compute, "machine-cp", 1},
      {Kernel, "machine-cp", 2},
  };
  for (const Case& row : cases)
    EXPECT_EQ(count(describePipeline(row.variant), row.pass), row.places) << static_cast<int>(row.variant) << row.pass;
}

TEST(Pipelines, NoLoadStoreVectorizerRunsWhenTheyAreSwitchedOff) {
  using enum CodeGenVariant;
  ASSERT_TRUE(setCodeGenOption("vestrel-disable-load-store-vectorizer", "true"));
  const std::string kernel = describePipeline(Kernel), fragment = describePipeline(Fragment);
  ASSERT_TRUE(setCodeGenOption("vestrel-disable-load-store-vectorizer", "false"));
  for (const std::string& passes : {kernel, fragment}) {
    EXPECT_THAT(passes, Not(HasSubstr(" load-store-vectorizer\n")));
    EXPECT_THAT(passes, Not(HasSubstr(" QuorLoadStoreVectorizer\n")));
  }
  EXPECT_THAT(describePipeline(Kernel), HasSubstr(" load-store-vectorizer\n"));
}

TEST(Pipelines, TextureOperationsAreCombinedOnTheListsThatTheIndicesWereAllocatedFrom) {
  for (CodeGenVariant variant : {CodeGenVariant::Fragment, CodeGenVariant::Vertex, CodeGenVariant::Kernel}) {
    const std::string passes = describePipeline(variant);
    EXPECT_THAT(passes, HasSubstr(" QuorTexCombineAnalysis\n  QuorIndexAllocation\n  QuorTexCombine\n"))
        << static_cast<int>(variant);
  }
}

// The selector and the printer come from the target, not from the registry; a placeholder marks the place of each,
// after what it requires.
TEST(Pipelines, PlaceholdersStandRightBeforeTheSelectorAndThePrinter) {
  for (int variant = static_cast<int>(CodeGenVariant::None); variant <= static_cast<int>(CodeGenVariant::Kernel);
       ++variant) {
    const std::string passes = describePipeline(static_cast<CodeGenVariant>(variant));
    const size_t placeholder = passes.find(" ISelPlaceholder\n");
    const size_t selector = passes.find(" Vestrel DAG-to-DAG Pattern Instruction Selection\n");
    ASSERT_NE(placeholder, std::string::npos) << variant;
    ASSERT_NE(selector, std::string::npos) << variant;
    EXPECT_LT(placeholder, selector) << variant;
    EXPECT_GT(placeholder, passes.find(" branch-prob\n")) << variant;
    // Only the analyses that the selector needs besides the placeholder's stand between the two.
    std::istringstream between(passes.substr(placeholder, selector - placeholder));
    std::string line;
    std::getline(between, line);
    while (std::getline(between, line) && !llvm::StringRef(line).trim().empty()) {
      const llvm::PassInfo* info = llvm::Vestrel::findPassInfo(llvm::StringRef(line).trim());
      EXPECT_TRUE(info && info->isAnalysis()) << variant << ": " << line;
    }
    EXPECT_THAT(passes,
                HasSubstr(" AsmPrinterPlaceholderPass\n    Vestrel Assembly Printer\n    Free MachineFunction\n"))
        << variant;
  }
}

// Slots of the stack are merged without the function's instructions numbered for the whole list: the one numbering
// before register allocation serves the live intervals.
TEST(Pipelines, InstructionsAreNumberedOnceBeforeTheLiveIntervals) {
  using enum CodeGenVariant;
  for (CodeGenVariant variant : {Vertex, Fragment, Compute, Kernel}) {
    const std::string passes = describePipeline(variant);
    const std::string beforeIntervals = passes.substr(0, passes.find(" liveintervals\n"));
    size_t numberings = 0;
    for (size_t at = beforeIntervals.find(" slotindexes\n"); at != std::string::npos;
         at = beforeIntervals.find(" slotindexes\n", at + 1))
      ++numberings;
    EXPECT_EQ(numberings, 1u) << static_cast<int>(variant);
    EXPECT_THAT(passes, HasSubstr(" QuorStackColoring\n")) << static_cast<int>(variant);
  }
}

TEST(Pipelines, ClustersAreScheduledRightAfterTheMachineScheduler) {
  EXPECT_THAT(describePipeline(CodeGenVariant::Fragment),
              HasSubstr(" machine-scheduler\n    machine-scheduler-cluster\n"));
}

}  // namespace
}  // namespace quor

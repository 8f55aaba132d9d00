// Runs the passes that each file of ir/ names in its "; RUN:" line, and matches the result against its CHECK lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/AssumptionCache.h>
#include <llvm/Analysis/BasicAliasAnalysis.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/MemoryLocation.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/FileCheck/FileCheck.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/OptBisect.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/FormatVariadic.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar.h>
#include <llvm/Transforms/Scalar/GVN.h>
#include <llvm/Transforms/Utils/Local.h>
#include <llvm/Transforms/Utils/SimplifyCFGOptions.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

#include "compiler/codegen/pass_manager.h"
#include "compiler/codegen/passes.h"
#include "compiler/codegen/passes/fau_packing.h"
#include "compiler/codegen/passes/pass_support.h"
#include "compiler/codegen/pipelines/pass_list.h"
#include "compiler/codegen/tests/test_module.h"
#include "compiler/program/payload.h"
#include "compiler/target/registries.h"
#include "compiler/target/selection/wide_indirect_branches.h"
#include "compiler/target/target.h"
#include "gpu/products/products.h"

using namespace llvm;
using testing::HasSubstr;

namespace quor {
namespace {

const std::filesystem::path kDirectory = QUOR_TEST_DIR "/tests/ir";

std::vector<std::string> listCases() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kDirectory)) names.push_back(entry.path().stem());
  llvm::sort(names);
  return names;
}

bool matchesChecks(std::unique_ptr<MemoryBuffer> checks, StringRef output) {
  SourceMgr sources;
  FileCheck checker{FileCheckRequest()};
  auto load = [&](std::unique_ptr<MemoryBuffer> raw) {
    SmallString<0> storage;
    auto buffer = MemoryBuffer::getMemBufferCopy(checker.CanonicalizeFile(*raw, storage), raw->getBufferIdentifier());
    return sources.getMemoryBuffer(sources.AddNewSourceBuffer(std::move(buffer), SMLoc()))->getBuffer();
  };
  checker.ValidateCheckPrefixes();
  Regex prefixes = checker.buildCheckPrefixRegex();
  return !checker.readCheckFile(sources, load(std::move(checks)), prefixes) &&
         checker.checkInput(sources, load(MemoryBuffer::getMemBufferCopy(output, "output")));
}

// The code-generation options that a file names on its "; OPTIONS:" lines.
Vestrel::CodeGenOptions readOptions(StringRef text) {
  Vestrel::CodeGenOptions options;
  for (StringRef line : findDirectives(text, "OPTIONS")) {
    SmallVector<StringRef, 2> names;
    SplitString(line, names);
    for (StringRef name : names) {
      if (name == "texelFetchYuvEnabled") {
        options.texelFetchYuvEnabled = true;
      } else if (name == "textureSizeQueryFlag") {
        options.textureSizeQueryFlag = true;
      } else {
        ADD_FAILURE() << "no code-generation option " << name.str();
      }
    }
  }
  return options;
}

// The GPU that a file names on its "; GPU:" line, or the default one.
uint32_t readGpu(StringRef text) {
  constexpr std::pair<StringLiteral, gpu::Product> kProducts[] = {{"Merlin", gpu::Product::Merlin},
                                                                  {"Petrel", gpu::Product::Petrel}};
  for (StringRef name : findDirectives(text, "GPU")) {
    for (auto [productName, product] : kProducts) {
      if (name.trim() == productName) return gpu::make_gpu_id(product, 0, 0);
    }
    ADD_FAILURE() << "no GPU " << name.str();
  }
  return gpu::kDefaultGpuId;
}

// Runs over the module the list of the passes that `addPasses` adds; `changed`, where given, takes whether the passes
// reported a change.
void runPassList(TestModule& module, function_ref<void(PassListAssembly&)> addPasses,
                 const Vestrel::CodeGenOptions& options = {}, uint32_t gpuId = gpu::kDefaultGpuId,
                 bool* changed = nullptr) {
  cmpbep_codegen_init();
  std::string error;
  auto machine = Vestrel::createVestrelTargetMachine(
      {.Triple = "vestrel", .GPU = gpu::cmpbep_hw_get_revision_name(gpuId), .Options = options}, error);
  ASSERT_TRUE(machine) << error;
  module->setDataLayout(machine->createDataLayout());

  QuorPassManager manager;
  manager.addTargetPasses(*machine);
  PassListAssembly list(manager);
  addPasses(list);
  list.finish();
  const bool reported = manager.run(*module);
  if (changed) *changed = reported;
  EXPECT_EQ(manager.getErrorState(), std::nullopt);
  EXPECT_FALSE(verifyModule(*module, &errs()));
}

// Runs the passes of the registry arguments in `passes`, separated by blanks, over the module, then `last` if there is
// one.
void runPasses(TestModule& module, StringRef passes, const Vestrel::CodeGenOptions& options = {},
               uint32_t gpuId = gpu::kDefaultGpuId, Pass* last = nullptr) {
  runPassList(
      module,
      [&](PassListAssembly& list) {
        for (StringRef pass : split(passes, ' ')) list.add(Vestrel::createPassNamed(pass));
        if (last) list.add(last);
      },
      options, gpuId);
}

class Passes : public testing::TestWithParam<std::string> {};

TEST_P(Passes, Rewrite) {
  std::unique_ptr<MemoryBuffer> file = std::move(*MemoryBuffer::getFile((kDirectory / (GetParam() + ".ll")).string()));
  TestModule module(file->getBuffer());
  runPasses(module, findDirectives(file->getBuffer(), "RUN").front(), readOptions(file->getBuffer()),
            readGpu(file->getBuffer()));
  std::string output = module.print();
  EXPECT_TRUE(matchesChecks(std::move(file), output)) << output;
}

INSTANTIATE_TEST_SUITE_P(Files, Passes, testing::ValuesIn(listCases()), [](const auto& file) { return file.param; });

// The order of the blocks is LLVM's reverse post-order, of one block as of several, and leaves out a block that the
// entry does not reach.
TEST(PassSupport, GivesTheBlocksInReversePostOrder) {
  TestModule module(R"(
    define void @one() {
      ret void
    }
    define void @several(i1 %c) {
    entry:
      br i1 %c, label %left, label %right
    right:
      br label %join
    unreached:
      br label %join
    left:
      br label %join
    join:
      ret void
    }
  )");
  for (const char* name : {"one", "several"}) {
    Function& function = *module->getFunction(name);
    ReversePostOrderTraversal<Function*> traversal(&function);
    const std::vector<BasicBlock*> expected(traversal.begin(), traversal.end());
    const SmallVector<BasicBlock*, 8> order = getReversePostOrder(function);
    EXPECT_EQ(std::vector<BasicBlock*>(order.begin(), order.end()), expected) << name;
  }
  EXPECT_EQ(getReversePostOrder(*module->getFunction("several")).size(), 4u);
}

// Whether one walk of LLVM's combiner changes the function.
bool combineOnce(Function& function) {
  legacy::FunctionPassManager passes(function.getParent());
  passes.add(createInstructionCombiningPass(/*MaxIterations=*/1));
  passes.doInitialization();
  const bool changed = passes.run(function);
  passes.doFinalization();
  return changed;
}

// The combiner runs next, and finds each function as its first walk would leave it: code moved into the block of its
// one user in the combiner's order, a negated addend subtracted, and no lane left over from the rewrites of moving
// lanes. Where no other rewrite of the pass applies, the function is the one that the combiner makes of it.
TEST(OptimizeNode, LeavesTheCombinerNothingToChange) {
  const struct {
    const char* name;
    const char* text;
    bool isCombined;  // The pass leaves what the combiner makes of the function.
  } kCases[] = {
      {"a lane that only the end reads", R"(
        define void @f(<4 x float> %v, i1 %c, float* %p) {
        entry:
          %x = extractelement <4 x float> %v, i64 0
          %w = extractelement <4 x float> %v, i64 3
          %a = fmul nnan float %w, %w
          %b = fadd nnan float %a, %x
          %q = fmul nnan float %x, %w
          br i1 %c, label %loop, label %exit
        loop:
          store volatile float %x, float* %p
          br i1 %c, label %loop, label %exit
        exit:
          %s = fadd nnan float %b, %q
          store float %s, float* %p
          ret void
        })",
       true},
      {"a value that only one way reads", R"(
        define float @f(float %x, float %y, i1 %c) {
        entry:
          %a = fmul nnan float %x, %y
          %b = fmul nnan float %a, %a
          br i1 %c, label %then, label %join
        then:
          %s = fadd nnan float %b, 1.0
          br label %join
        join:
          %r = phi float [ %s, %then ], [ %x, %entry ]
          ret float %r
        })",
       true},
      {"negated addends", R"(
        define float @f(float %x, float %y, float %z) {
          %1 = fneg nnan nsz float %y
          %2 = fadd nnan nsz float %x, %1
          %3 = fneg nnan nsz float %z
          %4 = fadd nnan nsz float %3, %2
          ret float %4
        })",
       true},
      {"a value that a phi reads on two ways", R"(
        define float @f(float %x, float %y, i1 %c, i1 %d) {
        entry:
          %a = fmul nnan float %x, %y
          br i1 %c, label %split, label %join
        split:
          br i1 %d, label %left, label %right
        left:
          br label %join
        right:
          br label %join
        join:
          %r = phi float [ %a, %left ], [ %x, %entry ], [ %a, %right ]
          ret float %r
        })",
       true},
      {"lanes of splats", R"(
        define <4 x float> @f(float %a, float %b) {
          %i = insertelement <4 x float> poison, float %a, i32 0
          %s = shufflevector <4 x float> %i, <4 x float> poison, <4 x i32> zeroinitializer
          %j = insertelement <4 x float> poison, float %b, i32 0
          %t = shufflevector <4 x float> %j, <4 x float> poison, <4 x i32> zeroinitializer
          %u = shufflevector <4 x float> %s, <4 x float> %t, <4 x i32> <i32 0, i32 5, i32 undef, i32 undef>
          %v = shufflevector <4 x float> %u, <4 x float> %s, <4 x i32> <i32 0, i32 1, i32 4, i32 undef>
          ret <4 x float> %v
        })",
       false},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    TestModule rewritten(row.text);
    runPasses(rewritten, "QuorOptimizeNode");
    EXPECT_FALSE(combineOnce(*rewritten->getFunction("f"))) << rewritten.print();
    if (!row.isCombined) continue;
    TestModule combined(row.text);
    combineOnce(*combined->getFunction("f"));
    EXPECT_EQ(rewritten.print(), combined.print());
  }
}

// Counts, by function, the runs of the pass of LLVM that `name` names, each of which asks the gate whether to run.
struct PassRuns : OptPassGate {
  explicit PassRuns(StringRef name) : name(name) {}
  bool shouldRunPass(const Pass* pass, StringRef function) override {
    if (pass->getPassName() == name) ++runs[function.str()];
    return true;
  }
  bool isEnabled() const override { return true; }

  StringRef name;
  std::map<std::string, int> runs;
};

// The function that the passes below change: it returns the sum of its arguments.
constexpr StringLiteral kChangedFunction = R"(
    define i32 @changed(i32 %a, i32 %b) {
      %sum = add i32 %a, %b
      ret i32 %sum
    })";

// Returns 0 from @changed in place of what it computed, which leaves that dead; it leaves other functions alone.
struct ReturnZero : QuorPass<ReturnZero, FunctionPass> {
  bool runOnFunction(Function& function) override {
    if (function.getName() != "changed") return false;
    auto& result = cast<ReturnInst>(*function.back().getTerminator());
    result.setOperand(0, Constant::getNullValue(result.getOperand(0)->getType()));
    return true;
  }
};

// LLVM's deletion of dead code runs on a function where something is trivially dead, again after a pass has left
// something so, and deletes it; it is left out where nothing is, as where a call that nothing reads has an effect.
TEST(DeadCodeElimination, RunsOnlyWhereSomethingIsTriviallyDead) {
  PassRuns gate("Dead Code Elimination");
  TestModule module(kChangedFunction.str() + R"(
    define i32 @unchanged(i32 %a, i32 %b) {
      %sum = add i32 %a, %b
      %kept = call i32 @effect(i32 %sum)
      ret i32 %sum
    }
    define i32 @dead(i32 %a, i32 %b) {
      %sum = add i32 %a, %b
      %unread = call i32 @pure(i32 %sum)
      ret i32 %a
    }
    declare i32 @effect(i32)
    declare i32 @pure(i32) readnone nounwind willreturn)");
  module->getContext().setOptPassGate(gate);
  runPassList(module, [](PassListAssembly& list) {
    list.add(Vestrel::createPassNamed("dce"));
    list.add(new ReturnZero);
    list.add(Vestrel::createPassNamed("dce"));
  });
  EXPECT_THAT(gate.runs,
              testing::ElementsAre(testing::Pair("function (changed)", 1), testing::Pair("function (dead)", 1)));
  EXPECT_EQ(module->getFunction("changed")->front().size(), 1u) << module.print();
  EXPECT_EQ(module->getFunction("unchanged")->front().size(), 3u);
  EXPECT_EQ(module->getFunction("dead")->front().size(), 1u);
}

// Adds to @changed a second sum like its first and returns their product, which global value numbering finds to be
// the square of the first; it leaves other functions alone.
struct RepeatSum : QuorPass<RepeatSum, FunctionPass> {
  bool runOnFunction(Function& function) override {
    if (function.getName() != "changed") return false;
    auto& sum = cast<BinaryOperator>(function.front().front());
    Instruction* repeated = sum.clone();
    repeated->insertAfter(&sum);
    auto& result = cast<ReturnInst>(*function.back().getTerminator());
    result.setOperand(0, BinaryOperator::CreateMul(&sum, repeated, "product", &result));
    return true;
  }
};

// Global value numbering runs again on a function that a pass has changed since its last run, and finds what the
// change made equal. A function that its last run left, it leaves alone, unless partial redundancy elimination is on,
// which runs after the walks and may leave more to find.
TEST(GlobalValueNumbering, RunsAgainOnlyWhereTheFunctionHasChanged) {
  const struct {
    const char* partialRedundancies;
    int unchangedRuns;
  } kRows[] = {{"false", 1}, {"true", 2}};
  for (const auto& row : kRows) {
    ASSERT_TRUE(setCodeGenOption("enable-pre", row.partialRedundancies));
    PassRuns gate("Global Value Numbering");
    TestModule module(kChangedFunction.str() + R"(
      define i32 @unchanged(i32 %a, i32 %b) {
        %sum = add i32 %a, %b
        %again = add i32 %b, %a
        %product = mul i32 %sum, %again
        ret i32 %product
      })");
    module->getContext().setOptPassGate(gate);
    runPassList(module, [](PassListAssembly& list) {
      list.add(Vestrel::createPassNamed("gvn"));
      list.add(new RepeatSum);
      list.add(Vestrel::createPassNamed("gvn"));
    });
    EXPECT_THAT(gate.runs, testing::ElementsAre(testing::Pair("function (changed)", 2),
                                                testing::Pair("function (unchanged)", row.unchangedRuns)));
    for (const char* name : {"changed", "unchanged"}) {
      const BasicBlock& block = module->getFunction(name)->front();
      ASSERT_EQ(block.size(), 3u) << module.print();
      EXPECT_EQ(block.front().getNextNode()->getOperand(1), &block.front()) << module.print();
    }
  }
  // As the code generator sets it.
  ASSERT_TRUE(setCodeGenOption("enable-pre", "false"));
}

// Instruction selection and the schedulers before register allocation never see a block longer than the bound where
// few values cross the cuts, and the pieces compute what the block did: the additions of a chain in their order, each
// product read once just before its store. Products that are each stored twice, all first and then all again, keep
// their places, and the block is cut only where its last stores begin.
TEST(SplitLongBlocks, CutsABlockIntoPiecesOfBoundedLength) {
  constexpr unsigned kValues = 10'000;
  constexpr unsigned kBound = 4096;
  auto name = [](unsigned index) { return "%x" + std::to_string(index); };
  std::string chain, products, storedOnce, storedTwice, sum;
  for (unsigned index = 1; index <= kValues; ++index) {
    chain += "  " + name(index) + " = fadd float " + name(index - 1) + ", 1.0\n";
    products += "  " + name(index) + " = fmul float %x0, " + std::to_string(index) + ".0\n";
    storedOnce += "  store volatile float " + name(index) + ", float* %p\n";
  }
  // Each term of a sum of products just before the sum that reads it, as a shader that adds many uniforms has them.
  for (unsigned index = 1; index < kValues; index += 2) {
    sum += "  " + name(index) + " = fmul float %x0, " + std::to_string(index) + ".0\n";
    sum += "  " + name(index + 1) + " = fadd float " + name(index - 1) + ", " + name(index) + "\n";
  }
  storedTwice = storedOnce + storedOnce;
  struct Case {
    std::string body;
    size_t blocks;
    size_t longest;
    bool productsBeforeTheirReaders;
  };
  const Case cases[] = {{chain, 3, kBound + 1, false},
                        {products + storedOnce, 5, kBound + 1, true},
                        {products + storedTwice, 2, 3 * kValues, false},
                        {sum, 3, kBound + 1, true}};
  for (const Case& row : cases) {
    TestModule module("define void @main(float %x0, float* %p) {\n" + row.body + "  ret void\n}\n");
    runPasses(module, "QuorSplitLongBlocks");
    Function& main = *module->getFunction("main");
    EXPECT_EQ(main.size(), row.blocks);
    unsigned values = 0;
    for (BasicBlock& block : main) {
      EXPECT_LE(block.size(), row.longest) << block.getName().str();
      for (Instruction& instruction : block) {
        if (!isa<BinaryOperator>(instruction)) continue;
        EXPECT_EQ(instruction.getName(), "x" + std::to_string(++values));
        if (instruction.getOpcode() == Instruction::FMul && row.productsBeforeTheirReaders) {
          EXPECT_EQ(instruction.getNextNode(), instruction.user_back()) << instruction.getName().str();
        }
      }
    }
    EXPECT_EQ(values, kValues);
    EXPECT_TRUE(isa<ReturnInst>(main.back().getTerminator()));
  }
}

TEST(FeaturePresence, RecordsWhatEachEntryPointUses) {
  using enum gpu::ShaderFeature;
  using Features = Flags<gpu::ShaderFeature>;
  struct Case {
    const char* stage;
    const char* code;
    Features present;
    Features absent;
    const char* attributes = "";
  } cases[] = {
      {"compute", "%x = call i32 @GlobalId(i32 0)", GlobalIdX | IndependentWorkgroups, GlobalIdY | GlobalIdZ},
      {"compute", "%x = call i32 @GlobalId(i32 2)", GlobalIdZ, GlobalIdX | GlobalIdY},
      {"compute", "%x = call i32 @GlobalId(i32 5)", {}, GlobalIdX | GlobalIdY | GlobalIdZ},
      {"compute", "%x = call i32 @GlobalId(i32 %dimension)", GlobalIdX | GlobalIdY | GlobalIdZ, {}},
      {"vertex", "call void @StorePosition(<4 x float> zeroinitializer, i8 addrspace(1)* null, i32 0)",
       InstanceId | VertexId, LinearVertexId},
      {"vertex",
       "call void @StoreOutputDirect(<4 x float> zeroinitializer, i32 0)",
       PositionAddressHigh | PositionAddressLow,
       {}},
      {"compute",
       "%scratch = inttoptr i64 0 to i32 addrspace(9)*\n store i32 0, i32 addrspace(9)* %scratch",
       {},
       WritesMemory},
      {"compute", "%x = atomicrmw add i32 addrspace(1)* %global, i32 1 monotonic", {}, WritesMemory, "readonly"},
      {"compute", "call void @Barrier()", NeedsWholeGroup, IndependentWorkgroups},
      {"compute", "store i32 0, i32 addrspace(1)* %global", WritesMemory, {}},
      {"compute", "%slot = alloca i32\n store i32 0, i32* %slot", {}, WritesMemory},
      {"compute", "%x = atomicrmw add i32 addrspace(1)* %global, i32 1 monotonic", WritesMemory, {}},
      {"fragment", "call void @Discard(i1 %condition)", Discard, {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.code);
    TestModule module(std::string("; STAGE: ") + row.stage +
                      "\ndefine void @main(i32 %dimension, i32 addrspace(1)* %global, i1 %condition) " +
                      row.attributes + " {\n" + row.code + "\nret void\n}");
    runPasses(module, "QuorFeaturePresence");
    Features features = getFunctionFeatures(*module->getFunction("main"));
    EXPECT_TRUE(features.has(row.present)) << features.bits();
    EXPECT_FALSE(features.has_any(row.absent)) << features.bits();
  }
}

// A function that reads a variable of its work group, directly or through constant expressions, needs its whole
// group in one warp; one that reads only memory of other kinds does not.
TEST(FeaturePresence, AFunctionThatReadsAVariableOfItsGroupNeedsTheWholeGroup) {
  struct Case {
    const char* code;
    bool independent;
  } cases[] = {
      {"%x = load [4 x i32], [4 x i32] addrspace(3)* @shared", false},
      {"%x = load i32, i32 addrspace(3)* getelementptr ([4 x i32], [4 x i32] addrspace(3)* @shared, i32 0, i32 2)",
       false},
      {"%x = load i8, i8 addrspace(3)* bitcast (i32 addrspace(3)* getelementptr ([4 x i32], [4 x i32] addrspace(3)* "
       "@shared, i32 0, i32 1) to i8 addrspace(3)*)",
       false},
      {"%x = load [4 x i32], [4 x i32] addrspace(1)* @global", true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.code);
    TestModule module(std::string("; STAGE: compute\n"
                                  "@shared = addrspace(3) global [4 x i32] zeroinitializer\n"
                                  "@global = addrspace(1) global [4 x i32] zeroinitializer\n"
                                  "define void @main() {\n") +
                      row.code + "\nret void\n}");
    runPasses(module, "QuorFeaturePresence");
    EXPECT_EQ(getFunctionFeatures(*module->getFunction("main")).has(gpu::ShaderFeature::IndependentWorkgroups),
              row.independent);
  }
}

TEST(FeaturePresence, GivesTheFeaturesOfSubroutinesToTheirCallers) {
  TestModule module(R"(
; STAGE: compute
; SUBROUTINE: helper unused
    define void @main() {
      call void @helper()
      ret void
    }
    define void @helper() {
      %y = call i32 @GlobalId(i32 1)
      ret void
    }
    define void @unused() {
      call void @Barrier()
      ret void
    }
    define void @alone() {
      ret void
    })");
  runPasses(module, "QuorFeaturePresence");
  using enum gpu::ShaderFeature;
  EXPECT_TRUE(getFunctionFeatures(*module->getFunction("main")).has(Calls | GlobalIdY | NeedsWholeGroup));
  EXPECT_FALSE(getFunctionFeatures(*module->getFunction("alone")).has_any(GlobalIdY | NeedsWholeGroup));
  EXPECT_EQ(getFunctionFeatures(*module->getFunction("helper")), Flags<gpu::ShaderFeature>());
  EXPECT_EQ(getFunctionFeatures(*module->getFunction("unused")), Flags<gpu::ShaderFeature>());
}

// Only a fragment whose depth comes from the colour beneath it must not be killed by those after it.
TEST(FeaturePresence, LetsFragmentsBeKilledUnlessTheirDepthReadsTheColour) {
  TestModule module(R"(
; STAGE: fragment
    define void @main(i32 %pixel) {
      %colour = call <4 x float> @LoadTile(i32 %pixel, i32 0, i32 0)
      %depth = extractelement <4 x float> %colour, i32 0
      %coverage = call i32 @EmitDepth(float %depth, i32 0)
      ret void
    }
    define void @alone() {
      %coverage = call i32 @EmitDepth(float 0.5, i32 0)
      ret void
    })");
  runPasses(module, "QuorFeaturePresence");
  using enum gpu::ShaderFeature;
  EXPECT_FALSE(getFunctionFeatures(*module->getFunction("main")).has(AllowsForwardPixelKill));
  EXPECT_TRUE(getFunctionFeatures(*module->getFunction("alone")).has(AllowsForwardPixelKill));
}

// On a GPU that splits image accesses by sign, a fragment shader gets a uniform of texture sizes, one element for each
// index up to the last that a texture and its sampler take.
TEST(IndexAllocation, SizesTheTextureSizesUniformByTheHighestCombinedIndex) {
  TestModule module(R"(
; STAGE: fragment
; SYMBOL: single 107 0 0 index 0
; SYMBOL: triple 107 0 0 index 2 array 3
    define <4 x float> @main(float %s, float %t) {
      %i = call i32 @CombinedIndexOf(metadata !"single")
      %j = call i32 @CombinedIndexOf(metadata !"triple")
      %a = call <4 x float> @TextureImplicitLod(float %s, float %t, i64 u0x4787000, i32 %i, i32 %i)
      %b = call <4 x float> @TextureImplicitLod(float %s, float %t, i64 u0x4787000, i32 %j, i32 %j)
      %sum = fadd <4 x float> %a, %b
      ret <4 x float> %sum
    })");
  runPasses(module, "QuorIndexAllocation", {}, gpu::make_gpu_id(gpu::Product::Petrel, 0, 0));
  SymbolRef sizes = findTextureSizeSymbol(*module);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes.size(), 5 * 16u);
  EXPECT_EQ(getSymbolArraySize(sizes), 5u);
  EXPECT_EQ(findSymbol(*module, "single")->address, 0u);
  EXPECT_EQ(findSymbol(*module, "triple")->address, 2u);
}

// The values that find no room in the pilot's output area stay where they were computed, and the area that the pilot
// reports covers only what it writes.
TEST(PilotShader, LeavesWhatDoesNotFitInTheOutputArea) {
  constexpr int kValues = 40;  // Of 16 bytes each, more than the area holds.
  std::string code = R"(
; VARIANTS: 0$128
; SYMBOL: u 100 16
    define void @main(<4 x float>* %out) {
      %block = call i32 @UniformBlockOf(metadata !"u")
      %offset = call i32 @UniformOffsetOf(metadata !"u", i32 16)
      %u = call <4 x float> @LoadUniformSymbol(i32 %block, i32 %offset, i32 -1, metadata !"u")
)";
  for (int i = 0; i < kValues; ++i) {
    std::string n = std::to_string(i);
    code += "%scaled" + n + " = fmul <4 x float> %u, <float " + n + ".0, float 1.0, float 2.0, float 3.0>\n";
    code += "%value" + n + " = call <4 x float> @Sin(<4 x float> %scaled" + n + ")\n";
    code += "store volatile <4 x float> %value" + n + ", <4 x float>* %out\n";
  }
  TestModule module(code + "ret void\n}");
  runPasses(module, "QuorPilotShader adce");

  const cmpbe_chunk_MOMD& data = getModuleData(*module);
  EXPECT_LE(data.max_prealloc_addr, getFauSize());
  uint32_t written = 0;
  for (const cmpbe_chunk_PLOC& output : std::span(data.ploc, data.nof_ploc)) {
    EXPECT_LE(output.reg_offset + output.size, data.max_prealloc_addr);
    written += output.size;
  }
  EXPECT_EQ(written, data.max_prealloc_addr);
  const std::string text = module.print();
  EXPECT_THAT(text, HasSubstr("define void @main__pilotee("));
  size_t pilotee = text.find("@main__pilotee("), next = text.find("\ndefine", pilotee);
  std::string remaining = text.substr(pilotee, next - pilotee);
  size_t left = 0;
  for (size_t at = remaining.find("@Sin("); at != std::string::npos; at = remaining.find("@Sin(", at + 1)) ++left;
  EXPECT_EQ(left, kValues - data.nof_ploc);
  EXPECT_GT(left, 0u);
}

// A fragment shader that reads varyings at the sample gets a variant that reads them at the centre only when that pays:
// on a GPU that preloads messages, a short shader pays, one whose messages cost too much does not. A message costs five
// other instructions, but for the first two sample loads; the sample loads are messages too.
TEST(PerFragment, SplitsAShaderOnlyWhenTheVariantPays) {
  struct Case {
    int sampleLoads;
    int instructions;
    int memoryOperations;
    gpu::Product product;
    bool splits;
  } cases[] = {
      {1, 60, 4, gpu::Product::Tern, true},     // 55 + 5 * 4 = 75
      {1, 60, 6, gpu::Product::Tern, false},    // 53 + 5 * 6 = 83
      {3, 30, 12, gpu::Product::Tern, true},    // 15 + 5 * (12 + 1) = 80
      {0, 20, 0, gpu::Product::Tern, false},    // nothing to read at the centre
      {1, 20, 1, gpu::Product::Merlin, false},  // no preloaded messages
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(testing::Message() << row.sampleLoads << " sample loads, " << row.instructions << " instructions, "
                                    << row.memoryOperations << " memory operations");
    // The sample word and the return count as instructions.
    const int loads = row.memoryOperations - row.sampleLoads, others = row.instructions - row.memoryOperations - 2;
    ASSERT_GE(loads, 0);
    ASSERT_GE(others, 0);
    std::string code =
        "; VARIANTS: 0$2048\ndefine void @main(float* %p, float %x) {\n%sample = call i32 @SampleWord()\n";
    for (int i = 0; i < row.sampleLoads; ++i)
      code += "%v" + std::to_string(i) + " = call float @LoadVaryingAt(i32 2, i32 %sample, i32 " + std::to_string(i) +
              ")\n";
    for (int i = 0; i < loads; ++i) code += "%m" + std::to_string(i) + " = load volatile float, float* %p\n";
    for (int i = 0; i < others; ++i) code += "%f" + std::to_string(i) + " = fadd float %x, 1.0\n";
    TestModule module(code + "ret void\n}");
    runPasses(module, "QuorPerFragment", {}, gpu::make_gpu_id(row.product, 0, 0));
    EXPECT_EQ(module->getFunction("main__perfragment") != nullptr, row.splits);
    EXPECT_TRUE(module->getFunction("main"));
  }
}

// A uniform switch of many cases that fill at least half their range moves behind a check of the range, into a switch
// that goes to a case for every value of the range and never to its default; the values that were no case go to the
// old default. Other switches stay as they are.
TEST(OptimizeSwitch, GuardsALargeDenseUniformSwitchByItsRange) {
  struct Case {
    int cases;
    int spacing;  // between the values of neighbouring cases
    const char* condition;
    bool reachableDefault;
    bool guarded;
  } cases[] = {
      {256, 1, "@ReadFauLow(i32 0)", true, true},   {320, 2, "@ReadFauLow(i32 0)", true, true},
      {255, 1, "@ReadFauLow(i32 0)", true, false},  {256, 3, "@ReadFauLow(i32 0)", true, false},
      {256, 1, "@ReadFauLow(i32 0)", false, false}, {256, 1, "@LaneId()", true, false},
  };
  constexpr int kLow = -100;
  for (const Case& row : cases) {
    SCOPED_TRACE(testing::Message() << row.cases << " cases " << row.spacing << " apart on " << row.condition);
    // Case 1 goes to the default's block, the others to blocks of their own.
    std::map<int, std::string> targets;
    std::string code = "define i32 @main() {\nentry:\n  %x = call i32 " + std::string(row.condition) +
                       "\n  switch i32 %x, label %" + (row.reachableDefault ? "join" : "never") + " [\n";
    std::string blocks, incoming;
    for (int index = 0; index < row.cases; ++index) {
      const int value = kLow + index * row.spacing;
      const std::string block = index == 1 ? "join" : "case" + std::to_string(index);
      targets[value] = block;
      code += "    i32 " + std::to_string(value) + ", label %" + block + "\n";
      if (index == 1) continue;
      blocks += block + ":\n  br label %join\n";
      incoming += ", [" + std::to_string(index) + ", %" + block + "]";
    }
    code += "  ]\n" + blocks + "never:\n  unreachable\njoin:\n  %r = phi i32 [-1, %entry], [-1, %entry]" + incoming +
            "\n  ret i32 %r\n}\n";
    if (!row.reachableDefault) code.replace(code.find("[-1, %entry], "), strlen("[-1, %entry], "), "");
    TestModule module(code);
    runPasses(module, "QuorOptimizeSwitch");

    Function& main = *module->getFunction("main");
    // A divergent switch's wide indirect branch may follow in a block of its own.
    const auto* check = dyn_cast<BranchInst>(main.getEntryBlock().getTerminator());
    EXPECT_EQ(check && check->isConditional(), row.guarded);
    if (!row.guarded) continue;
    auto switches = make_filter_range(instructions(main), [](Instruction& item) { return isa<SwitchInst>(item); });
    ASSERT_EQ(std::distance(switches.begin(), switches.end()), 1);
    const auto& dense = cast<SwitchInst>(*switches.begin());
    EXPECT_TRUE(isa<UnreachableInst>(dense.getDefaultDest()->front()));
    const int high = kLow + (row.cases - 1) * row.spacing;
    EXPECT_EQ(dense.getNumCases(), unsigned(high - kLow + 1));
    for (int value = kLow; value <= high; ++value) {
      auto target = targets.find(value);
      auto chosen =
          *dense.findCaseValue(ConstantInt::getSigned(cast<IntegerType>(dense.getCondition()->getType()), value));
      EXPECT_EQ(chosen.getCaseSuccessor()->getName(), target == targets.end() ? "join" : target->second) << value;
    }
  }
}

// The switch pass marks each function as one whose switches are never made tables of jumps, and reports that as a
// change where the function did not carry the mark yet, so that what checks a function after each pass that changes
// it checks it then too.
TEST(OptimizeSwitch, ReportsTheMarkThatItAddsAsAChange) {
  TestModule module(
      "define i32 @main(i1 %c) {\nentry:\n  br i1 %c, label %one, label %two\n"
      "one:\n  ret i32 1\ntwo:\n  ret i32 2\n}\n");
  for (const bool isFirstRun : {true, false}) {
    SCOPED_TRACE(isFirstRun ? "first run" : "second run");
    bool changed = !isFirstRun;
    runPassList(
        module, [](PassListAssembly& list) { list.add(Vestrel::createPassNamed("QuorOptimizeSwitch")); }, {},
        gpu::kDefaultGpuId, &changed);
    EXPECT_EQ(changed, isFirstRun);
    EXPECT_EQ(module->getFunction("main")->getFnAttribute("no-jump-tables").getValueAsString(), "true");
  }
}

// Checks the dominator trees that the passes before it kept, without asking for them, against the function.
struct KeptDominatorTrees : FunctionPass {
  static inline char ID = 0;
  KeptDominatorTrees() : FunctionPass(ID) {}
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesAll(); }
  bool runOnFunction(Function&) override {
    auto* dominators = getAnalysisIfAvailable<DominatorTreeWrapperPass>();
    auto* postDominators = getAnalysisIfAvailable<PostDominatorTreeWrapperPass>();
    EXPECT_TRUE(dominators && dominators->getDomTree().verify(DominatorTree::VerificationLevel::Full));
    EXPECT_TRUE(postDominators && postDominators->getPostDomTree().verify(PostDominatorTree::VerificationLevel::Full));
    return false;
  }
};

// The switch pass keeps both dominator trees: where a divergent switch loses the edges to its dead ends, where a
// uniform one moves behind a check of its range, and where nothing changes.
TEST(OptimizeSwitch, KeepsTheDominatorTrees) {
  std::string guarded =
      "define i32 @main() {\nentry:\n  %x = call i32 @ReadFauLow(i32 0)\n  switch i32 %x, label %join [\n";
  std::string blocks;
  for (int index = 0; index < 256; ++index) {
    guarded += "    i32 " + std::to_string(2 * index) + ", label %case" + std::to_string(index) + "\n";
    blocks += "case" + std::to_string(index) + ":\n  br label %join\n";
  }
  guarded += "  ]\n" + blocks + "join:\n  ret i32 0\n}\n";
  const std::string cases[] = {
      // The default and a case lead to dead ends; two cases share one.
      "define i32 @main() {\nentry:\n  %lane = call i32 @LaneId()\n"
      "  switch i32 %lane, label %never [i32 1, label %one  i32 2, label %two  i32 3, label %never\n"
      "                                  i32 4, label %stop]\n"
      "one:\n  br label %two\ntwo:\n  ret i32 2\nnever:\n  unreachable\nstop:\n  unreachable\n}\n",
      guarded,
      "define i32 @main(i1 %c) {\nentry:\n  br i1 %c, label %one, label %two\n"
      "one:\n  ret i32 1\ntwo:\n  ret i32 2\n}\n",
  };
  for (const std::string& code : cases) {
    TestModule module(code);
    runPasses(module, "domtree postdomtree QuorOptimizeSwitch", {}, gpu::kDefaultGpuId, new KeptDominatorTrees);
    EXPECT_EQ(module->getFunction("main")->getFnAttribute("no-jump-tables").getValueAsString(), "true");
  }
}

// Asks the alias results that the passes before it kept, without asking for them, and results made afresh about pairs
// of accesses of the function, and about what each of those does to the others; both must agree. Of many accesses, the
// first and the last few are asked about.
struct KeptAliasResults : FunctionPass {
  static inline char ID = 0;
  static constexpr size_t kAskedAtEachEnd = 8;
  KeptAliasResults() : FunctionPass(ID) {}
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesAll(); }
  bool runOnFunction(Function& function) override {
    auto* kept = getAnalysisIfAvailable<AAResultsWrapperPass>();
    EXPECT_TRUE(kept);
    if (!kept) return false;
    DominatorTree dominators(function);
    AssumptionCache assumptions(function);
    BasicAAResult basic(function.getParent()->getDataLayout(), function,
                        getAnalysisIfAvailable<TargetLibraryInfoWrapperPass>()->getTLI(function), assumptions,
                        &dominators);
    AAResults fresh = createLegacyPMAAResults(*this, function, basic);
    SmallVector<std::pair<Instruction*, MemoryLocation>, 16> accesses;
    for (Instruction& instruction : instructions(function)) {
      if (Optional<MemoryLocation> access = MemoryLocation::getOrNone(&instruction))
        accesses.emplace_back(&instruction, *access);
    }
    EXPECT_GE(accesses.size(), 2u);
    if (accesses.size() > 2 * kAskedAtEachEnd)
      accesses.erase(accesses.begin() + kAskedAtEachEnd, accesses.end() - kAskedAtEachEnd);
    for (const auto& [instruction, first] : accesses) {
      for (const auto& [other, second] : accesses) {
        EXPECT_EQ(kept->getAAResults().alias(first, second), fresh.alias(first, second));
        EXPECT_EQ(kept->getAAResults().getModRefInfo(other, first), fresh.getModRefInfo(other, first));
      }
    }
    return false;
  }
};

// The passes that change only instructions, or that bring the dominator tree up to date with what they change in the
// CFG, keep the alias results, and what they keep answers as results made after them do.
TEST(AliasResults, AreKeptByPassesThatKeepTheDominatorTree) {
  const std::string accesses =
      "define float @main(float* %in, float* %out, i32 %i) {\n"
      "  %slot = alloca [4 x float], align 16\n"
      "  %first = getelementptr [4 x float], [4 x float]* %slot, i32 0, i32 0\n"
      "  %second = getelementptr [4 x float], [4 x float]* %slot, i32 0, i32 1\n"
      "  %any = getelementptr [4 x float], [4 x float]* %slot, i32 0, i32 %i\n"
      "  %next = getelementptr float, float* %in, i32 1\n"
      "  %a = load float, float* %in, align 4\n"
      "  %b = load float, float* %next, align 4\n"
      "  store float %a, float* %first, align 4\n"
      "  store float %b, float* %second, align 4\n"
      "  %c = load float, float* %any, align 4\n"
      "  %bits = call i32 @BitExtractSigned(i32 240, i32 4, i32 4)\n"
      "  %real = sitofp i32 %bits to float\n"
      "  %sum = fadd float %c, %real\n"
      "  store float %sum, float* %out, align 4\n"
      "  ret float %sum\n"
      "}\n";
  // Each of 300 cases stores half of %u to an element of its own and brings it to the join.
  std::string labels;
  std::string blocks;
  std::string entries;
  for (int index = 0; index < 300; ++index) {
    const std::string number = std::to_string(index);
    labels += "    i32 " + number + ", label %case" + number + "\n";
    blocks += "case" + number + ":\n  %h" + number + " = fmul float %u, 5.0e-01\n  %e" + number +
              " = getelementptr float, float* %q, i32 " + number + "\n  store float %h" + number + ", float* %e" +
              number + "\n  br label %join\n";
    entries += ", [%h" + number + ", %case" + number + "]";
  }
  const std::string cases =
      "define float @main(i32 %k, float %u, float* %p, float* %q) {\nentry:\n"
      "  %old = load float, float* %p\n  switch i32 %k, label %join [\n" +
      labels + "  ]\n" + blocks + "join:\n  %x = phi float [%old, %entry]" + entries +
      "\n  store float %x, float* %p\n  ret float %x\n}\n";
  struct Case {
    const char* passes;
    const std::string& code;
    bool changes;
  };
  const Case table[] = {
      {"QuorLoadStoreVectorizer", accesses, true}, {"QuorIncreaseAlignment", accesses, true},
      {"QuorFoldIntrinsics", accesses, true},      {"QuorHoistCaseCommonCode", cases, true},
      {"QuorGatherWideJoins", cases, true},        {"QuorGatherWideJoins QuorScatterWideJoins", cases, false},
  };
  for (const Case& row : table) {
    SCOPED_TRACE(row.passes);
    TestModule module(row.code);
    const std::string before = module.print();
    runPasses(module, std::string("basic-aa aa ") + row.passes, {}, gpu::kDefaultGpuId, new KeptAliasResults);
    if (row.changes) {
      EXPECT_NE(module.print(), before);
    }
  }
}

// A divergent switch to more targets than the selector weighs ends in an indirect branch alone in its block, which only
// the block of the last selects enters; one to fewer keeps the branch beside its selects. A chain of more selects than
// a block takes falls through blocks of at most that many, in the order of the cases. Both dominator trees are kept.
TEST(OptimizeSwitch, GivesAWideIndirectBranchABlockOfItsOwn) {
  constexpr unsigned kSelectsABlock = 256;
  constexpr int kUnweighedCases = 300;
  constexpr int kManyCases = 1000;
  for (const int cases : {int(Vestrel::MaxWeighedIndirectTargets) - 1, kUnweighedCases, kManyCases}) {
    SCOPED_TRACE(testing::Message() << cases << " cases and the default");
    std::string code =
        "define i32 @main() {\nentry:\n  %lane = call i32 @LaneId()\n  switch i32 %lane, label %join [\n";
    std::string blocks;
    for (int index = 0; index < cases; ++index) {
      code += "    i32 " + std::to_string(index) + ", label %case" + std::to_string(index) + "\n";
      blocks += "case" + std::to_string(index) + ":\n  br label %join\n";
    }
    code += "  ]\n" + blocks + "join:\n  ret i32 0\n}\n";
    TestModule module(code);
    runPasses(module, "domtree postdomtree QuorOptimizeSwitch", {}, gpu::kDefaultGpuId, new KeptDominatorTrees);

    Function& main = *module->getFunction("main");
    const auto& branch = *cast<IndirectBrInst>(find_if(main, [](const BasicBlock& block) {
                                                 return isa<IndirectBrInst>(block.getTerminator());
                                               })->getTerminator());
    const BasicBlock& block = *branch.getParent();
    EXPECT_EQ(branch.getNumDestinations(), unsigned(cases + 1));
    if (cases < kUnweighedCases) {
      EXPECT_EQ(&block, &main.getEntryBlock());
      continue;
    }
    EXPECT_EQ(&block.front(), &branch);
    // The blocks of selects, from the entry, each entered only from the one before.
    SmallVector<const BasicBlock*, 8> chain{&main.getEntryBlock()};
    while (chain.back()->getSingleSuccessor() != &block) {
      const BasicBlock* next = chain.back()->getSingleSuccessor();
      ASSERT_TRUE(next && next->getSinglePredecessor() == chain.back());
      chain.push_back(next);
    }
    EXPECT_EQ(block.getSinglePredecessor(), chain.back());
    EXPECT_TRUE(Vestrel::precedesWideIndirectBranch(*chain.back()));
    EXPECT_EQ(chain.size(), (unsigned(cases) + kSelectsABlock - 1) / kSelectsABlock);
    int64_t nextCase = 0;
    for (const BasicBlock* piece : chain) {
      unsigned selects = 0;
      for (const Instruction& instruction : *piece) {
        const auto* select = dyn_cast<SelectInst>(&instruction);
        if (!select) continue;
        ++selects;
        const auto* comparison = cast<ICmpInst>(select->getCondition());
        EXPECT_EQ(comparison->getParent(), piece);
        EXPECT_EQ(cast<ConstantInt>(comparison->getOperand(1))->getSExtValue(), nextCase++);
      }
      EXPECT_LE(selects, kSelectsABlock);
    }
    EXPECT_EQ(nextCase, cases);
  }
}

// A value that more cases of a switch than the bound bring to a phi of their join comes to it once, through a block
// that those cases go to instead; another phi takes their values through a phi there. Fewer cases leave the join as it
// was.
TEST(ShareJoinValues, GathersTheCasesThatBringOneValue) {
  constexpr int kFewCases = 256;
  constexpr int kManyCases = 300;
  for (const int cases : {kFewCases, kManyCases}) {
    SCOPED_TRACE(testing::Message() << cases << " cases");
    std::string code = "define float @main(i32 %k, float %v, float %w) {\nentry:\n  switch i32 %k, label %join [\n";
    std::string blocks, distinct, same;
    for (int index = 0; index < cases; ++index) {
      const std::string block = "case" + std::to_string(index);
      code += "    i32 " + std::to_string(index) + ", label %" + block + "\n";
      blocks += block + ":\n  %x" + std::to_string(index) + " = fadd float %w, " + std::to_string(index) +
                ".0\n  br label %join\n";
      distinct += ", [%x" + std::to_string(index) + ", %" + block + "]";
      same += ", [%v, %" + block + "]";
    }
    code += "  ]\n" + blocks + "join:\n  %x = phi float [%w, %entry]" + distinct + "\n  %y = phi float [%w, %entry]" +
            same + "\n  %r = fmul float %x, %y\n  ret float %r\n}\n";
    TestModule module(code);
    runPasses(module, "QuorShareJoinValues");

    Function& main = *module->getFunction("main");
    BasicBlock& join = main.back();
    ASSERT_EQ(join.getName(), "join");
    const auto& x = cast<PHINode>(join.front());
    const auto& y = cast<PHINode>(*x.getNextNode());
    if (cases == kFewCases) {
      EXPECT_EQ(main.size(), size_t(cases + 2));
      EXPECT_EQ(y.getNumIncomingValues(), unsigned(cases + 1));
      continue;
    }
    BasicBlock* shared = join.getPrevNode();
    ASSERT_EQ(shared->getName(), "join.shared");
    EXPECT_EQ(pred_size(shared), size_t(cases));
    EXPECT_EQ(pred_size(&join), 2u);
    EXPECT_EQ(y.getIncomingValueForBlock(shared), main.getArg(1));
    EXPECT_EQ(y.getIncomingValueForBlock(&main.getEntryBlock()), main.getArg(2));
    const auto* gathered = dyn_cast<PHINode>(x.getIncomingValueForBlock(shared));
    ASSERT_NE(gathered, nullptr);
    EXPECT_EQ(gathered->getParent(), shared);
    EXPECT_EQ(gathered->getNumIncomingValues(), unsigned(cases));
    EXPECT_EQ(gathered->getIncomingValueForBlock(main.getEntryBlock().getNextNode())->getName(), "x0");
  }
}

// In a loop whose header hundreds of back edges reach, one phi of the header brings another around the loop: the
// shared block passes the other phi on as it is after the header's phis are made anew.
TEST(ShareJoinValues, PassesOnAPhiOfTheJoin) {
  constexpr int kBackEdges = 300;
  std::string code = "define i32 @main(i32 %k) {\nentry:\n  br label %join\njoin:\n";
  std::string cases, latches, carried;
  for (int index = 0; index < kBackEdges; ++index) {
    const std::string latch = "latch" + std::to_string(index);
    cases += "    i32 " + std::to_string(index) + ", label %" + latch + "\n";
    latches += latch + ":\n  br label %join\n";
    carried += ", [%a, %" + latch + "]";
  }
  code += "  %a = phi i32 [0, %entry]" + carried + "\n  %b = phi i32 [1, %entry]" + carried +
          "\n  switch i32 %k, label %exit [\n" + cases + "  ]\n" + latches +
          "exit:\n  %r = add i32 %a, %b\n  ret i32 %r\n}\n";
  TestModule module(code);
  runPasses(module, "QuorShareJoinValues");

  Function& main = *module->getFunction("main");
  BasicBlock& join = *main.getEntryBlock().getSingleSuccessor();
  BasicBlock* shared = join.getPrevNode();
  ASSERT_EQ(shared->getName(), "join.shared");
  EXPECT_EQ(pred_size(shared), size_t(kBackEdges));
  const auto& a = cast<PHINode>(join.front());
  const auto& b = cast<PHINode>(*a.getNextNode());
  EXPECT_EQ(a.getIncomingValueForBlock(shared), &a);
  EXPECT_EQ(b.getIncomingValueForBlock(shared), &a);
}

// What the phi `x` of a join takes on the way to it from `block`, through the phis of the blocks on that way.
Value* valueOnTheWay(BasicBlock* block, const PHINode& x) {
  SmallVector<BasicBlock*, 4> way{block};
  while (way.back() != x.getParent()) way.push_back(way.back()->getSingleSuccessor());
  Value* value = x.getIncomingValueForBlock(way[way.size() - 2]);
  for (size_t step = way.size() - 2; step > 0; --step) {
    auto* phi = dyn_cast<PHINode>(value);
    if (phi && phi->getParent() == way[step]) value = phi->getIncomingValueForBlock(way[step - 1]);
  }
  return value;
}

// The cases of a switch compute `%u * 0.5` and that plus `%v` alike, and each a product of its own, a load and a
// convergent call. Over more than 256 cases the first two move up to the switch, where one of each serves every case;
// the rest stay. Over 256, nothing moves.
TEST(HoistCaseCommonCode, MovesWhatTheCasesOfAWideSwitchComputeAlike) {
  for (const int cases : {256, 257}) {
    SCOPED_TRACE(testing::Message() << cases << " cases");
    std::string labels, blocks, entries;
    for (int index = 0; index < cases; ++index) {
      const std::string number = std::to_string(index), block = "case" + number;
      labels += "    i32 " + number + ", label %" + block + "\n";
      blocks += block + ":\n  %a" + number + " = fmul float %u, 5.0e-01\n  %b" + number + " = fadd float %a" + number +
                ", %v\n  %o" + number + " = fmul float %u, " + number + ".25\n  %l" + number +
                " = load float, float* %p\n  %g" + number + " = call float @convergent(float %u)\n  %s" + number +
                " = fadd float %b" + number + ", %o" + number + "\n  %t" + number + " = fadd float %s" + number +
                ", %l" + number + "\n  %w" + number + " = fadd float %t" + number + ", %g" + number +
                "\n  br label %join\n";
      entries += ", [%w" + number + ", %" + block + "]";
    }
    TestModule module(
        "define float @main(i32 %k, float %u, float %v, float* dereferenceable(4) %p) {\nentry:\n"
        "  switch i32 %k, label %join [\n" +
        labels + "  ]\n" + blocks + "join:\n  %x = phi float [%v, %entry]" + entries +
        "\n  ret float %x\n}\ndeclare float @convergent(float) nounwind readnone convergent\n");
    const std::string before = module.print();
    runPasses(module, "QuorHoistCaseCommonCode");
    if (cases <= 256) {
      EXPECT_EQ(module.print(), before);
      continue;
    }
    BasicBlock& head = module->getFunction("main")->getEntryBlock();
    ASSERT_EQ(head.size(), 3u);
    const auto& half = cast<Instruction>(head.front());
    const auto& sum = cast<Instruction>(*half.getNextNode());
    EXPECT_EQ(half.getName(), "a0");
    EXPECT_EQ(sum.getName(), "b0");
    EXPECT_EQ(sum.getOperand(0), &half);
    for (BasicBlock* block : successors(&head)) {
      if (block->getName() == "join") continue;
      EXPECT_EQ(block->size(), 7u) << block->getName().str();
      EXPECT_EQ(block->front().getOperand(0), module->getFunction("main")->getArg(1));
      EXPECT_TRUE(is_contained(sum.users(), &*std::next(block->begin(), 3))) << block->getName().str();
    }
  }
}

// Each of 257 cases adds its own number to `%u * 0.5`, or takes it from `%v`. Where both may contract, selection
// makes one multiply-add of the product and the sum, so the product stays in each case; otherwise it moves.
TEST(HoistCaseCommonCode, LeavesAProductWithTheSumThatTakesItInOne) {
  struct Row {
    const char* product;
    const char* sum;
    bool subtracts;
    bool moves;
  } rows[] = {
      {"fmul contract", "fadd contract", false, false},
      {"fmul contract", "fsub contract", true, false},
      {"fmul contract", "fadd", false, true},
      {"fmul", "fadd contract", false, true},
  };
  constexpr int kCases = 257;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.product << ", " << row.sum);
    std::string labels, blocks, entries;
    for (int index = 0; index < kCases; ++index) {
      const std::string number = std::to_string(index), block = "case" + number;
      const std::string product = "%a" + number, own = number + ".5";
      labels += "    i32 " + number + ", label %" + block + "\n";
      blocks += block + ":\n  " + product + " = " + row.product + " float %u, 5.0e-01\n  %s" + number + " = " +
                row.sum + " float " + (row.subtracts ? "%v, " + product : product + ", " + own) +
                "\n  br label %join\n";
      entries += ", [%s" + number + ", %" + block + "]";
    }
    TestModule module("define float @main(i32 %k, float %u, float %v) {\nentry:\n  switch i32 %k, label %join [\n" +
                      labels + "  ]\n" + blocks + "join:\n  %x = phi float [%v, %entry]" + entries +
                      "\n  ret float %x\n}\n");
    runPasses(module, "QuorHoistCaseCommonCode");
    const BasicBlock& head = module->getFunction("main")->getEntryBlock();
    EXPECT_EQ(head.size(), row.moves ? 2u : 1u);
  }
}

// The labels of a switch of `count` cases, and their blocks: case i calls @own(i), as %o<i>, and branches to %join.
struct OwnCases {
  std::string labels, blocks;
};
OwnCases makeOwnCases(int count) {
  OwnCases cases;
  for (int index = 0; index < count; ++index) {
    const std::string block = "case" + std::to_string(index);
    cases.labels += "    i32 " + std::to_string(index) + ", label %" + block + "\n";
    cases.blocks += block + ":\n  %o" + std::to_string(index) + " = call float @own(i32 " + std::to_string(index) +
                    ")\n  br label %join\n";
  }
  return cases;
}

// A switch whose cases each bring one of two values, or one of their own, to the join after it. More cases than the
// bound are gathered through a tree of joins of at most that many, and on each way the join's phis take what they took
// before; scattering them again gives the function as it was. Fewer cases, or a join in a loop, stay as they were.
TEST(GatherWideJoins, GathersTheCasesOfAWideJoinAndScattersThemBack) {
  struct Case {
    int cases;
    bool inLoop;
    bool gathered;
  };
  constexpr Case kCases[] = {{255, false, false}, {300, false, true}, {5000, false, true}, {300, true, false}};
  constexpr unsigned kMaxJoinEntries = 256;
  for (const Case& each : kCases) {
    SCOPED_TRACE(testing::Message() << each.cases << " cases" << (each.inLoop ? " in a loop" : ""));
    std::string code = "define float @main(i32 %k, float %v, float %w) {\nentry:\n  br label %head\nhead:\n";
    const OwnCases cases = makeOwnCases(each.cases);
    code += "  switch i32 %k, label %join [\n" + cases.labels;
    std::string mixed, own;
    for (int index = 0; index < each.cases; ++index) {
      const std::string block = "%case" + std::to_string(index);
      mixed += std::string(", [") + (index % 3 ? "%v" : "%w") + ", " + block + "]";
      own += ", [%o" + std::to_string(index) + ", " + block + "]";
    }
    code += "  ]\n" + cases.blocks + "join:\n  %x = phi float [%w, %head]" + mixed + "\n  %y = phi float [%v, %head]" +
            own + "\n  %r = fmul float %x, %y\n";
    code += each.inLoop ? "  %again = fcmp olt float %r, 1.0\n  br i1 %again, label %head, label %exit\n"
                        : "  br label %exit\n";
    code += "exit:\n  ret float %r\n}\ndeclare float @own(i32) nounwind readnone\n";
    TestModule module(code);
    const std::string original = module.print();
    Function& main = *module->getFunction("main");
    DominatorTree dominators(main);
    LoopInfo loops(dominators);

    const GatheredJoins gathered = gatherWideJoins(main, &loops);
    ASSERT_FALSE(verifyModule(*module, &errs()));
    EXPECT_EQ(gathered.empty(), !each.gathered);
    BasicBlock& join = *find_if(main, [](const BasicBlock& block) { return block.getName() == "join"; });
    const auto& x = cast<PHINode>(join.front());
    const auto& y = cast<PHINode>(*x.getNextNode());
    unsigned widest = 0;
    for (const Instruction& instruction : instructions(main)) {
      if (const auto* phi = dyn_cast<PHINode>(&instruction)) widest = std::max(widest, phi->getNumIncomingValues());
    }
    if (each.gathered) {
      EXPECT_LE(widest, kMaxJoinEntries);
    } else {
      EXPECT_EQ(widest, unsigned(each.cases + 1));
    }
    for (BasicBlock* block : successors(main.getEntryBlock().getSingleSuccessor())) {
      if (!block->getName().startswith("case")) continue;
      const int index = std::stoi(block->getName().drop_front(std::strlen("case")).str());
      EXPECT_EQ(valueOnTheWay(block, x), main.getArg(index % 3 ? 1 : 2)) << block->getName().str();
      const auto* call = dyn_cast<CallInst>(valueOnTheWay(block, y));
      ASSERT_NE(call, nullptr) << block->getName().str();
      EXPECT_EQ(call->getParent(), block);
    }

    scatterGatheredJoins(gathered);
    EXPECT_EQ(module.print(), original);
  }
}

// A switch whose every case tests `%u > %u`, which value numbering finds false, or `%u <= %u or unordered`, which it
// finds true. The first kind leaves a dead block on the way from the case to the join, the second a dead edge from the
// case to the join, which value numbering splits. Every third case of the first kind reaches its test through a block
// of its own, which value numbering merges into the case.
//
// With `branchingSides`, every fourth case's block after its test chooses by `%k < %m` between the join and a block
// that leads to the join, which is dead or not with the block; and every seventh case is instead a loop that leaves
// for the join when its count reaches `%k`.
std::string makeDeadCases(int count, bool branchingSides = false) {
  std::string labels, blocks, entries;
  for (int index = 0; index < count; ++index) {
    const std::string number = std::to_string(index), block = "case" + number, side = "side" + number;
    labels += "    i32 " + number + ", label %" + block + "\n";
    if (branchingSides && index % 7 == 3) {
      const std::string loop = "loop" + number;
      blocks += block + ":\n  br label %" + loop + "\n" + loop + ":\n  %i" + number + " = phi i32 [0, %" + block +
                "], [%j" + number + ", %" + loop + "]\n  %j" + number + " = add i32 %i" + number + ", 1\n  %q" +
                number + " = icmp uge i32 %j" + number + ", %k\n  br i1 %q" + number + ", label %join, label %" + loop +
                "\n";
      entries += ", [%u, %" + loop + "]";
      continue;
    }
    const bool foundTrue = index % 2;
    std::string test = block;
    blocks += block + ":\n";
    if (!foundTrue && index % 3 == 0) {
      test = "test" + number;
      blocks += "  br label %" + test + "\n" + test + ":\n";
    }
    blocks += "  %h" + number + " = fmul float %u, " + number + ".5\n  %c" + number + " = fcmp " +
              (foundTrue ? "ule" : "ogt") + " float %u, %u\n  br i1 %c" + number + ", label %" + side +
              ", label %join\n" + side + ":\n  %d" + number + " = call float @own(i32 " + number + ")\n";
    entries += ", [%h" + number + ", %" + test + "], [%d" + number + ", %" + side + "]";
    if (branchingSides && index % 4 < 2) {
      const std::string tail = "tail" + number;
      blocks += "  %e" + number + " = icmp ult i32 %k, %m\n  br i1 %e" + number + ", label %join, label %" + tail +
                "\n" + tail + ":\n";
      entries += ", [%u, %" + tail + "]";
    }
    blocks += "  br label %join\n";
  }
  return "define float @main(i32 %k, float %u, i32 %m) {\nentry:\n  switch i32 %k, label %join [\n" + labels + "  ]\n" +
         blocks + "join:\n  %x = phi float [%u, %entry]" + entries +
         "\n  ret float %x\n}\ndeclare float @own(i32) nounwind readnone\n";
}

// The module as it prints with its blocks and values numbered, and without the lists of predecessors: the blocks that a
// pass makes are named after where it made them, and value numbering reorders the uses of a join where it splits its
// edges.
std::string printNumbered(TestModule& module) {
  for (Function& function : *module) {
    for (BasicBlock& block : function) {
      block.setName("");
      for (Instruction& instruction : block) instruction.setName("");
    }
  }
  return std::regex_replace(module.print(), std::regex(" *; preds = [^\n]*"), "");
}

// Value numbering over the tree of a wide join finds what it finds over the join itself, where it merges blocks, splits
// edges, from a branch that it finds constant or from a dead block, or leaves them, and finds blocks dead. Into the
// tree it is left no edge to split but the switch's own and those that a branch that it finds false takes. Over
// thousands of cases, where it would take minutes over the join, the join's phi takes poison from each dead way and no
// block of the tree is left.
TEST(GatherWideJoins, ValueNumberingOverTheTreeFindsWhatItFindsOverTheJoin) {
  constexpr int kComparedCases = 300;
  for (const bool branchingSides : {false, true}) {
    SCOPED_TRACE(branchingSides ? "with branching sides and loops" : "");
    TestModule split(makeDeadCases(kComparedCases, branchingSides));
    runPasses(split, "QuorGatherWideJoins");
    for (const BasicBlock& block : *split->getFunction("main")) {
      if (!block.getName().endswith(".gather")) continue;
      for (const BasicBlock* predecessor : predecessors(&block)) {
        const auto* branch = dyn_cast<BranchInst>(predecessor->getTerminator());
        if (predecessor->getSingleSuccessor() || predecessor->isEntryBlock()) continue;
        ASSERT_TRUE(branch && isa<FCmpInst>(branch->getCondition())) << predecessor->getName().str();
        EXPECT_EQ(cast<FCmpInst>(branch->getCondition())->getPredicate(), FCmpInst::FCMP_OGT);
      }
    }

    TestModule alone(makeDeadCases(kComparedCases, branchingSides));
    runPasses(alone, "gvn");
    TestModule gathered(makeDeadCases(kComparedCases, branchingSides));
    runPasses(gathered, "QuorGatherWideJoins gvn QuorScatterWideJoins");
    EXPECT_EQ(printNumbered(gathered), printNumbered(alone));
  }

  constexpr int kManyCases = 2'000;
  TestModule many(makeDeadCases(kManyCases));
  runPasses(many, "QuorGatherWideJoins gvn QuorScatterWideJoins");
  Function& main = *many->getFunction("main");
  EXPECT_TRUE(none_of(main, [](const BasicBlock& block) { return block.getName().endswith(".gather"); }));
  const auto& x =
      cast<PHINode>(find_if(main, [](const BasicBlock& block) { return block.getName() == "join"; })->front());
  ASSERT_EQ(x.getNumIncomingValues(), unsigned(2 * kManyCases + 1));
  EXPECT_EQ(count_if(x.incoming_values(), [](const Value* value) { return isa<PoisonValue>(value); }), kManyCases);
}

// A switch whose cases each branch on `%u > %u`, which value numbering finds false, around a block that chooses by
// `%k == %m` between the join and a block that leads to the join. The join's phi takes the entries from the cases
// first and those from the blocks that they leave dead last, so that whole blocks of the tree gather only dead ones.
std::string makeDyingCases(int count) {
  std::string labels, blocks, live, dead;
  for (int index = 0; index < count; ++index) {
    const std::string number = std::to_string(index), block = "case" + number, dying = "dying" + number,
                      side = "side" + number;
    labels += "    i32 " + number + ", label %" + block + "\n";
    blocks += block + ":\n  %c" + number + " = fcmp ogt float %u, %u\n  br i1 %c" + number + ", label %" + dying +
              ", label %join\n" + dying + ":\n  %e" + number + " = icmp eq i32 %k, %m\n  br i1 %e" + number +
              ", label %join, label %" + side + "\n" + side + ":\n  br label %join\n";
    live += ", [%u, %" + block + "]";
    dead += ", [%v, %" + dying + "], [%u, %" + side + "]";
  }
  return "define float @main(i32 %k, float %u, float %v, i32 %m) {\nentry:\n  switch i32 %k, label %join [\n" + labels +
         "  ]\n" + blocks + "join:\n  %x = phi float [%u, %entry]" + live + dead + "\n  ret float %x\n}\n";
}

// Over the join itself, value numbering splits the edge from each dead block into the join, which stays live: over
// the tree, so does it where every predecessor of a block of the tree dies, and the block with them.
TEST(GatherWideJoins, ValueNumberingOverATreeWhoseBlocksDieFindsWhatItFindsOverTheJoin) {
  constexpr int kCases = 300;
  TestModule alone(makeDyingCases(kCases));
  runPasses(alone, "gvn");
  TestModule gathered(makeDyingCases(kCases));
  runPasses(gathered, "QuorGatherWideJoins gvn QuorScatterWideJoins");
  EXPECT_EQ(printNumbered(gathered), printNumbered(alone));
}

// A loop of at most four runs whose header `name` the edges of `entries` enter, each run computing the condition
// again, adding `addend` to it, and leaving for the end where the count equals the sum.
std::string makeCaseLoop(StringRef name, StringRef entries, int addend) {
  return formatv(
             "{0}:\n  %i.{0} = phi i32 {1}, [%i.{0}.next, %{0}.body]\n  %is.{0} = icmp slt i32 %i.{0}, 4\n"
             "  br i1 %is.{0}, label %{0}.test, label %end\n"
             "{0}.test:\n  %d.{0} = call i32 @read(i32 0)\n  %n.{0} = add i32 %d.{0}, {2}\n"
             "  %hit.{0} = icmp eq i32 %i.{0}, %n.{0}\n  br i1 %hit.{0}, label %end, label %{0}.body\n"
             "{0}.body:\n  %i.{0}.next = add i32 %i.{0}, 1\n  br label %{0}\n",
             name, entries, addend)
      .str();
}

// Functions whose first switch has cases that compute its condition again, each with a reader that computes what the
// entry may already compute from the condition: in a loop's header that the case enters, in a loop below a case's own
// block, in a block that a case falls through to, in a block that two cases enter, in one that a branch found
// constant leaves dead, in a latch whose value a phi of the loop takes, in a loop around the switch, in loops whose
// headers cases enter beside a case's own block, in a loop's header that two cases enter, that the default also
// enters, or that another case's block also enters, and in a loop's header where what the entry reads is the same
// as the condition.
const std::pair<const char*, std::string> kCaseValueFunctions[] = {
    {"a loop's header entered by the case",
     "  switch i32 %k, label %end [i32 4, label %loop]\n"
     "loop:\n  %i = phi i32 [0, %choose], [%i.next, %loop]\n  %d = call i32 @read(i32 0)\n  %n = add i32 %d, 1\n"
     "  call void @use(i32 %n)\n  %i.next = add i32 %i, 1\n  %again = icmp slt i32 %i.next, %d\n"
     "  br i1 %again, label %loop, label %end\n"},
    {"a loop below the case's own block",
     "  switch i32 %k, label %end [i32 4, label %four]\n"
     "four:\n  br label %loop\n"
     "loop:\n  %i = phi i32 [0, %four], [%i.next, %loop]\n  %d = call i32 @read(i32 0)\n  %n = add i32 %d, 1\n"
     "  call void @use(i32 %n)\n  %i.next = add i32 %i, 1\n  %again = icmp slt i32 %i.next, %d\n"
     "  br i1 %again, label %loop, label %end\n"},
    {"fall-through and a block entered twice",
     "  switch i32 %k, label %end [i32 1, label %one\n    i32 2, label %two\n    i32 3, label %two\n"
     "    i32 6, label %six]\n"
     "six:\n  %a = call i32 @read(i32 0)\n  %b = add i32 %a, 1\n  call void @use(i32 %b)\n  br label %one\n"
     "one:\n  %c = call i32 @read(i32 0)\n  %e = add i32 %c, 1\n  call void @use(i32 %e)\n  br label %end\n"
     "two:\n  %f = call i32 @read(i32 0)\n  %g = add i32 %f, 1\n  call void @use(i32 %g)\n  br label %end\n"},
    {"a block left dead",
     "  switch i32 %k, label %end [i32 5, label %five]\n"
     "five:\n  %a = call i32 @read(i32 0)\n  %is = icmp eq i32 %a, 5\n  br i1 %is, label %end, label %dead\n"
     "dead:\n  %b = call i32 @read(i32 0)\n  %c = add i32 %b, 1\n  call void @use(i32 %c)\n  br label %end\n"},
    {"a loop whose phi takes the value from the entry and from its latch",
     "  switch i32 %k, label %end [i32 4, label %four]\n"
     "four:\n  br label %loop\n"
     "loop:\n  %i = phi i32 [0, %four], [%i.next, %latch]\n  %p = phi i32 [4, %four], [%d, %latch]\n"
     "  %n = add i32 %p, 1\n  call void @use(i32 %n)\n  %is = icmp eq i32 %p, 4\n"
     "  br i1 %is, label %latch, label %dead\n"
     "dead:\n  call void @use(i32 %p)\n  br label %latch\n"
     "latch:\n  %d = call i32 @read(i32 0)\n  %i.next = add i32 %i, 1\n  %again = icmp slt i32 %i.next, 100\n"
     "  br i1 %again, label %loop, label %end\n"},
    {"a loop around the switch",
     "  br label %head\n"
     "head:\n  %j = phi i32 [0, %choose], [%j.next, %seven]\n  %h = call i32 @read(i32 0)\n"
     "  switch i32 %h, label %end [i32 7, label %seven]\n"
     "seven:\n  %a = call i32 @read(i32 0)\n  %b = add i32 %a, 1\n  call void @use(i32 %b)\n  %j.next = add i32 %j, "
     "%a\n"
     "  %again = icmp slt i32 %j.next, 100\n  br i1 %again, label %head, label %end\n"},
    {"loops' headers entered by cases beside a case's own block",
     "  switch i32 %k, label %end [i32 0, label %first\n    i32 1, label %one\n    i32 2, label %second]\n"
     "one:\n  %a = call i32 @read(i32 0)\n  %b = add i32 %a, 1\n  call void @use(i32 %b)\n  br label %end\n" +
         makeCaseLoop("first", "[0, %choose]", 0) + makeCaseLoop("second", "[0, %choose]", 1)},
    {"a loop's header that two cases enter",
     "  switch i32 %k, label %end [i32 1, label %twice\n    i32 2, label %twice]\n" +
         makeCaseLoop("twice", "[0, %choose], [0, %choose]", 1)},
    {"a loop's header that the default also enters", "  switch i32 %k, label %always [i32 1, label %always]\n" +
                                                         makeCaseLoop("always", "[0, %choose], [0, %choose]", 1)},
    {"a loop's header that another case's block also enters",
     "  switch i32 %k, label %end [i32 1, label %shared\n    i32 2, label %before]\n"
     "before:\n  %a = call i32 @read(i32 0)\n  %b = add i32 %a, 1\n  call void @use(i32 %b)\n  br label %shared\n" +
         makeCaseLoop("shared", "[0, %choose], [%b, %before]", 1)},
    {"a loop's header where what the entry reads is the same as the condition",
     "  %w = call i32 @read(i32 0)\n  %x = add i32 %w, 2\n  call void @use(i32 %x)\n"
     "  switch i32 %k, label %end [i32 3, label %same]\n" +
         makeCaseLoop("same", "[0, %choose]", 2)},
};

// The function of a row, whose switch is reached from the entry or only on one side of a branch, and whose condition
// is read before it or only by it.
std::string makeCaseValueFunction(const std::string& body, bool guarded, bool readBefore) {
  const std::string entry = guarded ? "  br i1 %taken, label %choose, label %end\n" : "  br label %choose\n";
  const std::string reader = readBefore ? "  %m = add i32 %k, 1\n  call void @use(i32 %m)\n" : "";
  return "define void @main(i1 %taken) {\nentry:\n" + entry + "choose:\n  %k = call i32 @read(i32 0)\n" + reader +
         body + "end:\n  ret void\n}\ndeclare i32 @read(i32) readnone nounwind willreturn\ndeclare void @use(i32)\n";
}

// What computes the same as a switch's condition where a case enters is given what LLVM's numbering alone gives it,
// the case's value or the condition, and so is what reads it, in every block that runs.
TEST(ValueNumbering, GivesTheCasesTheValuesThatLLVMsNumberingGives) {
  // As the code generator sets it.
  ASSERT_TRUE(setCodeGenOption("enable-pre", "false"));
  for (const auto& [shape, body] : kCaseValueFunctions) {
    for (const auto& [guarded, readBefore] : {std::pair{false, true}, {true, true}, {false, false}, {true, false}}) {
      SCOPED_TRACE(testing::Message() << shape << (guarded ? ", behind a branch" : "")
                                      << (readBefore ? ", the condition read before the switch" : ""));
      TestModule ours(makeCaseValueFunction(body, guarded, readBefore));
      runPasses(ours, "gvn");
      TestModule llvms(makeCaseValueFunction(body, guarded, readBefore));
      runPassList(llvms, [](PassListAssembly& list) { list.add(createGVNPass()); });
      // Only what runs is compared: the blocks that a branch found constant leaves dead go before machine code.
      removeDeadBlocks(*ours->getFunction("main"));
      removeDeadBlocks(*llvms->getFunction("main"));
      EXPECT_EQ(ours.print(), llvms.print());
    }
  }
}

// A function whose entry computes a value that a uniform's load reads, a lane and a conversion, which a later block
// computes again; `@uniform` stands for the load, which reads nothing.
constexpr const char* kDominatedTwins = R"(
  define float @main(i32 %offset, <4 x float> %v, i1 %c) {
  entry:
    %a = add i32 %offset, 16
    %u = call float @uniform(i32 %a)
    %x = extractelement <4 x float> %v, i32 1
    %w = zext i32 %offset to i64
    br i1 %c, label %then, label %end
  then:
    %b = add i32 %offset, 16
    %t = call float @uniform(i32 %b)
    %y = extractelement <4 x float> %v, i32 1
    %z = zext i32 %offset to i64
    %f = uitofp i64 %z to float
    %p = fmul float %t, %y
    %q = fadd float %p, %f
    br label %end
  end:
    %r = phi float [%u, %entry], [%q, %then]
    %s = fadd float %r, %x
    ret float %s
  })";

// A function whose entry computes `first` as `%a`, after `before`, and whose block `label`, which `choice` enters,
// computes `second` as `%b`: each row has the numbering rewrite something there first, or leave the block dead.
struct TwinAcrossEdge {
  const char* shape;
  const char* parameters;
  const char* before;
  const char* first;
  const char* second;
  const char* choice;
  const char* label;
};
constexpr TwinAcrossEdge kTwinsAcrossEdges[] = {
    {"other flags", "i32 %offset, i1 %c", "", "add nsw i32 %offset, 16", "add i32 %offset, 16",
     "br i1 %c, label %then, label %end", "then"},
    {"an operand that a comparison decides", "i32 %x, i32 %y", "%n = add i32 %x, 2", "add i32 %y, 1", "add i32 %y, 1",
     "%same = icmp eq i32 %x, %y\n br i1 %same, label %then, label %end", "then"},
    {"an operand that a switch decides", "i32 %k", "", "add i32 %k, 1", "add i32 %k, 1",
     "switch i32 %k, label %end [i32 7, label %seven]", "seven"},
    {"an operand that an assumption decides", "i32 %k, i1 %c", "", "add i32 %k, 1", "add i32 %k, 1",
     "%seven = icmp eq i32 %k, 7\n call void @llvm.assume(i1 %seven)\n br i1 %c, label %then, label %end", "then"},
    {"a dead block", "i32 %k", "", "add i32 %k, 1", "add i32 %k, 1", "br i1 false, label %dead, label %end", "dead"},
    {"a twin that a switch decides", "i32 %x", "", "add i32 %x, 1", "add i32 %x, 1",
     "switch i32 %a, label %end [i32 7, label %seven]", "seven"},
    {"a twin that a comparison with a constant decides", "i32 %x", "", "add i32 %x, 1", "add i32 %x, 1",
     "%same = icmp eq i32 %a, 7\n br i1 %same, label %then, label %end", "then"},
    {"a twin that a comparison with an argument decides", "i32 %x, i32 %y", "", "add i32 %x, 1", "add i32 %x, 1",
     "%same = icmp eq i32 %a, %y\n br i1 %same, label %then, label %end", "then"},
};

std::string makeTwinAcrossEdge(const TwinAcrossEdge& row) {
  const std::string label = row.label;
  return std::string("define i32 @main(") + row.parameters + ") {\nentry:\n " + row.before + "\n %a = " + row.first +
         "\n " + row.choice + "\n" + label + ":\n %b = " + row.second +
         "\n %m = mul i32 %b, %a\n br label %end\nend:\n %r = phi i32 [%a, %entry], [%m, %" + label +
         "]\n ret i32 %r\n}\n";
}

// Value numbering leaves a function as it leaves it alone, and where nothing was decided it finds nothing more to
// replace: its first walk is its last.
TEST(ReuseDominatingValues, LeavesValueNumberingWhatItWouldFindAlone) {
  // As the code generator sets it.
  ASSERT_TRUE(setCodeGenOption("enable-pre", "false"));
  const std::string kDeclarations = R"(
    declare float @uniform(i32) nounwind readnone willreturn
    declare void @llvm.assume(i1))";
  std::vector<std::pair<std::string, std::string>> cases = {{"nothing decided", kDominatedTwins}};
  for (const TwinAcrossEdge& row : kTwinsAcrossEdges) cases.emplace_back(row.shape, makeTwinAcrossEdge(row));
  for (const auto& [shape, body] : cases) {
    SCOPED_TRACE(shape);
    TestModule alone(body + kDeclarations);
    const std::string before = alone.print();
    runPasses(alone, "gvn");
    TestModule reused(body + kDeclarations);
    runPasses(reused, "QuorReuseDominatingValues");
    // Below an edge the numbering makes its own replacements, which are left to it.
    if (shape != "nothing decided") {
      EXPECT_EQ(reused.print(), before);
    }
    bool numberingChanged = false;
    runPassList(
        reused, [](PassListAssembly& list) { list.add(Vestrel::createPassNamed("gvn")); }, {}, gpu::kDefaultGpuId,
        &numberingChanged);
    EXPECT_EQ(reused.print(), alone.print());
    if (shape == "nothing decided") {
      EXPECT_FALSE(numberingChanged) << reused.print();
    }
  }
}

// The ways of a function of a switch whose cases all lead to one join.
enum class JoinShape {
  kPhis,        // The join's two phis take a value from each way in.
  kUndefined,   // One of them takes an undefined value from some.
  kNoPhi,       // The join has no phi.
  kTwoReturns,  // A case returns by itself.
};

// A switch of `count` cases, each in turn a chain of tests that leaves for the join, as an unrolled loop does; a
// loop that leaves through a block of its own; a switch on another value whose block and whose case's block, which
// holds only a branch, give the join different values; and the same with the same value.
std::string makeCaseJoin(int count, JoinShape shape) {
  std::string labels, blocks, x, y;
  const auto enter = [&](const std::string& value, const std::string& block) {
    x += ", [" + value + ", %" + block + "]";
    y += ", [%u, %" + block + "]";
  };
  for (int index = 0; index < count; ++index) {
    const std::string number = std::to_string(index), block = "case" + number;
    labels += "    i32 " + number + ", label %" + block + "\n";
    if (shape == JoinShape::kTwoReturns && index == count - 1) {
      blocks += block + ":\n  ret float %u\n";
      continue;
    }
    const std::string test = "  %t" + number + " = icmp eq i32 %k, " + std::to_string(index + 100) + "\n";
    switch (index % 4) {
      case 0:
        blocks += block + ":\n" + test + "  br i1 %t" + number + ", label %join, label %" + block + ".1\n" + block +
                  ".1:\n  %a" + number + " = fadd float %u, 1.0\n  %b" + number + " = icmp eq i32 %k, " +
                  std::to_string(index + 200) + "\n  br i1 %b" + number + ", label %join, label %" + block + ".2\n" +
                  block + ".2:\n  %c" + number + " = fadd float %u, 3.0\n  br label %join\n";
        enter("%u", block);
        enter(shape == JoinShape::kUndefined ? "undef" : "%a" + number, block + ".1");
        enter(shape == JoinShape::kUndefined ? "poison" : "%c" + number, block + ".2");
        break;
      case 1:
        blocks += block + ":\n  br label %" + block + ".loop\n" + block + ".loop:\n  %i" + number + " = phi i32 [0, %" +
                  block + "], [%n" + number + ", %" + block + ".loop]\n  %n" + number + " = add i32 %i" + number +
                  ", 1\n  %l" + number + " = icmp slt i32 %n" + number + ", 4\n  br i1 %l" + number + ", label %" +
                  block + ".loop, label %" + block + ".exit\n" + block + ".exit:\n  br label %join\n";
        enter("%u", block + ".exit");
        break;
      default:
        blocks += block + ":\n  %g" + number + " = fadd float %u, 2.0\n  switch i32 %m, label %join [i32 " + number +
                  ", label %" + block + ".only\n    i32 " + std::to_string(index + 100) + ", label %" + block +
                  ".other]\n" + block + ".only:\n  br label %join\n" + block + ".other:\n  %o" + number +
                  " = fadd float %u, 5.0\n  br label %join\n";
        enter(index % 4 == 2 ? "%g" + number : "%u", block);
        enter("%u", block + ".only");
        enter("%o" + number, block + ".other");
    }
  }
  const std::string phis = shape == JoinShape::kNoPhi
                               ? "  %s = fadd float %u, 1.0\n"
                               : "  %x = phi float [%u, %entry]" + x + "\n  %y = phi float [%u, %entry]" + y +
                                     "\n  %s = fadd float %x, %y\n";
  return "define float @main(i32 %k, i32 %m, float %u) {\nentry:\n  switch i32 %k, label %join [\n" + labels + "  ]\n" +
         blocks + "join:\n" + phis + "  ret float %s\n}\n";
}

// The simplification of the CFG, the early and the late, leaves what LLVM's pass leaves, down to the order of every
// phi's entries and of every block's predecessors, on joins where it folds the blocks that only branch to them, and
// where LLVM's pass must fold some of them, or run whole.
TEST(SimplifyCFG, LeavesWhatLLVMsPassLeaves) {
  constexpr std::pair<const char*, JoinShape> kShapes[] = {{"phis", JoinShape::kPhis},
                                                           {"an undefined value", JoinShape::kUndefined},
                                                           {"no phi", JoinShape::kNoPhi},
                                                           {"two returns", JoinShape::kTwoReturns}};
  for (const auto& [name, shape] : kShapes) {
    for (const int count : {1, 4, 9, 40}) {
      for (const bool late : {false, true}) {
        SCOPED_TRACE(testing::Message() << name << ", " << count << " cases" << (late ? ", late" : ""));
        TestModule ours(makeCaseJoin(count, shape));
        runPasses(ours, late ? "latesimplifycfg" : "simplifycfg");
        TestModule llvms(makeCaseJoin(count, shape));
        const SimplifyCFGOptions options = late ? SimplifyCFGOptions().needCanonicalLoops(false) : SimplifyCFGOptions();
        runPassList(llvms, [&](PassListAssembly& list) { list.add(createCFGSimplificationPass(options)); });
        EXPECT_EQ(ours.print(), llvms.print());
      }
    }
  }
}

// A switch whose cases branch on false to a block that leads to the join, every third through a second dead block,
// and a block that nothing reaches, which loops on itself and leads to the join too. The join's phi `%x` keeps other
// values from the cases that stay and `%y` only `%u`; `%z`, in a loop after the join, loses nothing and stays. With
// `storeToNowhere`, the last case stores to an undefined address, which ends it.
std::string makeFoldedDeadCases(int count, bool storeToNowhere) {
  std::string labels, blocks, x, y, z;
  for (int index = 0; index < count; ++index) {
    const std::string number = std::to_string(index), block = "case" + number, dead = "dead" + number;
    std::string last = dead;
    labels += "    i32 " + number + ", label %" + block + "\n";
    blocks += block + ":\n  %h" + number + " = fmul float %u, " + number + ".5\n";
    if (storeToNowhere && index == count - 1) blocks += "  store float %h" + number + ", float* undef\n";
    blocks += std::string("  br i1 ") + (index % 2 ? "false" : "true") + ", label %" + (index % 2 ? dead : "join") +
              ", label %" + (index % 2 ? "join" : dead) + "\n" + dead + ":\n  %d" + number + " = call float @own(i32 " +
              number + ")\n";
    if (index % 3 == 0) {
      last = "more" + number;
      blocks += "  br label %" + last + "\n" + last + ":\n";
    }
    blocks += "  br label %join\n";
    x += ", [%h" + number + ", %" + block + "], [%d" + number + ", %" + last + "]";
    y += ", [%u, %" + block + "], [%d" + number + ", %" + last + "]";
    z += ", [%u, %" + block + "], [%d" + number + ", %" + last + "]";
  }
  return "define float @main(i32 %k, float %u) {\nentry:\n  switch i32 %k, label %join [\n" + labels + "  ]\n" +
         blocks + "lost:\n  %l = fadd float %l, 1.0\n  br i1 undef, label %lost, label %join\njoin:\n" +
         "  %x = phi float [%u, %entry]" + x + ", [%l, %lost]\n  %y = phi float [%u, %entry]" + y +
         ", [%l, %lost]\n  br label %loop\nloop:\n  %z = phi float [%u, %join], [%z, %loop]\n" +
         "  %s = fadd float %z, %x\n  %again = fcmp olt float %s, %y\n  br i1 %again, label %loop, label %exit\n" +
         "exit:\n  ret float %s\n}\ndeclare float @own(i32) nounwind readnone\n";
}

// Taking the dead blocks out, with every phi that loses entries rebuilt once, leaves LLVM's removal, which follows,
// nothing to do and the function as that removal alone leaves it; a function that the entry reaches whole stays.
// Where that removal would end a block at an instruction, the blocks are left to it.
TEST(RemoveDeadBlocks, LeavesWhatLLVMsRemovalLeaves) {
  for (const int cases : {1, 2, 7, 300}) {
    SCOPED_TRACE(testing::Message() << cases << " cases");
    TestModule ending(makeFoldedDeadCases(cases, /*storeToNowhere=*/true));
    TestModule endingAlone(makeFoldedDeadCases(cases, /*storeToNowhere=*/true));
    removeDeadBlocks(*ending->getFunction("main"));
    EXPECT_TRUE(
        any_of(*ending->getFunction("main"), [](const BasicBlock& block) { return block.getName() == "lost"; }));
    EXPECT_TRUE(removeUnreachableBlocks(*ending->getFunction("main")));
    EXPECT_TRUE(removeUnreachableBlocks(*endingAlone->getFunction("main")));
    EXPECT_EQ(ending.print(), endingAlone.print());

    TestModule ours(makeFoldedDeadCases(cases, /*storeToNowhere=*/false));
    TestModule llvms(makeFoldedDeadCases(cases, /*storeToNowhere=*/false));
    EXPECT_TRUE(removeDeadBlocks(*ours->getFunction("main")));
    ASSERT_FALSE(verifyModule(*ours, &errs()));
    EXPECT_FALSE(removeUnreachableBlocks(*ours->getFunction("main")));
    EXPECT_TRUE(removeUnreachableBlocks(*llvms->getFunction("main")));
    EXPECT_EQ(ours.print(), llvms.print());

    Function& main = *ours->getFunction("main");
    EXPECT_TRUE(none_of(main, [](const BasicBlock& block) {
      return block.getName().startswith("dead") || block.getName().startswith("more") || block.getName() == "lost";
    }));
    const BasicBlock& join = *find_if(main, [](const BasicBlock& block) { return block.getName() == "join"; });
    ASSERT_EQ(&join.front(), join.getFirstNonPHI()->getPrevNode());
    EXPECT_EQ(cast<PHINode>(join.front()).getNumIncomingValues(), unsigned(cases + 1));
    EXPECT_FALSE(removeDeadBlocks(main));
  }
}

// A switch on a constant leaves the cases that it does not take dead, and the join's phi the value of the one it takes.
TEST(RemoveDeadBlocks, TakesOutTheCasesThatASwitchOnAConstantLeaves) {
  const std::string code =
      "define float @main(float %u, float %v) {\nentry:\n  switch i32 1, label %other [\n    i32 0, label %zero\n"
      "    i32 1, label %one\n  ]\nzero:\n  br label %join\none:\n  br label %join\nother:\n  br label %join\n"
      "join:\n  %x = phi float [%u, %zero], [%v, %one], [%u, %other]\n  ret float %x\n}\n";
  TestModule ours(code);
  TestModule llvms(code);
  EXPECT_TRUE(removeDeadBlocks(*ours->getFunction("main")));
  ASSERT_FALSE(verifyModule(*ours, &errs()));
  EXPECT_FALSE(removeUnreachableBlocks(*ours->getFunction("main")));
  EXPECT_TRUE(removeUnreachableBlocks(*llvms->getFunction("main")));
  EXPECT_EQ(ours.print(), llvms.print());
  EXPECT_EQ(ours->getFunction("main")->size(), 3u);
}

// A block of the tree whose phis feed something else there than the join stays when the rest is scattered.
TEST(GatherWideJoins, KeepsABlockThatDoesMoreThanPassOn) {
  constexpr int kCases = 300;
  const OwnCases cases = makeOwnCases(kCases);
  std::string entries;
  for (int index = 0; index < kCases; ++index)
    entries += ", [%o" + std::to_string(index) + ", %case" + std::to_string(index) + "]";
  std::string code = "define float @main(i32 %k, float %w) {\nentry:\n  switch i32 %k, label %join [\n" + cases.labels;
  code += "  ]\n" + cases.blocks + "join:\n  %x = phi float [%w, %entry]" + entries +
          "\n  ret float %x\n}\ndeclare float @own(i32) nounwind readnone\n";
  TestModule module(code);
  Function& main = *module->getFunction("main");
  const GatheredJoins gathered = gatherWideJoins(main, nullptr);
  ASSERT_EQ(gathered.size(), 1u);
  auto* kept = cast<BasicBlock>(gathered.front().levels.front().front().block);
  auto& gatheredPhi = cast<PHINode>(kept->front());
  UnaryOperator::CreateFNeg(&gatheredPhi, "negated", kept->getTerminator());

  scatterGatheredJoins(gathered);
  ASSERT_FALSE(verifyModule(*module, &errs()));
  EXPECT_EQ(kept->getParent(), &main);
  const auto& x = cast<PHINode>(cast<BasicBlock>(gathered.front().join)->front());
  EXPECT_EQ(x.getNumIncomingValues(),
            unsigned(kCases + 2 - gathered.front().levels.front().front().predecessors.size()));
  EXPECT_EQ(x.getBasicBlockIndex(kept), 0);
}

}  // namespace
}  // namespace quor

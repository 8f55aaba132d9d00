// All pipelines as one list of passes, each with the pipelines that have it. The analyses that a pass gets are placed
// before it when the list is made; only those are listed that a later pass uses without requiring them.

#include "compiler/codegen/pipelines/pipeline.h"

#include <llvm/CodeGen/Passes.h>
#include <llvm/Target/TargetMachine.h>

#include "compiler/codegen/pipelines/pass_list.h"

#include "cutils/flags.h"

using namespace llvm;

namespace quor {
namespace {

enum class Pipeline : uint8_t {
  GlesFragment = 1 << 0,
  SpirvFragment = 1 << 1,
  FixedFunctionFragment = 1 << 2,
  Blend = 1 << 3,
  GeometryTessControl = 1 << 4,
  VertexTessEval = 1 << 5,
  Compute = 1 << 6,
  Kernel = 1 << 7,
};
QUOR_FLAG_ENUM(Pipeline);

constexpr Flags<Pipeline> kAll(0xFF);
constexpr Flags<Pipeline> kShaders = kAll.without(Pipeline::Kernel);
constexpr Flags<Pipeline> kUserFragment = Pipeline::GlesFragment | Pipeline::SpirvFragment;
constexpr Flags<Pipeline> kFragment = kUserFragment | Pipeline::FixedFunctionFragment;

// Which of the two passes a pipeline has that merge equal machine instructions.
enum class Cse : uint8_t { Either, Llvm, ConstantsOnly };
// The product whose graphics pipelines use LLVM's too.
constexpr int kLlvmCseRow = 3;

constexpr StringLiteral kInstructionSelector = "<instruction selector>";
constexpr StringLiteral kAssemblyPrinter = "<assembly printer>";
constexpr StringLiteral kFreeMachineFunction = "<free machine function>";

struct Step {
  StringLiteral argument;
  Flags<Pipeline> pipelines = kAll;
  Cse cse = Cse::Either;
};

constexpr Step kSteps[] = {
    {"tbaa"},
    {"scoped-noalias-aa"},
    {"pre-isel-intrinsic-lowering"},
    {"QuorMemDeps", kShaders},

    // Optimisation
    {"simplifycfg"},
    {"QuorHoisting", kUserFragment},
    {"gvn-sink"},
    {"QuorOptimizeRP"},
    {"QuorScalarizer"},
    {"dce"},
    {"QuorFoldIntrinsics"},
    {"gvn"},
    {"QuorOptimizeNode"},
    {"inexpensiveic"},
    {"QuorAlphaInfo", kUserFragment},
    {"QuorPromotePrecision", kUserFragment},
    {"QuorOptimizeNode", kUserFragment},
    {"dce", kUserFragment},
    {"QuorOptimizeDiscard", kUserFragment},
    {"QuorStoreLoadForwarding", Pipeline::Compute},
    {"QuorFoldIntrinsics"},
    {"gvn"},

    // Variants
    {"QuorPilotShader", kShaders},
    {"QuorIDVSVariants", Pipeline::VertexTessEval},
    {"sroa"},
    {"simplifycfg"},
    {"QuorPerFragment", kFragment},
    {"QuorVectElemConstProp"},
    {"adce"},
    {"quor-sink-epilogue", Pipeline::VertexTessEval},
    {"quor-expand-lib-calls"},

    // Loops and memory accesses
    {"indvars"},
    {"loop-rotate"},
    {"loop-deletion"},
    {"QuorIndVarSimplify"},
    {"QuorLoadStoreVectorizer"},
    {"load-store-vectorizer", Pipeline::Kernel},
    {"QuorIncreaseAlignment"},
    {"QuorFoldIntrinsics"},
    {"inexpensiveic"},
    {"QuorOptimizeNode"},
    {"latesimplifycfg"},
    {"dce"},
    {"QuorVerifyIR"},

    // Preparation for code generation
    {"QuorTextureSkip", kFragment},
    {"QuorCodeGenPrepare"},
    {"codegenprepare"},
    {"rewrite-symbols"},
    {"quor-sink-epilogue", Pipeline::VertexTessEval},
    {"QuorOptimizeSwitch"},
    {"QuorHWIssuesWarpVariant"},
    {"VestrelHWIssues"},
    {"QuorFunctionOrder"},
    {"QuorIndexAllocation"},
    {"VestrelTexelFetchYUV"},
    {"QuorTexCombine"},
    {"dce"},
    {"QuorUniformAllocation"},
    {"QuorFeaturePresence", kAll.without(Pipeline::Blend)},
    {"QuorGlobalVarAlloc"},
    {"dce"},
    {"QuorAddrSpaceNormalize"},
    {"VestrelPreISel"},
    {"QuorVectorTransform"},
    {"QuorLegalizeV3"},
    {"QuorVerifyIR"},

    // Machine code in SSA form
    {kInstructionSelector},
    {"finalize-isel"},
    {"VestrelPilotOffset", kShaders},
    {"block-placement"},
    {"early-tailduplication"},
    {"opt-phis"},
    {"stack-coloring"},
    {"localstackalloc"},
    {"dead-mi-elimination"},
    {"early-machinelicm"},
    {"machine-cse", kAll, Cse::Llvm},
    {"machine-sink"},
    {"peephole-opt"},
    {"dead-mi-elimination"},
    {"VestrelConstCSE", kAll, Cse::ConstantsOnly},
    {"VestrelGlobalModifiers"},
    {"QuorPreRegAlloc"},
    {"VestrelGlobalConstProp"},
    {"VestrelUpdateMode", kFragment},
    {"dead-mi-elimination"},
    {"vestrel-fp-branch-fixup"},
    {"VestrelSplitPhiUses"},
    {"vestrel-sink"},
    {"VestrelNoATestVariant", Pipeline::GlesFragment},
    {"VestrelIndependentSubregs"},
    {"dead-mi-elimination"},
    {"vestrel-pipe-balancer"},

    // Register allocation
    {"detect-dead-lanes"},
    {"processimpdefs"},
    {"livevars"},
    {"machine-loops"},
    {"phi-node-elimination"},
    {"twoaddressinstruction"},
    {"simple-register-coalescing"},
    {"rename-independent-subregs"},
    {"machine-scheduler"},
    {"machine-scheduler-cluster"},
    {"greedy"},
    {"virtregrewriter"},
    {"stack-slot-coloring"},
    {"machine-cp", Pipeline::Kernel},
    {"machinelicm"},
    {"postra-machine-sink"},
    {"shrink-wrap"},
    {"prologepilog"},
    {"branch-folder"},
    {"tailduplication"},
    {"machine-cp"},
    {"postrapseudos"},
    {"branch-folder"},

    // Clauses
    {"QuorConvergence"},
    {"VestrelInstrPatcher"},
    {"VestrelPostRAScheduler"},
    {"VestrelClauseDepAnalysis"},
    {"VestrelFinalize"},
    {"VestrelLateInstrPatcher"},
    {"VestrelStaticInstrCount"},
    {kAssemblyPrinter},
    {kFreeMachineFunction},
};

Pipeline getPipeline(CodeGenVariant variant) {
  using enum CodeGenVariant;
  switch (variant) {
    case Vertex:
    case SpirvVertex:
    case TessEval:
    case SpirvTessEval: return Pipeline::VertexTessEval;
    case Geometry:
    case SpirvGeometry:
    case TessControl:
    case SpirvTessControl: return Pipeline::GeometryTessControl;
    case Compute:
    case SpirvCompute: return Pipeline::Compute;
    case Fragment: return Pipeline::GlesFragment;
    case SpirvFragment: return Pipeline::SpirvFragment;
    case FixedFunctionFragment: return Pipeline::FixedFunctionFragment;
    case Kernel: return Pipeline::Kernel;
    default: return Pipeline::Blend;
  }
}

}  // namespace

Error cmpbep_build_pipeline(QuorPassManager& manager, CodeGenVariant variant, LLVMTargetMachine& machine,
                            raw_pwrite_stream& out, const TargetLibraryInfoImpl* library) {
  int row = Vestrel::getGPURowIndex(machine.getTargetCPU(), machine.getTargetTriple());
  if (row < 0) return createStringError(inconvertibleErrorCode(), "'" + machine.getTargetCPU() + "': invalid GPU");
  Pipeline pipeline = getPipeline(variant);
  bool usesLlvmCse = row == kLlvmCseRow || pipeline == Pipeline::Compute || pipeline == Pipeline::Kernel;
  Cse unusedCse = usesLlvmCse ? Cse::ConstantsOnly : Cse::Llvm;

  MCContext& context = manager.addTargetPasses(machine, library);
  PassListAssembly assembly(manager);
  for (const Step& step : kSteps) {
    if (!step.pipelines.has(pipeline) || step.cse == unusedCse) continue;
    if (step.argument == kInstructionSelector) {
      assembly.add(Vestrel::createInstructionSelector(machine));
    } else if (step.argument == kAssemblyPrinter) {
      assembly.add(Vestrel::createAssemblyPrinter(machine, out, context));
    } else if (step.argument == kFreeMachineFunction) {
      assembly.add(createFreeMachineFunctionPass());
    } else if (Error failure = assembly.add(StringRef(step.argument))) {
      return failure;
    }
  }
  assembly.finish();
  return Error::success();
}

}  // namespace quor

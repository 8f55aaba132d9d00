// The passes of code generation in LLVM's order: the IR passes, code-generation preparation, selection preparation,
// instruction selection, then LLVM's machine pipeline with the target's passes at its hooks. Each configuration
// answers a row of questions about the variant that it generates code for; the lists below read only those answers.

#include "compiler/target/machine/pass_config.h"

#include <llvm/CodeGen/Passes.h>

#include "compiler/target/machine/options.h"
#include "compiler/target/machine/target_machine.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/registries.h"
#include "compiler/target/scheduling/cluster_scheduler.h"
#include "compiler/target/scheduling/machine_scheduler.h"

namespace llvm {

using namespace Vestrel;

namespace {

// LLVM's passes that the GPU has no use for: it schedules after allocation with its own scheduler, keeps no stack
// maps, debug values, funclets or patchable entries, and has no statepoints.
AnalysisID const kUnusedFrameworkPasses[] = {
    &PostRASchedulerID, &StackMapLivenessID,           &LiveDebugValuesID,
    &FuncletLayoutID,   &PatchableFunctionID,          &XRayInstrumentationID,
    &FEntryInserterID,  &RemoveRedundantDebugValuesID, &FixupStatepointCallerSavedID,
};

bool optimises(CodeGenOpt::Level Level) { return Level == CodeGenOpt::Default || Level == CodeGenOpt::Aggressive; }

class VestrelPassConfig : public VestrelPassConfigBase {
 public:
  VestrelPassConfig(VestrelTargetMachine& TM, legacy::PassManagerBase& Manager) : VestrelPassConfigBase(TM, Manager) {
    for (AnalysisID Unused : kUnusedFrameworkPasses) disablePass(Unused);
    // The target folds branches with its own choice of tail merging: in LLVM's late optimisations and again before
    // its second scheduler.
    disablePass(&BranchFolderPassID);
  }

  // Whether LLVM's machine CSE runs, so that the target's constant CSE need not.
  virtual bool usesMachineCSE() const { return false; }
  virtual bool isVertexShader() const { return false; }  // or tessellation evaluation
  virtual bool isComputeShader() const { return false; }
  virtual bool isOtherKind() const { return false; }  // blend shaders and kinds without a pipeline of their own
  virtual bool isFragmentShader() const { return false; }
  virtual bool isFixedFunctionFragment() const { return false; }
  virtual bool isOpenCLKernel() const { return false; }

  // Where the pipelines of the stages differ.
  virtual void addStageIRPasses() {}
  virtual void addTexelFetchPasses() {}
  virtual void addNoAlphaTestVariant() {}

  ScheduleDAGInstrs* createMachineScheduler(MachineSchedContext* Context) const override {
    return createVestrelMachineScheduler(Context);
  }
  ClusterScheduleDAG* createMachineClusterScheduler(MachineSchedContext* Context) const override {
    return createVestrelPreRASchedDAG(Context);
  }

  void addIRPasses() override;
  void addCodeGenPrepare() override;
  void addISelPrepare() override;
  bool addInstSelector() override;
  void addMachineSSAOptimization() override;
  void addPreRegAlloc() override;
  bool addRegAssignAndRewriteOptimized() override;
  void addPostRewrite() override;
  void addPostRegAlloc() override;
  void addMachineLateOptimization() override;
  void addPreSched2() override;
  bool addGCPasses() override { return false; }
  void addBlockPlacement() override {}  // It ran before the SSA optimisations.
  void addPreEmitPass() override;

 protected:
  // A pass of the driver's own or of LLVM's, by its registry argument.
  void addPassNamed(StringRef Argument) { addPass(createPassNamed(Argument)); }

 private:
  bool isAnyFragmentShader() const { return isFragmentShader() || isFixedFunctionFragment(); }

  // LLVM's global value numbering, with the code common to the cases of a wide switch moved up before it and the wide
  // joins gathered around it. The first numbering also has the values that the translation left to it reused right
  // before it, which on most shaders leaves its first walk nothing to find; the second finds what the first left.
  void addValueNumbering(bool reusesDominatingValues) {
    addPassNamed("QuorHoistCaseCommonCode");
    addPassNamed("QuorGatherWideJoins");
    if (reusesDominatingValues) addPassNamed("QuorReuseDominatingValues");
    addPassNamed("gvn");
    addPassNamed("QuorScatterWideJoins");
  }
};

void VestrelPassConfig::addIRPasses() {
  if (!isOpenCLKernel()) addPassNamed("QuorMemDeps");
  addPassNamed("simplifycfg");
  if (isFragmentShader()) addPassNamed("QuorHoisting");
  // In place of LLVM's sinking of common code, which compares by address and so differs from run to run.
  addPassNamed("QuorSinkCommonCode");
  addPassNamed("QuorOptimizeRP");
  addPassNamed("QuorScalarizer");
  addPassNamed("dce");
  addPassNamed("QuorFoldIntrinsics");
  addValueNumbering(/*reusesDominatingValues=*/true);
  addPassNamed("QuorOptimizeNode");
  addPassNamed("inexpensiveic");
  addStageIRPasses();
  addPassNamed("QuorFoldIntrinsics");
  addValueNumbering(/*reusesDominatingValues=*/false);
  if (!isOpenCLKernel()) {
    addPassNamed("QuorPilotShader");
    if (isVertexShader()) addPassNamed("QuorIDVSVariants");
  }
  addPassNamed("sroa");
  addPassNamed("simplifycfg");
  if (isAnyFragmentShader()) addPassNamed("QuorPerFragment");
  addPassNamed("QuorVectElemConstProp");
  addPassNamed("adce");
  if (isVertexShader()) addPassNamed("quor-sink-epilogue");
  addPassNamed("quor-expand-lib-calls");
  addPassNamed("indvars");
  addPassNamed("loop-rotate");
  addPassNamed("loop-deletion");
  addPassNamed("QuorIndVarSimplify");
  addPassNamed("tbaa");
  addPassNamed("scoped-noalias-aa");
  addPassNamed("basic-aa");
  if (!Options::DisableLoadStoreVectorizer) {
    addPassNamed("QuorLoadStoreVectorizer");
    if (isOpenCLKernel()) addPassNamed("load-store-vectorizer");
  }
  addPassNamed("QuorIncreaseAlignment");
  addPassNamed("QuorFoldIntrinsics");
  addPassNamed("inexpensiveic");
  addPassNamed("QuorOptimizeNode");
  addPassNamed("latesimplifycfg");
  addPassNamed("dce");
  addPassNamed("QuorVerifyIR");
}

void VestrelPassConfig::addCodeGenPrepare() {
  if (isAnyFragmentShader()) addPassNamed("QuorTextureSkip");
  addPassNamed("QuorCodeGenPrepare");
  TargetPassConfig::addCodeGenPrepare();
  addPassNamed("rewrite-symbols");
  if (isVertexShader()) addPassNamed("quor-sink-epilogue");
  addPassNamed("QuorOptimizeSwitch");
  addPassNamed("QuorHWIssuesWarpVariant");
  addPass(createVestrelHWIssuesPass());
  addPassNamed("QuorFunctionOrder");
  // Texture operations are combined on the lists from which their indices were allocated, before anything changes
  // the module between the two.
  addPassNamed("QuorIndexAllocation");
  addPassNamed("QuorTexCombine");
  addTexelFetchPasses();
  addPassNamed("dce");
  addPassNamed("QuorUniformAllocation");
  if (!isOtherKind()) addPassNamed("QuorFeaturePresence");
  addPassNamed("QuorGlobalVarAlloc");
}

// LLVM's own preparation would add a stack protector and a second IR verifier, which the GPU has no use for.
void VestrelPassConfig::addISelPrepare() {
  addPassNamed("dce");
  addPassNamed("QuorAddrSpaceNormalize");
  addPass(createVestrelPreISelPass());
  addPassNamed("QuorVectorTransform");
  addPassNamed("QuorLegalizeV3");
  addPassNamed("QuorSplitLongBlocks");
  addPassNamed("QuorShareJoinValues");
  addPassNamed("QuorVerifyIR");
}

bool VestrelPassConfig::addInstSelector() {
  addPassNamed("ISelPlaceholder");
  addPass(createInstructionSelector(getTM<LLVMTargetMachine>()));
  return false;
}

void VestrelPassConfig::addMachineSSAOptimization() {
  addPass(createQuorBlockPlacementPass());
  substitutePass(&StackColoringID, IdentifyingPassPtr(createQuorStackColoringPass()));
  substitutePass(&EarlyMachineLICMID, IdentifyingPassPtr(createQuorEarlyMachineLICMPass()));
  substitutePass(&EarlyTailDuplicateID, IdentifyingPassPtr(createQuorEarlyTailDuplicationPass()));
  TargetPassConfig::addMachineSSAOptimization();
}

void VestrelPassConfig::addPreRegAlloc() {
  if (!usesMachineCSE()) addPass(createVestrelConstCSEPass());
  addPass(createVestrelGlobalModifiersPass());
  addPass(createQuorPreRegAllocPass());
  addPass(createVestrelGlobalConstPropPass());
  if (optimises(getOptLevel())) {
    if (isAnyFragmentShader()) addPass(createVestrelUpdateModePass());
    addPass(&DeadMachineInstructionElimID);
    addPass(createVestrelFPBranchFixupPass());
  }
  addPass(createVestrelSplitPhiUsesPass());
  addPass(createVestrelSinkPass());
  addNoAlphaTestVariant();
  addPass(createVestrelIndependentSubregsPass());
  addPass(&DeadMachineInstructionElimID);
  addPass(createVestrelPipeBalancerPass());
  // Right before LLVM's live variables, for which a value of thousands of readers would cost their square.
  addPass(createQuorWideValueCopiesPass());
  // Right before the register coalescer, for which the copies into a wide join would cost their square.
  insertPass(&TwoAddressInstructionPassID, IdentifyingPassPtr(createQuorWideJoinCopiesPass()));
}

// After the machine scheduler and before the registers are assigned, the cluster scheduler reorders the blocks that
// come close to the register budget, for lower pressure.
bool VestrelPassConfig::addRegAssignAndRewriteOptimized() {
  addPass(createVestrelMachineSchedulerClusterPass());
  addPass(createRegAllocPass(true));
  addPreRewrite();
  addPass(&VirtRegRewriterID);
  return true;
}

// LLVM propagates copies right after the registers are rewritten, and again with its late optimisations. Only
// kernels, whose copies of arguments and results are many, gain from the first.
void VestrelPassConfig::addPostRewrite() {
  if (!isOpenCLKernel()) disablePass(&MachineCopyPropagationID);
}

void VestrelPassConfig::addPostRegAlloc() { enablePass(&MachineCopyPropagationID); }

void VestrelPassConfig::addMachineLateOptimization() {
  addPass(createQuorBranchFoldingPass());
  TargetPassConfig::addMachineLateOptimization();
}

void VestrelPassConfig::addPreSched2() {
  if (optimises(getOptLevel())) addPass(createQuorBranchFoldingPass());
  addPass(createQuorConvergencePass());
}

void VestrelPassConfig::addPreEmitPass() {
  addPass(createVestrelInstrPatcherPass());
  addPass(createVestrelPostRASchedulerPass());
  addPass(createVestrelClauseDepAnalysisPass());
  addPass(createVestrelFinalize());
  addPass(createVestrelLateInstrPatcherPass());
  addPass(createVestrelStaticInstrCountPass());
}

// The shader stages, by code-generation variant; a SPIR-V variant is its GLSL one plus 8.
class VestrelGfxPassConfig : public VestrelPassConfig {
 public:
  VestrelGfxPassConfig(VestrelTargetMachine& TM, legacy::PassManagerBase& Manager)
      : VestrelPassConfig(TM, Manager), Variant(TM.getVariant()) {
    // Exactly one of LLVM's machine CSE and the target's constant CSE runs.
    if (!usesMachineCSE()) disablePass(&MachineCSEID);
  }

  // The target's constant CSE needs the second instruction table.
  bool usesMachineCSE() const override {
    return isComputeShader() || !getTM<VestrelTargetMachine>().getGpuSubtarget().features().IsaTable2;
  }
  bool isVertexShader() const override {
    using enum CodeGenVariant;
    return withoutSpirv() == Vertex || withoutSpirv() == TessEval;
  }
  bool isComputeShader() const override { return withoutSpirv() == CodeGenVariant::Compute; }
  bool isOtherKind() const override { return Variant == CodeGenVariant::Blend; }
  bool isFragmentShader() const override { return withoutSpirv() == CodeGenVariant::Fragment; }
  bool isFixedFunctionFragment() const override { return Variant == CodeGenVariant::FixedFunctionFragment; }

  void addStageIRPasses() override {
    if (isFragmentShader()) {
      addPassNamed("QuorAlphaInfo");
      addPassNamed("QuorPromotePrecision");
      addPassNamed("QuorOptimizeNode");
      addPassNamed("dce");
      addPassNamed("QuorOptimizeDiscard");
    } else if (isComputeShader()) {
      addPassNamed("QuorStoreLoadForwarding");
    }
  }
  void addTexelFetchPasses() override { addPass(createVestrelTexelFetchYUVPass()); }
  void addMachineSSAOptimization() override {
    addPass(createVestrelPilotOffsetPass());
    VestrelPassConfig::addMachineSSAOptimization();
  }
  void addNoAlphaTestVariant() override {
    if (Variant == CodeGenVariant::Fragment) addPass(createVestrelNoATestVariantPass());
  }

 private:
  CodeGenVariant Variant;

  static constexpr int kSpirvVariantOffset = 8;
  CodeGenVariant withoutSpirv() const { return CodeGenVariant(int(Variant) & ~kSpirvVariantOffset); }
};

class VestrelCLPassConfig : public VestrelPassConfig {
 public:
  using VestrelPassConfig::VestrelPassConfig;

  bool usesMachineCSE() const override { return true; }
  bool isComputeShader() const override { return true; }
  bool isOpenCLKernel() const override { return true; }
};

}  // namespace

TargetPassConfig* createVestrelPassConfig(VestrelTargetMachine& TM, legacy::PassManagerBase& Manager) {
  int Variant = int(TM.getVariant());
  if (Variant >= int(CodeGenVariant::Vertex) && Variant <= int(CodeGenVariant::SpirvTessEval))
    return new VestrelGfxPassConfig(TM, Manager);
  if (TM.getVariant() == CodeGenVariant::Kernel) return new VestrelCLPassConfig(TM, Manager);
  return new VestrelPassConfig(TM, Manager);
}

}  // namespace llvm

// A fragment shader interpolates at the sample, because the draw may shade every sample. Where it pays, this pass adds
// the variant for draws that do not:
//
//   LoadVaryingAt(Sample, SampleWord(), index)   =>   LoadVarying(Center, index)
//   SelectIfAllVariants(a, b, PerFragmentShader) =>   a, and b in all other variants

#include <llvm/Transforms/Utils/Local.h>

#include "compiler/codegen/variants/variant_support.h"

using namespace llvm;

namespace quor {
namespace {

using Id = VestrelIntrinsic;
using gpu::InterpolationMode;
using gpu::InterpolationWord;

constexpr gpu::ShaderVariant kVariant = gpu::ShaderVariant::PerFragmentShader;
constexpr StringLiteral kSuffix = "__perfragment";

SmallVector<CallInst*, 8> collectSelects(Function& function) {
  SmallVector<CallInst*, 8> selects = collectIntrinsicCalls(function, Id::SelectIfAllVariants);
  erase_if(selects, [](CallInst* select) { return getConstantOperand(*select, 2) != to_underlying(kVariant); });
  return selects;
}

bool resolveSelects(Function& function, bool isPerFragment) {
  SmallVector<WeakTrackingVH, 8> resolved;
  for (CallInst* select : collectSelects(function)) {
    select->replaceAllUsesWith(select->getArgOperand(isPerFragment ? 0 : 1));
    resolved.emplace_back(select);
  }
  bool changed = !resolved.empty();
  RecursivelyDeleteTriviallyDeadInstructions(resolved);
  return changed;
}

SmallVector<CallInst*, 8> collectSampleLoads(Function& function) {
  SmallVector<CallInst*, 8> loads = collectIntrinsicCalls(function, Id::LoadVaryingAt);
  erase_if(loads, [](CallInst* load) {
    return getInterpolationWord(*load).get(InterpolationWord::kMode) != InterpolationMode::Sample ||
           !asIntrinsicCall(load->getArgOperand(1), Id::SampleWord);
  });
  return loads;
}

bool isMemoryOperation(const Instruction& instruction) {
  constexpr Id kMessages[] = {Id::LoadTileStencil, Id::LoadTile,          Id::LoadTileDepth,     Id::LoadTileUnwritten,
                              Id::LoadUniform,     Id::LoadUniformSymbol, Id::LoadVaryingAt,     Id::LoadVarying,
                              Id::ImageAddressF16, Id::ImageAddressF32,   Id::ImageAddressS32,   Id::ImageAddressU32,
                              Id::StoreTile,       Id::Texture,           Id::TextureImplicitLod};
  return isa<LoadInst, StoreInst>(instruction) || asIntrinsicCall(&instruction, kMessages);
}

// The variant gains by messages that can be merged or preloaded, which only a short shader notices.
bool isWorthAVariant(Function& function, const TargetGpu& gpu) {
  constexpr size_t kPreloadedMessages = 2, kMessageCost = 5, kShortShaderCost = 80;
  size_t sampleLoads = collectSampleLoads(function).size();
  if (sampleLoads == 0) return false;
  bool hasFusableLookup = any_of(collectIntrinsicCalls(function, kTextureIntrinsics), [](CallInst* lookup) {
    return isCombinableTexelAccess(*lookup) &&
           matchCombinableFetch(*lookup, 1u << to_underlying(InterpolationMode::Sample));
  });
  if (hasFusableLookup) return true;

  size_t messages = count_if(instructions(function), isMemoryOperation);
  size_t cost = function.getInstructionCount() + (kMessageCost - 1) * messages - sampleLoads +
                kMessageCost * (sampleLoads - std::min(sampleLoads, kPreloadedMessages));
  return gpu.has(gpu::Feature::MessagePreloadDescriptor) && cost <= kShortShaderCost;
}

void interpolateAtCentre(Function& function) {
  for (CallInst* load : collectSampleLoads(function)) {
    QuorIntrinsicBuilder builder(load);
    builder.setFastMathFlags(load->getFastMathFlags());
    InterpolationWord word = getInterpolationWord(*load).set(InterpolationWord::kMode, InterpolationMode::Center);
    CallInst* centred = builder.createVaryingLoad(load->getType(), word, nullptr, load->getArgOperand(2));
    centred->setName("PerFragment_LDVar");
    replaceAndErase(*load, centred);
  }
}

struct PerFragment : QuorPass<PerFragment, ModulePass> {
  StringRef getPassName() const override { return "Quor Per Fragment"; }
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.addRequired<TargetPassConfig>(); }

  bool runOnModule(Module& module) override {
    bool changed = false;
    for (Function* function : to_vector<4>(make_pointer_range(module))) {
      if (!function->isDeclaration() && !getVariant(*function).has(kVariant)) changed |= split(*function);
    }
    return changed;
  }

  bool split(Function& function) const {
    if (getModuleData(*function.getParent()).per_sample_shading || !isVariantRequested(function, kVariant)) {
      return resolveSelects(function, false);
    }
    TargetGpu gpu(*this);
    // Such a GPU preloads at the sample too, so only the selections gain by the variant.
    bool perFragmentForced = gpu.has(gpu::Feature::ISA_implements_sample_location_message_preloads);
    if (collectSelects(function).empty() && (perFragmentForced || !isWorthAVariant(function, gpu))) return false;

    if (Function* others = splitOffOtherVariants(function, kVariant, kSuffix)) {
      resolveSelects(*others, false);
    } else {
      function.setName(function.getName() + kSuffix);
    }
    if (!perFragmentForced) interpolateAtCentre(function);
    getOrCreateFunctionPayload(function).addVariant(kVariant);
    resolveSelects(function, true);
    return true;
  }
};

}  // namespace

Pass* createQuorPerFragmentPass() { return new PerFragment; }

}  // namespace quor

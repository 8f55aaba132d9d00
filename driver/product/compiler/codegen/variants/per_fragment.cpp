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

bool isSampleLoad(const CallInst& load) {
  return asIntrinsicCall(&load, Id::LoadVaryingAt) &&
         getInterpolationWord(load).get(InterpolationWord::kMode) == InterpolationMode::Sample &&
         asIntrinsicCall(load.getArgOperand(1), Id::SampleWord);
}

bool isMemoryOperation(const Instruction& instruction) {
  constexpr Id kMessages[] = {Id::LoadTileStencil, Id::LoadTile,          Id::LoadTileDepth,     Id::LoadTileUnwritten,
                              Id::LoadUniform,     Id::LoadUniformSymbol, Id::LoadVaryingAt,     Id::LoadVarying,
                              Id::ImageAddressF16, Id::ImageAddressF32,   Id::ImageAddressS32,   Id::ImageAddressU32,
                              Id::StoreTile,       Id::Texture,           Id::TextureImplicitLod};
  return isa<LoadInst, StoreInst>(instruction) || asIntrinsicCall(&instruction, kMessages);
}

// What the variant would gain, counted in one walk over the function.
struct FragmentWork {
  SmallVector<CallInst*, 8> sampleLoads;
  // Lookups at the coordinates of a varying loaded at the sample, which can take over its interpolation.
  SmallVector<CombinableFetch, 4> varyingCoordLookups;
  size_t memoryOps = 0;
  size_t instructionCount = 0;
};

FragmentWork countFragmentWork(Function& function) {
  FragmentWork work;
  for (Instruction& instruction : instructions(function)) {
    ++work.instructionCount;
    work.memoryOps += isMemoryOperation(instruction);
    auto* call = dyn_cast<CallInst>(&instruction);
    if (call && isSampleLoad(*call)) work.sampleLoads.push_back(call);
    if (!call || !asIntrinsicCall(call, kTextureIntrinsics) || !isCombinableTexelAccess(*call)) continue;
    if (std::optional<CombinableFetch> fetch =
            matchCombinableFetch(*call, 1u << to_underlying(InterpolationMode::Sample))) {
      work.varyingCoordLookups.push_back(*fetch);
    }
  }
  return work;
}

// The variant gains by messages that can be merged or preloaded, which only a short shader notices.
bool isWorthAVariant(const FragmentWork& work, const TargetGpu& gpu) {
  constexpr size_t kPreloadedMessages = 2, kMessageCost = 5, kShortShaderCost = 80;
  size_t sampleLoads = work.sampleLoads.size();
  if (sampleLoads == 0) return false;
  if (!work.varyingCoordLookups.empty()) return true;
  if (!gpu.has(gpu::Feature::MessagePreloadDescriptor)) return false;
  // Every message costs as much as five other instructions, but for the first two sample loads.
  size_t cost = work.instructionCount +
                kMessageCost * (work.memoryOps + sampleLoads - std::min(sampleLoads, kPreloadedMessages)) -
                work.memoryOps - sampleLoads;
  return cost <= kShortShaderCost;
}

// The loads that the variant makes take the module's floating-point freedoms, not those of the loads they replace.
FastMathFlags getFastMathFlags(const Module& module) {
  const cmpbe_chunk_MOMD& data = getModuleData(module);
  FastMathFlags fastMathFlags;
  if (!data.unsafe_math) return fastMathFlags;
  fastMathFlags.setAllowContract();
  fastMathFlags.setNoNaNs();
  fastMathFlags.setNoSignedZeros(!data.signed_zeros);
  return fastMathFlags;
}

void interpolateAtCentre(ArrayRef<CallInst*> sampleLoads, FastMathFlags fastMathFlags) {
  for (CallInst* load : sampleLoads) {
    QuorIntrinsicBuilder builder(load);
    builder.setFastMathFlags(fastMathFlags);
    InterpolationWord word = getInterpolationWord(*load).set(InterpolationWord::kMode, InterpolationMode::Center);
    CallInst* centred = builder.createLoad1522Call(load->getType(), word, load->getArgOperand(2), "PerFragment_LDVar");
    replaceAndErase(*load, centred);
  }
}

struct PerFragment : QuorPass<PerFragment, ModulePass> {
  StringRef getPassName() const override { return "Quor Per Fragment"; }
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.addRequired<TargetPassConfig>(); }

  bool runOnModule(Module& module) override {
    bool changed = false;
    for (Function* function : to_vector<4>(make_pointer_range(module))) {
      if (!function->isDeclaration() && !currentVariantFlags(*function).has(kVariant)) changed |= split(*function);
    }
    return changed;
  }

  bool split(Function& function) const {
    if (getModuleData(*function.getParent()).per_sample_shading) return resolveSelects(function, false);
    auto [perFragmentWords, otherWords] = splitVariantWords(function, kVariant);
    if (perFragmentWords.empty()) return resolveSelects(function, false);
    TargetGpu gpu(*this);
    // Such a GPU preloads at the sample too, so only the selections gain by the variant.
    bool perFragmentForced = gpu.has(gpu::Feature::ISA_implements_sample_location_message_preloads);
    bool selectsPresent = !collectSelects(function).empty();
    if (perFragmentForced && !selectsPresent) return false;
    FragmentWork work = countFragmentWork(function);
    if (!selectsPresent && !isWorthAVariant(work, gpu)) return false;

    if (Function* others = splitOffOtherVariants(function, perFragmentWords, otherWords, kSuffix)) {
      resolveSelects(*others, false);
    } else {
      function.setName(function.getName() + kSuffix);
    }
    if (!perFragmentForced) interpolateAtCentre(work.sampleLoads, getFastMathFlags(*function.getParent()));
    getOrCreateFunctionPayload(function).addVariant(kVariant);
    resolveSelects(function, true);
    return true;
  }
};

}  // namespace

Pass* createQuorPerFragmentPass() { return new PerFragment; }

}  // namespace quor

// Records in each entry point's payload what its code uses. The preload masks and the shader flags follow from that.

#include "compiler/codegen/passes/pass_support.h"
#include "compiler/target/target.h"

using namespace llvm;

namespace quor {
namespace {

using gpu::ShaderFeature;
using Features = Flags<ShaderFeature>;
using Vestrel::ShaderKind;

constexpr StringLiteral kPrintfName = "_Z6printfPU3AS2Kcz";
// Stores to it, like those to private memory, are not seen from outside the invocation.
constexpr unsigned kScratchAddressSpace = 9;

// The feature of the dimension that the call asks for; all three when that is not a constant.
Features selectByDimension(const CallInst& call, std::array<ShaderFeature, 3> features) {
  auto* dimension = dyn_cast<ConstantInt>(call.getArgOperand(0));
  if (!dimension) return {features[0], features[1], features[2]};
  return dimension->getValue().ult(features.size()) ? features[dimension->getZExtValue()] : Features();
}

Features getIntrinsicFeatures(const CallInst& call) {
  using Id = VestrelIntrinsic;
  using enum ShaderFeature;
  switch (getBaseIntrinsic(&call)) {
    case Id::PixelPosition: return PixelPosition;
    case Id::GlobalId: return selectByDimension(call, {GlobalIdX, GlobalIdY, GlobalIdZ});
    case Id::WorkGroupId: return selectByDimension(call, {WorkgroupIdX, WorkgroupIdY, WorkgroupIdZ});
    case Id::InstanceId: return InstanceId;
    case Id::VertexId: return VertexId;
    case Id::OutputIndex: return LinearVertexId;
    case Id::StorePosition: return InstanceId | VertexId;
    case Id::StoreOutputDirect:
    case Id::StorePositionDirect: return PositionAddressHigh | PositionAddressLow;
    case Id::LocalIdXY: return LocalIdXy;
    case Id::LocalIdZ: return LocalIdZ;
    case Id::PrimitiveFlags: return Facing;
    case Id::PrimitiveId: return PrimitiveId;
    case Id::LayerId: return LayerId;
    case Id::SampleWord: return SampleWord;
    case Id::DerivativeXCoarse:
    case Id::DerivativeXFine:
    case Id::DerivativeYCoarse:
    case Id::DerivativeYFine:
    case Id::Barrier:
    case Id::TextureImplicitLod:
    case Id::VaryingTextureImplicitLod:
    case Id::DualTextureImplicitLod: return NeedsWholeGroup;
    case Id::Discard: return Discard;
    case Id::LoadTile:
    case Id::LoadTileUnwritten: return ReadsColor;
    case Id::LoadTileDepth: return ReadsDepth;
    case Id::LoadTileStencil: return ReadsStencil;
    case Id::StoreTile: return WritesTileBuffer;
    case Id::EmitDepth: return Coverage | WritesDepth;
    case Id::EmitStencil: return Coverage | WritesStencil;
    case Id::EmitDepthStencil: return Coverage | WritesDepth | WritesStencil;
    case Id::Coverage:
    case Id::AlphaTest:
    case Id::Blend:
    case Id::BlendUnsigned: return Coverage;
    case Id::StoreConverted:
    case Id::StoreConvertedUnsigned:
      return asIntrinsicCall(call.getArgOperand(1), kAttributeAddresses) ? Features() : WritesMemory;
    default: return {};
  }
}

bool isSubroutine(const Function& function) {
  return !function.isDeclaration() && Vestrel::getShaderKind(function) == ShaderKind::Callable;
}

Features getInstructionFeatures(const Instruction& instruction) {
  if (isa<AtomicRMWInst, AtomicCmpXchgInst>(instruction)) return ShaderFeature::WritesMemory;
  if (auto* store = dyn_cast<StoreInst>(&instruction)) {
    unsigned space = store->getPointerAddressSpace();
    return Features().set(ShaderFeature::WritesMemory, space != AddressSpace::Private && space != kScratchAddressSpace);
  }
  auto* call = dyn_cast<CallInst>(&instruction);
  const Function* callee = call ? call->getCalledFunction() : nullptr;
  if (!callee) return {};
  return getIntrinsicFeatures(*call)
      .set(callee->getName() == kPrintfName ? ShaderFeature::Printf : Features())
      .set(isSubroutine(*callee) ? ShaderFeature::Calls : Features());
}

bool usesSharedVariable(const Value* value) {
  if (auto* variable = dyn_cast<GlobalVariable>(value)) return variable->getAddressSpace() == AddressSpace::Local;
  auto* expression = dyn_cast<ConstantExpr>(value);
  return expression && any_of(expression->operand_values(), usesSharedVariable);
}

// The lanes among which a call exchanges values; nothing for any other instruction.
std::optional<uint64_t> getClusterSize(const Instruction& instruction) {
  constexpr uint64_t kLargestCluster = 3;
  if (CallInst* shuffle = asIntrinsicCall(&instruction, VestrelIntrinsic::LaneShuffle)) {
    return 2 << std::min<uint64_t>(LaneShuffleWord::kCluster.decode(getConstantOperand(*shuffle, 2)), kLargestCluster);
  }
  CallInst* ballot = asIntrinsicCall(&instruction, VestrelIntrinsic::Ballot);
  return ballot ? std::optional(2 << (getConstantOperand(*ballot, 1) & kLargestCluster)) : std::nullopt;
}

// Whether the GPU may put invocations of several work groups into one warp.
bool isWorkgroupIndependent(const Function& function) {
  const QuorModulePayload* payload = getModulePayload(*function.getParent());
  constexpr ShaderKind kWithoutGroups[] = {ShaderKind::Fragment, ShaderKind::PlainEntry, ShaderKind::Blend,
                                           ShaderKind::PreservingBlend, ShaderKind::Callable};
  if (!payload || is_contained(kWithoutGroups, Vestrel::getShaderKind(function))) return false;
  const cmpbe_chunk_KWGS* size = payload->ccom ? payload->ccom->kern.workgroup_size : nullptr;
  uint64_t invocations = size ? std::max<uint64_t>(uint64_t{size->x} * size->y * size->z, 1) : 1;
  return none_of(instructions(function), [&](const Instruction& instruction) {
    return asIntrinsicCall(&instruction, VestrelIntrinsic::Barrier) ||
           getClusterSize(instruction).value_or(invocations) != invocations ||
           any_of(instruction.operand_values(), usesSharedVariable);
  });
}

bool readsRenderTarget(const Instruction& instruction) {
  constexpr uint8_t kFirstSpecialTarget = 128;
  VestrelIntrinsic id = getBaseIntrinsic(&instruction);
  if (id != VestrelIntrinsic::LoadTile && id != VestrelIntrinsic::LoadTileUnwritten) return false;
  auto* address = dyn_cast<ConstantInt>(instruction.getOperand(0));
  return !address || gpu::TileAddress::kTarget.decode(address->getZExtValue()) < kFirstSpecialTarget;
}

// A fragment whose depth depends on the colour beneath it needs the fragments before it.
bool depthDependsOnColour(Function& function) {
  SmallSetVector<Instruction*, 16> inputs;
  for (CallInst* emit :
       collectIntrinsicCalls(function, {VestrelIntrinsic::EmitDepth, VestrelIntrinsic::EmitDepthStencil})) {
    inputs.insert(emit);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (readsRenderTarget(*inputs[i])) return true;
    for (Value* operand : inputs[i]->operands()) {
      if (auto* instruction = dyn_cast<Instruction>(operand)) inputs.insert(instruction);
    }
  }
  return false;
}

bool alwaysGetsSampleWord(const Function& function) {
  const Module& module = *function.getParent();
  return getStageIndex(module) == Stage::Fragment && isEsslModule(module) && !isPilotShader(function) &&
         !currentVariantFlags(function).has(gpu::ShaderVariant::PerFragmentShader);
}

Features detectFeatures(Function& function) {
  Features features;
  features.set(ShaderFeature::SampleWord, alwaysGetsSampleWord(function));
  features.set(ShaderFeature::IndependentWorkgroups, isWorkgroupIndependent(function));
  features.set(ShaderFeature::AllowsForwardPixelKill, !depthDependsOnColour(function));
  for (const Instruction& instruction : instructions(function)) features |= getInstructionFeatures(instruction);
  return features | getFunctionFeatures(function);
}

struct FeaturePresence : QuorPass<FeaturePresence, ModulePass> {
  StringRef getPassName() const override { return "Quor Feature Presence"; }

  bool runOnModule(Module& module) override {
    Features ofSubroutines;
    for (Function& function : make_filter_range(module, isSubroutine)) {
      ofSubroutines |= detectFeatures(function);
      getOrCreateFunctionPayload(function).metadata().feature_set = 0;
    }
    for (Function& function : module) {
      if (function.isDeclaration() || isSubroutine(function)) continue;
      Features features = detectFeatures(function);
      if (features.has(ShaderFeature::Calls)) features |= ofSubroutines;
      addFunctionFeature(function, features);
      computeShaderFlags(function, features);
    }
    return true;
  }
};

}  // namespace

Pass* createQuorFeaturePresencePass() { return new FeaturePresence; }

}  // namespace quor

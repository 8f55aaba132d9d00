// The rules behind the feature bits of the functions of a module.
#include "compiler/codegen/passes/feature_detectors.h"

#include "compiler/codegen/passes/pass_support.h"
#include "compiler/target/target.h"

using namespace llvm;

namespace quor {
namespace {

using gpu::ShaderFeature;
using Features = Flags<ShaderFeature>;
using Id = VestrelIntrinsic;
using Vestrel::ShaderKind;

constexpr StringLiteral kPrintfName = "_Z6printfPU3AS2Kcz";
// Stores to it, like those to private memory, are not seen from outside the invocation.
constexpr unsigned kScratchAddressSpace = 9;

// Each call of an intrinsic of `ids` (in any of its forms) gives its function `features`.
void markCallers(ArrayRef<IntrinsicDeclaration> intrinsics, ArrayRef<Id> ids, Features features) {
  forEachIntrinsicCall(intrinsics, ids, [&](CallInst& call) { addFunctionFeature(*call.getFunction(), features); });
}

// Marks the callers of any of its intrinsics.
class QuorIntrinsicUseDetector : public QuorFeatureDetector {
 public:
  QuorIntrinsicUseDetector(ShaderFeature feature, std::initializer_list<Id> intrinsics)
      : feature_(feature), intrinsics_(intrinsics) {}

  void detect(Module&, ArrayRef<IntrinsicDeclaration> intrinsics) const override {
    markCallers(intrinsics, intrinsics_, feature_);
  }

 private:
  ShaderFeature feature_;
  SmallVector<Id, 8> intrinsics_;
};

// Marks the callers of an intrinsic with the feature of the dimension that its first operand selects; with all three
// when that is not a constant.
class QuorIntrinsicSelectorDetector : public QuorFeatureDetector {
 public:
  QuorIntrinsicSelectorDetector(std::array<ShaderFeature, 3> features, Id intrinsic)
      : features_(features), intrinsic_(intrinsic) {}

  void detect(Module&, ArrayRef<IntrinsicDeclaration> intrinsics) const override {
    forEachIntrinsicCall(intrinsics, intrinsic_,
                         [&](CallInst& call) { addFunctionFeature(*call.getFunction(), select(call)); });
  }

 private:
  std::array<ShaderFeature, 3> features_;
  Id intrinsic_;

  Features select(const CallInst& call) const {
    auto* dimension = dyn_cast<ConstantInt>(call.getArgOperand(0));
    if (!dimension) return {features_[0], features_[1], features_[2]};
    return dimension->getValue().ult(features_.size()) ? features_[dimension->getZExtValue()] : Features();
  }
};

// A fragment of an ESSL shader always gets its sample word, unless it is a pilot or the per-fragment variant.
class EsFragmentSampleWordDetector : public QuorFeatureDetector {
  void detect(Module& module, ArrayRef<IntrinsicDeclaration>) const override {
    if (getStageIndex(module) != Stage::Fragment || !isEsslModule(module)) return;
    for (Function& function : module) {
      if (function.isDeclaration() || isPilotShader(function) ||
          currentVariantFlags(function).has(gpu::ShaderVariant::PerFragmentShader))
        continue;
      addFunctionFeature(function, ShaderFeature::SampleWord);
    }
  }
};

// Writes that others can see: converted stores other than those of attributes, stores outside the invocation's own
// memory, and atomic operations.
class MemoryWriteDetector : public QuorFeatureDetector {
  void detect(Module& module, ArrayRef<IntrinsicDeclaration>) const override {
    for (CallInst* call : collectIntrinsicCalls(module, {Id::StoreConverted, Id::StoreConvertedUnsigned})) {
      if (!asIntrinsicCall(call->getArgOperand(1), kAttributeAddresses))
        addFunctionFeature(*call->getFunction(), ShaderFeature::WritesMemory);
    }
    for (Function& function : module) {
      if (function.isDeclaration() || function.onlyReadsMemory()) continue;
      if (any_of(instructions(function), writesSharedMemory)) addFunctionFeature(function, ShaderFeature::WritesMemory);
    }
  }

  static bool writesSharedMemory(const Instruction& instruction) {
    if (isa<AtomicRMWInst, AtomicCmpXchgInst>(instruction)) return true;
    auto* store = dyn_cast<StoreInst>(&instruction);
    if (!store) return false;
    unsigned space = store->getPointerAddressSpace();
    return space != AddressSpace::Private && space != kScratchAddressSpace;
  }
};

// Each call of a function that has this name or this kind.
class CallDetector : public QuorFeatureDetector {
 public:
  CallDetector(ShaderFeature feature, bool (*isCallee)(const Function&)) : feature_(feature), isCallee_(isCallee) {}

  void detect(Module& module, ArrayRef<IntrinsicDeclaration>) const override {
    for (Function& callee : module) {
      if (!isCallee_(callee)) continue;
      for (User* user : callee.users()) {
        if (auto* call = dyn_cast<CallInst>(user)) addFunctionFeature(*call->getFunction(), feature_);
      }
    }
  }

 private:
  ShaderFeature feature_;
  bool (*isCallee_)(const Function&);
};

// The lanes among which a call of `id` exchanges values; nothing for any other instruction.
std::optional<uint64_t> getClusterSize(const Instruction& instruction, Id id) {
  constexpr uint64_t kLargestCluster = 3;
  if (id == Id::LaneShuffle) {
    const auto& shuffle = cast<CallInst>(instruction);
    return 2 << std::min<uint64_t>(LaneShuffleWord::kCluster.decode(getConstantOperand(shuffle, 2)), kLargestCluster);
  }
  if (id != Id::Ballot) return std::nullopt;
  return 2 << (getConstantOperand(cast<CallInst>(instruction), 1) & kLargestCluster);
}

// A call by which an invocation waits for, or exchanges values with, other invocations.
struct Exchange {
  const CallInst* call;
  Id id;
};

// The calls of the intrinsics that wait or exchange values, found from their declarations: reading the intrinsic of
// every instruction of the module from its callee's name costs far more.
SmallVector<Exchange, 8> findExchanges(ArrayRef<IntrinsicDeclaration> intrinsics) {
  constexpr Id kExchanging[] = {Id::Barrier, Id::LaneShuffle, Id::Ballot};
  SmallVector<Exchange, 8> exchanges;
  for (const IntrinsicDeclaration& declaration : intrinsics) {
    const Id id = getVestrelIntrinsic(declaration.function);
    if (!is_contained(kExchanging, id)) continue;
    for (const User* user : declaration.function->users()) {
      auto* call = dyn_cast<CallInst>(user);
      if (call && call->getParent() && call->getCalledOperand() == declaration.function)
        exchanges.push_back({call, id});
    }
  }
  return exchanges;
}

// The functions with an instruction that uses a variable shared by the work group, directly or through constant
// expressions: the walk goes from the variables to their users, which are few, rather than over every operand of
// every instruction.
SmallPtrSet<const Function*, 4> findSharingFunctions(const Module& module) {
  SmallPtrSet<const Function*, 4> sharing;
  SmallVector<const User*, 16> pending;
  for (const GlobalVariable& variable : module.globals()) {
    if (variable.getAddressSpace() == AddressSpace::Local) pending.append(variable.user_begin(), variable.user_end());
  }
  SmallPtrSet<const User*, 16> seen;
  while (!pending.empty()) {
    const User* user = pending.pop_back_val();
    if (!seen.insert(user).second) continue;
    // An instruction that stands in no block belongs to no function.
    if (auto* instruction = dyn_cast<Instruction>(user)) {
      if (instruction->getParent()) sharing.insert(instruction->getFunction());
    } else if (isa<ConstantExpr>(user)) {
      pending.append(user->user_begin(), user->user_end());
    }
  }
  return sharing;
}

// The GPU may put invocations of several work groups into one warp when none of them waits for, exchanges values
// with or shares memory with the rest of its group.
class WorkgroupIndependenceDetector : public QuorFeatureDetector {
  void detect(Module& module, ArrayRef<IntrinsicDeclaration> intrinsics) const override {
    const QuorModulePayload* payload = getModulePayload(module);
    if (!payload) return;
    const cmpbe_chunk_KWGS* size = payload->ccom ? payload->ccom->kern.workgroup_size : nullptr;
    const uint64_t invocations = size ? std::max<uint64_t>(uint64_t{size->x} * size->y * size->z, 1) : 1;
    const SmallVector<Exchange, 8> exchanges = findExchanges(intrinsics);
    const SmallPtrSet<const Function*, 4> sharing = findSharingFunctions(module);
    for (Function& function : module) {
      if (!function.isDeclaration() && isWorkgroupIndependent(function, exchanges, sharing, invocations))
        addFunctionFeature(function, ShaderFeature::IndependentWorkgroups);
    }
  }

  static bool isWorkgroupIndependent(const Function& function, ArrayRef<Exchange> exchanges,
                                     const SmallPtrSetImpl<const Function*>& sharing, uint64_t invocations) {
    constexpr ShaderKind kWithoutGroups[] = {ShaderKind::Fragment, ShaderKind::PlainEntry, ShaderKind::Blend,
                                             ShaderKind::PreservingBlend, ShaderKind::Callable};
    if (is_contained(kWithoutGroups, Vestrel::getShaderKind(function)) || sharing.contains(&function)) return false;
    return none_of(exchanges, [&](const Exchange& exchange) {
      return exchange.call->getFunction() == &function &&
             (exchange.id == Id::Barrier ||
              getClusterSize(*exchange.call, exchange.id).value_or(invocations) != invocations);
    });
  }
};

// A fragment whose depth depends on the colour beneath it needs the fragments before it, so later ones cannot kill
// it.
class ForwardPixelKillDetector : public QuorFeatureDetector {
  void detect(Module& module, ArrayRef<IntrinsicDeclaration> intrinsics) const override {
    for (Function& function : module) {
      if (!function.isDeclaration() && !depthDependsOnColour(function, intrinsics))
        addFunctionFeature(function, ShaderFeature::AllowsForwardPixelKill);
    }
  }

  static bool readsRenderTarget(const Instruction& instruction) {
    constexpr uint8_t kFirstSpecialTarget = 128;
    Id id = getBaseIntrinsic(&instruction);
    if (id != Id::LoadTile && id != Id::LoadTileUnwritten) return false;
    auto* address = dyn_cast<ConstantInt>(instruction.getOperand(0));
    return !address || constByte1(*address) < kFirstSpecialTarget;
  }

  // The emits are found by their declarations, which have no three-lane forms, as the order of the search does not
  // matter.
  static bool depthDependsOnColour(Function& function, ArrayRef<IntrinsicDeclaration> intrinsics) {
    SmallSetVector<Instruction*, 16> inputs;
    forEachIntrinsicCall(intrinsics, {Id::EmitDepth, Id::EmitDepthStencil}, [&](CallInst& emit) {
      if (emit.getFunction() == &function) inputs.insert(&emit);
    });
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (readsRenderTarget(*inputs[i])) return true;
      for (Value* operand : inputs[i]->operands()) {
        if (auto* instruction = dyn_cast<Instruction>(operand)) inputs.insert(instruction);
      }
    }
    return false;
  }
};

bool isPrintf(const Function& function) { return function.getName() == kPrintfName; }

}  // namespace

ArrayRef<std::unique_ptr<QuorFeatureDetector>> getFeatureDetectors() {
  using enum ShaderFeature;
  static const auto detectors = [] {
    std::vector<std::unique_ptr<QuorFeatureDetector>> list;
    auto use = [&](ShaderFeature feature, std::initializer_list<Id> intrinsics) {
      list.push_back(std::make_unique<QuorIntrinsicUseDetector>(feature, intrinsics));
    };
    auto selector = [&](std::array<ShaderFeature, 3> features, Id intrinsic) {
      list.push_back(std::make_unique<QuorIntrinsicSelectorDetector>(features, intrinsic));
    };
    use(PixelPosition, {Id::PixelPosition});
    selector({GlobalIdX, GlobalIdY, GlobalIdZ}, Id::GlobalId);
    use(InstanceId, {Id::InstanceId, Id::StorePosition});
    use(LocalIdXy, {Id::LocalIdXY});
    use(LocalIdZ, {Id::LocalIdZ});
    use(PositionAddressLow, {Id::StoreOutputDirect, Id::StorePositionDirect});
    use(PositionAddressHigh, {Id::StoreOutputDirect, Id::StorePositionDirect});
    use(Facing, {Id::PrimitiveFlags});
    use(PrimitiveId, {Id::PrimitiveId});
    list.push_back(std::make_unique<EsFragmentSampleWordDetector>());
    use(SampleWord, {Id::SampleWord});
    use(NeedsWholeGroup,
        {Id::DerivativeXCoarse, Id::DerivativeXFine, Id::DerivativeYCoarse, Id::DerivativeYFine, Id::Barrier,
         Id::TextureImplicitLod, Id::VaryingTextureImplicitLod, Id::DualTextureImplicitLod});
    use(Discard, {Id::Discard});
    list.push_back(std::make_unique<MemoryWriteDetector>());
    use(VertexId, {Id::VertexId, Id::StorePosition});
    selector({WorkgroupIdX, WorkgroupIdY, WorkgroupIdZ}, Id::WorkGroupId);
    use(ReadsColor, {Id::LoadTile, Id::LoadTileUnwritten});
    use(ReadsDepth, {Id::LoadTileDepth});
    use(ReadsStencil, {Id::LoadTileStencil});
    use(WritesTileBuffer, {Id::StoreTile});
    use(WritesDepth, {Id::EmitDepthStencil, Id::EmitDepth});
    use(WritesStencil, {Id::EmitDepthStencil, Id::EmitStencil});
    list.push_back(std::make_unique<CallDetector>(Calls, isSubroutine));
    list.push_back(std::make_unique<CallDetector>(Printf, isPrintf));
    use(LinearVertexId, {Id::OutputIndex});
    list.push_back(std::make_unique<WorkgroupIndependenceDetector>());
    list.push_back(std::make_unique<ForwardPixelKillDetector>());
    use(LayerId, {Id::LayerId});
    use(Coverage, {Id::Coverage, Id::AlphaTest, Id::Blend, Id::BlendUnsigned, Id::EmitDepth, Id::EmitStencil,
                   Id::EmitDepthStencil});
    return list;
  }();
  return detectors;
}

bool isSubroutine(const Function& function) {
  return !function.isDeclaration() && Vestrel::getShaderKind(function) == ShaderKind::Callable;
}

void runFeatureDetectors(Module& module) {
  const SmallVector<IntrinsicDeclaration, 32> intrinsics = findCalledIntrinsics(module);
  for (const std::unique_ptr<QuorFeatureDetector>& detector : getFeatureDetectors())
    detector->detect(module, intrinsics);
}

}  // namespace quor

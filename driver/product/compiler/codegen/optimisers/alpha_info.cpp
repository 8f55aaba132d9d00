// Notes in the fragment stage's record where the alpha of each colour output comes from. With that the driver can tell
// at a draw that blending leaves a fragment opaque.

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using Id = VestrelIntrinsic;
using Kind = cmpbe_chunk_ACHN_kind;

constexpr unsigned kAlphaLane = 3;

struct Lane {
  Value* value;  // Null when the lane is undefined.
  unsigned index;
};

struct AlphaSource {
  Kind kind = Kind::Unknown;
  SymbolRef sampler;
  SymbolRef uniform;
  unsigned samplerComponent = 0;
  unsigned uniformComponent = 0;

  bool operator==(const AlphaSource&) const = default;
};

// Follows a lane back through the instructions that only move or convert it.
Lane trace(Lane lane) {
  for (;;) {
    Value *source, *scalar;
    uint64_t index;
    if (match(lane.value, m_ExtractElt(m_Value(source), m_ConstantInt(index)))) {
      lane = {source, static_cast<unsigned>(index)};
    } else if (match(lane.value, m_InsertElt(m_Value(source), m_Value(scalar), m_ConstantInt(index)))) {
      lane = index == lane.index ? Lane{scalar, 0} : Lane{source, lane.index};
    } else if (match(lane.value, m_FPExt(m_Value(source))) || match(lane.value, m_FPTrunc(m_Value(source)))) {
      lane.value = source;
    } else if (auto* shuffle = dyn_cast<ShuffleVectorInst>(lane.value)) {
      int chosen = lane.index < getLaneCount(shuffle->getType()) ? shuffle->getMaskValue(lane.index) : UndefMaskElem;
      if (chosen == UndefMaskElem) return {nullptr, 0};
      unsigned width = getLaneCount(shuffle->getOperand(0)->getType());
      lane = {shuffle->getOperand(chosen / width), chosen % width};
    } else {
      return lane;
    }
  }
}

AlphaSource classify(Lane lane) {
  if (auto* constant = dyn_cast_or_null<Constant>(lane.value)) {
    Constant* element = constant->getType()->isVectorTy() ? constant->getAggregateElement(lane.index) : constant;
    if (!element || !isa<ConstantFP>(element)) return {};
    return {.kind = match(element, m_AnyZeroFP()) ? Kind::Zero : match(element, m_FPOne()) ? Kind::One : Kind::Unknown};
  }
  if (CallInst* load = asIntrinsicCall(lane.value, kUniformLoads)) {
    CallInst* block = asIntrinsicCall(load->getArgOperand(UniformOperand::Buffer), Id::UniformBlockOf);
    IntrinsicOffset place = matchIntrinsicOffset(load->getArgOperand(UniformOperand::Offset), Id::UniformOffsetOf);
    if (!block || !place || !getSymbolOperand(*block)->type.tpge) return {};
    unsigned elementBytes = load->getType()->getScalarSizeInBits() / CHAR_BIT;
    return {.kind = Kind::Uniform,
            .uniform = getSymbolOperand(*block),
            .uniformComponent = lane.index + place.offset / elementBytes};
  }
  CallInst* lookup = asIntrinsicCall(lane.value, kTextureIntrinsics);
  IntrinsicOffset texture =
      lookup ? matchIntrinsicOffset(lookup->getArgOperand(TextureOperand::Texture), Id::CombinedIndexOf)
             : IntrinsicOffset();
  if (!texture || !getSymbolOperand(*texture.call)->type.tpsa) return {};
  // The lanes of a gather, or of a comparison, are not the texel's components.
  gpu::TextureWord word = getTextureWord(*lookup);
  if (word.get(gpu::TextureWord::kOperation) != gpu::TextureOperation::Sample || word.get(gpu::TextureWord::kCompare))
    return {};
  return {.kind = Kind::Texture, .sampler = getSymbolOperand(*texture.call), .samplerComponent = lane.index};
}

AlphaSource findAlphaSource(Value* colour) {
  if (getLaneCount(colour->getType()) <= kAlphaLane || !colour->getType()->isFPOrFPVectorTy()) return {};
  Lane alpha = trace({colour, kAlphaLane});
  Value *left, *right;
  if (!alpha.value || !match(alpha.value, m_FMul(m_Value(left), m_Value(right)))) return classify(alpha);
  AlphaSource texture = classify(trace({left, alpha.index})), uniform = classify(trace({right, alpha.index}));
  if (texture.kind == Kind::Uniform) std::swap(texture, uniform);
  if (texture.kind != Kind::Texture || uniform.kind != Kind::Uniform) return {};
  return {Kind::TextureTimesUniform, texture.sampler, uniform.uniform, texture.samplerComponent,
          uniform.uniformComponent};
}

struct Target {
  std::optional<AlphaSource> alpha;
  Value* colour = nullptr;  // Null when the writes differ.

  void addWrite(Value* written) {
    AlphaSource source = findAlphaSource(written);
    colour = !alpha || colour == written ? written : nullptr;
    alpha = !alpha || alpha == source ? source : AlphaSource();
  }
};

struct AlphaInfo : QuorPass<AlphaInfo, ModulePass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesAll(); }

  bool runOnModule(Module& module) override {
    auto entry = find_if(module, [](const Function& function) {
      return !function.isDeclaration() && !isPilotShader(function) &&
             !currentVariantFlags(function).without(gpu::ShaderVariant::Pilot).bits();
    });
    if (entry == module.end() || getStageIndex(module) != Stage::Fragment) return false;

    std::array<Target, kMaxRenderTargets> targets;
    for (CallInst* blend : collectIntrinsicCalls(*entry, kBlends)) {
      if (uint64_t index = getConstantOperand(*blend, 1); index < targets.size())
        targets[index].addWrite(blend->getArgOperand(0));
    }
    LinearMemoryPool& pool = getMetadataPool(module);
    cmpbe_chunk_AINF table{};
    bool isFirstKnown = targets[0].alpha && targets[0].alpha->kind != Kind::Unknown;
    for (u8 index = 0; index < targets.size(); ++index) {
      AlphaSource source = targets[index].alpha.value_or(AlphaSource());
      if (index > 0 && !isFirstKnown && source.kind == Kind::Unknown && targets[0].colour &&
          targets[index].colour == targets[0].colour) {
        source.kind = Kind::SameAsTargetZero;
      }
      if (source.kind == Kind::Unknown) continue;
      auto nameOf = [](SymbolRef symbol) { return symbol ? symbol->name : cmpbe_chunk_STRI{}; };
      pool.append(table.achn, table.count,
                  {nameOf(source.sampler), nameOf(source.uniform), source.kind, index,
                   static_cast<u8>(source.samplerComponent), static_cast<u8>(source.uniformComponent)});
    }
    if (table.count) getModulePayload(module)->cfra->alpha_info = pool.create(table);
    return true;
  }
};

}  // namespace

Pass* createQuorAlphaInfoPass() { return new AlphaInfo; }

}  // namespace quor

// The payload of a function, its EBIN record: attached to the function's metadata, with the setters of its variants,
// render-target outputs and returns, and of the sets that it uses.

#include <llvm/IR/Constants.h>

#include "compiler/program/payload.h"
#include "compiler/program/symbols.h"

using namespace llvm;

namespace quor {
namespace {

using gpu::ShaderFeature;
using gpu::ShaderFlag;

void attachPayload(Function& function, QuorFunctionPayload* payload) {
  function.setMetadata(kFunctionMetadata,
                       QuorContext::of(function.getContext()).addQuorMetadata(qbs2::Chunk::EBIN, payload));
}

// `rt_num` is the mask of the targets of a shader that is specialised for multiple render targets.
template <typename Target>
uint32_t getTargetMask(const QuorFunctionPayload& payload, ArrayRef<Target> targets) {
  uint32_t mask = 0;
  if (!payload.fnmd || payload.fnmd->mrtt != 1) return mask;
  for (const Target& target : targets) mask |= 1u << target.index % 32;
  return mask;
}

void allocateTargets(LinearMemoryPool& pool, cmpbe_chunk_SPDf& preload, size_t count) {
  preload.rt_count = count;
  preload.rt_index = pool.createArray<u8>(count);
  preload.size = pool.createArray<cmpbe_chunk_TPGE_scalar_size>(count);
  preload.type = pool.createArray<cmpbe_chunk_TPGE_scalar_type>(count);
  preload.return_addr = pool.createArray<u32>(count);
  std::fill_n(preload.return_addr, count, kNoEntryIndex);
}

cmpbe_chunk_TPGE_scalar_type findTargetType(const cmpbe_chunk_SPDf& preload, uint32_t index) {
  for (uint32_t i = 0; i < preload.rt_count; ++i) {
    if (preload.rt_index[i] == index) return preload.type[i];
  }
  return cmpbe_chunk_TPGE_scalar_type::Float;
}

void addListEntryBeside(NamedMDNode& list, const Function& source, Function& clone) {
  for (MDNode* entry : list.operands()) {
    if (entry->getNumOperands() == 0 || !entry->getOperand(0)) continue;
    auto* function = mdconst::dyn_extract<Function>(entry->getOperand(0));
    if (!function) return;
    if (function != &source) continue;
    SmallVector<Metadata*, 4> operands(entry->operands());
    operands[0] = ConstantAsMetadata::get(&clone);
    list.addOperand(MDTuple::get(clone.getContext(), operands));
    return;
  }
}

}  // namespace

cmpbe_chunk_FNMD& QuorFunctionPayloadRef::metadata() const {
  if (!payload.fnmd) payload.fnmd = pool.create<cmpbe_chunk_FNMD>();
  return *payload.fnmd;
}

void QuorFunctionPayloadRef::setUsedSetMask(uint16_t mask) const { payload.vlkn = pool.create(cmpbe_chunk_VLKN{mask}); }

void QuorFunctionPayloadRef::setTvarList(StringRef text) const { setTargetVariantFlags(parseNumberList(text)); }

void QuorFunctionPayloadRef::setTargetVariantFlags(ArrayRef<uint32_t> variants) const {
  pool.assign(metadata().tvar, metadata().nof_tvar, variants);
}

void QuorFunctionPayloadRef::addVariant(Flags<gpu::ShaderVariant> variant) const {
  if (payload.fsha.variant == kUnsetVariant) payload.fsha.variant = 0;
  payload.fsha.variant |= variant.bits();
}

void QuorFunctionPayloadRef::setRenderTargetOutputs(ArrayRef<RenderTargetOutput> outputs, bool single) const {
  cmpbe_chunk_SPDf& preload = *(payload.bfre->spdf = pool.create<cmpbe_chunk_SPDf>());
  if (Flags<ShaderFlag>(payload.fsha.flags).has(ShaderFlag::Pilot)) return;

  payload.rt_num = getTargetMask(payload, outputs);
  static constexpr RenderTargetOutput kFirstTarget = {0, cmpbe_chunk_TPGE_scalar_type::Float};
  if (single) outputs = kFirstTarget;
  allocateTargets(pool, preload, outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    preload.rt_index[i] = outputs[i].index;
    preload.type[i] = outputs[i].type;
  }
}

void QuorFunctionPayloadRef::setRenderTargetReturns(ArrayRef<RenderTargetReturn> returns) const {
  payload.rt_num = getTargetMask(payload, returns);
  if (!payload.bfre) payload.bfre = pool.create<cmpbe_chunk_BFRE>();
  if (!payload.bfre->spdf) payload.bfre->spdf = pool.create<cmpbe_chunk_SPDf>();

  SmallVector<RenderTargetReturn, kMaxRenderTargets> sorted(returns.begin(), returns.end());
  llvm::stable_sort(sorted, [](const auto& a, const auto& b) { return a.index < b.index; });

  cmpbe_chunk_SPDf& preload = *payload.bfre->spdf;
  const cmpbe_chunk_SPDf declared = preload;
  allocateTargets(pool, preload, sorted.size());
  metadata().nof_rt = sorted.size();
  metadata().ret_labels = pool.createArray<cmpbe_chunk_STRI>(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    preload.rt_index[i] = sorted[i].index;
    preload.type[i] = findTargetType(declared, sorted[i].index);
    preload.size[i] = sorted[i].size;
    metadata().ret_labels[i] = pool.copyString(sorted[i].label);
  }
}

QuorFunctionPayload* getFunctionPayload(const Function& function) {
  // The number of the attachment's kind in the context that this thread last found a payload in. Finding it by its
  // name searches the context's table of names, which costs many times the search of the function's attachments.
  struct KnownKind {
    const LLVMContext* context = nullptr;
    uint64_t generation = 0;
    unsigned kind = 0;
  };
  thread_local KnownKind known;
  const LLVMContext& context = function.getContext();
  if (known.context == &context && known.generation == QuorContext::generation())
    return getMetadataPayload<QuorFunctionPayload>(function.getMetadata(known.kind));
  const unsigned kind = context.getMDKindID(kFunctionMetadata);
  QuorFunctionPayload* payload = getMetadataPayload<QuorFunctionPayload>(function.getMetadata(kind));
  // Only a QuorContext holds payloads, and its end changes the generation.
  if (payload) known = {&context, QuorContext::generation(), kind};
  return payload;
}

QuorFunctionPayloadRef getOrCreateFunctionPayload(Function& function) {
  LinearMemoryPool& pool = getMetadataPool(*function.getParent());
  if (QuorFunctionPayload* payload = getFunctionPayload(function)) return {pool, *payload};

  auto* payload = pool.create<QuorFunctionPayload>();
  attachPayload(function, payload);
  if (getStageIndex(*function.getParent()) != Stage::Blend) payload->fnmd = pool.create<cmpbe_chunk_FNMD>();
  payload->fsha.variant = kUnsetVariant;
  payload->bfre = pool.create<cmpbe_chunk_BFRE>();
  return {pool, *payload};
}

const cmpbe_chunk_FNMD& getFunctionMetadata(const Function& function) {
  static constexpr cmpbe_chunk_FNMD kNone{};
  const QuorFunctionPayload* payload = getFunctionPayload(function);
  return payload && payload->fnmd ? *payload->fnmd : kNone;
}

Flags<ShaderFlag> getShaderFlags(const Function& function) {
  const QuorFunctionPayload* payload = getFunctionPayload(function);
  return Flags<ShaderFlag>(payload ? payload->fsha.flags : 0);
}

Flags<gpu::ShaderVariant> currentVariantFlags(const Function& function) {
  const QuorFunctionPayload* payload = getFunctionPayload(function);
  bool isSet = payload && payload->fsha.variant <= FSHA_variant_MAX_VALUE_ALLOWED;
  return Flags<gpu::ShaderVariant>(isSet ? payload->fsha.variant : 0);
}

ArrayRef<uint32_t> targetVariantFlags(const Function& function) {
  const cmpbe_chunk_FNMD& metadata = getFunctionMetadata(function);
  return {metadata.tvar, metadata.nof_tvar};
}

Flags<ShaderFeature> getFunctionFeatures(const Function& function) {
  return Flags<ShaderFeature>(getFunctionMetadata(function).feature_set);
}

void addFunctionFeature(Function& function, Flags<ShaderFeature> features) {
  getOrCreateFunctionPayload(function).metadata().feature_set |= features.bits();
}

Flags<ShaderFeature> collectModuleFeatures(const Module& module, Flags<ShaderFeature> wanted) {
  Flags<ShaderFeature> features;
  for (const Function& function : module) {
    if (!function.isDeclaration()) features |= getFunctionFeatures(function);
  }
  return features & wanted;
}

void computeShaderFlags(Function& function, Flags<ShaderFeature> features) {
  static constexpr std::pair<ShaderFeature, Flags<ShaderFlag>> kConsequences[] = {
      {ShaderFeature::NeedsWholeGroup, ShaderFlag::NeedsWholeGroup},
      {ShaderFeature::Discard, ShaderFlag::ModifiesCoverage},
      {ShaderFeature::WritesMemory, ShaderFlag::WritesMemory},
      {ShaderFeature::ReadsColor, ShaderFlag::ReadsColor | ShaderFlag::ReadsTileBuffer},
      {ShaderFeature::ReadsDepth, ShaderFlag::ReadsDepth},
      {ShaderFeature::ReadsStencil, ShaderFlag::ReadsStencil},
      {ShaderFeature::WritesDepth, ShaderFlag::WritesDepth},
      {ShaderFeature::WritesStencil, ShaderFlag::WritesStencil},
      {ShaderFeature::Printf, ShaderFlag::UsesPrintf},
  };
  Flags<ShaderFlag> flags;
  for (auto [feature, consequence] : kConsequences) {
    if (features.has(feature)) flags.set(consequence);
  }
  auto isPlacedTexture = [](SymbolRef symbol) { return symbol.isTextureOrSampler() && symbol.hasAddress(); };
  if (isPilotShader(function)) flags.set(ShaderFlag::WritesMemory);
  if (any_of(getSymbols(*function.getParent()), isPlacedTexture)) flags.set(ShaderFlag::UsesTextures);
  if (getFunctionMetadata(function).mrtt == 1) flags.set(ShaderFlag::MultipleRenderTargets);
  getOrCreateFunctionPayload(function).addShaderFlags(flags);
}

void copyFunctionPayload(const Function& source, Function& clone) {
  SmallVector<std::pair<unsigned, MDNode*>, 4> attachments;
  source.getAllMetadata(attachments);
  for (auto [kind, node] : attachments) clone.setMetadata(kind, node);

  Module& module = *clone.getParent();
  if (const QuorFunctionPayload* payload = getFunctionPayload(source)) {
    LinearMemoryPool& pool = getMetadataPool(module);
    auto* copy = pool.create<QuorFunctionPayload>();
    cmpbe_chunk_copy_EBIN(*copy, *payload, pool);
    attachPayload(clone, copy);
  }
  for (NamedMDNode& list : module.named_metadata()) addListEntryBeside(list, source, clone);
}

SmallVector<uint32_t, 8> parseNumberList(StringRef text) {
  constexpr unsigned kDetectRadix = 0;
  SmallVector<StringRef, 8> pieces;
  text.split(pieces, '$', /*MaxSplit=*/-1, /*KeepEmpty=*/false);
  SmallVector<uint32_t, 8> numbers;
  uint32_t number = 0;
  for (StringRef piece : pieces) {
    piece.getAsInteger(kDetectRadix, number);
    numbers.push_back(number);
  }
  return numbers;
}

}  // namespace quor

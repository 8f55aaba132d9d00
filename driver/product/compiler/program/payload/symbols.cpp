// The symbols of a program as the payload holds them: lookup by name and by call operand, the builder of new symbols,
// and the type records and component counts that the passes read from them.

#include "compiler/program/symbols.h"

#include "cutils/bits.h"
#include "qbs2/sampler_types.h"

using namespace llvm;

namespace quor {
namespace {

// Type kinds of the shading language, as the `kind` of a sampler or image.
constexpr auto kSamplerExternalKind = static_cast<uint32_t>(SamplerTypeCode::SamplerExternal);
constexpr auto kSamplerExternalYuvTargetKind = static_cast<uint32_t>(SamplerTypeCode::SamplerExternalY2Y);
constexpr uint32_t kTwoIndexImageKinds[] = {63, 64, 65, 66, 67, 68, 71, 74};

constexpr uint32_t kAttributeTable = 0;
constexpr uint32_t kVaryingTable = 1;
constexpr uint32_t kDefaultTextureTable = 2;
constexpr uint32_t kDefaultSamplerTable = 3;

uint32_t sumOfComponentCounts(std::span<const cmpbe_chunk_TPSE> members) {
  uint32_t count = 0;
  for (const cmpbe_chunk_TPSE& member : members) count += getTypeComponentCount(member.type);
  return count;
}

}  // namespace

SmallVector<SymbolRef, 16> getSymbols(const Module& module) {
  SmallVector<SymbolRef, 16> symbols;
  if (NamedMDNode* list = module.getNamedMetadata(kSymbolsMetadata)) {
    for (MDNode* node : list->operands()) symbols.emplace_back(node);
  }
  return symbols;
}

SymbolRef findSymbol(const Module& module, StringRef name) {
  for (SymbolRef symbol : getSymbols(module)) {
    if (symbol.name() == name) return symbol;
  }
  return {};
}

SymbolRef getSymbolOperand(const CallBase& call, unsigned operand) {
  return SymbolRef(cast<MDNode>(cast<MetadataAsValue>(call.getArgOperand(operand))->getMetadata()));
}

QuorSymbolBuilder QuorSymbolBuilder::begin(Module& module) {
  LinearMemoryPool& pool = getMetadataPool(module);
  auto* record = pool.create(QuorSymbolPayload{.flags = SymbolFlag::TexelFetchOnly,
                                               .binding = kNoSymbolLocation,
                                               .location = kNoSymbolLocation,
                                               .symd = pool.create(cmpbe_chunk_SYMD{.srt_index = kNoResourceTable})});
  MDNode* node = QuorContext::of(module.getContext()).addQuorMetadata(qbs2::Chunk::SYMB, record);
  module.getOrInsertNamedMetadata(kSymbolsMetadata)->addOperand(node);
  return {pool, SymbolRef(node)};
}

QuorSymbolBuilder& QuorSymbolBuilder::setName(StringRef name) {
  symbol_->name = pool_.copyString(name);
  return *this;
}

QuorSymbolBuilder& QuorSymbolBuilder::setAddress(uint32_t address) {
  symbol_->address = address;
  return *this;
}

QuorSymbolBuilder& QuorSymbolBuilder::useLocationAsAddress() {
  return symbol_->location == kNoSymbolLocation ? *this : setAddress(symbol_->location);
}

QuorSymbolBuilder& QuorSymbolBuilder::setSemantics(uint32_t semantics) {
  symbol_->semantics = semantics;
  return *this;
}

QuorSymbolBuilder& QuorSymbolBuilder::setBlock(const cmpbe_chunk_TYPE* type) {
  if (type) symbol_->type = *type;
  return *this;
}

QuorSymbolBuilder& QuorSymbolBuilder::setScalarType(cmpbe_chunk_TPGE_scalar_type type,
                                                    cmpbe_chunk_TPGE_scalar_size size, uint8_t lanes) {
  symbol_->type = {.tpge =
                       pool_.create(cmpbe_chunk_TPGE{.scalar_type = type, .vector_size = lanes, .scalar_size = size})};
  return *this;
}

QuorSymbolBuilder& QuorSymbolBuilder::setDataSize(uint32_t bytes) {
  symbol_->symd->size = bytes;
  return *this;
}

QuorSymbolBuilder& QuorSymbolBuilder::setDataAlignment(uint32_t bytes) {
  symbol_->symd->alignment = bytes;
  return *this;
}

QuorSymbolBuilder& QuorSymbolBuilder::setAddressSpace(uint32_t space) {
  symbol_->symd->addressspace = space;
  return *this;
}

cmpbe_chunk_TYPE makeWordVectorType(LinearMemoryPool& pool, cmpbe_chunk_TPGE_scalar_type scalar, uint8_t lanes) {
  return {.tpge = pool.create(cmpbe_chunk_TPGE{.scalar_type = scalar,
                                               .vector_size = lanes,
                                               .scalar_size = cmpbe_chunk_TPGE_scalar_size::Bits32,
                                               .precision = cmpbe_chunk_TPGE_precision::High,
                                               .stride = lanes * uint32_t{sizeof(uint32_t)},
                                               .aux_qualifier = AuxQualifier::Center})};
}

cmpbe_chunk_TYPE makeArrayType(LinearMemoryPool& pool, const cmpbe_chunk_TYPE& element, uint32_t count) {
  return {.tpar = pool.create(cmpbe_chunk_TPAR{count, element})};
}

uint32_t getTypeComponentCount(const cmpbe_chunk_TYPE& type) {
  if (type.tpar) return type.tpar->array_size * getTypeComponentCount(type.tpar->element_type);
  if (type.tpma) return type.tpma->nof_columns;
  if (type.tpib) return sumOfComponentCounts(type.tpib->members());
  if (type.tpst) return sumOfComponentCounts(type.tpst->members());
  return type.tpsa && is_contained(kTwoIndexImageKinds, type.tpsa->kind) ? 2 : 1;
}

YuvSamplerKind findYuvSamplerKind(const cmpbe_chunk_TYPE& type) {
  const cmpbe_chunk_TYPE& element = type.innermost();
  if (element.tpsa && element.tpsa->kind == kSamplerExternalKind) return YuvSamplerKind::External;
  if (element.tpsa && element.tpsa->kind == kSamplerExternalYuvTargetKind) return YuvSamplerKind::ExternalYuvTarget;
  if (!element.tpst) return YuvSamplerKind::None;
  for (const cmpbe_chunk_TPSE& member : element.tpst->members()) {
    if (YuvSamplerKind kind = findYuvSamplerKind(member.type); kind != YuvSamplerKind::None) return kind;
  }
  return YuvSamplerKind::None;
}

bool symbolMayReadYuv(SymbolRef symbol) {
  return symbol.isTextureOrSampler() &&
         (symbol->symd->may_read_yuv || findYuvSamplerKind(symbol->type) != YuvSamplerKind::None);
}

uint32_t getSymbolSrtIndex(SymbolRef symbol, bool varyingsShareAttributeTable) {
  if (symbol.addressSpace() == AddressSpace::Attribute) return kAttributeTable;
  if (symbol.addressSpace() == AddressSpace::Varying)
    return varyingsShareAttributeTable ? kAttributeTable : kVaryingTable;
  if (symbol->symd->srt_index != kNoResourceTable) return symbol->symd->srt_index;
  return symbol.addressSpace() == AddressSpace::Texture ? kDefaultTextureTable : kDefaultSamplerTable;
}

uint32_t getFAUSlotCount(const Module& module) {
  uint32_t end = 0;
  auto cover = [&](uint32_t offset, uint32_t size) { end = std::max(end, offset + size); };
  for (SymbolRef symbol : getSymbols(module)) {
    for (const cmpbe_chunk_RLOC& range : symbol->register_locations()) cover(range.reg_offset, range.size);
  }
  const cmpbe_chunk_MOMD& data = getModuleData(module);
  for (const cmpbe_chunk_RLOC& constant : std::span(data.rloc, data.nof_rloc)) {
    cover(constant.reg_offset, constant.sym_idx == kRlocConstant16 ? sizeof(uint16_t) : sizeof(uint32_t));
  }
  for (const cmpbe_chunk_PLOC& output : std::span(data.ploc, data.nof_ploc)) cover(output.reg_offset, output.size);
  return div_round_up(end, kFauSlotBytes);
}

StringRef getTextureSizesName(Stage stage) {
  switch (stage) {
    case Stage::Compute: return "gl_quor_TextureSizesCompute";
    case Stage::Fragment: return "gl_quor_TextureSizesFragment";
    case Stage::Vertex: return "gl_quor_TextureSizesVertex";
    case Stage::TessControl: return "gl_quor_TextureSizesTessCtrl";
    case Stage::TessEvaluation: return "gl_quor_TextureSizesTessEval";
    case Stage::Geometry: return "gl_quor_TextureSizesGeometry";
    default: return {};
  }
}

SymbolRef findTextureSizeSymbol(const Module& module) {
  StringRef name = getTextureSizesName(getStageIndex(module));
  return name.empty() ? SymbolRef() : findSymbol(module, name);
}

}  // namespace quor

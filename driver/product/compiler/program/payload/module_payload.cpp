// The payload of a module: its QBS2 record, found through and attached to the module's named metadata.

#include <llvm/IR/Constants.h>

#include "compiler/program/payload.h"
#include "cutils/bit_field.h"

using namespace llvm;

namespace quor {
namespace {

constexpr StringLiteral kAllocatedOffset = "quor.allocated_offset";

// The payload's list is made before any other named metadata of a shader's module, so it is looked for first where
// it stands then, which is a comparison of its name, rather than by a search of the module's table, which hashes the
// name: passes ask for the payload dozens of times a compile.
const NamedMDNode* findPayloadList(const Module& module) {
  auto first = module.named_metadata_begin();
  if (first != module.named_metadata_end() && first->getName() == kModuleMetadata) return &*first;
  return module.getNamedMetadata(kModuleMetadata);
}

}  // namespace

QuorModulePayload* getModulePayload(const Module& module) {
  const NamedMDNode* list = findPayloadList(module);
  return list && list->getNumOperands() ? getMetadataPayload<QuorModulePayload>(list->getOperand(0)) : nullptr;
}

QuorModulePayload& createModulePayload(Module& module) {
  if (QuorModulePayload* payload = getModulePayload(module)) return *payload;
  auto* payload = getMetadataPool(module).create<QuorModulePayload>();
  NamedMDNode* list = module.getOrInsertNamedMetadata(kModuleMetadata);
  list->clearOperands();
  list->addOperand(QuorContext::of(module.getContext()).addQuorMetadata(qbs2::Chunk::QBS2, payload));
  return *payload;
}

const cmpbe_chunk_MOMD& getModuleData(const Module& module) {
  static constexpr cmpbe_chunk_MOMD kNone{};
  const QuorModulePayload* payload = getModulePayload(module);
  return payload && payload->momd ? *payload->momd : kNone;
}

cmpbe_chunk_MOMD& getOrCreateModuleData(Module& module) {
  QuorModulePayload& payload = createModulePayload(module);
  if (!payload.momd) payload.momd = getMetadataPool(module).create<cmpbe_chunk_MOMD>();
  return *payload.momd;
}

cmpbe_chunk_VELA_lang getStageLanguage(const Module& module) {
  const QuorModulePayload* payload = getModulePayload(module);
  if (!payload) return cmpbe_chunk_VELA_lang::Essl320;
  if (payload->cble) return cmpbe_chunk_VELA_lang::Essl100;
  return payload->common() ? payload->common()->vela.lang : cmpbe_chunk_VELA_lang::None;
}

bool isEsslModule(const Module& module) {
  using enum cmpbe_chunk_VELA_lang;
  return getModulePayload(module) &&
         is_contained(std::array{Essl100, Essl300, Essl310, Essl320}, getStageLanguage(module));
}

Stage getStageIndex(const Module& module) {
  const QuorModulePayload* payload = getModulePayload(module);
  if (!payload) return Stage::None;
  if (payload->ccom) return Stage::Compute;
  if (payload->cfra) return Stage::Fragment;
  if (payload->cver) return Stage::Vertex;
  if (payload->ctsc) return Stage::TessControl;
  if (payload->ctse) return Stage::TessEvaluation;
  if (payload->cgeo) return Stage::Geometry;
  return payload->cble ? Stage::Blend : Stage::None;
}

void makeHardwareVersion(cmpbe_chunk_VEHW& record, uint32_t productId) {
  constexpr BitField<uint8_t> kProduct{16, 8}, kMajor{8, 8}, kMinor{0, 8};
  // The core code of each of these products is its number less one.
  constexpr uint8_t kKnownProducts[] = {12, 13, 14, 15, 17, 18, 19, 22, 23, 24, 25, 26, 27, 29, 30};
  constexpr cmpbe_chunk_VEHW_core kOtherCore = 27;
  uint8_t product = kProduct.decode(productId);
  record = {is_contained(kKnownProducts, product) ? product - 1u : kOtherCore, kMajor.decode(productId),
            kMinor.decode(productId)};
}

uint64_t getAllocatedOffset(const GlobalVariable& variable) {
  const MDNode* node = variable.getMetadata(kAllocatedOffset);
  return node ? mdconst::extract<ConstantInt>(node->getOperand(0))->getZExtValue() : 0;
}

void setAllocatedOffset(GlobalVariable& variable, uint64_t offset) {
  LLVMContext& context = variable.getContext();
  Metadata* value = ConstantAsMetadata::get(ConstantInt::get(Type::getInt64Ty(context), offset));
  variable.setMetadata(kAllocatedOffset, MDTuple::get(context, value));
}

}  // namespace quor

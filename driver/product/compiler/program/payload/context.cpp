#include <llvm/IR/Constants.h>

#include <cstring>

#include "compiler/program/payload.h"

using namespace llvm;

namespace quor {

void* LinearMemoryPool::allocate(size_t size) {
  return std::memset(allocator_.Allocate(std::max<size_t>(size, 1), alignof(uint64_t)), 0, size);
}

cmpbe_chunk_STRI LinearMemoryPool::copyString(StringRef text) {
  char* copy = createArray<char>(text.size() + 1);
  llvm::copy(text, copy);
  return cmpbe_chunk_STRI::of({copy, text.size()});
}

void* LinearMemoryPool::deepCopy(qbs2::Chunk chunk, const void* source) {
  const qbs2::ChunkSchema& schema = qbs2::schema_of(chunk);
  void* copy = allocate(schema.record_size);
  auto allocateFromPool = [](void* pool, size_t size) { return static_cast<LinearMemoryPool*>(pool)->allocate(size); };
  qbs2::deep_copy(schema, copy, source, allocateFromPool, this);
  return copy;
}

// A node is !{!"SYMB", i32 handle}.
MDNode* QuorContext::addQuorMetadata(qbs2::Chunk kind, void* payload) {
  Metadata* handle = ConstantAsMetadata::get(ConstantInt::get(Type::getInt32Ty(*this), payloads_.size()));
  payloads_.emplace_back(kind, payload);
  return MDTuple::get(*this, {MDString::get(*this, qbs2::schema_of(kind).name), handle});
}

void* QuorContext::getPayload(const MDNode* node, qbs2::Chunk kind) const {
  if (node->getNumOperands() != 2) return nullptr;
  auto* handle = mdconst::dyn_extract_or_null<ConstantInt>(node->getOperand(1));
  if (!handle || handle->uge(payloads_.size())) return nullptr;
  auto [storedKind, payload] = payloads_[handle->getZExtValue()];
  return storedKind == kind ? payload : nullptr;
}

}  // namespace quor

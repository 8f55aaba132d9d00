// The memory of the payloads: the linear pool from which every record is taken, and the context's table from the
// metadata handles of the module to the records that they stand for.

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>

#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/MathExtras.h>

#include <atomic>
#include <utility>

#include "compiler/program/payload.h"

using namespace llvm;

namespace quor {
namespace {

std::atomic<uint64_t> contextGeneration = 0;

}  // namespace

QuorContext::~QuorContext() {
  // The declarations refer to the types and attribute lists that the base class frees.
  for (auto& kept : keptDeclarations_) delete kept.second;
  contextGeneration.fetch_add(1, std::memory_order_release);
}

uint64_t QuorContext::generation() { return contextGeneration.load(std::memory_order_acquire); }

// An entry stays once made, null while a module holds its declaration: most names come and go at every module. It is
// made with the declaration, while the compile may still fail for want of memory, so that keeping the declaration
// allocates nothing: that happens as the module goes, also while a failed compile's context is released.
void QuorContext::noteDeclaration(StringRef name) { keptDeclarations_.try_emplace(name, nullptr); }

void QuorContext::keepDeclaration(Function& declaration) {
  const auto kept = keptDeclarations_.find(declaration.getName());
  if (kept == keptDeclarations_.end() || kept->second) return;
  declaration.removeFromParent();
  kept->second = &declaration;
}

Function* QuorContext::takeDeclaration(StringRef name) {
  auto kept = keptDeclarations_.find(name);
  return kept == keptDeclarations_.end() ? nullptr : std::exchange(kept->second, nullptr);
}

// A first block that cannot be had leaves a pool that refuses every request, which `allocate` reports.
LinearMemoryPool::LinearMemoryPool() {
  _essl_mempool_tracker_init(callbacks_, contextPoolMalloc, contextPoolFree);
  (void)_essl_mempool_init(arena_, /*block_size=*/0, callbacks_);
}

void* LinearMemoryPool::allocate(size_t size) {
  void* memory = _essl_mempool_alloc(arena_, size);
  if (!memory) report_bad_alloc_error("out of memory for the program description");
  return memory;
}

cmpbe_chunk_STRI LinearMemoryPool::copyString(StringRef text) {
  char* copy = createArray<char>(alignTo(text.size() + 1, qbs2::kAlignment));
  llvm::copy(text, copy);
  return cmpbe_chunk_STRI::of({copy, text.size()});
}

bool LinearMemoryPool::clear() { return _essl_mempool_clear(arena_); }

bool QuorContext::releasePayloads() {
  payloads_.clear();
  return pool_.clear();
}

// A node is !{!"SYMB", i32 handle}. Handles are given out again after releasePayloads, so the nodes are too.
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

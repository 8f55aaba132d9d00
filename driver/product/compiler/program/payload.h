// The description of a program that travels with its LLVM module from the translation to the object writer. It consists
// of the container's own records, called payloads:
//
//   module    cmpbe_chunk_QBS2   the named metadata "module_metadata"
//   function  cmpbe_chunk_EBIN   the function's attachment "function_metadata"
//   symbol    cmpbe_chunk_SYMB   each operand of the named metadata "symbols"
//
// The records belong to the module's QuorContext; the metadata nodes only hold handles. Passes change them in place.

#pragma once

#include <llvm/ADT/StringMap.h>
#include <llvm/IR/Attributes.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <vector>

#include "compiler/program/address_spaces.h"
#include "compiler/shader/support/mempool.h"
#include "gpu/descriptors/shader_flags.h"
#include "qbs2/chunks.h"
#include "qbs2/schema.h"

namespace quor {

using QuorModulePayload = cmpbe_chunk_QBS2;
using QuorFunctionPayload = cmpbe_chunk_EBIN;
using QuorSymbolPayload = cmpbe_chunk_SYMB;

// Zero-filled memory for trees of plain records, released as a whole with the pool. It is laid out and filled as a
// compile's arenas are, over the C library's heap. Like LLVM's own allocations it does not fail: running out of memory
// is reported as LLVM reports it.
class LinearMemoryPool {
 public:
  LinearMemoryPool();
  LinearMemoryPool(const LinearMemoryPool&) = delete;
  LinearMemoryPool& operator=(const LinearMemoryPool&) = delete;

  void* allocate(size_t size);

  template <typename T>
  T* create(const T& value = {}) {
    return new (allocate(sizeof(T))) T(value);
  }
  // Null for no elements.
  template <typename T>
  T* createArray(size_t count) {
    return count ? static_cast<T*>(allocate(count * sizeof(T))) : nullptr;
  }
  // Makes the array and count fields of a record hold a copy of `elements`.
  template <typename T, typename Count>
  void assign(T*& array, Count& count, std::type_identity_t<llvm::ArrayRef<T>> elements) {
    T* copy = createArray<T>(elements.size());
    std::copy(elements.begin(), elements.end(), copy);
    array = copy;
    count = elements.size();
  }
  template <typename T, typename Count>
  void append(T*& array, Count& count, const std::type_identity_t<T>& element) {
    T* longer = createArray<T>(count + 1);
    *std::copy_n(array, count, longer) = element;
    array = longer;
    ++count;
  }
  // The copy is terminated, and padded with zero bytes to a multiple of the container's alignment.
  cmpbe_chunk_STRI copyString(llvm::StringRef text);
  // Frees every record at once. False when the pool's first block cannot be had again; it then refuses every request.
  bool clear();

 private:
  essl_mempool_tracker callbacks_;
  essl_mempool arena_;
};

// Each fills `destination`, a record just taken from `pool`, with a copy of `source` whose strings, arrays and records
// all come from `pool`, so that the two share nothing. Strings are terminated and padded as `copyString` makes them;
// code and debug bytes are copied as they are. The pool ends the compile when it runs out of memory, so a copy that
// returns is whole.
void cmpbe_chunk_copy_EBIN(cmpbe_chunk_EBIN& destination, const cmpbe_chunk_EBIN& source, LinearMemoryPool& pool);
void cmpbe_chunk_copy_BFRE(cmpbe_chunk_BFRE& destination, const cmpbe_chunk_BFRE& source, LinearMemoryPool& pool);
void cmpbe_chunk_copy_SPDf(cmpbe_chunk_SPDf& destination, const cmpbe_chunk_SPDf& source, LinearMemoryPool& pool);
void cmpbe_chunk_copy_FNMD(cmpbe_chunk_FNMD& destination, const cmpbe_chunk_FNMD& source, LinearMemoryPool& pool);

// The LLVM context of every module that carries payloads.
class QuorContext : public llvm::LLVMContext {
 public:
  QuorContext() = default;
  ~QuorContext();

  static QuorContext& of(llvm::LLVMContext& context) { return static_cast<QuorContext&>(context); }
  // Changes whenever a context goes, so that what a thread has learnt of a context by its address is not taken for a
  // context that is made later at the same address.
  static uint64_t generation();

  LinearMemoryPool& getMemoryPool() { return pool_; }

  // The node that stands for `payload`, a record of this context's pool.
  llvm::MDNode* addQuorMetadata(qbs2::Chunk kind, void* payload);
  // Null when `node` is not the node of a payload of that kind.
  void* getPayload(const llvm::MDNode* node, qbs2::Chunk kind) const;
  // Forgets every payload and frees the pool, for a context that compiles many programs one after another. No module
  // of the context may refer to a payload any more. False as LinearMemoryPool::clear.
  bool releasePayloads();

  // The attributes of the declarations of the intrinsic at `index` of the intrinsics' table, empty until they are first
  // set. The context keeps the lists that it has uniqued for as long as it lives, and an intrinsic's attributes follow
  // from its row alone, so a list once set holds for every later declaration in the context, after releasePayloads too.
  llvm::AttributeList& intrinsicAttributes(unsigned index) {
    if (index >= intrinsicAttributes_.size()) intrinsicAttributes_.resize(index + 1);
    return intrinsicAttributes_[index];
  }
  // The same list without making room for it: empty where none was set.
  llvm::AttributeList knownIntrinsicAttributes(unsigned index) const {
    return index < intrinsicAttributes_.size() ? intrinsicAttributes_[index] : llvm::AttributeList();
  }

  // The node of the name of each of the GPU's features, by the feature's number, which the modules of the context list:
  // null until it is first set. A uniqued node lives as long as the context, and a feature's follows from its name.
  llvm::MDNode*& featureNode(unsigned feature) {
    if (feature >= featureNodes_.size()) featureNodes_.resize(feature + 1);
    return featureNodes_[feature];
  }

  // Declarations of intrinsics that no module holds, by name, for a later module to take in place of new ones: a new
  // declaration costs a search of LLVM's table of its own intrinsics by the name, whose answer a declaration keeps.
  // `noteDeclaration` makes room for a declaration of that name, as a new one is made. `keepDeclaration` takes a
  // declaration without a use out of its module, where the context has room for it and holds none of that name
  // already; the context deletes those that it holds when it goes. `takeDeclaration` gives one back for a module to
  // hold, or null for a name that the context does not hold. See keepIntrinsicDeclarations for which declarations are
  // kept.
  void noteDeclaration(llvm::StringRef name);
  void keepDeclaration(llvm::Function& declaration);
  llvm::Function* takeDeclaration(llvm::StringRef name);

 private:
  LinearMemoryPool pool_;
  std::vector<std::pair<qbs2::Chunk, void*>> payloads_;
  std::vector<llvm::AttributeList> intrinsicAttributes_;
  std::vector<llvm::MDNode*> featureNodes_;
  llvm::StringMap<llvm::Function*> keptDeclarations_;
};

inline constexpr llvm::StringLiteral kModuleMetadata = "module_metadata";
inline constexpr llvm::StringLiteral kFunctionMetadata = "function_metadata";
inline constexpr llvm::StringLiteral kSymbolsMetadata = "symbols";

// The pool of the module's context, from which its payloads are allocated; they live as long as the context.
inline LinearMemoryPool& getMetadataPool(const llvm::Module& module) {
  return QuorContext::of(module.getContext()).getMemoryPool();
}

// Null for a null node.
template <typename Payload>
Payload* getMetadataPayload(const llvm::MDNode* node) {
  constexpr qbs2::Chunk kind = qbs2::chunk_of(static_cast<Payload*>(nullptr));
  return node ? static_cast<Payload*>(QuorContext::of(node->getContext()).getPayload(node, kind)) : nullptr;
}

inline llvm::StringRef toStringRef(const cmpbe_chunk_STRI& string) { return string.view(); }

// ---- The module

// Null when the module has none.
QuorModulePayload* getModulePayload(const llvm::Module& module);
// Made when the module has none.
QuorModulePayload& createModulePayload(llvm::Module& module);
// All zero when the module has none.
const cmpbe_chunk_MOMD& getModuleData(const llvm::Module& module);
cmpbe_chunk_MOMD& getOrCreateModuleData(llvm::Module& module);

// The language of the stage that the module is the program of: Essl320 without a payload, Essl100 for a blend
// shader, None for a payload without a stage.
cmpbe_chunk_VELA_lang getStageLanguage(const llvm::Module& module);
constexpr bool isKernelLanguage(cmpbe_chunk_VELA_lang language) {
  return language == cmpbe_chunk_VELA_lang::OpenClC || language == cmpbe_chunk_VELA_lang::OpenClSpirv;
}
// Whether the module has a payload and was written in GLSL ES, or is a blend shader.
bool isEsslModule(const llvm::Module& module);

enum class Stage { Vertex, Fragment, Blend, Compute, TessControl, TessEvaluation, Geometry, None };
Stage getStageIndex(const llvm::Module& module);

// Fills `record` from a GPU product id, which is product << 16 | major << 8 | minor.
void makeHardwareVersion(cmpbe_chunk_VEHW& record, uint32_t productId);

// ---- Functions

inline constexpr unsigned kMaxRenderTargets = 8;
// The `variant` of a payload that nobody has given one.
inline constexpr uint32_t kUnsetVariant = 0xFFFFFFFF;

struct RenderTargetOutput {
  uint32_t index;
  cmpbe_chunk_TPGE_scalar_type type;
};

struct RenderTargetReturn {
  uint32_t index;
  cmpbe_chunk_TPGE_scalar_size size;
  llvm::StringRef label;  // Where a blend shader returns to.
};

// A function's payload with the pool in which it grows.
struct QuorFunctionPayloadRef {
  LinearMemoryPool& pool;
  QuorFunctionPayload& payload;

  QuorFunctionPayload* operator->() const { return &payload; }
  // Created when absent, as it is in a blend shader.
  cmpbe_chunk_FNMD& metadata() const;

  void setUsedSetMask(uint16_t mask) const;
  void setMrtt(uint32_t mrtt) const { metadata().mrtt = mrtt; }
  // `text` lists the variants that the function is to be compiled into, separated by "$".
  void setTvarList(llvm::StringRef text) const;
  void setTargetVariantFlags(llvm::ArrayRef<uint32_t> variants) const;
  void addShaderFlags(Flags<gpu::ShaderFlag> flags) const { payload.fsha.flags |= flags.bits(); }
  void addVariant(Flags<gpu::ShaderVariant> variant) const;
  // Starts the fragment preload record. With `single` it describes target 0 alone, as a float.
  void setRenderTargetOutputs(llvm::ArrayRef<RenderTargetOutput> outputs, bool single) const;
  // Reduces the fragment preload record to the targets that the code blends to, in ascending order.
  void setRenderTargetReturns(llvm::ArrayRef<RenderTargetReturn> returns) const;
};

// Null when the function has none.
QuorFunctionPayload* getFunctionPayload(const llvm::Function& function);
QuorFunctionPayloadRef getOrCreateFunctionPayload(llvm::Function& function);
// All zero when the function has none.
const cmpbe_chunk_FNMD& getFunctionMetadata(const llvm::Function& function);

Flags<gpu::ShaderFlag> getShaderFlags(const llvm::Function& function);
inline bool isPilotShader(const llvm::Function& function) {
  return getShaderFlags(function).has(gpu::ShaderFlag::Pilot);
}
// The variant that the function is; none when it was never set.
Flags<gpu::ShaderVariant> currentVariantFlags(const llvm::Function& function);
// The variants that it is still to be compiled into.
llvm::ArrayRef<uint32_t> targetVariantFlags(const llvm::Function& function);

Flags<gpu::ShaderFeature> getFunctionFeatures(const llvm::Function& function);
void addFunctionFeature(llvm::Function& function, Flags<gpu::ShaderFeature> features);
// Those of `wanted` that some defined function has.
Flags<gpu::ShaderFeature> collectModuleFeatures(const llvm::Module& module, Flags<gpu::ShaderFeature> wanted);
// Adds to the function's shader flags those that follow from `features` and from the module's symbols.
void computeShaderFlags(llvm::Function& function, Flags<gpu::ShaderFeature> features);

// Gives a fresh clone the attachments of `source`, a payload of its own, and an entry beside the source's in every
// named metadata list of functions.
void copyFunctionPayload(const llvm::Function& source, llvm::Function& clone);

// The numbers of a list separated by "$". A piece that is no number repeats the one before it, or 0.
llvm::SmallVector<uint32_t, 8> parseNumberList(llvm::StringRef text);

// ---- Work group variables

// The byte offset of a variable of the local address space in its work group's block; 0 when it was never placed.
uint64_t getAllocatedOffset(const llvm::GlobalVariable& variable);
void setAllocatedOffset(llvm::GlobalVariable& variable, uint64_t offset);

}  // namespace quor

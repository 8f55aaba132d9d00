// The symbols of a program: its inputs, outputs, uniforms, samplers and buffers.

#pragma once

#include <llvm/IR/InstrTypes.h>

#include "compiler/program/payload.h"

namespace quor {

// The `srt_index` of a symbol that names no resource table.
inline constexpr uint32_t kNoResourceTable = 0xFFFFFFFF;
inline constexpr unsigned kFauSlotBytes = 8;
inline constexpr llvm::StringLiteral kViewportTransformName = "gl_quor_ViewportTransform";

// An operand of "symbols" and its record. A default one is null.
class SymbolRef {
 public:
  SymbolRef() = default;
  explicit SymbolRef(llvm::MDNode* node) : node_(node), record_(getMetadataPayload<QuorSymbolPayload>(node)) {}

  explicit operator bool() const { return record_ != nullptr; }
  QuorSymbolPayload* operator->() const { return record_; }
  QuorSymbolPayload& operator*() const { return *record_; }
  bool operator==(const SymbolRef&) const = default;

  llvm::MDNode* node() const { return node_; }
  // The symbol as the operand of an intrinsic.
  llvm::Value* asValue() const { return llvm::MetadataAsValue::get(node_->getContext(), node_); }

  llvm::StringRef name() const { return record_->name.view(); }
  uint32_t addressSpace() const { return record_->symd->addressspace; }
  uint32_t size() const { return record_->symd->size; }
  bool hasAddress() const { return record_->address != kNoSymbolAddress; }
  bool isTextureOrSampler() const {
    return addressSpace() == AddressSpace::Texture || addressSpace() == AddressSpace::Sampler;
  }

 private:
  llvm::MDNode* node_ = nullptr;
  QuorSymbolPayload* record_ = nullptr;
};

// In the order of their creation.
llvm::SmallVector<SymbolRef, 16> getSymbols(const llvm::Module& module);
// The first symbol of that name, or null.
SymbolRef findSymbol(const llvm::Module& module, llvm::StringRef name);
// The symbol that an intrinsic call names in its metadata operand.
SymbolRef getSymbolOperand(const llvm::CallBase& call, unsigned operand = 0);

// Appends a symbol to a module and fills it in. It starts at address 0 and without binding, location or resource table.
class QuorSymbolBuilder {
 public:
  static QuorSymbolBuilder begin(llvm::Module& module);

  SymbolRef current() const { return symbol_; }

  // The name is copied.
  QuorSymbolBuilder& setName(llvm::StringRef name);
  QuorSymbolBuilder& setAddress(uint32_t address);
  // Does nothing for a symbol without a location.
  QuorSymbolBuilder& useLocationAsAddress();
  QuorSymbolBuilder& setSemantics(uint32_t semantics);
  // The records beneath `type` are shared, not copied. Does nothing for null.
  QuorSymbolBuilder& setBlock(const cmpbe_chunk_TYPE* type);
  QuorSymbolBuilder& setScalarType(cmpbe_chunk_TPGE_scalar_type type, cmpbe_chunk_TPGE_scalar_size size, uint8_t lanes);
  QuorSymbolBuilder& setDataSize(uint32_t bytes);
  QuorSymbolBuilder& setDataAlignment(uint32_t bytes);
  QuorSymbolBuilder& setAddressSpace(uint32_t space);

 private:
  QuorSymbolBuilder(LinearMemoryPool& pool, SymbolRef symbol) : pool_(pool), symbol_(symbol) {}

  LinearMemoryPool& pool_;
  SymbolRef symbol_;
};

// The types of the driver's own uniforms: a high-precision vector of 1, 2 or 4 words, and an array.
cmpbe_chunk_TYPE makeWordVectorType(LinearMemoryPool& pool, cmpbe_chunk_TPGE_scalar_type scalar, uint8_t lanes);
cmpbe_chunk_TYPE makeArrayType(LinearMemoryPool& pool, const cmpbe_chunk_TYPE& element, uint32_t count);

// The number of consecutive indices that a value of the type takes.
uint32_t getTypeComponentCount(const cmpbe_chunk_TYPE& type);
inline uint32_t getSymbolArraySize(SymbolRef symbol) { return getTypeComponentCount(symbol->type); }

enum class YuvSamplerKind { None, External, ExternalYuvTarget };
// Of the first sampler in the type that can read YUV data.
YuvSamplerKind findYuvSamplerKind(const cmpbe_chunk_TYPE& type);
bool symbolMayReadYuv(SymbolRef symbol);

// The resource table of an attribute, varying, texture or sampler.
uint32_t getSymbolSrtIndex(SymbolRef symbol, bool varyingsShareAttributeTable = false);

// The 8-byte slots of fast-access uniforms that uniforms, constants and pilot outputs take.
uint32_t getFAUSlotCount(const llvm::Module& module);

// Empty for a stage that has no such uniform.
llvm::StringRef getTextureSizesName(Stage stage);
SymbolRef findTextureSizeSymbol(const llvm::Module& module);

}  // namespace quor

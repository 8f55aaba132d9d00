// Collects the machine code and data of a module and links them into one piece of code for each entry point. The
// chunk tree of the object is gathered before linking; what only linking can tell (the code, where the data starts,
// where symbols lie, which places the loader completes) reaches it through the deferred fills that gathering
// registers, which the object writer runs.

#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/MapVector.h>
#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/StringMap.h>
#include <llvm/MC/MCFixup.h>
#include <llvm/Support/Error.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "gpu/isa/encoder.h"
#include "gpu/isa/fixups.h"

namespace llvm {
class MCAssembler;
class Module;
}  // namespace llvm

namespace quor {

struct cmpbe_chunk_QBS2;

// A place in an entry's code that holds an address, which the loader completes.
struct QBS2Relocation {
  uint32_t offset;
  bool is32;
};

// A place in an entry's code that refers to a symbol outside the object.
struct QBS2ExternalRef {
  uint32_t offset;
  gpu::isa::FixupKind kind;
  uint32_t addend;
  bool high;  // The place takes the upper word of the symbol's address.
};

// Chunk fields that only linking can tell, and the fills that complete them when the object is written. Each registry
// holds one fill a key; a second registration under a key is dropped.
struct QBS2DeferredFills {
  using SymbolId = gpu::isa::SymbolId;

  // By entry: its linked code.
  llvm::DenseMap<SymbolId, std::function<void(llvm::ArrayRef<uint8_t>)>> codeCallbacks;
  // By entry: where its first data section starts, or kNoEntryIndex.
  llvm::DenseMap<SymbolId, std::function<void(uint32_t)>> dataSectionOffsetCallbacks;
  // By entry and symbol: the symbol's offset in the entry; nothing when the entry does not hold it.
  std::map<std::pair<SymbolId, SymbolId>, std::function<void(std::optional<uint32_t>)>> symbolOffsetCallbacks;
  // By entry: its relocations.
  llvm::DenseMap<SymbolId, std::function<void(llvm::ArrayRef<QBS2Relocation>)>> relocationCallbacks;
  // By referenced symbol: the places that refer to it. A fill runs only for a symbol that has places.
  llvm::DenseMap<SymbolId, std::function<void(llvm::ArrayRef<QBS2ExternalRef>)>> externalRefCallbacks;

  // Drops every fill, whose captures refer to the module that registered it.
  void clear() {
    codeCallbacks.clear();
    dataSectionOffsetCallbacks.clear();
    symbolOffsetCallbacks.clear();
    relocationCallbacks.clear();
    externalRefCallbacks.clear();
  }
};

// The code of one entry point, with the functions and data that it reaches.
struct QBS2LinkedEntry {
  gpu::isa::SymbolId symbol;
  llvm::ArrayRef<uint8_t> code;                         // Held by the builder.
  llvm::DenseMap<gpu::isa::SymbolId, uint32_t> labels;  // Offsets in the code.
};

class QBS2Builder {
 public:
  using SymbolId = gpu::isa::SymbolId;

  // The number of the function, variable or label `name`, for Operand::address and Operand::external. Never 0.
  SymbolId symbol(llvm::StringRef name);
  // Nothing when no section, label or reference has named it.
  std::optional<SymbolId> findSymbol(llvm::StringRef name) const;
  llvm::StringRef nameOf(SymbolId symbol) const { return names_[symbol]; }

  // Each starts a section, which the following calls fill.
  void beginFunction(llvm::StringRef name) { openSection(symbol(name), SectionKind::Code, 0); }
  void beginData(llvm::StringRef name, unsigned alignment) { openSection(symbol(name), SectionKind::Data, alignment); }

  void defineLabel(SymbolId label);
  // Encoded code, with fixups whose offsets count from its start. Each fixup's value is a symbol and an addend, as
  // such or in the target's expression, which also tells which word of it the code takes.
  void addCode(llvm::ArrayRef<uint8_t> code, llvm::ArrayRef<llvm::MCFixup> fixups);
  void addBytes(llvm::ArrayRef<uint8_t> bytes) { addCode(bytes, {}); }
  void addFill(size_t count, uint8_t value);
  void addZeros(size_t count) { addFill(count, 0); }
  // The address `value` (a symbol and an addend) in 4 or 8 bytes, which the loader completes.
  void addValue(const llvm::MCExpr* value, unsigned size);
  // Makes linking fail; the first failure is kept.
  void fail(const llvm::Twine& message);
  // Forgets the module, as a new builder knows nothing, and keeps the room that its tables took for the next.
  void reset();

  // Makes the chunk tree that `module` describes, and registers the deferred fills that complete it. The builder knows
  // no chunk formats; the factory does.
  using RootFactory = llvm::function_ref<llvm::Expected<cmpbe_chunk_QBS2*>(QBS2Builder&, const llvm::Module&)>;

  // Asks `factory` for the root of the chunk tree. The root is null when the module describes no stage; the object is
  // then the code alone.
  llvm::Error createRoot(const llvm::Module& module, RootFactory factory);
  cmpbe_chunk_QBS2* root() const { return root_; }
  QBS2DeferredFills& fills() { return fills_; }
  const QBS2DeferredFills& fills() const { return fills_; }

  // Links the sections into `entries`, and resolves their fixups with `assembler`'s back-end.
  llvm::Error linkEntries(const llvm::MCAssembler& assembler);
  const std::vector<QBS2LinkedEntry>& entries() const { return entries_; }
  // Null when no entry has that symbol.
  const QBS2LinkedEntry* findEntry(SymbolId symbol) const;
  // By entry: where its first data section starts in its code, or kNoEntryIndex.
  const std::vector<std::pair<SymbolId, uint32_t>>& dataSectionOffsets() const { return dataSectionOffsets_; }
  const llvm::DenseMap<SymbolId, std::vector<QBS2Relocation>>& relocations() const { return relocations_; }
  const llvm::DenseMap<SymbolId, std::vector<QBS2ExternalRef>>& externalRefs() const { return externalRefs_; }

 private:
  enum class SectionKind { Code, Data };

  struct QBS2FixupRecord {
    llvm::MCFixup fixup;  // With its offset in the section.
    uint32_t start;       // Of its clause.
    SymbolId symbol;      // What its value refers to,
    int64_t addend;       // and the constant added.
  };

  struct QBS2CodeSection {
    SectionKind kind = SectionKind::Code;
    unsigned sectionAlignment = 0;
    std::vector<uint8_t> code;
    std::vector<QBS2FixupRecord> fixups;
    llvm::MapVector<SymbolId, uint32_t> labels;
  };

  void openSection(SymbolId symbol, SectionKind kind, unsigned alignment);
  QBS2CodeSection& current();
  std::vector<SymbolId> referencesOf(SymbolId section) const;
  std::vector<SymbolId> findRoots() const;
  void collectCalleesFirst(SymbolId section, llvm::DenseSet<SymbolId>& seen, std::vector<SymbolId>& order) const;
  static gpu::isa::EncodedClause encodeJumpTo(SymbolId root);
  QBS2CodeSection layOut(SymbolId root, uint32_t& dataSectionOffset) const;
  llvm::Error resolveFixups(SymbolId root, QBS2CodeSection& linked, const llvm::MCAssembler& assembler);
  void addFixup(const llvm::MCFixup& fixup, uint32_t start);

  llvm::StringMap<SymbolId> symbols_;
  std::vector<llvm::StringRef> names_ = {""};
  llvm::MapVector<SymbolId, QBS2CodeSection> sections_;
  SymbolId currentSection_ = 0;
  std::string firstError_;

  cmpbe_chunk_QBS2* root_ = nullptr;
  QBS2DeferredFills fills_;

  std::deque<QBS2CodeSection> linkedSections_;  // The code of `entries_`.
  std::vector<QBS2LinkedEntry> entries_;
  std::vector<std::pair<SymbolId, uint32_t>> dataSectionOffsets_;
  llvm::DenseMap<SymbolId, std::vector<QBS2Relocation>> relocations_;
  llvm::DenseMap<SymbolId, std::vector<QBS2ExternalRef>> externalRefs_;
};

}  // namespace quor

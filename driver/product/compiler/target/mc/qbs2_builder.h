// Collects the machine code and data of a module, links them into one piece of code for each entry point, and writes
// the QBS2 object.

#pragma once

#include <llvm/ADT/MapVector.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/StringMap.h>
#include <llvm/Support/Error.h>

#include <deque>
#include <vector>

#include "compiler/target/object/gather.h"
#include "gpu/isa/fixups.h"

namespace llvm {
class raw_ostream;
}

namespace quor {

class QBS2Builder {
 public:
  using SymbolId = gpu::isa::SymbolId;

  explicit QBS2Builder(gpu::isa::Features features) : features_(features) {}

  // The number of the function, variable or label `name`, for Operand::address and Operand::external. Never 0.
  SymbolId symbol(llvm::StringRef name);
  llvm::StringRef nameOf(SymbolId symbol) const { return names_[symbol]; }

  // Each starts a section, which the following calls fill.
  void beginFunction(llvm::StringRef name) { openSection(symbol(name), SectionKind::Code, 0); }
  void beginData(llvm::StringRef name, unsigned alignment) { openSection(symbol(name), SectionKind::Data, alignment); }

  void defineLabel(SymbolId label);
  // `clause` must be ready for encodeClause. A clause that cannot be encoded makes `finish` fail.
  void addClause(const gpu::isa::VestrelClause& clause);
  void addBytes(llvm::ArrayRef<uint8_t> bytes);
  void addZeros(size_t count);
  // The address of a symbol in 4 or 8 bytes, which the loader completes.
  void addAddress(SymbolId target, int64_t addend, unsigned size);

  // Links the sections and resolves their fixups. The result points into this builder.
  llvm::Expected<LinkedProgram> link();
  // Links, and writes the object that `module` describes. Without a description, only the code is written.
  llvm::Error finish(const llvm::Module& module, llvm::raw_ostream& out);

 private:
  enum class SectionKind { Code, Data };

  struct QBS2FixupRecord {
    gpu::isa::Fixup fixup;  // With its offset in the section.
    uint32_t start;         // Of its clause.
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
  void collectReachable(SymbolId section, llvm::SetVector<SymbolId>& reached) const;
  QBS2CodeSection layOut(SymbolId root, QBS2LinkedEntry& entry) const;
  llvm::Error resolveFixups(QBS2CodeSection& linked, QBS2LinkedEntry& entry, LinkedProgram& program) const;

  gpu::isa::Features features_;
  llvm::StringMap<SymbolId> symbols_;
  std::vector<llvm::StringRef> names_ = {""};
  llvm::MapVector<SymbolId, QBS2CodeSection> sections_;
  SymbolId currentSection_ = 0;
  std::deque<QBS2CodeSection> entries_;
  std::string firstError_;
};

}  // namespace quor

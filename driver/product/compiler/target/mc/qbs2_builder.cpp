#include "compiler/target/mc/qbs2_builder.h"

#include <llvm/ADT/DenseSet.h>
#include <llvm/Support/raw_ostream.h>

#include "gpu/isa/assembly.h"
#include "gpu/isa/encoder.h"
#include "qbs2/qbs2.h"

namespace quor {
namespace {

using gpu::isa::FixupKind;

constexpr size_t kCodeAlignment = gpu::isa::kQuadwordBytes;

llvm::Error failure(const llvm::Twine& message) {
  return llvm::createStringError(llvm::inconvertibleErrorCode(), message);
}

void padTo(std::vector<uint8_t>& code, size_t alignment) { code.resize(align_up(code.size(), alignment)); }

bool isData(FixupKind kind) { return kind == FixupKind::FK_Data_4 || kind == FixupKind::FK_Data_8; }

}  // namespace

QBS2Builder::SymbolId QBS2Builder::symbol(llvm::StringRef name) {
  auto [entry, added] = symbols_.try_emplace(name, names_.size());
  if (added) names_.push_back(entry->first());
  return entry->second;
}

void QBS2Builder::openSection(SymbolId symbol, SectionKind kind, unsigned alignment) {
  sections_.insert({symbol, {kind, alignment}});
  currentSection_ = symbol;
  defineLabel(symbol);
}

QBS2Builder::QBS2CodeSection& QBS2Builder::current() {
  QUOR_ASSERT(currentSection_ != 0);
  return sections_[currentSection_];
}

void QBS2Builder::defineLabel(SymbolId label) { current().labels.insert({label, current().code.size()}); }

void QBS2Builder::addClause(const gpu::isa::VestrelClause& clause) {
  gpu::isa::EncodedClause encoded = encodeClause(clause, features_);
  if (!encoded.error.empty() && firstError_.empty()) firstError_ = encoded.error + "\n" + toString(clause);
  auto start = static_cast<uint32_t>(current().code.size());
  for (gpu::isa::Fixup fixup : encoded.fixups) {
    fixup.offset += start;
    current().fixups.push_back({fixup, start});
  }
  addBytes(encoded.bytes);
}

void QBS2Builder::addBytes(llvm::ArrayRef<uint8_t> bytes) { llvm::append_range(current().code, bytes); }

void QBS2Builder::addZeros(size_t count) { current().code.resize(current().code.size() + count); }

void QBS2Builder::addAddress(SymbolId target, int64_t addend, unsigned size) {
  auto start = static_cast<uint32_t>(current().code.size());
  FixupKind kind = size == sizeof(uint64_t) ? FixupKind::FK_Data_8 : FixupKind::FK_Data_4;
  current().fixups.push_back({{start, kind, target, addend, false}, start});
  addZeros(size);
}

// The other sections that a section refers to, by name.
std::vector<QBS2Builder::SymbolId> QBS2Builder::referencesOf(SymbolId section) const {
  llvm::SetVector<SymbolId> references;
  for (const QBS2FixupRecord& record : sections_.find(section)->second.fixups) {
    if (record.fixup.symbol != section && sections_.count(record.fixup.symbol)) references.insert(record.fixup.symbol);
  }
  std::vector<SymbolId> sorted = references.takeVector();
  llvm::sort(sorted, [&](SymbolId a, SymbolId b) { return names_[a] < names_[b]; });
  return sorted;
}

// The functions that nothing else refers to; but a lone section is a root whatever its kind.
std::vector<QBS2Builder::SymbolId> QBS2Builder::findRoots() const {
  llvm::DenseSet<SymbolId> referenced;
  for (const auto& [symbol, section] : sections_) {
    for (SymbolId target : referencesOf(symbol)) referenced.insert(target);
  }
  std::vector<SymbolId> roots;
  for (const auto& [symbol, section] : sections_) {
    if (!referenced.count(symbol) && (section.kind == SectionKind::Code || sections_.size() == 1))
      roots.push_back(symbol);
  }
  llvm::sort(roots, [&](SymbolId a, SymbolId b) { return names_[a] < names_[b]; });
  return roots;
}

void QBS2Builder::collectReachable(SymbolId section, llvm::SetVector<SymbolId>& reached) const {
  if (!reached.insert(section)) return;
  for (SymbolId target : referencesOf(section)) collectReachable(target, reached);
}

// The root, then the functions that it reaches, then their data.
QBS2Builder::QBS2CodeSection QBS2Builder::layOut(SymbolId root, QBS2LinkedEntry& entry) const {
  llvm::SetVector<SymbolId> reached;
  collectReachable(root, reached);
  std::vector<SymbolId> order = reached.takeVector();
  std::stable_partition(order.begin() + 1, order.end(),
                        [&](SymbolId symbol) { return sections_.find(symbol)->second.kind == SectionKind::Code; });

  QBS2CodeSection linked;
  for (SymbolId symbol : order) {
    const QBS2CodeSection& section = sections_.find(symbol)->second;
    padTo(linked.code, std::max<size_t>(kCodeAlignment, section.sectionAlignment));
    auto offset = static_cast<uint32_t>(linked.code.size());
    bool isFirstData = section.kind == SectionKind::Data && symbol != root && entry.dataSectionOffset == kNoEntryIndex;
    if (isFirstData) entry.dataSectionOffset = offset;
    for (auto [label, position] : section.labels) linked.labels.insert({label, offset + position});
    for (QBS2FixupRecord record : section.fixups) {
      record.fixup.offset += offset;
      record.start += offset;
      linked.fixups.push_back(record);
    }
    llvm::append_range(linked.code, section.code);
  }
  if (sections_.size() > 1) padTo(linked.code, kCodeAlignment);
  return linked;
}

llvm::Error QBS2Builder::resolveFixups(QBS2CodeSection& linked, QBS2LinkedEntry& entry, LinkedProgram& program) const {
  for (const auto& [fixup, start] : linked.fixups) {
    if (isData(fixup.kind)) entry.relocations.push_back({fixup.offset, fixup.kind == FixupKind::FK_Data_4});
    uint64_t value = fixup.addend;
    auto label = linked.labels.find(fixup.symbol);
    if (label != linked.labels.end()) {
      if (!isData(fixup.kind) && !isPcRelative(fixup.kind))
        return failure("Absolute reference to '" + names_[fixup.symbol] + "'");
      value += uint64_t{label->second} - (isData(fixup.kind) ? 0 : start);
    } else if (isPcRelative(fixup.kind)) {
      return failure("Reference to undefined symbol '" + names_[fixup.symbol] + "'");
    } else {
      program.externalReferences[names_[fixup.symbol]].push_back(
          {to_underlying(fixup.kind), fixup.offset, static_cast<uint32_t>(fixup.addend), fixup.high});
    }
    if (!applyFixup(fixup.kind, linked.code, fixup.offset, fixup.high ? value >> 32 : value)) {
      return failure("Cannot apply a fixup for '" + names_[fixup.symbol] + "'");
    }
  }
  return llvm::Error::success();
}

llvm::Expected<LinkedProgram> QBS2Builder::link() {
  if (!firstError_.empty()) return failure(firstError_);
  LinkedProgram program;
  entries_.clear();
  for (SymbolId root : findRoots()) {
    QBS2LinkedEntry& entry = program.entries[names_[root]];
    QBS2CodeSection& linked = entries_.emplace_back(layOut(root, entry));
    if (llvm::Error error = resolveFixups(linked, entry, program)) return error;
    entry.code = linked.code;
    for (auto [label, offset] : linked.labels) entry.labels[names_[label]] = offset;
  }
  return program;
}

llvm::Error QBS2Builder::finish(const llvm::Module& module, llvm::raw_ostream& out) {
  llvm::Expected<LinkedProgram> program = link();
  if (!program) return program.takeError();
  llvm::Expected<cmpbe_chunk_QBS2*> root = gatherQBS2Root(module, *program);
  if (!root) return root.takeError();

  std::vector<uint8_t> bytes;
  std::string message;
  if (!*root) {
    for (const QBS2CodeSection& entry : entries_) llvm::append_range(bytes, entry.code);
  } else if (failed(cmpbe_qbs2_write(bytes, **root, &message))) {
    return failure("error writing QBS2 binary: " + message);
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return llvm::Error::success();
}

}  // namespace quor

#include "compiler/target/mc/qbs2_builder.h"

#include <llvm/ADT/DenseSet.h>
#include <llvm/Support/raw_ostream.h>

#include "compiler/target/mc/qbs2_object_writer.h"
#include "gpu/isa/assembly.h"
#include "gpu/isa/encoder.h"
#include "qbs2/chunk_values.h"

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

std::optional<QBS2Builder::SymbolId> QBS2Builder::findSymbol(llvm::StringRef name) const {
  auto found = symbols_.find(name);
  return found == symbols_.end() ? std::nullopt : std::optional(found->second);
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
QBS2Builder::QBS2CodeSection QBS2Builder::layOut(SymbolId root, uint32_t& dataSectionOffset) const {
  llvm::SetVector<SymbolId> reached;
  collectReachable(root, reached);
  std::vector<SymbolId> order = reached.takeVector();
  std::stable_partition(order.begin() + 1, order.end(),
                        [&](SymbolId symbol) { return sections_.find(symbol)->second.kind == SectionKind::Code; });

  QBS2CodeSection linked;
  dataSectionOffset = kNoEntryIndex;
  for (SymbolId symbol : order) {
    const QBS2CodeSection& section = sections_.find(symbol)->second;
    padTo(linked.code, std::max<size_t>(kCodeAlignment, section.sectionAlignment));
    auto offset = static_cast<uint32_t>(linked.code.size());
    bool isFirstData = section.kind == SectionKind::Data && symbol != root && dataSectionOffset == kNoEntryIndex;
    if (isFirstData) dataSectionOffset = offset;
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

llvm::Error QBS2Builder::resolveFixups(SymbolId root, QBS2CodeSection& linked) {
  std::vector<QBS2Relocation>& relocations = relocations_[root];
  relocations.clear();
  for (const auto& [fixup, start] : linked.fixups) {
    if (isData(fixup.kind)) relocations.push_back({fixup.offset, fixup.kind == FixupKind::FK_Data_4});
    uint64_t value = fixup.addend;
    auto label = linked.labels.find(fixup.symbol);
    if (label != linked.labels.end()) {
      if (!isData(fixup.kind) && !isPcRelative(fixup.kind))
        return failure("Absolute reference to '" + names_[fixup.symbol] + "'");
      value += uint64_t{label->second} - (isData(fixup.kind) ? 0 : start);
    } else if (isPcRelative(fixup.kind)) {
      return failure("Reference to undefined symbol '" + names_[fixup.symbol] + "'");
    } else {
      externalRefs_[fixup.symbol].push_back(
          {fixup.offset, fixup.kind, static_cast<uint32_t>(fixup.addend), fixup.high});
    }
    if (!applyFixup(fixup.kind, linked.code, fixup.offset, fixup.high ? value >> 32 : value)) {
      return failure("Cannot apply a fixup for '" + names_[fixup.symbol] + "'");
    }
  }
  return llvm::Error::success();
}

llvm::Error QBS2Builder::linkEntries() {
  if (!firstError_.empty()) return failure(firstError_);
  linkedSections_.clear();
  entries_.clear();
  dataSectionOffsets_.clear();
  relocations_.clear();
  externalRefs_.clear();
  for (SymbolId root : findRoots()) {
    uint32_t dataSectionOffset;
    QBS2CodeSection& linked = linkedSections_.emplace_back(layOut(root, dataSectionOffset));
    if (llvm::Error error = resolveFixups(root, linked)) return error;
    QBS2LinkedEntry& entry = entries_.emplace_back();
    entry.symbol = root;
    entry.code = linked.code;
    for (auto [label, offset] : linked.labels) entry.labels.insert({label, offset});
    dataSectionOffsets_.emplace_back(root, dataSectionOffset);
  }
  return llvm::Error::success();
}

const QBS2LinkedEntry* QBS2Builder::findEntry(SymbolId symbol) const {
  auto found = llvm::find_if(entries_, [&](const QBS2LinkedEntry& entry) { return entry.symbol == symbol; });
  return found == entries_.end() ? nullptr : &*found;
}

llvm::Error QBS2Builder::createRoot(const llvm::Module& module, RootFactory factory) {
  llvm::Expected<cmpbe_chunk_QBS2*> root = factory(*this, module);
  if (!root) return root.takeError();
  root_ = *root;
  return llvm::Error::success();
}

llvm::Error QBS2Builder::finish(const llvm::Module& module, RootFactory factory, llvm::raw_ostream& out) {
  if (llvm::Error error = createRoot(module, factory)) return error;
  if (llvm::Error error = linkEntries()) return error;
  return QBS2ObjectWriter(*this, out).writeObject();
}

}  // namespace quor

// Collects the code and data sections of a module, lays out each entry point's code with what it calls, resolves the
// fixups, and completes the parts of the chunk tree that only linking can tell.

#include "compiler/target/mc/qbs2_builder.h"

#include <llvm/ADT/DenseSet.h>
#include <llvm/MC/MCAsmBackend.h>
#include <llvm/MC/MCAssembler.h>
#include <llvm/MC/MCValue.h>

#include "compiler/target/mc/mc_expr.h"
#include "gpu/isa/encoder.h"
#include "qbs2/chunk_values.h"

namespace quor {
namespace {

using gpu::isa::FixupKind;
using llvm::VestrelMCExpr;

constexpr size_t kCodeAlignment = gpu::isa::kQuadwordBytes;

llvm::Error failure(const llvm::Twine& message) {
  return llvm::createStringError(llvm::inconvertibleErrorCode(), message);
}

void padTo(std::vector<uint8_t>& code, size_t alignment) { code.resize(align_up(code.size(), alignment)); }

FixupKind kindOf(const llvm::MCFixup& fixup) { return FixupKind(fixup.getKind()); }
bool isData(FixupKind kind) { return kind == FixupKind::FK_Data_4 || kind == FixupKind::FK_Data_8; }

// The value of a fixup without the target's wrapping.
const llvm::MCExpr& valueOf(const llvm::MCFixup& fixup) {
  const auto* target = llvm::dyn_cast<VestrelMCExpr>(fixup.getValue());
  return target ? *target->getInner() : *fixup.getValue();
}

bool takesHighWord(const llvm::MCFixup& fixup) {
  const auto* target = llvm::dyn_cast<VestrelMCExpr>(fixup.getValue());
  return target && target->selectsHighWord();
}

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

void QBS2Builder::reset() {
  symbols_.clear();
  names_.resize(1);
  sections_.clear();
  currentSection_ = 0;
  firstError_.clear();
  root_ = nullptr;
  fills_.clear();
  linkedSections_.clear();
  entries_.clear();
  dataSectionOffsets_.clear();
  relocations_.clear();
  externalRefs_.clear();
}

void QBS2Builder::fail(const llvm::Twine& message) {
  if (firstError_.empty()) firstError_ = message.str();
}

void QBS2Builder::addFixup(const llvm::MCFixup& fixup, uint32_t start) {
  llvm::MCValue value;
  if (!valueOf(fixup).evaluateAsRelocatable(value, nullptr, nullptr) || !value.getSymA() || value.getSymB())
    return fail("A fixup whose value is no symbol and addend");
  llvm::MCFixup placed = llvm::MCFixup::create(start + fixup.getOffset(), fixup.getValue(), fixup.getKind());
  current().fixups.push_back({placed, start, symbol(value.getSymA()->getSymbol().getName()), value.getConstant()});
}

void QBS2Builder::addCode(llvm::ArrayRef<uint8_t> code, llvm::ArrayRef<llvm::MCFixup> fixups) {
  auto start = static_cast<uint32_t>(current().code.size());
  for (const llvm::MCFixup& fixup : fixups) addFixup(fixup, start);
  llvm::append_range(current().code, code);
}

void QBS2Builder::addFill(size_t count, uint8_t value) { current().code.resize(current().code.size() + count, value); }

void QBS2Builder::addValue(const llvm::MCExpr* value, unsigned size) {
  auto kind = size == sizeof(uint64_t) ? llvm::FK_Data_8 : llvm::FK_Data_4;
  addFixup(llvm::MCFixup::create(0, value, kind), current().code.size());
  addZeros(size);
}

// The other sections that a section refers to, by name.
std::vector<QBS2Builder::SymbolId> QBS2Builder::referencesOf(SymbolId section) const {
  llvm::SetVector<SymbolId> references;
  for (const QBS2FixupRecord& record : sections_.find(section)->second.fixups) {
    if (record.symbol != section && sections_.count(record.symbol)) references.insert(record.symbol);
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

void QBS2Builder::collectCalleesFirst(SymbolId section, llvm::DenseSet<SymbolId>& seen,
                                      std::vector<SymbolId>& order) const {
  if (!seen.insert(section).second) return;
  for (SymbolId target : referencesOf(section)) collectCalleesFirst(target, seen, order);
  order.push_back(section);
}

// A jump from the start of the code, where the loader begins, to `root`. A jump needs no optional instruction.
gpu::isa::EncodedClause QBS2Builder::encodeJumpTo(SymbolId root) {
  using namespace gpu::isa;
  Instruction jump{.opcode = Opcode::JUMP};
  jump.sources[0] = Operand::address(root);
  return encodeClause(clauseOfInstruction(jump, Features{}), Features{});
}

// The functions that the root reaches, each before the functions that call it and the root last, then their data.
// A warp runs its lanes at the lowest address first, so a lane that has called a function runs it, and returns,
// before the lanes that wait for it further on in the caller go on without it. The loader begins at the start of the
// code, so when the root calls anything, a jump there leads to it.
QBS2Builder::QBS2CodeSection QBS2Builder::layOut(SymbolId root, uint32_t& dataSectionOffset) const {
  llvm::DenseSet<SymbolId> seen;
  std::vector<SymbolId> order;
  collectCalleesFirst(root, seen, order);
  auto isCode = [&](SymbolId symbol) { return sections_.find(symbol)->second.kind == SectionKind::Code; };
  std::stable_partition(order.begin(), order.end(), isCode);
  bool callsOthers = order.size() > 1 && isCode(order[1]);

  QBS2CodeSection linked;
  gpu::isa::EncodedClause start;
  if (callsOthers) {
    start = encodeJumpTo(root);
    QUOR_ASSERT(start.error.empty());
    llvm::append_range(linked.code, start.bytes);
  }
  dataSectionOffset = kNoEntryIndex;
  for (SymbolId symbol : order) {
    const QBS2CodeSection& section = sections_.find(symbol)->second;
    padTo(linked.code, std::max<size_t>(kCodeAlignment, section.sectionAlignment));
    auto offset = static_cast<uint32_t>(linked.code.size());
    bool isFirstData = section.kind == SectionKind::Data && symbol != root && dataSectionOffset == kNoEntryIndex;
    if (isFirstData) dataSectionOffset = offset;
    for (auto [label, position] : section.labels) linked.labels.insert({label, offset + position});
    for (QBS2FixupRecord record : section.fixups) {
      record.fixup.setOffset(record.fixup.getOffset() + offset);
      record.start += offset;
      linked.fixups.push_back(record);
    }
    llvm::append_range(linked.code, section.code);
  }
  for (const gpu::isa::Fixup& fixup : start.fixups) {
    uint64_t distance = linked.labels.find(root)->second + fixup.addend;
    QUOR_ASSERT(gpu::isa::applyFixup(fixup.kind, linked.code, fixup.offset, distance));
  }
  if (sections_.size() > 1) padTo(linked.code, kCodeAlignment);
  return linked;
}

// A reference inside the entry gets its value: a data word the address in the entry, which the loader relocates, and
// code its distance from the start of its clause. The loader completes a reference to anything else.
llvm::Error QBS2Builder::resolveFixups(SymbolId root, QBS2CodeSection& linked, const llvm::MCAssembler& assembler) {
  std::vector<QBS2Relocation>& relocations = relocations_[root];
  relocations.clear();
  for (const auto& [fixup, start, target, addend] : linked.fixups) {
    FixupKind kind = kindOf(fixup);
    uint32_t offset = fixup.getOffset();
    if (isData(kind)) relocations.push_back({offset, kind == FixupKind::FK_Data_4});
    uint64_t value = addend;
    auto label = linked.labels.find(target);
    if (label != linked.labels.end()) {
      if (!isData(kind) && !isPcRelative(kind)) return failure("Absolute reference to '" + names_[target] + "'");
      value += uint64_t{label->second} - (isData(kind) ? 0 : start);
    } else if (isPcRelative(kind)) {
      return failure("Reference to undefined symbol '" + names_[target] + "'");
    } else {
      externalRefs_[target].push_back({offset, kind, static_cast<uint32_t>(addend), takesHighWord(fixup)});
    }
    if (linked.code.size() < offset || (linked.code.size() - offset < sizeof(uint64_t) && !isData(kind)))
      return failure("A fixup for '" + names_[target] + "' lies outside its code");
    llvm::MutableArrayRef<char> code(reinterpret_cast<char*>(linked.code.data()), linked.code.size());
    assembler.getBackend().applyFixup(assembler, fixup, llvm::MCValue(), code, value, false, nullptr);
  }
  return llvm::Error::success();
}

llvm::Error QBS2Builder::linkEntries(const llvm::MCAssembler& assembler) {
  if (!firstError_.empty()) return failure(firstError_);
  linkedSections_.clear();
  entries_.clear();
  dataSectionOffsets_.clear();
  relocations_.clear();
  externalRefs_.clear();
  for (SymbolId root : findRoots()) {
    uint32_t dataSectionOffset;
    QBS2CodeSection& linked = linkedSections_.emplace_back(layOut(root, dataSectionOffset));
    if (llvm::Error error = resolveFixups(root, linked, assembler)) return error;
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

}  // namespace quor

// The ELF streamer: each code record with its labels and fixups, resolved against its own labels, inside a QBS2
// container in the ".text" section.

#include "compiler/target/mc/qbs2_elf_streamer.h"

#include <llvm/BinaryFormat/ELF.h>
#include <llvm/MC/MCAsmBackend.h>
#include <llvm/MC/MCAssembler.h>
#include <llvm/MC/MCCodeEmitter.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCObjectWriter.h>
#include <llvm/MC/MCSectionELF.h>
#include <llvm/MC/MCValue.h>

#include "compiler/target/mc/mc_expr.h"
#include "cutils/bits.h"
#include "gpu/isa/clause.h"
#include "qbs2/qbs2.h"

namespace llvm {
namespace {

namespace ISA = quor::gpu::isa;

// A record ends in the prefetch padding, in quadwords of zeros: one quadword less for each instruction after its start
// or its last fill.
constexpr int32_t PrefetchUnits = ISA::kPrefetchPaddingBytes / ISA::kQuadwordBytes;

}  // namespace

void QBS2ELFStreamer::beginCodeRecord(uint8_t** DataSlot, uint32_t* SizeSlot) {
  CurrentRecord = Records.size();
  QBS2ELFCodeRecord& Record = Records.emplace_back();
  Record.dataSlot = DataSlot;
  Record.sizeSlot = SizeSlot;
  Counters.push_back(0);
}

QBS2ELFCodeRecord& QBS2ELFStreamer::current() {
  if (CurrentRecord < 0) report_fatal_error("qbs2 instructions not assigned to specific code section");
  return Records[CurrentRecord];
}

void QBS2ELFStreamer::initSections(bool, const MCSubtargetInfo&) {
  SwitchSection(getContext().getELFSection(".text", ELF::SHT_PROGBITS, ELF::SHF_ALLOC | ELF::SHF_EXECINSTR));
}

void QBS2ELFStreamer::emitLabel(MCSymbol* Symbol, SMLoc) { current().labels[Symbol] = current().code.size(); }

void QBS2ELFStreamer::emitBytes(StringRef Data) { append_range(current().code, arrayRefFromStringRef(Data)); }

void QBS2ELFStreamer::emitFill(const MCExpr& NumBytes, uint64_t FillValue, SMLoc) {
  int64_t Count;
  if (!NumBytes.evaluateAsAbsolute(Count) || Count < 0) return;
  current().code.append(Count, static_cast<uint8_t>(FillValue));
  Counters[CurrentRecord] = 0;
}

void QBS2ELFStreamer::emitInstToData(const MCInst& Inst, const MCSubtargetInfo& Subtarget) {
  QBS2ELFCodeRecord& Record = current();
  auto Start = static_cast<uint32_t>(Record.code.size());
  SmallString<256> Code;
  raw_svector_ostream OS(Code);
  SmallVector<MCFixup, 4> Fixups;
  getAssembler().getEmitter().encodeInstruction(Inst, OS, Fixups, Subtarget);
  append_range(Record.code, arrayRefFromStringRef(Code));
  for (const MCFixup& Fixup : Fixups) Record.fixups.push_back({Fixup, Start});
  ++Counters[CurrentRecord];
}

void QBS2ELFStreamer::padTails() {
  for (auto [Record, Count] : zip(Records, Counters)) {
    if (Count < PrefetchUnits) Record.code.append((PrefetchUnits - Count) * ISA::kQuadwordBytes, 0);
  }
}

// Copies the code into a buffer of whole 32-bit words that the tree points to, and resolves the fixups against the
// record's own labels: each value is the distance from the start of the instruction that holds it.
void QBS2ELFStreamer::placeRecord(QBS2ELFCodeRecord& Record) {
  size_t Length = Record.code.size();
  size_t Rounded = quor::align_up(Length, sizeof(uint32_t));
  std::unique_ptr<uint8_t[]>& Buffer = Buffers.emplace_back(new uint8_t[Rounded]());
  std::copy(Record.code.begin(), Record.code.end(), Buffer.get());
  *Record.dataSlot = Buffer.get();
  *Record.sizeSlot = Length;

  MutableArrayRef<char> Data(reinterpret_cast<char*>(Buffer.get()), Rounded);
  for (auto& [Fixup, Start] : Record.fixups) {
    const auto* Target = dyn_cast<VestrelMCExpr>(Fixup.getValue());
    MCValue Value;
    const MCExpr& Inner = Target ? *Target->getInner() : *Fixup.getValue();
    const MCSymbol* Symbol = nullptr;
    if (Inner.evaluateAsRelocatable(Value, nullptr, nullptr) && Value.getSymA()) Symbol = &Value.getSymA()->getSymbol();
    auto Label = Symbol ? Record.labels.find(Symbol) : Record.labels.end();
    if (Label == Record.labels.end())
      report_fatal_error("Reference to undefined symbol '" + (Symbol ? Symbol->getName() : StringRef()) + "'");
    Fixup.setOffset(Fixup.getOffset() + Start);
    getAssembler().getBackend().applyFixup(getAssembler(), Fixup, Value, Data,
                                           Label->second + Value.getConstant() - Start, false, nullptr);
  }
}

void QBS2ELFStreamer::finishImpl() {
  padTails();
  for (QBS2ELFCodeRecord& Record : Records) placeRecord(Record);
  if (RootChunk) {
    std::vector<uint8_t> Container;
    if (failed(quor::cmpbe_qbs2_write(Container, *RootChunk))) report_fatal_error("error writing QBS2 binary");
    MCELFStreamer::emitBytes(toStringRef(Container));
  }
  MCELFStreamer::finishImpl();
}

MCStreamer* createVestrelELFStreamer(const Triple&, MCContext& Context, std::unique_ptr<MCAsmBackend>&& Backend,
                                     std::unique_ptr<MCObjectWriter>&& Writer, std::unique_ptr<MCCodeEmitter>&& Emitter,
                                     bool) {
  return new QBS2ELFStreamer(Context, std::move(Backend), std::move(Writer), std::move(Emitter));
}

}  // namespace llvm

// The ELF object path: a QBS2 container inside the ".text" section of an ELF object. Each code record gathers one
// piece of code with its labels and fixups; the fixups are resolved within their own record only (nothing is linked),
// each record's code is placed in a chunk field of the container tree, and the written container becomes the
// section's contents, which LLVM's ELF writer wraps.

#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/MC/MCELFStreamer.h>
#include <llvm/MC/MCFixup.h>

#include <memory>
#include <vector>

namespace quor {
struct cmpbe_chunk_QBS2;
}

namespace llvm {

struct QBS2ELFCodeRecord {
  uint8_t** dataSlot;  // Receives the address of the code,
  uint32_t* sizeSlot;  // and its size in bytes.
  SmallVector<uint8_t, 0> code;
  // With `start`, the offset of the instruction that holds the fixup; until the end the fixup's own offset counts from
  // there.
  struct Fixup {
    MCFixup fixup;
    uint32_t start;
  };
  std::vector<Fixup> fixups;
  DenseMap<const MCSymbol*, uint64_t> labels;  // Offsets in `code`.
};

class QBS2ELFStreamer final : public MCELFStreamer {
 public:
  QBS2ELFStreamer(MCContext& Context, std::unique_ptr<MCAsmBackend> Backend, std::unique_ptr<MCObjectWriter> Writer,
                  std::unique_ptr<MCCodeEmitter> Emitter)
      : MCELFStreamer(Context, std::move(Backend), std::move(Writer), std::move(Emitter)) {}

  // The tree that is written, whose chunk fields the code records fill. Without one, the section stays empty.
  void setRootChunk(quor::cmpbe_chunk_QBS2* Root) { RootChunk = Root; }
  // Makes a new record current; the following instructions, bytes and labels go to it.
  void beginCodeRecord(uint8_t** DataSlot, uint32_t* SizeSlot);

  void initSections(bool NoExecStack, const MCSubtargetInfo& Subtarget) override;
  void emitLabel(MCSymbol* Symbol, SMLoc Location = SMLoc()) override;
  void emitBytes(StringRef Data) override;
  void emitFill(const MCExpr& NumBytes, uint64_t FillValue, SMLoc Location = SMLoc()) override;
  using MCELFStreamer::emitFill;
  void emitZerofill(MCSection*, MCSymbol*, uint64_t, unsigned, SMLoc) override {}
  void emitFileDirective(StringRef) override {}

 private:
  void emitInstToData(const MCInst& Inst, const MCSubtargetInfo& Subtarget) override;
  void finishImpl() override;
  QBS2ELFCodeRecord& current();
  void padTails();
  void placeRecord(QBS2ELFCodeRecord& Record);

  int32_t CurrentRecord = -1;
  std::vector<std::unique_ptr<uint8_t[]>> Buffers;
  std::vector<QBS2ELFCodeRecord> Records;
  std::vector<int32_t> Counters;  // By record: the instructions since its start or its last fill.
  quor::cmpbe_chunk_QBS2* RootChunk = nullptr;
};

MCStreamer* createVestrelELFStreamer(const Triple& TT, MCContext& Context, std::unique_ptr<MCAsmBackend>&& Backend,
                                     std::unique_ptr<MCObjectWriter>&& Writer, std::unique_ptr<MCCodeEmitter>&& Emitter,
                                     bool RelaxAll);

}  // namespace llvm

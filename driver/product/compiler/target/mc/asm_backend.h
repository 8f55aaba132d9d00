// The GPU's assembler back-end: its fixup kinds, and how each writes its piece of a value into a 64-bit word of code.
// Every fixup patches the little-endian word that starts at its offset.

#pragma once

#include <llvm/MC/MCAsmBackend.h>
#include <llvm/MC/MCFixup.h>
#include <llvm/MC/MCObjectWriter.h>

namespace llvm {

class MCTargetOptions;
class Target;

// Says that the object is a QBS2 container. LLVM's triples have no number for that format, so the format is unknown to
// LLVM's own factory of object writers; the QBS2 streamer makes its writer itself.
class QBS2ObjectTargetWriter final : public MCObjectTargetWriter {
 public:
  Triple::ObjectFormatType getFormat() const override { return Triple::UnknownObjectFormat; }
};

class VestrelAsmBackend final : public MCAsmBackend {
 public:
  VestrelAsmBackend() : MCAsmBackend(support::little) {}

  std::unique_ptr<MCObjectTargetWriter> createObjectTargetWriter() const override {
    return std::make_unique<QBS2ObjectTargetWriter>();
  }
  unsigned getNumFixupKinds() const override;
  const MCFixupKindInfo& getFixupKindInfo(MCFixupKind Kind) const override;
  bool shouldForceRelocation(const MCAssembler&, const MCFixup&, const MCValue&) override { return false; }

  // Writes `Value` into the word at the fixup's offset in `Data`. A data kind writes only its own bytes.
  void applyFixup(const MCAssembler& Assembler, const MCFixup& Fixup, const MCValue& Target, MutableArrayRef<char> Data,
                  uint64_t Value, bool IsResolved, const MCSubtargetInfo* Subtarget) const override;
  // The same on one word that the caller holds; the new word.
  static uint64_t applyWordFixup(const MCFixup& Fixup, uint64_t& Word, uint64_t Value);

  // Code is never relaxed or padded: a clause has its size when it is encoded, and a branch reaches any clause.
  bool mayNeedRelaxation(const MCInst&, const MCSubtargetInfo&) const override { return false; }
  bool fixupNeedsRelaxation(const MCFixup&, uint64_t, const MCRelaxableFragment*, const MCAsmLayout&) const override {
    return false;
  }
  unsigned getMinimumNopSize() const override { return 1; }
  bool writeNopData(raw_ostream&, uint64_t, const MCSubtargetInfo*) const override { return true; }

  // The GPU has no assembler modes to switch between, and no unwind tables.
  void handleAssemblerFlag(MCAssemblerFlag) override {}
  uint32_t generateCompactUnwindEncoding(ArrayRef<MCCFIInstruction>) const override { return 0; }
  // Symbols are never of a compressed instruction set.
  bool isMicroMips(const MCSymbol*) const override { return false; }
};

MCAsmBackend* createVestrelAsmBackend(const Target& T, const MCSubtargetInfo& Subtarget,
                                      const MCRegisterInfo& RegisterInfo, const MCTargetOptions& Options);

}  // namespace llvm

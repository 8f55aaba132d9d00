// The base of the GPU's object streamers. A QBS2 object holds code with its labels and the contents of variables, and
// nothing else that LLVM's streamers can say: a symbol table, sections, alignment or assignments would be lost in it.
// So every operation that a streamer does not replace stops compilation as an internal error, rather than letting
// something reach the object half-said.

#pragma once

#include <llvm/MC/MCObjectStreamer.h>

namespace llvm {

class VestrelStreamerBase : public MCObjectStreamer {
 public:
  void initSections(bool NoExecStack, const MCSubtargetInfo& Subtarget) override;
  void emitLabel(MCSymbol* Symbol, SMLoc Location = SMLoc()) override;
  void emitAssemblerFlag(MCAssemblerFlag Flag) override;
  void emitThumbFunc(MCSymbol* Function) override;
  void emitAssignment(MCSymbol* Symbol, const MCExpr* Value) override;
  void emitWeakReference(MCSymbol* Alias, const MCSymbol* Symbol) override;
  bool emitSymbolAttribute(MCSymbol* Symbol, MCSymbolAttr Attribute) override;
  void emitSymbolDesc(MCSymbol* Symbol, unsigned Description) override;
  void emitCommonSymbol(MCSymbol* Symbol, uint64_t Size, unsigned ByteAlignment) override;
  void emitLocalCommonSymbol(MCSymbol* Symbol, uint64_t Size, unsigned ByteAlignment) override;
  void emitZerofill(MCSection* Section, MCSymbol* Symbol, uint64_t Size, unsigned ByteAlignment,
                    SMLoc Location) override;
  void emitTBSSSymbol(MCSection* Section, MCSymbol* Symbol, uint64_t Size, unsigned ByteAlignment) override;
  void emitBytes(StringRef Data) override;
  void emitValueImpl(const MCExpr* Value, unsigned Size, SMLoc Location = SMLoc()) override;
  void emitValueToAlignment(unsigned ByteAlignment, int64_t Value, unsigned ValueSize,
                            unsigned MaxBytesToEmit) override;
  void emitFileDirective(StringRef Filename) override;

 protected:
  using MCObjectStreamer::MCObjectStreamer;

 private:
  void emitInstToFragment(const MCInst& Inst, const MCSubtargetInfo& Subtarget) override;
  void emitInstToData(const MCInst& Inst, const MCSubtargetInfo& Subtarget) override;
};

}  // namespace llvm

// The object streamer of the QBS2 object: the assembly printer emits each function's clauses and labels and each
// variable's contents through it, into the code and data sections of the builder. At the end it links the sections
// into entries, resolves their fixups with the assembler back-end, and lets LLVM's assembler run the object writer.

#pragma once

#include <memory>

#include "compiler/target/mc/qbs2_builder.h"
#include "compiler/target/mc/streamer_base.h"

namespace llvm {

class VestrelAsmBackend;
class VestrelCodeEmitter;

class QBS2Streamer final : public VestrelStreamerBase {
 public:
  QBS2Streamer(MCContext& Context, std::unique_ptr<MCAsmBackend> Backend, std::unique_ptr<MCObjectWriter> Writer,
               std::unique_ptr<MCCodeEmitter> Emitter, std::unique_ptr<quor::QBS2Builder> Builder);

  quor::QBS2Builder& getBuilder() { return *Builder; }

  // Each opens a section of the builder, which the following calls fill.
  void beginFunction(const MCSymbol& Symbol) { Builder->beginFunction(Symbol.getName()); }
  void beginData(const MCSymbol& Symbol, unsigned Alignment) { Builder->beginData(Symbol.getName(), Alignment); }

  void emitLabel(MCSymbol* Symbol, SMLoc Location = SMLoc()) override;
  void emitInstruction(const MCInst& Inst, const MCSubtargetInfo& Subtarget) override;
  void emitBytes(StringRef Data) override;
  void emitFill(const MCExpr& NumBytes, uint64_t FillValue, SMLoc Location = SMLoc()) override;
  void emitValueImpl(const MCExpr* Value, unsigned Size, SMLoc Location = SMLoc()) override;

  // A QBS2 object has no symbol table of its own.
  bool emitSymbolAttribute(MCSymbol* Symbol, MCSymbolAttr Attribute) override;
  void emitCommonSymbol(MCSymbol* Symbol, uint64_t Size, unsigned ByteAlignment) override;
  void emitZerofill(MCSection* Section, MCSymbol* Symbol, uint64_t Size, unsigned ByteAlignment,
                    SMLoc Location) override;

  // What went wrong in the module since the streamer was made or reset: the first clause that could not be encoded,
  // linking, or writing the object.
  Error takeError();
  // Once a module's object is written, readies the streamer, its assembler, emitter, writer and builder for the next
  // module, as new ones would be.
  void reset() override;

 private:
  void emitInstToData(const MCInst& Inst, const MCSubtargetInfo& Subtarget) override;
  void finishImpl() override;
  void fail(const Twine& Message);

  std::unique_ptr<quor::QBS2Builder> Builder;
  std::string FirstError;
};

// The streamer, with the writer that writes the builder's object to `OS`.
QBS2Streamer* createQBS2Streamer(MCContext& Context, std::unique_ptr<MCAsmBackend>&& Backend, raw_pwrite_stream& OS,
                                 std::unique_ptr<MCCodeEmitter>&& Emitter);

}  // namespace llvm

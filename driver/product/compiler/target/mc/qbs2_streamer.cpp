// The QBS2 object streamer: clauses, labels and variable contents into the builder's sections, and the link before
// LLVM's assembler lays out its own.

#include "compiler/target/mc/qbs2_streamer.h"

#include <llvm/MC/MCAsmBackend.h>
#include <llvm/MC/MCAssembler.h>
#include <llvm/MC/MCCodeEmitter.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCInst.h>

#include "compiler/target/mc/code_emitter.h"
#include "compiler/target/mc/qbs2_object_writer.h"

namespace llvm {

// Passes emitted code, labels, fills and values to the builder by way of the emitter, so the
// sections of LLVM's own assembler stay empty. The emit calls return no status: whatever goes
// wrong is put in FirstError through fail, and the caller learns of it from takeError. finishImpl
// links the builder's sections first and then lets MCObjectStreamer run the writer, which needs
// the linked result. One streamer can serve several modules, with reset between them.
QBS2Streamer::QBS2Streamer(MCContext& Context, std::unique_ptr<MCAsmBackend> Backend,
                           std::unique_ptr<MCObjectWriter> Writer, std::unique_ptr<MCCodeEmitter> Emitter,
                           std::unique_ptr<quor::QBS2Builder> Builder)
    : VestrelStreamerBase(Context, std::move(Backend), std::move(Writer), std::move(Emitter)),
      Builder(std::move(Builder)) {
  // The cast requires that Emitter be a VestrelCodeEmitter. The handler captures this streamer, so
  // the emitter must not report errors once the streamer is gone.
  static_cast<VestrelCodeEmitter*>(getAssembler().getEmitterPtr())
      ->setErrorHandler([this](SMLoc, const Twine& Message) { fail(Message); });
}

void QBS2Streamer::fail(const Twine& Message) {
  // The first message wins; later ones are dropped until takeError or reset empties the string.
  if (FirstError.empty()) FirstError = Message.str();
}

void QBS2Streamer::emitLabel(MCSymbol* Symbol, SMLoc) { Builder->defineLabel(Builder->symbol(Symbol->getName())); }

// The emitter's encoding goes to the builder's current section as it is.
void QBS2Streamer::emitInstruction(const MCInst& Inst, const MCSubtargetInfo& Subtarget) {
  emitInstToData(Inst, Subtarget);
}

void QBS2Streamer::emitInstToData(const MCInst& Inst, const MCSubtargetInfo& Subtarget) {
  SmallString<256> Code;
  raw_svector_ostream OS(Code);
  SmallVector<MCFixup, 4> Fixups;
  getAssembler().getEmitter().encodeInstruction(Inst, OS, Fixups, Subtarget);
  // Code starts empty for each instruction, so the fixups' offsets count from the start of this
  // encoding, and both must be handed over together.
  Builder->addCode(arrayRefFromStringRef(Code), Fixups);
}

void QBS2Streamer::emitBytes(StringRef Data) { Builder->addBytes(arrayRefFromStringRef(Data)); }

void QBS2Streamer::emitFill(const MCExpr& NumBytes, uint64_t FillValue, SMLoc) {
  int64_t Count;
  // The count has to be known before any layout. An expression that depends on a label's address
  // fails here, as does a negative count.
  if (!NumBytes.evaluateAsAbsolute(Count) || Count < 0) return fail("A fill of no constant size");
  // Only the low byte of the value is repeated: 0x1FF fills with 0xFF.
  Builder->addFill(Count, static_cast<uint8_t>(FillValue));
}

void QBS2Streamer::emitValueImpl(const MCExpr* Value, unsigned Size, SMLoc) {
  if (Size != sizeof(uint32_t) && Size != sizeof(uint64_t)) return fail("An address of " + Twine(Size) + " bytes");
  Builder->addValue(Value, Size);
}

// False tells the caller that the attribute was not applied; the base class would stop compilation
// instead.
bool QBS2Streamer::emitSymbolAttribute(MCSymbol*, MCSymbolAttr) { return false; }

void QBS2Streamer::emitCommonSymbol(MCSymbol* Symbol, uint64_t, unsigned) {
  fail("A common symbol '" + Symbol->getName() + "' in a QBS2 object");
}

void QBS2Streamer::emitZerofill(MCSection*, MCSymbol*, uint64_t, unsigned, SMLoc) {
  fail("A zero-filled section in a QBS2 object");
}

// Links before LLVM's assembler lays out its (empty) sections and has the writer write the object.
void QBS2Streamer::finishImpl() {
  // After a failed emission nothing is linked or written, and the error waits for takeError.
  if (!FirstError.empty()) return;
  if (Error Failure = Builder->linkEntries(getAssembler())) return fail(toString(std::move(Failure)));
  MCObjectStreamer::finishImpl();
  // LLVM's finishImpl returns nothing, so an error of the writer has to be fetched from it
  // afterwards.
  if (Error Failure = static_cast<quor::QBS2ObjectWriter&>(getAssembler().getWriter()).takeError())
    fail(toString(std::move(Failure)));
}

void QBS2Streamer::reset() {
  MCObjectStreamer::reset();
  Builder->reset();
  FirstError.clear();
}

Error QBS2Streamer::takeError() {
  if (FirstError.empty()) return Error::success();
  // The exchange empties FirstError, so a second call reports success.
  return createStringError(inconvertibleErrorCode(), std::exchange(FirstError, {}));
}

QBS2Streamer* createQBS2Streamer(MCContext& Context, std::unique_ptr<MCAsmBackend>&& Backend, raw_pwrite_stream& OS,
                                 std::unique_ptr<MCCodeEmitter>&& Emitter) {
  auto Builder = std::make_unique<quor::QBS2Builder>();
  // This has to come before Backend and Builder are moved from. The writer gets a reference to the
  // builder itself, which stays good because moving the unique_ptr does not move the object.
  auto Writer = std::make_unique<quor::QBS2ObjectWriter>(Backend->createObjectTargetWriter(), OS, *Builder);
  // The caller owns the returned streamer.
  return new QBS2Streamer(Context, std::move(Backend), std::move(Writer), std::move(Emitter), std::move(Builder));
}

}  // namespace llvm

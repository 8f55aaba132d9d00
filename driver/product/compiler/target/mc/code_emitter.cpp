// Encodes each clause record into its bytes and leaves a fixup, with its symbol and addend, for each symbolic constant.

#include "compiler/target/mc/code_emitter.h"

#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCExpr.h>
#include <llvm/MC/MCFixup.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include "compiler/target/machine/subtarget.h"
#include "compiler/target/mc/mc_expr.h"
#include "gpu/isa/assembly.h"
#include "gpu/isa/encoder.h"

namespace llvm {
namespace {

namespace ISA = quor::gpu::isa;

// The symbol and addend of a fixup, in the word that its kind names.
const MCExpr* expressionOf(const ISA::Fixup& Fixup, const VestrelClauseInst& Record, MCContext& Context) {
  // The clause names symbols by number; the record maps the number to a name, and the context
  // gives the same symbol for the same name each time.
  const MCExpr* Value = MCSymbolRefExpr::create(Context.getOrCreateSymbol(Record.getSymbolName(Fixup.symbol)), Context);
  // Without an addend the expression stays a bare symbol reference, the only form whose name
  // suffixes VestrelMCExpr::create reads.
  if (Fixup.addend != 0) Value = MCBinaryExpr::createAdd(Value, MCConstantExpr::create(Fixup.addend, Context), Context);
  using Word = VestrelMCExpr::WordSelector;
  using Variant = VestrelMCExpr::Variant;
  // The variant is always given here, so create does not have to infer one. A high PC-relative
  // fixup comes back as PCRelativeHigh with the word Whole, and selectsHighWord still holds for
  // it.
  return VestrelMCExpr::create(Value, Fixup.high ? Word::High : Word::Whole,
                               ISA::isPcRelative(Fixup.kind) ? Variant::PCRelative : Variant::Absolute, Context);
}

}  // namespace

void VestrelCodeEmitter::encodeInstruction(const MCInst& Inst, raw_ostream& OS, SmallVectorImpl<MCFixup>& Fixups,
                                           const MCSubtargetInfo& Subtarget) const {
  // The flags decide whether the instruction is a clause record; only then is it cast to one.
  const VestrelClauseInst* Record = VestrelClauseInst::of(Inst);
  if (!Record) {
    reportError(Inst.getLoc(), "Only whole clauses are encoded, not lone instructions or tuples");
    return;
  }
  encodeClause(*Record, Subtarget, OS, Fixups);
}

bool VestrelCodeEmitter::encodeClause(const VestrelClauseInst& Record, const MCSubtargetInfo& Subtarget,
                                      raw_ostream& OS, SmallVectorImpl<MCFixup>& Fixups) const {
  // A memo that the record brings wins over the emitter's own, and it is not touched by reset().
  ISA::CombinationMemo* Known = Record.getCombinations() ? Record.getCombinations() : &Combinations;
  const ISA::EncodedClause& Encoded = Encodings.encode(Record.getClause(), getIsaFeatures(Subtarget), Known, &Packings);
  // The check comes before any output, so a failed clause leaves `OS` and `Fixups` as they were.
  // The message carries the text of the clause, and reportError's true becomes the result.
  if (!Encoded.error.empty())
    return reportError(Record.getLoc(), Encoded.error + "\n" + ISA::toString(Record.getClause()));
  for (const ISA::Fixup& Fixup : Encoded.fixups) {
    // Fixups are appended to what the caller already has, with the offset and the kind number
    // passed on unchanged.
    Fixups.push_back(MCFixup::create(Fixup.offset, expressionOf(Fixup, Record, Context),
                                     MCFixupKind(quor::to_underlying(Fixup.kind))));
  }
  OS.write(reinterpret_cast<const char*>(Encoded.bytes.data()), Encoded.bytes.size());
  return false;
}

ISA::Features VestrelCodeEmitter::getIsaFeatures(const MCSubtargetInfo& Subtarget) const {
  // Only the last feature bits are remembered, so switching between two subtargets collects the
  // features anew at each switch. The cache changes inside a const method; threads must not share
  // an emitter without a lock.
  if (!LastFeatures || LastFeatures->first != Subtarget.getFeatureBits())
    LastFeatures.emplace(Subtarget.getFeatureBits(), Vestrel::collectIsaFeatures(Subtarget));
  return LastFeatures->second;
}

// The error handler stays set as well.
void VestrelCodeEmitter::reset() {
  LastFeatures.reset();
  Combinations = {};
}

// The constant true lets a caller report and fail in one return statement. With neither a handler
// nor a source manager nothing is printed, and the result is the only sign of the error.
bool VestrelCodeEmitter::reportError(SMLoc Location, const Twine& Message) const {
  if (OnError) {
    OnError(Location, Message);
  } else if (const SourceMgr* Sources = Context.getSourceManager()) {
    Sources->PrintMessage(errs(), Location, SourceMgr::DK_Error, Message, {}, {}, true);
  }
  return true;
}

MCCodeEmitter* createVestrelMCCodeEmitter(const MCInstrInfo& InstrInfo, const MCRegisterInfo&, MCContext& Context) {
  return new VestrelCodeEmitter(InstrInfo, Context);
}

}  // namespace llvm

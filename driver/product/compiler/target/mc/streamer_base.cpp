// The streamer calls that a QBS2 object has no room for, each refused with its name.

#include "compiler/target/mc/streamer_base.h"

#include <llvm/Support/ErrorHandling.h>

namespace llvm {
namespace {

// Turns each streamer operation into a fatal error that carries the operation's name, such as
// "emitLabel not implemented yet!". refuse does not return, so a derived streamer has to override
// whatever its callers can reach.
[[noreturn]] void refuse(StringRef Operation) { report_fatal_error(Operation + " not implemented yet!"); }

}  // namespace

// QBS2Streamer does not replace this one: its sections are opened with beginFunction and
// beginData.
void VestrelStreamerBase::initSections(bool, const MCSubtargetInfo&) { refuse("initSections"); }

void VestrelStreamerBase::emitLabel(MCSymbol*, SMLoc) { refuse("emitLabel"); }

void VestrelStreamerBase::emitAssemblerFlag(MCAssemblerFlag) { refuse("emitAssemblerFlag"); }

void VestrelStreamerBase::emitThumbFunc(MCSymbol*) { refuse("emitThumbFunc"); }

void VestrelStreamerBase::emitAssignment(MCSymbol*, const MCExpr*) { refuse("emitAssignment"); }

void VestrelStreamerBase::emitWeakReference(MCSymbol*, const MCSymbol*) { refuse("emitWeakReference"); }

// No value is returned; this is valid only because refuse is marked noreturn.
bool VestrelStreamerBase::emitSymbolAttribute(MCSymbol*, MCSymbolAttr) { refuse("emitSymbolAttribute"); }

void VestrelStreamerBase::emitSymbolDesc(MCSymbol*, unsigned) { refuse("emitSymbolDesc"); }

void VestrelStreamerBase::emitCommonSymbol(MCSymbol*, uint64_t, unsigned) { refuse("emitCommonSymbol"); }

void VestrelStreamerBase::emitLocalCommonSymbol(MCSymbol*, uint64_t, unsigned) { refuse("emitLocalCommonSymbol"); }

void VestrelStreamerBase::emitZerofill(MCSection*, MCSymbol*, uint64_t, unsigned, SMLoc) { refuse("emitZerofill"); }

void VestrelStreamerBase::emitTBSSSymbol(MCSection*, MCSymbol*, uint64_t, unsigned) { refuse("emitTBSSSymbol"); }

void VestrelStreamerBase::emitBytes(StringRef) { refuse("emitBytes"); }

void VestrelStreamerBase::emitValueImpl(const MCExpr*, unsigned, SMLoc) { refuse("emitValueImpl"); }

// Still refused in QBS2Streamer, where a variable's alignment is given to beginData.
void VestrelStreamerBase::emitValueToAlignment(unsigned, int64_t, unsigned, unsigned) {
  refuse("emitValueToAlignment");
}

void VestrelStreamerBase::emitFileDirective(StringRef) { refuse("emitFileDirective"); }

// QBS2Streamer does not come here for an instruction, because its emitInstruction calls
// emitInstToData directly.
void VestrelStreamerBase::emitInstToFragment(const MCInst&, const MCSubtargetInfo&) { refuse("emitInstToFragment"); }

// Private here, yet a derived class can still override it, as QBS2Streamer does.
void VestrelStreamerBase::emitInstToData(const MCInst&, const MCSubtargetInfo&) { refuse("emitInstToData"); }

}  // namespace llvm

// The target's expression: a value of the code, with which 32-bit word of it an instruction takes and how the value is
// resolved. The code emitter wraps the symbol of every fixup in one; the object writer reads it back.

#pragma once

#include <llvm/ADT/SmallVector.h>
#include <llvm/MC/MCExpr.h>

#include <string>

#include "gpu/isa/modifiers.h"

namespace llvm {

class VestrelMCExpr final : public MCTargetExpr {
 public:
  enum class WordSelector : uint32_t { Whole = 0, Low = 1, High = 2 };
  enum class Variant : uint32_t {
    Unspecified = 0,
    Absolute = 1,
    PCRelative = 2,
    PCRelativeHigh = 3,
    HexConstant = 4,
    HexConstantHigh = 5,
  };

  // A reference to a symbol that is no FAU name becomes PC-relative unless `Kind` says otherwise, and the ".w0",
  // ".w1" and ".pcrel" suffixes of its name choose the word and the variant in place of `Word` and `Kind`.
  static const VestrelMCExpr* create(const MCExpr* Expr, WordSelector Word, Variant Kind, MCContext& Context);

  const MCExpr* getInner() const { return Inner; }
  WordSelector getWordSelector() const { return Word; }
  Variant getVariant() const { return Kind; }
  // The instruction takes the upper word of the value.
  bool selectsHighWord() const {
    return Word == WordSelector::High || Kind == Variant::PCRelativeHigh || Kind == Variant::HexConstantHigh;
  }

  void printImpl(raw_ostream& OS, const MCAsmInfo* AsmInfo) const override;
  bool evaluateAsRelocatableImpl(MCValue& Result, const MCAsmLayout* Layout, const MCFixup* Fixup) const override;
  // The encoder compares the operands that the expressions come from, never the expressions, and a symbol set to one
  // is never replaced by it.
  bool isEqualTo(const MCExpr*) const override { return false; }
  bool inlineAssignedExpr() const override { return false; }
  void visitUsedExpr(MCStreamer& Streamer) const override;
  MCFragment* findAssociatedFragment() const override { return Inner->findAssociatedFragment(); }
  void fixELFSymbolsInTLSFixups(MCAssembler& Assembler) const override;

  static bool classof(const MCExpr* Expr) { return Expr->getKind() == MCExpr::Target; }

 private:
  VestrelMCExpr(const MCExpr* Inner, WordSelector Word, Variant Kind) : Inner(Inner), Word(Word), Kind(Kind) {}

  const MCExpr* Inner;
  WordSelector Word;
  Variant Kind;
};

namespace Vestrel {

// Takes the word and PC-relative modifiers out of `Modifiers`, keeping the others in their order. With
// `KeepWordModifiers`, ".w0" and ".w1" stay. Fails only when both ".w0" and ".w1" are given, with `Error` (when there
// is one) saying so.
bool parseWordModifiers(bool KeepWordModifiers, SmallVectorImpl<quor::gpu::isa::ModId>& Modifiers,
                        VestrelMCExpr::WordSelector& Word, VestrelMCExpr::Variant& Kind, std::string* Error);

// A uniform register or a special value, whatever modifier suffixes follow.
bool isFAUName(StringRef Name);
// Some symbol of `Expr` is no FAU name.
bool refersToNonFAUSymbol(const MCExpr& Expr);

}  // namespace Vestrel
}  // namespace llvm

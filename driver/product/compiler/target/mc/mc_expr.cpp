#include "compiler/target/mc/mc_expr.h"

#include <llvm/MC/MCAssembler.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCStreamer.h>
#include <llvm/MC/MCValue.h>

#include "gpu/isa/fau.h"

namespace llvm {

namespace ISA = quor::gpu::isa;
using WordSelector = VestrelMCExpr::WordSelector;
using Variant = VestrelMCExpr::Variant;

const VestrelMCExpr* VestrelMCExpr::create(const MCExpr* Expr, WordSelector Word, Variant Kind, MCContext& Context) {
  bool PCRelative = Kind == Variant::PCRelative;
  if (const auto* Reference = dyn_cast<MCSymbolRefExpr>(Expr)) {
    StringRef Name = Reference->getSymbol().getName();
    ISA::ModifiedName Split = ISA::parseModifiedName(Name);
    SmallVector<ISA::ModId, 4> Modifiers(Split.modifiers.begin(), Split.modifiers.end());
    WordSelector NamedWord;
    Variant NamedKind;
    Vestrel::parseWordModifiers(false, Modifiers, NamedWord, NamedKind, nullptr);
    if (NamedKind != Variant::Unspecified) {
      Kind = NamedKind;
      PCRelative = NamedKind == Variant::PCRelative;
    } else if (!Vestrel::isFAUName(Name) && Kind == Variant::Unspecified) {
      Kind = Variant::PCRelative;
      PCRelative = true;
    }
    // Only word and PC-relative suffixes are taken off: a name such as "colour.x" keeps its own.
    if (Split.base.size() != Name.size() && Modifiers.empty())
      Expr = MCSymbolRefExpr::create(Context.getOrCreateSymbol(StringRef(Split.base)), Context);
    if (NamedWord != WordSelector::Whole) Word = NamedWord;
  } else if (Kind == Variant::Unspecified && Vestrel::refersToNonFAUSymbol(*Expr)) {
    Kind = Word == WordSelector::High ? Variant::PCRelativeHigh : Variant::PCRelative;
    Word = WordSelector::Whole;
  }
  // A PC-relative value carries its word in the variant.
  if (PCRelative && Word != WordSelector::Whole) {
    Kind = Word == WordSelector::High ? Variant::PCRelativeHigh : Variant::PCRelative;
    Word = WordSelector::Whole;
  }
  return new (Context) VestrelMCExpr(Expr, Word, Kind);
}

void VestrelMCExpr::printImpl(raw_ostream& OS, const MCAsmInfo* AsmInfo) const { Inner->print(OS, AsmInfo); }

bool VestrelMCExpr::evaluateAsRelocatableImpl(MCValue& Result, const MCAsmLayout* Layout, const MCFixup* Fixup) const {
  return Inner->evaluateAsRelocatable(Result, Layout, Fixup);
}

void VestrelMCExpr::visitUsedExpr(MCStreamer&) const {}

// Registers every symbol that the value refers to with the assembler.
void VestrelMCExpr::fixELFSymbolsInTLSFixups(MCAssembler& Assembler) const {
  SmallVector<const MCExpr*, 4> Pending = {Inner};
  while (!Pending.empty()) {
    const MCExpr* Expr = Pending.pop_back_val();
    if (const auto* Binary = dyn_cast<MCBinaryExpr>(Expr)) {
      Pending.push_back(Binary->getRHS());
      Pending.push_back(Binary->getLHS());
    } else if (const auto* Unary = dyn_cast<MCUnaryExpr>(Expr)) {
      Pending.push_back(Unary->getSubExpr());
    } else if (const auto* Reference = dyn_cast<MCSymbolRefExpr>(Expr)) {
      Assembler.registerSymbol(Reference->getSymbol());
    }
  }
}

namespace Vestrel {

bool parseWordModifiers(bool KeepWordModifiers, SmallVectorImpl<ISA::ModId>& Modifiers, WordSelector& Word,
                        Variant& Kind, std::string* Error) {
  Word = WordSelector::Whole;
  Kind = Variant::Unspecified;
  bool Low = false, High = false, PCRelative = false;
  erase_if(Modifiers, [&](ISA::ModId Modifier) {
    if (!KeepWordModifiers && Modifier == ISA::ModId::w0) return Low = true;
    if (!KeepWordModifiers && Modifier == ISA::ModId::w1) return High = true;
    if (Modifier == ISA::ModId::pcrel) return PCRelative = true;
    return false;
  });
  if (Low && High) {
    if (Error) *Error = "Multiple .w0/.w1 modifiers";
    return true;
  }
  if (PCRelative)
    Kind = High ? Variant::PCRelativeHigh : Variant::PCRelative;
  else if (Low || High)
    Word = High ? WordSelector::High : WordSelector::Low;
  if (Error) Error->clear();
  return false;
}

bool isFAUName(StringRef Name) {
  std::string_view Base = ISA::parseModifiedName(Name).base;
  return ISA::isUniformName(Base) || ISA::lookupSpecialValue(Base).has_value();
}

bool refersToNonFAUSymbol(const MCExpr& Expr) {
  if (const auto* Binary = dyn_cast<MCBinaryExpr>(&Expr))
    return refersToNonFAUSymbol(*Binary->getLHS()) || refersToNonFAUSymbol(*Binary->getRHS());
  if (const auto* Unary = dyn_cast<MCUnaryExpr>(&Expr)) return refersToNonFAUSymbol(*Unary->getSubExpr());
  if (const auto* Reference = dyn_cast<MCSymbolRefExpr>(&Expr)) return !isFAUName(Reference->getSymbol().getName());
  return false;
}

}  // namespace Vestrel
}  // namespace llvm

// The target's expression: its creation, the parsing of the word and PC-relative suffixes of a symbol's name, and its
// printing and evaluation.

#include "compiler/target/mc/mc_expr.h"

#include <llvm/MC/MCAssembler.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCStreamer.h>
#include <llvm/MC/MCValue.h>

#include "compiler/target/machine/fau.h"
#include "gpu/isa/fau.h"

namespace llvm {

namespace ISA = quor::gpu::isa;
using WordSelector = VestrelMCExpr::WordSelector;
using Variant = VestrelMCExpr::Variant;

namespace {

// Splits the trailing word and PC-relative suffixes off a symbol's name. Any other suffix belongs to the name, and so
// do the suffixes before it: "colour.x.w1" is "colour.x" with the suffix w1, and "colour.x" keeps its name.
std::pair<StringRef, SmallVector<ISA::ModId, 4>> splitWordSuffixes(StringRef Name) {
  SmallVector<ISA::ModId, 4> Suffixes;
  // Works from the end of the name: "f.pcrel.w1" gives up w1, then pcrel, and inserting at the
  // front leaves {pcrel, w1} in written order. A dot at position 0 is not split off, so ".Lfoo"
  // stays whole and the base is never empty.
  for (size_t Dot; (Dot = Name.rfind('.')) != StringRef::npos && Dot != 0;) {
    ISA::ModId Suffix = ISA::lookupModifierName(Name.substr(Dot + 1));
    if (Suffix != ISA::ModId::w0 && Suffix != ISA::ModId::w1 && Suffix != ISA::ModId::pcrel) break;
    Suffixes.insert(Suffixes.begin(), Suffix);
    Name = Name.take_front(Dot);
  }
  return {Name, Suffixes};
}

}  // namespace

// Settles the word and the variant from three sources: the suffixes of a bare symbol's name come
// first, then the arguments, then the default of PC-relative for symbols that are no FAU name. For
// example "table.w1", where "table" is no FAU name, with Whole and Unspecified refers to "table"
// and ends as PCRelativeHigh with the word Whole.
const VestrelMCExpr* VestrelMCExpr::create(const MCExpr* Expr, WordSelector Word, Variant Kind, MCContext& Context) {
  bool PCRelative = Kind == Variant::PCRelative;
  if (const auto* Reference = dyn_cast<MCSymbolRefExpr>(Expr)) {
    StringRef Name = Reference->getSymbol().getName();
    auto [Base, Suffixes] = splitWordSuffixes(Name);
    WordSelector NamedWord;
    Variant NamedKind;
    Vestrel::parseWordModifiers(false, Suffixes, NamedWord, NamedKind, nullptr);
    if (NamedKind != Variant::Unspecified) {
      Kind = NamedKind;
      // True for the plain variant only. "f.pcrel.w1" already names PCRelativeHigh, and the step
      // at the end must not replace that by what the `Word` argument says.
      PCRelative = NamedKind == Variant::PCRelative;
    } else if (Kind == Variant::Unspecified && !Vestrel::isFAUName(Name)) {
      Kind = Variant::PCRelative;
      PCRelative = true;
    }
    // A shorter base means that suffixes were taken off, so the reference has to go to the symbol
    // without them; otherwise it would name a symbol "table.w1".
    if (Base.size() != Name.size()) Expr = MCSymbolRefExpr::create(Context.getOrCreateSymbol(Base), Context);
    if (NamedWord != WordSelector::Whole) Word = NamedWord;
  } else if (Kind == Variant::Unspecified && Vestrel::refersToNonFAUSymbol(*Expr)) {
    // A compound value has no suffixes to read; one symbol that is no FAU name is enough to make
    // the whole of it PC-relative. The word moves into the variant here, so `PCRelative` can stay
    // false.
    Kind = Word == WordSelector::High ? Variant::PCRelativeHigh : Variant::PCRelative;
    Word = WordSelector::Whole;
  }
  // A PC-relative value carries its word in the variant.
  if (PCRelative && Word != WordSelector::Whole) {
    Kind = Word == WordSelector::High ? Variant::PCRelativeHigh : Variant::PCRelative;
    Word = WordSelector::Whole;
  }
  // Allocated in the context, which owns the expression and frees it with everything else.
  return new (Context) VestrelMCExpr(Expr, Word, Kind);
}

// Prints the inner value alone; the word and the variant do not show in the text.
void VestrelMCExpr::printImpl(raw_ostream& OS, const MCAsmInfo* AsmInfo) const { Inner->print(OS, AsmInfo); }

// The result is the full value, whichever word is selected. VestrelAsmBackend::applyWordFixup
// takes the high half later, by asking selectsHighWord.
bool VestrelMCExpr::evaluateAsRelocatableImpl(MCValue& Result, const MCAsmLayout* Layout, const MCFixup* Fixup) const {
  return Inner->evaluateAsRelocatable(Result, Layout, Fixup);
}

void VestrelMCExpr::visitUsedExpr(MCStreamer&) const {}

// Registers every symbol that the value refers to with the assembler.
void VestrelMCExpr::fixELFSymbolsInTLSFixups(MCAssembler& Assembler) const {
  // A stack in place of recursion. The right side is pushed first so that the left is handled
  // first, and symbols are registered in reading order. Constants and nested target expressions
  // add nothing.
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
  // Set before anything is parsed, so a failure leaves Whole and Unspecified; the modifiers have
  // been taken out by then.
  Word = WordSelector::Whole;
  Kind = Variant::Unspecified;
  bool Low = false, High = false, PCRelative = false;
  // Each assignment both records the modifier and, being true, has it erased. Repeats are erased
  // too, so ".w0.w0" counts as one ".w0".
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
  // With ".pcrel" the word goes into the variant and `Word` stays Whole: ".pcrel.w1" gives
  // PCRelativeHigh, ".pcrel.w0" the same as ".pcrel" alone.
  if (PCRelative)
    Kind = High ? Variant::PCRelativeHigh : Variant::PCRelative;
  else if (Low || High)
    Word = High ? WordSelector::High : WordSelector::Low;
  // A message left from an earlier call is cleared on success.
  if (Error) Error->clear();
  return false;
}

bool isFAUName(StringRef Name) {
  std::string_view Base = ISA::parseModifiedName(Name).base;
  return ISA::isUniformName(Base, Vestrel::getFauNameForm()) || ISA::lookupSpecialValue(Base).has_value();
}

// Searches both sides of every operator. A uniform plus an ordinary symbol gives true; a constant,
// or a target expression, which is not looked into, gives false.
bool refersToNonFAUSymbol(const MCExpr& Expr) {
  if (const auto* Binary = dyn_cast<MCBinaryExpr>(&Expr))
    return refersToNonFAUSymbol(*Binary->getLHS()) || refersToNonFAUSymbol(*Binary->getRHS());
  if (const auto* Unary = dyn_cast<MCUnaryExpr>(&Expr)) return refersToNonFAUSymbol(*Unary->getSubExpr());
  if (const auto* Reference = dyn_cast<MCSymbolRefExpr>(&Expr)) return !isFAUName(Reference->getSymbol().getName());
  return false;
}

}  // namespace Vestrel
}  // namespace llvm

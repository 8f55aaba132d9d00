// Removes instructions that only apply a modifier, by handing the modifier to their neighbours:
//
//   t = FABSNEG x.neg;  FADD t, y               =>   FADD x.neg, y
//   t = U16_TO_U32 x.h1;  MKVEC t.h0, y          =>   MKVEC x.h1, y
//   t = FADD x, y;      FABSNEG.clamp_0_1 t     =>   FADD.clamp_0_1 x, y
//
// What a modifier does to the value that a source reads is told by four small codes, one for each kind of modifier:
// which half or byte it selects, how it converts it, whether it takes its absolute value and whether it negates it.
// A modifier instruction folds into a reader when the reader's codes, applied after the instruction's, give codes that
// the reader's source can express again.

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>

#include <array>
#include <limits>
#include <type_traits>

#include "compiler/target/machine/one_of.h"
#include "compiler/target/machine/operands.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// What a source selects of the register that it reads: a half, two halves, a byte or four bytes.
enum : uint8_t {
  WholeWord,
  LowHalf,
  HighHalf,
  LowHalfTwice,
  Halves,  // as they are, where an instruction must name two halves
  SwappedHalves,
  HighHalfTwice,
  FirstByte,
  SecondByte,
  ThirdByte,
  LastByte,
  Bytes,  // as they are, where an instruction must name four bytes
  HighBytesTwice,
  SelectionCount,
};
// How it converts what it selects, whether it takes the absolute value, and whether it negates.
enum : uint8_t { Unconverted, Widened, ZeroExtended, SignExtended };
enum : uint8_t { Signed, AbsoluteValue };
enum : uint8_t { Unnegated, Negated, NegatedTwice };
constexpr uint8_t Unfoldable = 0xff;

struct ModifierCodes {
  uint8_t Selection = WholeWord;
  uint8_t Conversion = Unconverted;
  uint8_t Absolute = Signed;
  uint8_t Negation = Unnegated;

  bool any() const { return Selection || Conversion || Absolute || Negation; }
};

// A modifier of a family, and the code of its kind that it stands for.
struct ModifierCode {
  FamId Family;
  Mod Modifier;
  uint8_t Code;
};

// Codes are read from a modifier by the first row of its family and modifier, and written back by the first row with
// the code whose family the source accepts. A family's default is read as what it does: `half` reads the low half.
constexpr ModifierCode SelectionCodes[] = {
    {FamId::widen, Mod::h0, LowHalf},
    {FamId::widen, Mod::h1, HighHalf},
    {FamId::widen, Mod::none, WholeWord},
    {FamId::half, Mod::h0, LowHalf},
    {FamId::half, Mod::h1, HighHalf},
    {FamId::swizzle, Mod::h01, WholeWord},  // read: two halves as they are select nothing
    {FamId::swizzle, Mod::h00, LowHalfTwice},
    {FamId::swizzle, Mod::h01, Halves},  // written where two halves must be named
    {FamId::swizzle, Mod::h10, SwappedHalves},
    {FamId::swizzle, Mod::h11, HighHalfTwice},
    {FamId::byte, Mod::b0, FirstByte},
    {FamId::byte, Mod::b1, SecondByte},
    {FamId::byte, Mod::b2, ThirdByte},
    {FamId::byte, Mod::b3, LastByte},
    {FamId::swizzle8, Mod::b0123, Bytes},
    {FamId::swizzle8, Mod::b2323, HighBytesTwice},
};
constexpr ModifierCode ConversionCodes[] = {
    {FamId::widen, Mod::h0, Widened},         {FamId::widen, Mod::h1, Widened},
    {FamId::widen, Mod::none, Unconverted},   {FamId::extend, Mod::sext, SignExtended},
    {FamId::extend, Mod::zext, ZeroExtended},
};
constexpr ModifierCode AbsoluteCodes[] = {{FamId::abs, Mod::none, Signed},
                                          {FamId::abs, Mod::abs, AbsoluteValue},
                                          {FamId::abs16, Mod::none, Signed},
                                          {FamId::abs16, Mod::abs, AbsoluteValue}};
constexpr ModifierCode NegationCodes[] = {
    {FamId::neg, Mod::none, Unnegated}, {FamId::neg, Mod::neg, Negated},       {FamId::neg16, Mod::none, Unnegated},
    {FamId::neg16, Mod::neg, Negated},  {FamId::neg, Mod::none, NegatedTwice}, {FamId::neg16, Mod::none, NegatedTwice},
};

// The kinds of code that the rows give for a family, a bit each: the families of a slot that no row names, and the
// tables without a row of a family, are passed over without a search.
enum : uint8_t { GivesSelection = 1, GivesConversion = 2, GivesAbsolute = 4, GivesNegation = 8 };
using FamilyKinds = std::array<uint8_t, std::numeric_limits<std::underlying_type_t<FamId>>::max() + 1>;

template <size_t RowCount>
constexpr void markFamilies(FamilyKinds& Kinds, const ModifierCode (&Codes)[RowCount], uint8_t Kind) {
  for (const ModifierCode& Row : Codes) Kinds[static_cast<size_t>(Row.Family)] |= Kind;
}

constexpr FamilyKinds KindsOfFamily = [] {
  FamilyKinds Kinds{};
  markFamilies(Kinds, SelectionCodes, GivesSelection);
  markFamilies(Kinds, ConversionCodes, GivesConversion);
  markFamilies(Kinds, AbsoluteCodes, GivesAbsolute);
  markFamilies(Kinds, NegationCodes, GivesNegation);
  return Kinds;
}();

std::optional<uint8_t> lookupCode(ArrayRef<ModifierCode> Codes, FamId Family, Mod Modifier) {
  for (const ModifierCode& Row : Codes) {
    if (Row.Family == Family && Row.Modifier == Modifier) return Row.Code;
  }
  return std::nullopt;
}

// The codes of what a source with `List` does to the register that it reads.
ModifierCodes readCodes(const ISA::VestrelModifierRef& Slot, Modifiers List) {
  ModifierCodes Read;
  const ISA::VestrelSlotFamily* End = ISA::getModifierSlotEntry(Slot).end;
  for (const ISA::VestrelSlotFamily* Family = ISA::getModifierSlotInfo(Slot); Family != End; ++Family) {
    FamId Id = Family->family;
    const uint8_t Kinds = KindsOfFamily[static_cast<size_t>(Id)];
    if (!Kinds) continue;
    Mod Chosen = ISA::getModifier(List, Id);
    auto Take = [&](uint8_t Kind, ArrayRef<ModifierCode> Codes, uint8_t& Code) {
      if (!(Kinds & Kind)) return;
      if (std::optional<uint8_t> Found = lookupCode(Codes, Id, Chosen)) Code = *Found;
    };
    Take(GivesSelection, SelectionCodes, Read.Selection);
    Take(GivesConversion, ConversionCodes, Read.Conversion);
    Take(GivesAbsolute, AbsoluteCodes, Read.Absolute);
    Take(GivesNegation, NegationCodes, Read.Negation);
  }
  return Read;
}

ISA::VestrelModifierRef getSlot(const MachineInstr& MI, unsigned Number) {
  return getModifierSlotRef(MI.getOpcode(), VestrelOperandRole::FirstSourceModifiers + Number);
}

// Where the absolute value and the negation of a modifier instruction apply.
enum class SignScope {
  Word,    // to the 32-bit float that it reads
  Halves,  // to each of the two halves that it reads
  Value,   // to the value that it selects and converts
};

struct ModifierSource {
  ModifierCodes Codes;
  SignScope Scope;
};

// The instructions that do nothing but what their source modifiers and their own conversion do.
struct ModifierSourceRow {
  unsigned Opcode;
  FamId Selection;  // the family that says what the source reads
  uint8_t Conversion;
  SignScope Scope;
};
constexpr ModifierSourceRow ModifierSources[] = {
    {SWZ_V2I16, FamId::swizzle, Unconverted, SignScope::Halves},
    {FABSNEG_V2F16, FamId::swizzle, Unconverted, SignScope::Halves},
    {FABSNEG_F32, FamId::widen, Unconverted, SignScope::Word},
    {F16_TO_F32, FamId::half, Widened, SignScope::Value},
    {S16_TO_S32, FamId::half, SignExtended, SignScope::Value},
    {U16_TO_U32, FamId::half, ZeroExtended, SignScope::Value},
    {S8_TO_S32, FamId::byte, SignExtended, SignScope::Value},
    {U8_TO_U32, FamId::byte, ZeroExtended, SignScope::Value},
};

// Whether `MI` is one of those instructions, which alone fold into their readers or take a clamp to their producers.
bool isModifierInstruction(const MachineInstr& MI) {
  return any_of(ModifierSources, [&](const ModifierSourceRow& Each) { return Each.Opcode == MI.getOpcode(); });
}

// The selection code of what the first source of `MI` reads by its modifier of `Family`.
uint8_t getSourceModifierCode(const MachineInstr& MI, FamId Family) {
  Mod Chosen = ISA::getModifier(getSourceModifiers(MI, 0), Family);
  if (Chosen == Mod::none) return WholeWord;
  return lookupCode(SelectionCodes, Family, Chosen).value_or(HighHalf);
}

// What `MI` makes of its source, if that is all it does.
std::optional<ModifierSource> getModifierSourceKind(const MachineInstr& MI) {
  const auto* Row =
      find_if(ModifierSources, [&](const ModifierSourceRow& Each) { return Each.Opcode == MI.getOpcode(); });
  if (Row == std::end(ModifierSources) || !getModifiers(MI).empty()) return std::nullopt;
  if (!getSource(MI, 0).isReg() || !getSource(MI, 0).getReg().isVirtual()) return std::nullopt;

  ModifierCodes Own = readCodes(getSlot(MI, 0), getSourceModifiers(MI, 0));
  ModifierSource Source{.Codes = {.Selection = getSourceModifierCode(MI, Row->Selection),
                                  .Conversion = std::max(Row->Conversion, Own.Conversion),
                                  .Absolute = Own.Absolute,
                                  .Negation = Own.Negation},
                        .Scope = Row->Scope};
  // A widened half is negated as the single that it becomes.
  if (Source.Scope == SignScope::Word && Source.Codes.Conversion) Source.Scope = SignScope::Value;
  return Source;
}

// A selection applied after another, by the reader's code (rows) and the source's (columns, up to the last byte).
constexpr uint8_t F = Unfoldable;
constexpr uint8_t SelectionAfter[SelectionCount][LastByte + 1] = {
    {WholeWord, LowHalf, HighHalf, LowHalfTwice, Halves, SwappedHalves, HighHalfTwice, FirstByte, SecondByte, ThirdByte,
     LastByte},
    {LowHalf, F, F, LowHalf, LowHalf, HighHalf, HighHalf, F, F, F, F},
    {HighHalf, F, F, LowHalf, HighHalf, LowHalf, HighHalf, F, F, F, F},
    {LowHalfTwice, F, F, LowHalfTwice, LowHalfTwice, HighHalfTwice, HighHalfTwice, F, F, F, F},
    {WholeWord, LowHalf, HighHalf, LowHalfTwice, Halves, SwappedHalves, HighHalfTwice, FirstByte, SecondByte, ThirdByte,
     LastByte},
    {SwappedHalves, F, F, LowHalfTwice, SwappedHalves, Halves, HighHalfTwice, F, F, F, F},
    {HighHalfTwice, F, F, LowHalfTwice, HighHalfTwice, LowHalfTwice, HighHalfTwice, F, F, F, F},
    {FirstByte, F, F, F, F, F, F, FirstByte, F, F, F},
    {SecondByte, F, F, F, F, F, F, F, SecondByte, F, F},
    {ThirdByte, F, F, F, F, F, F, F, F, ThirdByte, F},
    {LastByte, F, F, F, F, F, F, F, F, F, LastByte},
    {F, F, F, F, F, F, HighBytesTwice, F, F, F, F},
    {F, F, F, F, F, F, F, F, F, F, F},
};

bool combineSelectionAndConversion(const ModifierCodes& User, const ModifierCodes& Source, ModifierCodes& Result) {
  if (User.Conversion && Source.Conversion && User.Conversion != Source.Conversion) return false;
  Result.Conversion = std::max(User.Conversion, Source.Conversion);
  // The low half of an extended half, or the low byte of an extended byte, is the half or the byte itself.
  bool ReadsExtendedPart =
      (User.Selection == LowHalf && (Source.Selection == LowHalf || Source.Selection == HighHalf)) ||
      (User.Selection == FirstByte && Source.Selection >= FirstByte && Source.Selection <= LastByte);
  if (Result.Conversion && ReadsExtendedPart &&
      (Source.Conversion == ZeroExtended || Source.Conversion == SignExtended)) {
    Result.Selection = Source.Selection;
    Result.Conversion = Unconverted;
    return true;
  }
  if (Source.Selection > LastByte) return false;
  Result.Selection = SelectionAfter[User.Selection][Source.Selection];
  return Result.Selection != Unfoldable;
}

bool combineAbsoluteAndNegation(const ModifierCodes& User, const ModifierCodes& Source, ModifierCodes& Result) {
  // An absolute value drops the negations beneath it; the reader's own negation stays above it.
  if (Source.Negation != Negated && (User.Absolute || Source.Absolute)) {
    Result.Absolute = AbsoluteValue;
    Result.Negation = User.Negation;
    return true;
  }
  if (User.Absolute || Source.Absolute) return false;
  bool UserNegates = User.Negation == Negated, SourceNegates = Source.Negation == Negated;
  Result.Absolute = Signed;
  Result.Negation = User.Negation;
  if (UserNegates || SourceNegates) Result.Negation = UserNegates && SourceNegates ? NegatedTwice : Negated;
  return true;
}

// The codes of a reader with `User` that reads the result of a source with `Source` in its place.
std::optional<ModifierCodes> combine(const ModifierCodes& User, const ModifierCodes& Source) {
  if (!Source.any()) return User;
  if (!User.any()) return Source;
  ModifierCodes Result;
  if (!combineSelectionAndConversion(User, Source, Result) || !combineAbsoluteAndNegation(User, Source, Result))
    return std::nullopt;
  return Result;
}

bool readsHalves(const ISA::VestrelModifierRef& Slot) {
  return std::any_of(ISA::getModifierSlotInfo(Slot), ISA::getModifierSlotEntry(Slot).end,
                     [](const ISA::VestrelSlotFamily& Each) {
                       return isOneOf(Each.family, FamId::half, FamId::swizzle, FamId::abs16, FamId::neg16);
                     });
}

// Whether the absolute value and the negation of `Source` mean the same where the reader reads: a negated single is
// not a single with both halves negated, and its low half is not negated at all.
bool signsAgree(const ISA::VestrelModifierRef& Slot, const ModifierCodes& User, const ModifierSource& Source) {
  if (!Source.Codes.Absolute && !Source.Codes.Negation) return true;
  switch (Source.Scope) {
    case SignScope::Word: return !readsHalves(Slot) && !User.Selection && !User.Conversion;
    case SignScope::Halves: return readsHalves(Slot) || User.Conversion == Widened;
    case SignScope::Value: return true;
  }
  llvm_unreachable("every scope is handled");
}

// `Current` with the modifiers that stand for `Codes` in `Slot`, kind by kind; nothing when the slot cannot express
// one of them.
std::optional<Modifiers> writeCodes(const ISA::VestrelModifierRef& Slot, Modifiers Current,
                                    const ModifierCodes& Codes) {
  SmallVector<std::pair<FamId, Mod>, 4> Chosen;
  auto IsChosen = [&](FamId Family) { return any_of(Chosen, [&](auto& Each) { return Each.first == Family; }); };
  for (auto [Table, Code] :
       {std::pair(ArrayRef(SelectionCodes), Codes.Selection), std::pair(ArrayRef(ConversionCodes), Codes.Conversion),
        std::pair(ArrayRef(AbsoluteCodes), Codes.Absolute), std::pair(ArrayRef(NegationCodes), Codes.Negation)}) {
    if (!Code) continue;
    const ModifierCode* Row = find_if(Table, [&](const ModifierCode& Each) {
      return Each.Code == Code && (IsChosen(Each.Family) || Slot.accepts(Each.Family));
    });
    if (Row == Table.end()) return std::nullopt;
    if (!IsChosen(Row->Family)) Chosen.emplace_back(Row->Family, Row->Modifier);
  }
  for (auto [Family, Modifier] : Chosen) {
    Current = Current.without(ISA::getNonDefaultModifier(Current, Family));
    if (Modifier != ISA::getDefaultModifier(Family)) Current.add(Modifier);
  }
  return Current;
}

// Folds the modifier instruction `MI` into every reader of its result, or into none. One that has no reader left goes.
bool foldIntoUsers(MachineInstr& MI, MachineRegisterInfo& MRI) {
  std::optional<ModifierSource> Source = getModifierSourceKind(MI);
  if (!Source) return false;

  struct Edit {
    MachineOperand* Use;
    unsigned Number;
    Modifiers Before;
  };
  SmallVector<Edit, 4> Edits;
  auto Undo = [&] {
    for (const Edit& Each : reverse(Edits)) setSourceModifiers(*Each.Use->getParent(), Each.Number, Each.Before);
    return false;
  };
  SmallPtrSet<MachineInstr*, 4> Users;
  for (MachineOperand& Use : MRI.use_nodbg_operands(MI.getOperand(0).getReg())) {
    std::optional<unsigned> Number = getSourceNumber(Use);
    if (!Number) return Undo();
    MachineInstr& User = *Use.getParent();
    ISA::VestrelModifierRef Slot = getSlot(User, *Number);
    Modifiers Before = getSourceModifiers(User, *Number);
    ModifierCodes Codes = readCodes(Slot, Before);
    std::optional<ModifierCodes> Combined =
        signsAgree(Slot, Codes, *Source) ? combine(Codes, Source->Codes) : std::nullopt;
    std::optional<Modifiers> After = Combined ? writeCodes(Slot, Before, *Combined) : std::nullopt;
    if (!After) return Undo();
    Edits.push_back({&Use, *Number, Before});
    setSourceModifiers(User, *Number, *After);
    Users.insert(&User);
  }
  // Each reader is checked once all of its sources that read the result have their new modifiers.
  if (!all_of(Users, [](const MachineInstr* User) { return isEncodable(*User); })) return Undo();

  const MachineOperand& Value = getSource(MI, 0);
  for (const Edit& Each : Edits) copyMachineOperand(*Each.Use, Value);
  MRI.clearKillFlags(Value.getReg());
  // Debug uses keep nothing alive: like those of any dead instruction, they lose their value.
  Register Result = MI.getOperand(0).getReg();
  if (!MRI.use_nodbg_empty(Result)) return true;
  MRI.markUsesInDebugValueAsUndef(Result);
  MI.eraseFromParent();
  return true;
}

// A copy between virtual registers hides a modifier from the readers of its result. Where the copy is the modifier's
// only reader, they read the modifier's result itself, and the modifier can fold into them:
//
//   %t = FABSNEG x.neg;  %c = COPY %t;  FADD %c, y   =>   %t = FABSNEG x.neg;  FADD %t, y
//
// Debug uses count as no reader, here and below: debug information must not change the code.
bool removeCopyOfModifierSource(MachineInstr& Copy, MachineRegisterInfo& MRI) {
  if (!Copy.isCopy() || Copy.getOperand(0).getSubReg() || Copy.getOperand(1).getSubReg()) return false;
  Register Result = Copy.getOperand(0).getReg(), Value = Copy.getOperand(1).getReg();
  if (!Result.isVirtual() || !Value.isVirtual() || !MRI.hasOneNonDBGUse(Value)) return false;
  const MachineInstr* Definition = MRI.getVRegDef(Value);
  if (!Definition || !getModifierSourceKind(*Definition)) return false;
  if (!MRI.constrainRegClass(Value, MRI.getRegClass(Result))) return false;
  Copy.eraseFromParent();
  MRI.replaceRegWith(Result, Value);
  return true;
}

bool foldClampIntoProducer(MachineInstr& MI, MachineRegisterInfo& MRI) {
  static constexpr unsigned SingleProducers[] = {FMA_F32, FMUL_F32, FADD_F32, FMIN_F32, FMAX_F32};
  static constexpr unsigned HalfProducers[] = {FMA_V2F16, FMUL_V2F16, FADD_V2F16, V2F32_TO_V2F16};
  if (MI.getOpcode() != FABSNEG_F32 && MI.getOpcode() != FABSNEG_V2F16) return false;
  const MachineOperand& Value = getSource(MI, 0);
  if (getModifiers(MI).empty() || !getSourceModifiers(MI, 0).empty()) return false;
  if (!Value.isReg() || !Value.getReg().isVirtual() || !MRI.hasOneNonDBGUse(Value.getReg())) return false;

  Register Unclamped = Value.getReg();
  MachineInstr& Producer = *MRI.getVRegDef(Unclamped);
  ArrayRef<unsigned> Producers =
      MI.getOpcode() == FABSNEG_F32 ? makeArrayRef(SingleProducers) : makeArrayRef(HalfProducers);
  if (!is_contained(Producers, Producer.getOpcode())) return false;
  Modifiers Before = getModifiers(Producer);
  if (ISA::getNonDefaultModifier(Before, FamId::clamp) != Mod::none) return false;
  setModifiers(Producer, ISA::setModifier(Before, FamId::clamp, getModifiers(MI)[0]));
  if (!isEncodable(Producer)) {
    setModifiers(Producer, Before);
    return false;
  }

  // The producer comes to define the clamped result, and the unclamped value that debug uses name is no more.
  Producer.getOperand(0).setReg(MI.getOperand(0).getReg());
  MI.eraseFromParent();
  MRI.markUsesInDebugValueAsUndef(Unclamped);
  return true;
}

class VestrelGlobalModifiers : public CFGPreservingPass {
 public:
  VestrelGlobalModifiers() : CFGPreservingPass(VestrelGlobalModifiersID, "Vestrel Propagate Input Modifiers") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    if (!Options::GlobalModifiers) return false;
    MachineRegisterInfo& MRI = MF.getRegInfo();
    // The function is walked once for both steps. Neither step changes an opcode, and each erases only the
    // instruction that it is given, so the modifier instructions found before the first step, less those that it
    // erased, are those that the second would find.
    SmallVector<MachineInstr*, 0> Copies, Modifiers;
    for (MachineBasicBlock& Block : MF) {
      for (MachineInstr& MI : Block) {
        if (MI.isCopy())
          Copies.push_back(&MI);
        else if (isModifierInstruction(MI))
          Modifiers.push_back(&MI);
      }
    }
    bool Changed = false;
    for (MachineInstr* Copy : Copies) Changed |= removeCopyOfModifierSource(*Copy, MRI);
    // A modifier that reads another has taken the other's modifiers before it is folded itself.
    for (MachineInstr* MI : Modifiers) Changed |= foldIntoUsers(*MI, MRI) || foldClampIntoProducer(*MI, MRI);
    return Changed;
  }
};

}  // namespace

char VestrelGlobalModifiersID;
Pass* createVestrelGlobalModifiersPass() { return new VestrelGlobalModifiers(); }

}  // namespace llvm::Vestrel

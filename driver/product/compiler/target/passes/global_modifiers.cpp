// Removes instructions that only apply a modifier, by handing the modifier to their neighbours:
//
//   t = FABSNEG x.neg;  FADD t, y               =>   FADD x.neg, y
//   t = FADD x, y;      FABSNEG.clamp_0_1 t     =>   FADD.clamp_0_1 x, y

#include <llvm/CodeGen/MachineRegisterInfo.h>

#include "compiler/target/machine/operands.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// By the half that becomes the low lane, then by the half that becomes the high lane.
constexpr Mod Swizzles[2][2] = {{Mod::h00, Mod::h01}, {Mod::h10, Mod::h11}};
constexpr Mod Halves[2] = {Mod::h0, Mod::h1};

// How a source sees its register.
struct View {
  enum Shape { Word, WidenedHalf, Half, TwoHalves } Reads = Word;
  std::array<unsigned, 2> Lanes = {0, 1};
  bool Abs = false;
  bool Neg = false;
};

View getView(const ISA::ModifierSlot& Slot, Modifiers List) {
  View Result{.Abs = List.has(Mod::abs), .Neg = List.has(Mod::neg)};
  if (Slot.accepts(FamId::swizzle)) {
    Result.Reads = View::TwoHalves;
    Result.Lanes = {List.has(Mod::h10) || List.has(Mod::h11), !List.has(Mod::h00) && !List.has(Mod::h10)};
  } else if (Slot.accepts(FamId::half) || List.has(Mod::h0) || List.has(Mod::h1)) {
    Result.Reads = Slot.accepts(FamId::half) ? View::Half : View::WidenedHalf;
    Result.Lanes.fill(ISA::selectsHighHalf(List));
  }
  return Result;
}

// Nothing when `Slot` cannot express it.
std::optional<Modifiers> toModifiers(const ISA::ModifierSlot& Slot, const View& Seen) {
  bool OnHalves = Seen.Reads == View::Half || Seen.Reads == View::TwoHalves;
  if (Seen.Abs && !Slot.accepts(OnHalves ? FamId::abs16 : FamId::abs)) return std::nullopt;
  if (Seen.Neg && !Slot.accepts(OnHalves ? FamId::neg16 : FamId::neg)) return std::nullopt;
  if (Seen.Reads == View::WidenedHalf && !Slot.accepts(FamId::widen)) return std::nullopt;

  Modifiers List{Seen.Abs ? Mod::abs : Mod::none, Seen.Neg ? Mod::neg : Mod::none};
  if (Seen.Reads == View::TwoHalves)
    return ISA::setModifier(List, FamId::swizzle, Swizzles[Seen.Lanes[0]][Seen.Lanes[1]]);
  return Seen.Reads == View::Word ? List : List.add(Halves[Seen.Lanes[0]]);
}

// What `MI` makes of its source, if that is all it does.
std::optional<View> getModifierSourceKind(const MachineInstr& MI) {
  if (!isOneOf(MI.getOpcode(), FABSNEG_F32, FABSNEG_V2F16, SWZ_V2I16, F16_TO_F32)) return std::nullopt;
  if (!getModifiers(MI).empty() || !getSource(MI, 0).isReg() || !getSource(MI, 0).getReg().isVirtual())
    return std::nullopt;
  View Applied =
      getView(getSourceDescriptor(MI.getDesc(), VestrelOperandRole::FirstSource)->modifiers, getSourceModifiers(MI, 0));
  if (MI.getOpcode() == F16_TO_F32) Applied.Reads = View::WidenedHalf;
  return Applied;
}

// `Outer` applied to the result of `Inner`.
std::optional<View> compose(View Outer, const View& Inner) {
  if ((Outer.Reads != View::Word) != (Inner.Reads == View::TwoHalves)) return std::nullopt;
  if (Outer.Reads == View::Word) Outer.Reads = Inner.Reads;
  for (unsigned& Lane : Outer.Lanes) Lane = Inner.Lanes[Lane];
  if (!Outer.Abs) {
    Outer.Abs = Inner.Abs;
    Outer.Neg ^= Inner.Neg;
  }
  return Outer;
}

// Changes the modifiers of the source `Use`, even when the result cannot be encoded.
bool absorb(MachineOperand& Use, unsigned Number, const View& Inner) {
  MachineInstr& User = *Use.getParent();
  const ISA::ModifierSlot& Slot =
      getSourceDescriptor(User.getDesc(), VestrelOperandRole::FirstSource + Number)->modifiers;
  if (Slot.families().empty() || Slot.accepts(FamId::byte) || Slot.accepts(FamId::swizzle8) ||
      Slot.accepts(FamId::not_))
    return false;

  std::optional<View> Combined = compose(getView(Slot, getSourceModifiers(User, Number)), Inner);
  std::optional<Modifiers> List = Combined ? toModifiers(Slot, *Combined) : std::nullopt;
  if (List) setSourceModifiers(User, Number, *List);
  return List && isEncodable(User);
}

bool foldIntoUsers(MachineInstr& MI, MachineRegisterInfo& MRI) {
  std::optional<View> Applied = getModifierSourceKind(MI);
  if (!Applied) return false;

  struct Original {
    MachineOperand* Use;
    unsigned Number;
    Modifiers List;
  };
  SmallVector<Original, 4> Originals;
  bool AllAbsorb = all_of(MRI.use_operands(MI.getOperand(0).getReg()), [&](MachineOperand& Use) {
    std::optional<unsigned> Number = getSourceNumber(Use);
    if (!Number) return false;
    Originals.push_back({&Use, *Number, getSourceModifiers(*Use.getParent(), *Number)});
    return absorb(Use, *Number, *Applied);
  });
  if (!AllAbsorb) {
    for (const Original& Each : Originals) setSourceModifiers(*Each.Use->getParent(), Each.Number, Each.List);
    return false;
  }

  const MachineOperand& Value = getSource(MI, 0);
  for (const Original& Each : Originals) copyMachineOperand(*Each.Use, Value);
  MRI.clearKillFlags(Value.getReg());
  MI.eraseFromParent();
  return true;
}

// A copy between virtual registers hides a modifier from the readers of its result. Where the copy is the modifier's
// only reader, they read the modifier's result itself, and the modifier can fold into them:
//
//   %t = FABSNEG x.neg;  %c = COPY %t;  FADD %c, y   =>   %t = FABSNEG x.neg;  FADD %t, y
bool removeCopyOfModifierSource(MachineInstr& Copy, MachineRegisterInfo& MRI) {
  if (!Copy.isCopy() || Copy.getOperand(0).getSubReg() || Copy.getOperand(1).getSubReg()) return false;
  Register Result = Copy.getOperand(0).getReg(), Value = Copy.getOperand(1).getReg();
  if (!Result.isVirtual() || !Value.isVirtual() || !MRI.hasOneUse(Value)) return false;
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
  if (!Value.isReg() || !Value.getReg().isVirtual() || !MRI.hasOneUse(Value.getReg())) return false;

  MachineInstr& Producer = *MRI.getVRegDef(Value.getReg());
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

  Producer.getOperand(0).setReg(MI.getOperand(0).getReg());
  MI.eraseFromParent();
  return true;
}

class VestrelGlobalModifiers : public CFGPreservingPass {
 public:
  VestrelGlobalModifiers() : CFGPreservingPass(VestrelGlobalModifiersID, "Vestrel Propagate Input Modifiers") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    if (!Options::GlobalModifiers) return false;
    MachineRegisterInfo& MRI = MF.getRegInfo();
    bool Changed = false;
    for (MachineBasicBlock& Block : MF) {
      for (MachineInstr& MI : make_early_inc_range(Block)) Changed |= removeCopyOfModifierSource(MI, MRI);
    }
    // From the back, so that a chain of modifiers reaches its last user link by link.
    for (MachineBasicBlock& Block : reverse(MF)) {
      for (MachineInstr& MI : make_early_inc_range(reverse(Block)))
        Changed |= foldIntoUsers(MI, MRI) || foldClampIntoProducer(MI, MRI);
    }
    return Changed;
  }
};

}  // namespace

char VestrelGlobalModifiersID;
Pass* createVestrelGlobalModifiersPass() { return new VestrelGlobalModifiers(); }

}  // namespace llvm::Vestrel

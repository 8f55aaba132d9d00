// Reads what an instruction takes through its tuple's FAU port, from its operands: the uniform slot or special value,
// the constant or the address, and which word of it.

#include "compiler/target/machine/const_read.h"

#include <llvm/ADT/STLExtras.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalValue.h>

#include "compiler/target/machine/fau.h"
#include "compiler/target/machine/subtarget.h"

namespace llvm::Vestrel {
namespace {

// Turns operands into records of what they read, compares such records, and gathers those of one
// instruction into a list without duplicates. `collectConstReads` walks the sources, drops those
// that take no entry, and sends the rest through `fromOperand` to `addConstRead`, which relies on
// `addUnique` and the loose form of `equals`. The word flag of the operand counts twice: it picks
// the half of a literal when the record is made, and it limits which records compare equal. The
// list is only ever appended to, so a caller can undo an addition by cutting it back to its former
// size.
uint64_t selectWord(uint64_t Bits, unsigned Flags) {
  if (Flags == MO_LowWord) return Lo_32(Bits);
  if (Flags == MO_HighWord) return Hi_32(Bits);
  return Bits;
}

unsigned wordFlags(const MachineOperand& Operand) { return Operand.isReg() ? 0 : Operand.getTargetFlags(); }

std::optional<uint64_t> lookupSpecialName(StringRef Name) {
  std::optional<ISA::FauSlot> Slot = ISA::parseFAUName(Name, getFauNameForm());
  return Slot ? std::optional<uint64_t>(uint64_t(*Slot)) : std::nullopt;
}

bool sameOperandApartFromWord(const MachineOperand& A, const MachineOperand& B) {
  // `isIdenticalTo` compares the subregister too, and is false when only one side is a register.
  if (A.isReg() || B.isReg()) return A.isIdenticalTo(B);
  // A stack slot is no address of the code until the frame is laid out, but two reads of one slot are one value.
  if (A.isFI() || B.isFI()) return A.isFI() && B.isFI() && A.getIndex() == B.getIndex();
  return sameAddressOperand(A, B);
}

}  // namespace

bool sameAddressOperand(const MachineOperand& A, const MachineOperand& B) {
  if (A.getType() != B.getType()) return false;
  switch (A.getType()) {
    case MachineOperand::MO_MachineBasicBlock: return A.getMBB() == B.getMBB();
    case MachineOperand::MO_MCSymbol: return A.getMCSymbol() == B.getMCSymbol();
    case MachineOperand::MO_ConstantPoolIndex:
    case MachineOperand::MO_TargetIndex: return A.getIndex() == B.getIndex() && A.getOffset() == B.getOffset();
    // Operands of jump tables carry no offset, and `getOffset` asserts on them.
    case MachineOperand::MO_JumpTableIndex: return A.getIndex() == B.getIndex();
    case MachineOperand::MO_ExternalSymbol:
      // Compared as text, since equal names may lie at different pointers.
      return StringRef(A.getSymbolName()) == StringRef(B.getSymbolName()) && A.getOffset() == B.getOffset();
    case MachineOperand::MO_GlobalAddress: return A.getGlobal() == B.getGlobal() && A.getOffset() == B.getOffset();
    case MachineOperand::MO_BlockAddress:
      return A.getBlockAddress() == B.getBlockAddress() && A.getOffset() == B.getOffset();
    default: return false;
  }
}

VestrelConstRead VestrelConstRead::fromOperand(const MachineOperand& Operand) {
  VestrelConstRead Read{Kind::Other, Operand};
  unsigned Flags = wordFlags(Operand);
  // Leaves the record as it is when the name is no slot's, so a symbol keeps the kind it had.
  auto special = [&](std::optional<uint64_t> Code) {
    if (!Code) return;
    Read.ReadKind = Kind::Special;
    Read.Value = *Code;
  };
  switch (Operand.getType()) {
    case MachineOperand::MO_Immediate:
      Read.ReadKind = Kind::Immediate;
      // The flag is applied here, so `Value` is already the word read: 0x100000002 gives 2 for the
      // low word and 1 for the high word.
      Read.Value = selectWord(Operand.getImm(), Flags);
      break;
    case MachineOperand::MO_FPImmediate:
      // The bit pattern has the constant's own width, so a whole single-precision value is its 32 bits.
      Read.ReadKind = Kind::Immediate;
      Read.Value = selectWord(Operand.getFPImm()->getValueAPF().bitcastToAPInt().getZExtValue(), Flags);
      break;
    case MachineOperand::MO_ExternalSymbol: special(lookupSpecialName(Operand.getSymbolName())); break;
    case MachineOperand::MO_GlobalAddress: {
      const GlobalValue* Global = Operand.getGlobal();
      if (Global->hasExternalLinkage() && Global->isDeclaration()) Read.ReadKind = Kind::LinkTimeSymbol;
      // Comes after the linkage check so that a slot's name wins: an external declaration named
      // like a slot ends up `Special`, not `LinkTimeSymbol`.
      special(lookupSpecialName(Global->getName()));
      break;
    }
    default: break;
  }
  return Read;
}

bool equals(const VestrelConstRead& A, const VestrelConstRead& B, bool Loose) {
  if (A.ReadKind != B.ReadKind) return false;
  unsigned MayDiffer = MO_LowWord;
  if (A.ReadKind == VestrelConstRead::Kind::Special && !Loose) MayDiffer |= MO_HighWord;
  // The flags are 0 for the whole value, 1 for the low word and 2 for the high word. Whole against
  // low differs in bit 1, which is masked out; low against high gives 3, of which 2 remains, so
  // the reads differ. For a strict comparison of slots the mask covers both bits, and any two
  // words match.
  if ((wordFlags(A.Operand) ^ wordFlags(B.Operand)) & ~MayDiffer) return false;
  switch (A.ReadKind) {
    case VestrelConstRead::Kind::Immediate: return A.Value == B.Value;
    case VestrelConstRead::Kind::Special: return Lo_32(A.Value) == Lo_32(B.Value);
    default: return sameOperandApartFromWord(A.Operand, B.Operand);
  }
}

// On a match the earlier entry stays with its own flag. The pointer returned points into `List`,
// so a later append may invalidate it.
std::pair<VestrelConstRead*, bool> addUnique(SmallVectorImpl<VestrelConstRead>& List, const VestrelConstRead& Read) {
  auto* Found = find_if(List, [&](const VestrelConstRead& Entry) { return equals(Entry, Read, /*Loose=*/true); });
  if (Found != List.end()) return {Found, false};
  List.push_back(Read);
  return {&List.back(), true};
}

void addConstRead(SmallVectorImpl<VestrelConstRead>& List, VestrelConstRead Read) {
  addUnique(List, Read);
  // A link-time symbol is left out here: its high word is listed alone, which lets an entry pair
  // it with a word of another global.
  if (Read.ReadKind != VestrelConstRead::Kind::Other || wordFlags(Read.Operand) != MO_HighWord) return;
  Read.Operand.setTargetFlags(MO_LowWord);
  addUnique(List, Read);
}

// Ignores the word flags, unlike the loose `equals`: the low and high words of a slot are two
// items in a list but count as one entry.
bool sharesEntry(const VestrelConstRead& A, const VestrelConstRead& B) {
  return A.ReadKind == VestrelConstRead::Kind::Special && B.ReadKind == A.ReadKind && A.Value == B.Value;
}

void collectConstReads(const MachineInstr& MI, bool SkipSpecial, SmallVectorImpl<VestrelConstRead>& List) {
  // Without an opcode record there are no source descriptors to consult, so `List` stays
  // untouched.
  if (!getOpcodeRecord(MI)) return;
  for (VestrelOperandCursor Cursor(MI.getDesc(), VestrelRoleGroup::Sources); !Cursor.atEnd(); Cursor.next()) {
    unsigned Number = Cursor.getSourceNumber();
    if (getSourceDescriptor(MI.getDesc(), Cursor.Role)->kind != ISA::SourceKind::Selector) continue;
    const MachineOperand& Operand = MI.getOperand(Cursor.OperandIndex);
    if (Operand.isReg() || Operand.isFI() || isFreeZero(MI, Number, Operand)) continue;
    VestrelConstRead Read = VestrelConstRead::fromOperand(Operand);
    if (SkipSpecial && Read.ReadKind == VestrelConstRead::Kind::Special) continue;
    addConstRead(List, Read);
  }
}

bool isFreeZero(const MachineInstr& MI, unsigned Number, const MachineOperand& Value) {
  // The comparison is bitwise, so -0.0 is not a free zero. An immediate is tested whole, whatever
  // word its flag selects.
  bool IsZero = (Value.isImm() && Value.getImm() == 0) || (Value.isFPImm() && Value.getFPImm()->isExactlyValue(0.0));
  if (!IsZero) return false;
  // The zero is free if the source is nullable or the instruction has a form on the FMA pipe. The
  // second test dereferences the ISA opcode, so `MI` must have one; `collectConstReads` checks for
  // a record first.
  return getSourceDescriptor(MI.getDesc(), VestrelOperandRole::FirstSource + Number)->nullable ||
         ISA::formOnPipe(*toIsaOpcode(MI.getOpcode()), ISA::Pipe::Fma, getSubtarget(*MI.getMF()).getIsaFeatures());
}

}  // namespace llvm::Vestrel

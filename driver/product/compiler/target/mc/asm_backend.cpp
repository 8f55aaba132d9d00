// The table of the GPU's fixup kinds and the patching of each into its word of code.

#include "compiler/target/mc/asm_backend.h"

#include <llvm/MC/MCFixupKindInfo.h>
#include <llvm/Support/Endian.h>
#include <llvm/Support/MathExtras.h>
#include <llvm/Support/raw_ostream.h>

#include <array>
#include <climits>

#include "compiler/target/mc/mc_expr.h"
#include "gpu/isa/fixups.h"

namespace llvm {
namespace {

namespace ISA = quor::gpu::isa;

// The target's kinds run from FirstKind up to, but not including, End. Tables are indexed by the
// kind less FirstKind.
constexpr unsigned FirstKind = quor::to_underlying(ISA::FixupKind::fixup_R_VESTREL_LL28);
constexpr unsigned KindCount = quor::to_underlying(ISA::FixupKind::End) - FirstKind;

// The instruction set numbers its kinds as LLVM does, so that a kind passes between them as it is.
static_assert(FirstKind == FirstTargetFixupKind);
// The code emitter casts the instruction set's kinds straight to MCFixupKind, and dataBytes
// switches on LLVM's names, so the data kinds must agree in number too.
static_assert(quor::to_underlying(ISA::FixupKind::FK_Data_4) == FK_Data_4);
static_assert(quor::to_underlying(ISA::FixupKind::FK_Data_8) == FK_Data_8);

// The names as the assembler knows them; the second kind of the distance twins shares its name with its absolute kind.
constexpr const char* KindNames[] = {
    "fixup_R_VESTREL_LL28",
    "fixup_R_VESTREL_M_7_3",
    "fixup_R_VESTREL_LH28",
    "fixup_R_VESTREL_LH04",
    "fixup_R_VESTREL_HL28",
    "fixup_R_VESTREL_HH32",
    "fixup_R_VESTREL_L56",
    "fixup_R_VESTREL_L04",
    "fixup_R_VESTREL_H60",
    "fixup_R_VESTREL_EC0_H15",
    "fixup_R_VESTREL_EC0_HL13",
    "fixup_R_VESTREL_EC0_HH32",
    "fixup_R_VESTREL_EC0_H45",
    "fixup_R_VESTREL_T0_32_RRB",
    "fixup_R_VESTREL_T1_32_RRB",
    "fixup_R_VESTREL_T2_32_RRB",
    "fixup_R_VESTREL_T3_32_RRB",
    "fixup_R_VESTREL_T4_32_RRB",
    "fixup_R_VESTREL_T5_32_RRB",
    "fixup_R_VESTREL_T6_32_RRB",
    "fixup_R_VESTREL_T7_32_RRB",
    "fixup_R_VESTREL_T0_64_RRB",
    "fixup_R_VESTREL_T1_64_RRB",
    "fixup_R_VESTREL_T2_64_RRB",
    "fixup_R_VESTREL_T3_64_RRB",
    "fixup_R_VESTREL_T4_64_RRB",
    "fixup_R_VESTREL_T5_64_RRB",
    "fixup_R_VESTREL_T6_64_RRB",
    "fixup_R_VESTREL_T7_64_RRB",
    "fixup_R_VESTREL_PCREL_PCREL_LL28",
    "fixup_R_VESTREL_M_7_3",
    "fixup_R_VESTREL_PCREL_LH28",
    "fixup_R_VESTREL_PCREL_LH04",
    "fixup_R_VESTREL_PCREL_HL28",
    "fixup_R_VESTREL_PCREL_HH32",
    "fixup_R_VESTREL_PCREL_L56",
    "fixup_R_VESTREL_PCREL_L04",
    "fixup_R_VESTREL_PCREL_H60",
    "fixup_R_VESTREL_PCREL_EC0_H15",
    "fixup_R_VESTREL_PCREL_EC0_HL13",
    "fixup_R_VESTREL_PCREL_EC0_HH32",
    "fixup_R_VESTREL_PCREL_EC0_H45",
    "fixup_R_VESTREL_PCREL_T0_32_RRB",
    "fixup_R_VESTREL_PCREL_T1_32_RRB",
    "fixup_R_VESTREL_PCREL_T2_32_RRB",
    "fixup_R_VESTREL_PCREL_T3_32_RRB",
    "fixup_R_VESTREL_PCREL_T4_32_RRB",
    "fixup_R_VESTREL_PCREL_T5_32_RRB",
    "fixup_R_VESTREL_PCREL_T6_32_RRB",
    "fixup_R_VESTREL_PCREL_T7_32_RRB",
    "fixup_R_VESTREL_PCREL_T0_64_RRB",
    "fixup_R_VESTREL_PCREL_T1_64_RRB",
    "fixup_R_VESTREL_PCREL_T2_64_RRB",
    "fixup_R_VESTREL_PCREL_T3_64_RRB",
    "fixup_R_VESTREL_PCREL_T4_64_RRB",
    "fixup_R_VESTREL_PCREL_T5_64_RRB",
    "fixup_R_VESTREL_PCREL_T6_64_RRB",
    "fixup_R_VESTREL_PCREL_T7_64_RRB",
};
// This checks the count alone. A name belongs to its kind by position, so a new kind needs its
// name at the same place in the list: index 1 and its PC-relative twin at index 30 share one name
// and are told apart only by where they stand.
static_assert(std::size(KindNames) == KindCount, "one name a kind");

// Each kind's field, from the instruction set's own table of fixup fields.
const std::array<MCFixupKindInfo, KindCount>& kindInfos() {
  // Filled once, at the first call, and kept for the rest of the program, since getFixupKindInfo
  // hands out references into it.
  static const std::array<MCFixupKindInfo, KindCount> Infos = [] {
    std::array<MCFixupKindInfo, KindCount> Result;
    for (unsigned Index = 0; Index < KindCount; ++Index) {
      auto Kind = ISA::FixupKind(FirstKind + Index);
      ISA::FixupField Field = ISA::fixupField(Kind);
      // The PC-relative flag comes from the instruction set, not from the spelling of the name,
      // which does not show it for the second M_7_3.
      Result[Index] = {KindNames[Index], Field.first, Field.width,
                       ISA::isPcRelative(Kind) ? unsigned{MCFixupKindInfo::FKF_IsPCRel} : 0u};
    }
    return Result;
  }();
  return Infos;
}

// With 58 kinds the last one is FirstKind + 57; FirstKind + 58 is already out of range.
bool isTargetKind(unsigned Kind) { return Kind >= FirstKind && Kind < FirstKind + KindCount; }

// The bytes of a data kind's value; 0 for any other kind.
unsigned dataBytes(unsigned Kind) {
  switch (Kind) {
    case FK_Data_1: return 1;
    case FK_Data_2: return 2;
    case FK_Data_4: return 4;
    case FK_Data_8: return 8;
    default: return 0;
  }
}

}  // namespace

unsigned VestrelAsmBackend::getNumFixupKinds() const { return KindCount; }

const MCFixupKindInfo& VestrelAsmBackend::getFixupKindInfo(MCFixupKind Kind) const {
  // LLVM's generic kinds, the data kinds among them, are described by the base class; only the
  // target's own may index the table.
  if (!isTargetKind(Kind)) return MCAsmBackend::getFixupKindInfo(Kind);
  return kindInfos()[Kind - FirstKind];
}

// The word is chosen first and the kind's field is cut from it afterwards. For the value
// 0x1234567890ABCDEF, an expression that selects the high word leaves 0x12345678, and FK_Data_4
// then stores that; without the selection it stores 0x90ABCDEF. The fixup must carry an
// expression, as dyn_cast does not accept null.
uint64_t VestrelAsmBackend::applyWordFixup(const MCFixup& Fixup, uint64_t& Word, uint64_t Value) {
  if (const auto* Target = dyn_cast<VestrelMCExpr>(Fixup.getValue()); Target && Target->selectsHighWord())
    Value = Hi_32(Value);
  unsigned Kind = Fixup.getKind();
  // A data kind replaces the whole of `Word`, with zeros above its bytes, where a target kind is
  // given the old word to patch. The mask also works for 8 bytes, as maskTrailingOnes handles the
  // full width of 64 bits.
  if (unsigned Bytes = dataBytes(Kind)) return Word = Value & maskTrailingOnes<uint64_t>(Bytes * CHAR_BIT);
  if (isTargetKind(Kind)) return Word = ISA::applyWordFixup(ISA::FixupKind(Kind), Word, Value);
  // An unknown kind does not stop the compile: it is reported, and the value takes the place of
  // the whole word.
  errs() << "Warning: un-handled fiuxup kind: " << Kind << "\n";
  return Word = Value;
}

// The value is written whether or not the fixup is resolved, as the flag for that is ignored.
void VestrelAsmBackend::applyFixup(const MCAssembler&, const MCFixup& Fixup, const MCValue&, MutableArrayRef<char> Data,
                                   uint64_t Value, bool, const MCSubtargetInfo*) const {
  // A data kind writes only its own bytes; every other kind writes the whole word.
  unsigned Bytes = dataBytes(Fixup.getKind());
  if (Bytes == 0) Bytes = sizeof(uint64_t);
  uint32_t Offset = Fixup.getOffset();
  // The first test keeps the unsigned subtraction from wrapping. With 16 bytes of data and an
  // offset of 12, four bytes are left: FK_Data_4 fits, while a target kind needs eight and ends
  // the compile.
  if (Offset > Data.size() || Data.size() - Offset < Bytes) report_fatal_error("A fixup lies outside its code");
  uint64_t Word = 0;
  // A data fixup may sit closer than eight bytes to the end, so only the bytes that exist are
  // read; the rest of the word stays zero.
  std::memcpy(&Word, &Data[Offset], std::min<size_t>(sizeof(Word), Data.size() - Offset));
  // Turns the little-endian bytes into a host number, and the same call after the patch turns them
  // back. Both do nothing on a little-endian host.
  Word = support::endian::byte_swap(Word, support::little);
  applyWordFixup(Fixup, Word, Value);
  Word = support::endian::byte_swap(Word, support::little);
  // Copying only the kind's bytes keeps the neighbours of a data value, whose place in `Word` has
  // been zeroed by now.
  std::memcpy(&Data[Offset], &Word, Bytes);
}

MCAsmBackend* createVestrelAsmBackend(const Target&, const MCSubtargetInfo&, const MCRegisterInfo&,
                                      const MCTargetOptions&) {
  return new VestrelAsmBackend();
}

}  // namespace llvm

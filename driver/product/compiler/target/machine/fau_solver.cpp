// Finds, for an instruction that reads words of two uniform slots, one slot that holds both, or a free slot into
// which the driver or the pilot shader copies them.

#include "compiler/target/machine/fau_solver.h"

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/options.h"

namespace llvm::Vestrel {
namespace {

// Models the fast-access uniforms byte by byte, tagging each byte with its origin and offset, so
// that copies are found by comparing bytes. The model must be filled before anything is solved. A
// solve call turns both operands into words, searches the used slots for the pair and otherwise
// proposes the first free slot without claiming it. Committing the request claims the slot in the
// model, where later searches can find it, and the write-back turns the queued placements into
// module records.
constexpr unsigned HalfBits = 16;
// Any other value also lets outputs of the pilot be copied, provided that the pilot is compiled
// later.
enum SolverMode : unsigned { Off, NoPilot };

// The pilot makes the copies of its outputs that are known when it is compiled.
bool isCompiledBeforePilot(const Function& F) {
  // The search starts after F in the module's list, so F itself does not count.
  return any_of(make_range(std::next(F.getIterator()), F.getParent()->end()), quor::isPilotShader);
}

}  // namespace

bool QuorFAUSolver::initForModule(Function& F) {
  Module& Described = *F.getParent();
  const ShaderKindTraits& Traits = getTraits(getShaderKind(F));
  if (Options::SolveFauConflicts == Off || quor::getModuleData(Described).prealloc_fau || !Traits.IsEntryPoint ||
      Traits.TakesUniformArguments)
    return false;

  initBytes(Described, SlotCount);
  MayCopyPilotOutputs = Options::SolveFauConflicts != NoPilot && isCompiledBeforePilot(F);
  MayPlaceConstants = Options::ConstantsToFau && !quor::isEsslModule(Described);
  return true;
}

void QuorFAUSolver::initBytes(Module& Described, unsigned Slots) {
  M = &Described;
  const quor::cmpbe_chunk_MOMD& Data = quor::getModuleData(Described);
  // Both bounds count as used: with 5 counted slots and a max_prealloc_addr of 44, 44 / 8 rounds
  // up to 6, so slot 6 is the first free one.
  FirstFreeSlot =
      std::max<unsigned>(quor::getFAUSlotCount(Described), divideCeil(Data.max_prealloc_addr, FauSlotBytes));
  Bytes.assign(std::max(FirstFreeSlot, Slots) * FauSlotBytes, Content{});
  for (quor::SymbolRef Symbol : quor::getSymbols(Described)) {
    for (const quor::cmpbe_chunk_RLOC& Range : Symbol->register_locations())
      insert(Range.reg_offset, Range.size, {Content::Uniform, &*Symbol, Range.uni_offset});
  }
  for (const quor::cmpbe_chunk_RLOC& Entry : makeArrayRef(Data.rloc, Data.nof_rloc)) {
    unsigned Size = Entry.sym_idx == quor::kRlocConstant16 ? sizeof(uint16_t) : sizeof(uint32_t);
    // Two 16-bit fields carry the constant: size 0x3F80 and uni_offset 0 give 0x3F800000. For a
    // 16-bit constant only the bytes of uni_offset are kept.
    insertConstant(Entry.reg_offset, Size, uint32_t(Entry.size) << HalfBits | Entry.uni_offset);
  }
  for (const quor::cmpbe_chunk_PLOC& Output : makeArrayRef(Data.ploc, Data.nof_ploc))
    insert(Output.reg_offset, Output.size, {Content::PilotOutput, nullptr, Output.orig_offset});
}

void QuorFAUSolver::findCopies(unsigned Start, unsigned Length, SmallVectorImpl<CopyRun>& Out) const {
  SmallVector<CopyRun, 16> Bytewise;
  for (unsigned Source = Start; Source < std::min<size_t>(Start + Length, Bytes.size()); ++Source) {
    if (Bytes[Source].From == Content::Nothing) continue;
    for (unsigned Copy = 0; Copy < Bytes.size(); ++Copy) {
      if (Bytes[Copy] == Bytes[Source]) Bytewise.push_back({Source, Copy, 1});
    }
  }
  // The scan finds byte 0 at 0 and 40 before byte 1 at 1 and 41. Sorted by copy, bytes 0 to 3 and
  // their repetition at 40 to 43 line up and join into two runs of four.
  stable_sort(Bytewise, [](const CopyRun& A, const CopyRun& B) { return A.Copy < B.Copy; });

  size_t First = Out.size();
  for (const CopyRun& Byte : Bytewise) {
    CopyRun* Run = Out.size() > First ? &Out.back() : nullptr;
    if (Run && Run->Source + Run->Length == Byte.Source && Run->Copy + Run->Length == Byte.Copy)
      ++Run->Length;
    else
      Out.push_back(Byte);
  }
}

void QuorFAUSolver::insert(unsigned Position, unsigned Size, Content First) {
  for (unsigned Byte = 0; Byte < Size; ++Byte, ++First.Offset) Bytes[Position + Byte] = First;
}

// A constant byte keeps its value in place of an offset, lowest byte first, so equal constants
// match wherever they lie: 0x1234 in two bytes becomes 0x34, 0x12.
void QuorFAUSolver::insertConstant(unsigned Position, unsigned Size, uint32_t Value) {
  for (unsigned Byte = 0; Byte < Size; ++Byte)
    Bytes[Position + Byte] = {Content::Constant, nullptr, uint8_t(Value >> Byte * CHAR_BIT)};
}

// Nothing for a word that cannot be copied. Whether a constant may be placed at all is the caller's to ask
// (checkFAUPair).
std::optional<QuorFAUSolver::Word> QuorFAUSolver::describe(const MachineOperand& Read) const {
  Word Result;
  if (Read.isImm()) {
    for (unsigned Byte = 0; Byte < FauWordBytes; ++Byte)
      Result[Byte] = {Content::Constant, nullptr, uint8_t(Read.getImm() >> Byte * CHAR_BIT)};
    return Result;
  }
  std::optional<FauWord> Source = FauWord::fromOperand(Read);
  if (!Source || !ISA::isNumberedFAULocation(Source->Slot) || Source->byteOffset() >= FirstFreeSlot * FauSlotBytes)
    return std::nullopt;

  std::copy_n(&Bytes[Source->byteOffset()], FauWordBytes, Result.begin());
  auto Count = [&](Content::Origin From) {
    return count_if(Result, [&](const Content& Byte) { return Byte.From == From; });
  };
  // A word needs at least one known byte, and its bytes are all constant or none is, because
  // record() takes a word whose first byte is constant for one 32-bit constant. A 16-bit constant
  // beside two empty bytes counts 2 and is refused.
  bool IsCopyable = Count(Content::Nothing) < FauWordBytes && Count(Content::Constant) % FauWordBytes == 0 &&
                    (MayCopyPilotOutputs || !Count(Content::PilotOutput));
  return IsCopyable ? std::optional(Result) : std::nullopt;
}

// The test is one-sided: an empty byte in the wanted word matches anything, but an empty byte in
// the slot does not satisfy a wanted byte that has content.
bool QuorFAUSolver::holds(unsigned Position, const Word& Wanted) const {
  return std::equal(Wanted.begin(), Wanted.end(), &Bytes[Position], [](const Content& Want, const Content& Have) {
    return Want.From == Content::Nothing || Want == Have;
  });
}

void QuorFAUSolver::place(unsigned Position, const Word& Placed) {
  copy(Placed, &Bytes[Position]);
  Placements.emplace_back(Position, Placed);
}

void QuorFAUSolver::writeBack() {
  for (auto& [Position, Placed] : Placements) record(Position, Placed);
  Placements.clear();
}

void QuorFAUSolver::record(unsigned Position, const Word& Placed) {
  using quor::u16;
  quor::LinearMemoryPool& Pool = quor::getMetadataPool(*M);
  quor::cmpbe_chunk_MOMD& Data = quor::getOrCreateModuleData(*M);
  if (Placed[0].From == Content::Constant) {
    auto Half = [&](unsigned Low) { return u16(Placed[Low + 1].Offset << CHAR_BIT | Placed[Low].Offset); };
    return Pool.append(Data.rloc, Data.nof_rloc, {quor::kRlocConstant32, u16(Position), Half(0), Half(2)});
  }

  // Splits the word into runs of consecutive offsets in one source, with a record for each: symbol
  // bytes 4, 5, 12, 13 give two records of two bytes. Empty bytes form runs of one that leave no
  // record.
  for (u16 Start = 0, Size; Start < FauWordBytes; Start += Size) {
    const Content& First = Placed[Start];
    for (Size = 1;
         Start + Size < FauWordBytes && Placed[Start + Size] == Content{First.From, First.Symbol, First.Offset + Size};)
      ++Size;
    u16 To = Position + Start, From = First.Offset;
    if (First.From == Content::Uniform) Pool.append(First.Symbol->rloc, First.Symbol->nof_rloc, {0, To, From, Size});
    if (First.From == Content::PilotOutput) Pool.append(Data.ploc, Data.nof_ploc, {To, Size, From});
  }
}

std::optional<QuorFAUSolver::FAURequest> QuorFAUSolver::findSlot(const Word& Low, const Word& High) const {
  for (unsigned Slot = 0; Slot < FirstFreeSlot * FauSlotBytes; Slot += FauSlotBytes) {
    if (holds(Slot, Low) && holds(Slot + FauWordBytes, High)) return FAURequest{{Slot, Slot + FauWordBytes}, {}};
  }
  // The model is full, so no free slot is left to propose.
  if (FirstFreeSlot >= Bytes.size() / FauSlotBytes) return std::nullopt;
  unsigned Slot = FirstFreeSlot * FauSlotBytes;
  return FAURequest{{Slot, Slot + FauWordBytes}, {{Slot, Low}, {Slot + FauWordBytes, High}}};
}

// A slot holds its pair in one order: the word of the lower slot in its low word, and the low word of one slot before
// its high word.
std::optional<QuorFAUSolver::FAURequest> QuorFAUSolver::solveConflict(const MachineOperand& First,
                                                                      const MachineOperand& Second) const {
  std::optional<FauWord> A = FauWord::fromOperand(First), B = FauWord::fromOperand(Second);
  // An immediate has no place, so a pair with one keeps the order given.
  bool Reversed = A && B && B->byteOffset() < A->byteOffset();
  std::optional<Word> Low = describe(Reversed ? Second : First), High = describe(Reversed ? First : Second);
  if (!Low || !High) return std::nullopt;
  std::optional<FAURequest> Request = findSlot(*Low, *High);
  // The search took Second as the low word, so the positions are swapped back to follow the
  // arguments: in slot 5, First gets byte 44 and Second byte 40.
  if (Request && Reversed) std::swap(Request->Positions[0], Request->Positions[1]);
  return Request;
}

std::optional<QuorFAUSolver::FAURequest> QuorFAUSolver::solveConflictWithConstant(const MachineOperand& Read,
                                                                                  uint32_t Value) const {
  std::optional<Word> Low = describe(Read), High = describe(MachineOperand::CreateImm(Value));
  if (!Low || !High) return std::nullopt;
  return findSlot(*Low, *High);
}

// Commit a request before solving the next conflict: until then the same free slot would be
// proposed again for a different pair.
void QuorFAUSolver::commitRequest(const FAURequest& Request) {
  for (const auto& [Position, Placed] : Request.Pieces) place(Position, Placed);
  // Either word leads to the same slot, as 40 / 8 and 44 / 8 are both 5, which makes slot 6 the
  // next free one.
  if (!Request.Pieces.empty()) FirstFreeSlot = std::max(FirstFreeSlot, Request.Positions[0] / FauSlotBytes + 1);
}

}  // namespace llvm::Vestrel

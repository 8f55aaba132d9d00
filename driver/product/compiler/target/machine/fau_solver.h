// A tuple reads only one slot of the fast-access uniforms. When an instruction needs words of two, this finds a slot
// that holds both, or has the driver or the pilot shader copy them into a free one.

#pragma once

#include "compiler/program/symbols.h"
#include "compiler/target/machine/fau.h"

namespace llvm::Vestrel {

class QuorFAUSolver {
 public:
  // The slots that the solver may fill, beyond those the module uses already.
  static constexpr unsigned SlotCount = 64;

  // Reads the layout that the module of `F` describes. False when the layout is not the compiler's to change, and
  // nothing is to be solved.
  bool initForModule(Function& F);
  // Reads the layout that `Described` describes, byte by byte, over `Slots` slots at least.
  void initBytes(Module& Described, unsigned Slots);

  // Whether a constant may join a word in a slot, as the options and the module's language allow.
  bool mayPlaceConstants() const { return MayPlaceConstants; }

  // Bytes that lie at `Source` and again at `Copy`.
  struct CopyRun {
    unsigned Source;
    unsigned Copy;
    unsigned Length;

    bool operator==(const CopyRun&) const = default;
  };
  // Appends the places of the bytes in [Start, Start + Length) that hold something, their own included: a run for
  // each, by copy position, joined where one continues another.
  void findCopies(unsigned Start, unsigned Length, SmallVectorImpl<CopyRun>& Out) const;

  // What a byte of the fast-access uniforms holds.
  struct Content {
    enum Origin : uint8_t { Nothing, Uniform, Constant, PilotOutput } From = Nothing;
    quor::QuorSymbolPayload* Symbol = nullptr;
    uint32_t Offset = 0;  // in the symbol or among the pilot's outputs; of a constant, the byte itself

    bool operator==(const Content&) const = default;
  };
  using Word = std::array<Content, FauWordBytes>;

  // A slot that holds two words side by side, and what must be copied into it first.
  struct FAURequest;

  // A slot where two FAU words, or two constants, can lie side by side: one that holds them in the order of their
  // places, or a free one. A free slot stays free until the request is committed. The request's places are those of
  // `First` and `Second`, in that order.
  std::optional<FAURequest> solveConflict(const MachineOperand& First, const MachineOperand& Second) const;
  // The same for a FAU word and a 32-bit constant, which lies in the high word of the slot.
  std::optional<FAURequest> solveConflictWithConstant(const MachineOperand& Read, uint32_t Value) const;
  // Copies the words of `Request` into its slot.
  void commitRequest(const FAURequest& Request);
  // Records the slots of the committed requests in the module.
  void writeBack();

 private:
  // A slot that holds `Low` and `High` in its two words, or a free one.
  std::optional<FAURequest> findSlot(const Word& Low, const Word& High) const;
  void insert(unsigned Position, unsigned Size, Content First);
  void insertConstant(unsigned Position, unsigned Size, uint32_t Value);
  std::optional<Word> describe(const MachineOperand& Read) const;
  bool holds(unsigned Position, const Word& Wanted) const;
  void place(unsigned Position, const Word& Placed);

  void record(unsigned Position, const Word& Placed);

  Module* M = nullptr;
  std::vector<Content> Bytes;
  std::vector<std::pair<unsigned, Word>> Placements;  // not yet in the module
  unsigned FirstFreeSlot = 0;
  bool MayCopyPilotOutputs = false;
  bool MayPlaceConstants = false;
};

struct QuorFAUSolver::FAURequest {
  std::array<unsigned, 2> Positions;                 // of the two words, in bytes
  SmallVector<std::pair<unsigned, Word>, 2> Pieces;  // by position; none when the slot holds both words already

  std::array<FauWord, 2> places() const { return {FauWord::atByte(Positions[0]), FauWord::atByte(Positions[1])}; }
};

}  // namespace llvm::Vestrel

// How a tuple wider than the widest private access is spilled and reloaded: in pieces as wide as its registers allow,
// which on a GPU that hashes private memory never cross a 16-byte line.

#include <optional>

#include <llvm/CodeGen/MachineFrameInfo.h>

#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/operands.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

constexpr int SlotOffset = 32;
const Align WordAlign(4);
// Sources of an access: the stored data, if any, then the address's two words and its offset.
constexpr unsigned StoreOffsetSource = 3;
constexpr unsigned LoadOffsetSource = 2;

// One access: the first register number of its piece, the piece's words and the byte offset it reaches.
struct Piece {
  unsigned First, Words;
  int64_t Offset;
  bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Piece& P) {
  return Out << "R" << P.First << " x" << P.Words << " @" << P.Offset;
}

class WideSpill : public EmptyFunction, public testing::WithParamInterface<bool> {
 protected:
  WideSpill() : EmptyFunction(hashesPrivateMemory() ? "+tlsaddresshashing" : "-tlsaddresshashing") {}

  static bool hashesPrivateMemory() { return GetParam(); }

  // The accesses that a spill (or reload) of `Tuple` becomes once its slot has an offset; the slot has the class's
  // own alignment unless `SlotAlign` is given.
  std::vector<Piece> split(MCRegister Tuple, bool IsReload, int Offset = SlotOffset,
                           std::optional<Align> SlotAlign = std::nullopt) {
    const TargetSubtargetInfo& Subtarget = MF->getSubtarget();
    const TargetRegisterInfo& TRI = *Subtarget.getRegisterInfo();
    const TargetRegisterClass* Class = TRI.getMinimalPhysRegClass(Tuple);
    MachineFrameInfo& Frame = MF->getFrameInfo();
    int Slot = Frame.CreateSpillStackObject(TRI.getSpillSize(*Class), SlotAlign.value_or(TRI.getSpillAlign(*Class)));
    Frame.setObjectOffset(Slot, Offset);

    MachineBasicBlock* Block = MF->CreateMachineBasicBlock();
    MF->push_back(Block);
    const TargetInstrInfo& TII = *Subtarget.getInstrInfo();
    if (IsReload)
      TII.loadRegFromStackSlot(*Block, Block->end(), Tuple, Slot, Class, &TRI);
    else
      TII.storeRegToStackSlot(*Block, Block->end(), Tuple, /*IsKill=*/true, Slot, Class, &TRI);
    MachineInstr& Spill = Block->back();
    constexpr unsigned SlotOperand = 1;  // After the data, whether stored or loaded.
    TRI.eliminateFrameIndex(Spill, 0, SlotOperand, nullptr);

    std::vector<Piece> Pieces;
    for (const MachineInstr& Access : *Block) {
      uint64_t Words = getGeneralRegMask(Access.getOperand(0).getReg());
      unsigned Count = countPopulation(Words);
      EXPECT_EQ(Access.getOpcode(), IsReload ? getReloadOpcode(Count) : getSpillOpcode(Count));
      Pieces.push_back({countTrailingZeros(Words), Count,
                        getSource(Access, IsReload ? LoadOffsetSource : StoreOffsetSource).getImm()});
    }
    return Pieces;
  }
};

TEST_P(WideSpill, GoesInTheWidestPiecesThatNeverCrossAHashedLine) {
  struct Case {
    MCRegister Tuple;
    std::vector<Piece> Plain, Hashed;
  };
  const Case Cases[] = {
      // R1 to R5: a word, then pairs, of which the second would cross the line at byte 16.
      {QUI1, {{1, 1, 32}, {2, 2, 36}, {4, 2, 44}}, {{1, 1, 32}, {2, 2, 36}, {4, 1, 44}, {5, 1, 48}}},
      // R0 to R7: two aligned quadruples, which fit their lines.
      {O0, {{0, 4, 32}, {4, 4, 48}}, {{0, 4, 32}, {4, 4, 48}}},
      // R3 to R8: the quadruple after the first word is cut into a triple and a word.
      {S3, {{3, 1, 32}, {4, 4, 36}, {8, 1, 52}}, {{3, 1, 32}, {4, 3, 36}, {7, 1, 48}, {8, 1, 52}}},
  };
  for (const Case& C : Cases) {
    for (bool IsReload : {false, true}) {
      SCOPED_TRACE(testing::Message() << "tuple " << C.Tuple.id() << (IsReload ? " reloaded" : " spilled"));
      EXPECT_EQ(split(C.Tuple, IsReload), hashesPrivateMemory() ? C.Hashed : C.Plain);
    }
  }
}

// A slot aligned to a word only starts a word into its line, so the first quadruple is cut at the line, and the
// one after it, which now starts a word into the next line, is cut again.
TEST_P(WideSpill, CutsEachPieceAtTheLineItReachesFromAWordAlignedSlot) {
  constexpr int WordIntoLine = 36;
  const std::vector<Piece> Plain = {{0, 4, 36}, {4, 4, 52}};
  const std::vector<Piece> Hashed = {{0, 3, 36}, {3, 1, 48}, {4, 3, 52}, {7, 1, 64}};
  for (bool IsReload : {false, true}) {
    SCOPED_TRACE(IsReload ? "reloaded" : "spilled");
    EXPECT_EQ(split(O0, IsReload, WordIntoLine, WordAlign), hashesPrivateMemory() ? Hashed : Plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Gpus, WideSpill, testing::Bool(),
                         [](const auto& Info) { return Info.param ? "HashingPrivateMemory" : "WithPlainMemory"; });

}  // namespace
}  // namespace llvm::Vestrel

// Removes tuples that are only built to be taken apart again, so that the allocator need not find a run of registers
// for them:
//
//   %t = REG_SEQUENCE %a, subreg_0, %b, subreg_1
//   %x = FADD_F32 %t.subreg_0, %t.subreg_1          =>   %x = FADD_F32 %a, %b

#include <llvm/ADT/SetVector.h>

#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// One part of an assembled tuple: the operand that supplies it, and where it sits.
struct Piece {
  const MachineOperand* Value;
  unsigned Index;
};
using PieceList = SmallVector<Piece, 8>;

struct Rewrite {
  MachineOperand* Use;
  Register Reg;
  unsigned SubReg;
};

// Only operands and instructions change, so the dominator tree and the loops found before it stay.
class VestrelIndependentSubregs : public CFGPreservingPass {
 public:
  VestrelIndependentSubregs() : CFGPreservingPass(VestrelIndependentSubregsID, "Quor Split Registers") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    MRI = &MF.getRegInfo();
    TRI = MF.getSubtarget().getRegisterInfo();
    bool Changed = false;
    for (MachineBasicBlock& Block : MF) {
      for (MachineInstr& MI : make_early_inc_range(Block)) Changed |= split(MI);
    }
    // Once for each register read from a piece, as a piece such as a constant may be read by thousands of tuples.
    for (Register Read : ReadFromPieces) MRI->clearKillFlags(Read);
    ReadFromPieces.clear();
    return Changed;
  }

 private:
  bool split(MachineInstr& MI) {
    if (!MI.isRegSequence() && !MI.isInsertSubreg()) return false;
    Register Tuple = MI.getOperand(0).getReg();
    if (!Tuple.isVirtual() || MRI->use_nodbg_empty(Tuple)) return false;

    PieceList Pieces = MI.isRegSequence() ? piecesOfSequence(MI) : piecesOfChain(MI);
    SmallVector<Rewrite, 8> Rewrites;
    for (MachineOperand& Use : MRI->use_nodbg_operands(Tuple)) {
      std::optional<Rewrite> Forwarded = forward(Use, Pieces);
      if (!Forwarded) return false;
      Rewrites.push_back(*Forwarded);
    }

    for (const Rewrite& Each : Rewrites) {
      Each.Use->setReg(Each.Reg);
      Each.Use->setSubReg(Each.SubReg);
      ReadFromPieces.insert(Each.Reg);
    }
    MI.eraseFromParent();
    return true;
  }

  static PieceList piecesOfSequence(const MachineInstr& MI) {
    PieceList Pieces;
    for (unsigned I = 1; I < MI.getNumOperands(); I += 2)
      Pieces.push_back({&MI.getOperand(I), unsigned(MI.getOperand(I + 1).getImm())});
    return Pieces;
  }

  // The latest insertion comes first, so that it hides what it overwrites.
  PieceList piecesOfChain(const MachineInstr& Last) const {
    constexpr unsigned BaseOperand = 1, ValueOperand = 2, IndexOperand = 3;
    PieceList Pieces;
    for (const MachineInstr* Link = &Last; Link && Link->isInsertSubreg();
         Link = MRI->getUniqueVRegDef(Link->getOperand(BaseOperand).getReg()))
      Pieces.push_back({&Link->getOperand(ValueOperand), unsigned(Link->getOperand(IndexOperand).getImm())});
    return Pieces;
  }

  // What `Use` reads, when that lies within one piece.
  std::optional<Rewrite> forward(MachineOperand& Use, const PieceList& Pieces) const {
    if (!Use.getSubReg()) return std::nullopt;
    LaneBitmask Read = TRI->getSubRegIndexLaneMask(Use.getSubReg());
    const Piece* Source =
        find_if(Pieces, [&](const Piece& Each) { return (TRI->getSubRegIndexLaneMask(Each.Index) & Read).any(); });
    if (Source == Pieces.end() || (Read & ~TRI->getSubRegIndexLaneMask(Source->Index)).any()) return std::nullopt;

    Register Value = Source->Value->getReg();
    if (!Value.isVirtual() || Source->Value->isUndef()) return std::nullopt;
    if (Use.getSubReg() == Source->Index) return Rewrite{&Use, Value, Source->Value->getSubReg()};

    const TargetRegisterClass* Class = MRI->getRegClass(Value);
    for (unsigned Inner = 1; Inner < TRI->getNumSubRegIndices(); ++Inner) {
      if (TRI->composeSubRegIndices(Source->Index, Inner) != Use.getSubReg()) continue;
      unsigned SubReg = TRI->composeSubRegIndices(Source->Value->getSubReg(), Inner);
      if (SubReg && TRI->getSubClassWithSubReg(Class, SubReg) == Class) return Rewrite{&Use, Value, SubReg};
    }
    return std::nullopt;
  }

  MachineRegisterInfo* MRI = nullptr;
  const TargetRegisterInfo* TRI = nullptr;
  // The registers that uses of tuples now read, whose kills no longer hold.
  SmallSetVector<Register, 16> ReadFromPieces;
};

}  // namespace

char VestrelIndependentSubregsID;
Pass* createVestrelIndependentSubregsPass() { return new VestrelIndependentSubregs(); }

}  // namespace llvm::Vestrel

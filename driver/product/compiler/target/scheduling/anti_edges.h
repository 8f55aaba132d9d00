// What the renaming breaker asks of a region's dependence graph, answered from the region's operands as they came,
// without the graph. The breaker takes, at each instruction, the first anti or output edge of each register that the
// instruction defines, and breaks one only where it alone orders its two ends, no data edge of the register reaches
// the instruction, and no edge leaves it on a register that overlaps the definition without lying within it:
//
//   r4 = FADD r2, r3
//   ... = FMUL r4_r5, r1    the nearest instruction above the definition of r5 that names r5: an anti edge on r5
//   r5 = FADD r6, r7        breaks it unless the FMUL has other edges to it, or r6 or r7 reads r5's value
//
// The first edge of a register comes from the nearest instruction above that names one of its units; whether that
// instruction has other edges to the definition follows from the instructions between them; and an edge leaves the
// definition on a register that overlaps it without lying within it exactly where an instruction below names one.
// Where an answer depends on what only the framework's graph holds (an order by memory, dead definitions weighed
// against each other), it is not given, and the breaker asks the graph instead.

#pragma once

#include <llvm/ADT/SmallVector.h>
#include <llvm/CodeGen/MachineBasicBlock.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/CodeGen/TargetRegisterInfo.h>

#include <optional>
#include <vector>

#include "compiler/target/scheduling/breaker_graph.h"
#include "compiler/target/scheduling/register_file_cache.h"
#include "compiler/target/scheduling/register_set.h"

namespace llvm::Vestrel {

// The first anti or output edge of a register that an instruction defines, from the instruction above it at `Above`,
// counted from the first of the region.
struct AntiEdge {
  unsigned Reg;
  unsigned Above;
  bool IsAnti;  // else an output edge
};

class RegionAntiEdges {
 public:
  RegionAntiEdges(const MachineRegisterInfo& MRI, const TargetRegisterInfo& TRI);

  // Keeps the operands of the region [Begin, End) of `Block`, which must be as they came. Returns false for a region
  // whose graph only the framework builds, or that holds a register mask, of which no answer is given.
  bool start(MachineBasicBlock& Block, MachineBasicBlock::iterator Begin, MachineBasicBlock::iterator End);

  // The first anti or output edge of each of `Registers`, which the region's `Place`-th instruction defines, in the
  // order of the graph's edges wherever that order can matter: two edges from one instruction are never broken. None
  // where the graph alone tells: a dead definition.
  std::optional<SmallVector<AntiEdge, 4>> getBreakableEdges(unsigned Place, ArrayRef<unsigned> Registers) const;

  // Whether the edge, one of those that `getBreakableEdges` gave of the `Place`-th instruction, alone orders its two
  // ends, no data edge of its register reaches the instruction, and the instruction's definition of the register
  // begins a value of its own. None where the graph alone tells: an order by memory.
  std::optional<bool> mayBreak(unsigned Place, const AntiEdge& Edge) const;

 private:
  struct Operand {
    MCPhysReg Reg;
    bool IsDef;
    bool IsDead;
  };
  // What the answers need of a register, found once in the process.
  struct RegisterFacts {
    SmallVector<unsigned, 8> Units;
    RegisterSet AliasesWithSelf;
    RegisterSet WithinWithSelf;  // its sub-registers and itself
    FewRegisters Within;         // the same
  };
  static RegisterFacts findFacts(const TargetRegisterInfo& TRI, MCRegister Reg);
  using SharedFacts = RegisterFileCache<RegisterFacts, findFacts>;
  // The registers whose values some definitions end: any definition ends the value that a read takes, and one that
  // is not dead the value of a definition.
  struct Ended {
    RegisterSet Read, Defined;
    void add(const Operand& Definition, const RegisterFacts& Own) {
      Read |= Own.Within;
      if (!Definition.IsDead) Defined |= Own.Within;
    }
  };

  const RegisterFacts& getFacts(unsigned Reg) const { return Facts.get(TRI, Reg); }
  ArrayRef<Operand> getOperands(unsigned Place) const {
    return ArrayRef(Operands).slice(FirstOperand[Place], FirstOperand[Place + 1] - FirstOperand[Place]);
  }
  static bool aliases(const RegisterFacts& Own, const Operand& Other) { return Own.AliasesWithSelf.test(Other.Reg); }
  // Whether an instruction of the region above `Place` names, or defines, a unit of `Own`.
  bool isNamedAbove(const RegisterFacts& Own, unsigned Place, const std::vector<unsigned>& FirstPlaces) const;
  bool isEndedByOwn(ArrayRef<Operand> Operands, unsigned Index) const;
  bool hasOtherEdgeFrom(unsigned Place, const AntiEdge& Edge) const;
  bool isOverlappedBelow(unsigned Place, const RegisterFacts& Own) const;

  const TargetRegisterInfo& TRI;
  SharedFacts& Facts;
  ConstantRegisters Constants;
  std::vector<Operand> Operands;       // the region's register operands in order, but those of constant registers
  std::vector<unsigned> FirstOperand;  // by place, and one past the last
  std::vector<MemoryRole> Roles;       // by place
  // By register unit, the place of the first instruction that names it, and of the first that defines it.
  std::vector<unsigned> FirstNamed, FirstDefined;
  // By register unit, the operands that name it, by their place in `Operands`, ascending.
  std::vector<SmallVector<unsigned, 4>> NamedBy;
};

}  // namespace llvm::Vestrel

// The breaker's questions, answered as the framework's graph would: bottom up, an instruction's definitions take
// output edges, and its reads anti edges, to the later definitions that share a unit with them, and its definitions
// data edges to the later reads; a definition then ends the later reads of the registers within it, and, unless it is
// dead, their later definitions. A dead definition takes no output edge to a later dead one.

#include "compiler/target/scheduling/anti_edges.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned NotNamed = ~0u;

}  // namespace

RegionAntiEdges::RegionAntiEdges(const MachineRegisterInfo& MRI, const TargetRegisterInfo& TRI)
    : TRI(TRI), Facts(SharedFacts::of(TRI)), Constants(MRI, TRI.getNumRegs()) {}

RegionAntiEdges::RegisterFacts RegionAntiEdges::findFacts(const TargetRegisterInfo& TRI, MCRegister Reg) {
  RegisterFacts New;
  for (MCRegUnitIterator Unit(Reg, &TRI); Unit.isValid(); ++Unit) New.Units.push_back(*Unit);
  for (MCRegAliasIterator Alias(Reg, &TRI, /*IncludeSelf=*/true); Alias.isValid(); ++Alias)
    New.AliasesWithSelf.set(*Alias);
  for (MCSubRegIterator Sub(Reg, &TRI, /*IncludeSelf=*/true); Sub.isValid(); ++Sub) New.WithinWithSelf.set(*Sub);
  New.Within = FewRegisters(New.WithinWithSelf);
  return New;
}

bool RegionAntiEdges::start(MachineBasicBlock& Block, MachineBasicBlock::iterator Begin,
                            MachineBasicBlock::iterator End) {
  if (End != Block.end() && End->isDebugInstr()) return false;
  Operands.clear();
  FirstOperand.clear();
  Roles.clear();
  FirstNamed.assign(TRI.getNumRegUnits(), NotNamed);
  FirstDefined.assign(TRI.getNumRegUnits(), NotNamed);
  NamedBy.resize(TRI.getNumRegUnits());
  for (SmallVector<unsigned, 4>& Each : NamedBy) Each.clear();
  unsigned Place = 0;
  for (const MachineInstr& MI : make_range(Begin, End)) {
    if (needsFrameworkFor(MI)) return false;
    FirstOperand.push_back(Operands.size());
    Roles.push_back(MemoryRole::of(MI));
    for (const MachineOperand& MO : MI.operands()) {
      if (MO.isRegMask()) return false;
      if (!MO.isReg() || !MO.getReg().isPhysical() || Constants.isConstant(MO.getReg())) continue;
      const bool IsDef = MO.isDef();
      for (unsigned Unit : getFacts(MO.getReg()).Units) {
        FirstNamed[Unit] = std::min(FirstNamed[Unit], Place);
        if (IsDef) FirstDefined[Unit] = std::min(FirstDefined[Unit], Place);
        NamedBy[Unit].push_back(Operands.size());
      }
      Operands.push_back({MCPhysReg(MO.getReg()), IsDef, IsDef && MO.isDead()});
    }
    ++Place;
  }
  FirstOperand.push_back(Operands.size());
  return true;
}

bool RegionAntiEdges::isNamedAbove(const RegisterFacts& Own, unsigned Place,
                                   const std::vector<unsigned>& FirstPlaces) const {
  return any_of(Own.Units, [&](unsigned Unit) { return FirstPlaces[Unit] < Place; });
}

// A definition's value is ended by a later definition of the same instruction that holds it, before any edge from
// above reaches it.
bool RegionAntiEdges::isEndedByOwn(ArrayRef<Operand> Operands, unsigned Index) const {
  return any_of(Operands.drop_front(Index + 1), [&](const Operand& Later) {
    return Later.IsDef && !Later.IsDead && getFacts(Later.Reg).WithinWithSelf.test(Operands[Index].Reg);
  });
}

// The edge of a register comes from the nearest instruction above that names one of its units: no instruction between
// ends the definition's value, and that one's definitions draw output edges, before its reads draw anti edges.
std::optional<SmallVector<AntiEdge, 4>> RegionAntiEdges::getBreakableEdges(unsigned Place,
                                                                           ArrayRef<unsigned> Registers) const {
  ArrayRef<Operand> Own = getOperands(Place);
  // A dead definition takes no output edge from other dead ones.
  for (unsigned Index = 0; Index < Own.size(); ++Index) {
    if (Own[Index].IsDef && Own[Index].IsDead && !isEndedByOwn(Own, Index)) return std::nullopt;
  }
  SmallVector<AntiEdge, 4> Edges;
  for (unsigned Reg : Registers) {
    // A definition that a later one holds takes no edge from above, but the later one takes them, on its own register.
    bool Survives = false;
    for (unsigned Index = 0; Index < Own.size(); ++Index)
      Survives |= Own[Index].IsDef && Own[Index].Reg == Reg && !isEndedByOwn(Own, Index);
    if (!Survives) continue;
    const RegisterFacts& Facts = getFacts(Reg);
    if (!isNamedAbove(Facts, Place, FirstNamed)) continue;
    unsigned Above = Place;
    bool Names = false, Defines = false;
    while (!Names) {
      for (const Operand& Other : getOperands(--Above)) {
        if (!aliases(Facts, Other)) continue;
        Names = true;
        Defines |= Other.IsDef;
      }
    }
    Edges.push_back({Reg, Above, /*IsAnti=*/!Defines});
  }
  if (Edges.size() > 1) {
    std::stable_sort(Edges.begin(), Edges.end(),
                     [](const AntiEdge& First, const AntiEdge& Second) { return First.Above > Second.Above; });
  }
  return Edges;
}

std::optional<bool> RegionAntiEdges::mayBreak(unsigned Place, const AntiEdge& Edge) const {
  // The output edge is itself another kind of edge between the two.
  if (!Edge.IsAnti) return false;
  // Whether the framework joins them by memory depends on what lies between and on the alias analysis.
  if (MemoryRole::mayOrder(Roles[Edge.Above], Roles[Place])) return std::nullopt;
  if (hasOtherEdgeFrom(Place, Edge)) return false;
  const RegisterFacts& Facts = getFacts(Edge.Reg);
  // A read of the register itself takes a data edge from the nearest definition above of any of its units.
  if (any_of(getOperands(Place), [&](const Operand& Each) { return !Each.IsDef && Each.Reg == Edge.Reg; }) &&
      isNamedAbove(Facts, Place, FirstDefined))
    return false;
  return !isOverlappedBelow(Place, Facts);
}

// An operand of the instruction has an edge from the one above when that one names a unit of it and no instruction
// between ends its value; a definition at the one above ends it only after drawing its own edge.
bool RegionAntiEdges::hasOtherEdgeFrom(unsigned Place, const AntiEdge& Edge) const {
  Ended Between;
  for (unsigned Middle = Edge.Above + 1; Middle < Place; ++Middle) {
    for (const Operand& Each : getOperands(Middle)) {
      if (Each.IsDef) Between.add(Each, getFacts(Each.Reg));
    }
  }
  ArrayRef<Operand> Above = getOperands(Edge.Above);
  ArrayRef<Operand> Operands = getOperands(Place);
  for (unsigned Index = 0; Index < Operands.size(); ++Index) {
    const Operand& Own = Operands[Index];
    if (Own.IsDef && Own.Reg == Edge.Reg) continue;
    const RegisterFacts& Facts = getFacts(Own.Reg);
    if (Own.IsDef) {
      // An output edge from a definition above, or an anti edge from a read.
      if (!isEndedByOwn(Operands, Index) && !Between.Defined.test(Own.Reg) &&
          any_of(Above, [&](const Operand& Other) { return aliases(Facts, Other); }))
        return true;
    } else if (!Between.Read.test(Own.Reg) &&
               any_of(Above, [&](const Operand& Other) { return Other.IsDef && aliases(Facts, Other); })) {
      return true;
    }
  }
  return false;
}

// Whether an instruction below names a register that shares a unit with `Own` without lying within it. The
// definition, which is not dead, draws an edge on that register to the nearest such operand: a definition between
// that ended its value would hold it, and so be such an operand itself. Only the operands that name a unit of `Own`
// are looked at, from the last up.
bool RegionAntiEdges::isOverlappedBelow(unsigned Place, const RegisterFacts& Own) const {
  const unsigned FirstBelow = FirstOperand[Place + 1];
  return any_of(Own.Units, [&](unsigned Unit) {
    for (unsigned Index : reverse(NamedBy[Unit])) {
      if (Index < FirstBelow) return false;
      if (!Own.WithinWithSelf.test(Operands[Index].Reg)) return true;
    }
    return false;
  });
}

}  // namespace llvm::Vestrel

// The breaker's dependence graph, with the register edges found through register units. Each step repeats the
// framework's: bottom up, the definitions of an instruction and then its uses; a use takes anti edges to the later
// definitions of its aliases, a definition output edges to them and data edges to the later uses, and then ends the
// later uses and (unless it is dead) the later definitions of its sub-registers.

#include "compiler/target/scheduling/breaker_graph.h"

#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/CodeGen/TargetRegisterInfo.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>

namespace llvm::Vestrel {
namespace {

bool isPhysicalRegister(const MachineOperand& MO) { return MO.isReg() && MO.getReg().isPhysical(); }

}  // namespace

bool needsFrameworkFor(const MachineInstr& MI) {
  return MI.isDebugInstr() || MI.isBundle() || MI.isPseudoProbe() || MI.isCall();
}

BreakerGraph::BreakerGraph(MachineFunction& MF, bool RemoveKillFlags)
    : VestrelRegionGraph(MF, /*mli=*/nullptr, RemoveKillFlags),
      Facts(SharedFacts::of(*TRI)),
      Constants(MRI, TRI->getNumRegs()) {}

BreakerGraph::RegisterFacts BreakerGraph::findFacts(const TargetRegisterInfo& TRI, MCRegister Reg) {
  RegisterFacts New;
  for (MCRegUnitIterator Unit(Reg, &TRI); Unit.isValid(); ++Unit) New.Units.push_back(*Unit);
  // The walk may pass an alias more than once; the framework's first visit adds its edges, the others add none.
  for (MCRegAliasIterator Alias(Reg, &TRI, /*IncludeSelf=*/true); Alias.isValid(); ++Alias) {
    unsigned Order = New.AliasOrder.size();
    New.AliasOrder.try_emplace(*Alias, Order);
  }
  New.SubRegistersAndSelf.resize(TRI.getNumRegs());
  for (MCSubRegIterator Sub(Reg, &TRI, /*IncludeSelf=*/true); Sub.isValid(); ++Sub) New.SubRegistersAndSelf.set(*Sub);
  return New;
}

void BreakerGraph::clear(OperandSet& Set) {
  for (const Operand& Each : Set.Operands) {
    for (unsigned RegUnit : getFacts(Each.Reg).Units) Set.ByUnit[RegUnit].clear();
  }
  Set.Operands.clear();
  Set.SeenIn.clear();
}

bool BreakerGraph::needsFramework() const {
  if (RegionEnd != BB->end() && RegionEnd->isDebugInstr()) return true;
  return any_of(make_range(RegionBegin, RegionEnd), needsFrameworkFor);
}

void BreakerGraph::findMemoryRoles() {
  Roles.clear();
  Roles.reserve(SUnits.size());
  for (const SUnit& Unit : SUnits) Roles.push_back(MemoryRole::of(*Unit.getInstr()));
  AnyTakesPart = any_of(Roles, [](const MemoryRole& Role) { return Role.takesPart(); });
}

bool BreakerGraph::mayOrderByMemory(const SUnit& Earlier, const SUnit& Later) const {
  return AnyTakesPart && MemoryRole::mayOrder(Roles[Earlier.NodeNum], Roles[Later.NodeNum]);
}

void BreakerGraph::insert(OperandSet& Set, SUnit* Unit, int Index, MCRegister Reg, const RegisterFacts& Own) {
  const unsigned Position = Set.Operands.size();
  Set.Operands.push_back({Unit, Index, Reg});
  Set.SeenIn.push_back(0);
  for (unsigned RegUnit : Own.Units) Set.ByUnit[RegUnit].push_back(Position);
}

bool BreakerGraph::contains(const OperandSet& Set, MCRegister Reg) {
  // An operand of the register covers each of its units, the first among them.
  return any_of(Set.ByUnit[getFacts(Reg).Units.front()],
                [&](unsigned Position) { return Set.Operands[Position].Live && Set.Operands[Position].Reg == Reg; });
}

ArrayRef<unsigned> BreakerGraph::findAliases(OperandSet& Set, const RegisterFacts& Own) {
  ++Search;
  Found.clear();
  for (unsigned RegUnit : Own.Units) {
    for (unsigned Position : Set.ByUnit[RegUnit]) {
      if (Set.Operands[Position].Live && std::exchange(Set.SeenIn[Position], Search) != Search)
        Found.push_back(Position);
    }
  }
  // The framework visits the aliases in the order of its walk, and the operands of each in the order they came.
  if (Found.size() > 1) {
    auto Key = [&](unsigned Position) {
      return std::pair(Own.AliasOrder.lookup(Set.Operands[Position].Reg), Position);
    };
    sort(Found, [&](unsigned First, unsigned Second) { return Key(First) < Key(Second); });
  }
  return Found;
}

void BreakerGraph::eraseSubRegisters(OperandSet& Set, const RegisterFacts& Own) {
  // A sub-register covers no unit beyond the register's own.
  auto IsErased = [&](unsigned Position) {
    Operand& Each = Set.Operands[Position];
    if (Each.Live && Own.SubRegistersAndSelf.test(Each.Reg)) Each.Live = false;
    return !Each.Live;
  };
  for (unsigned RegUnit : Own.Units) erase_if(Set.ByUnit[RegUnit], IsErased);
}

// The region's exit reads what the instruction that ends it reads, and, unless that is a call or a barrier, what its
// block's successors take in.
void BreakerGraph::addExitUses() {
  MachineInstr* ExitMI = RegionEnd != BB->end() ? &*RegionEnd : nullptr;
  ExitSU.setInstr(ExitMI);
  if (ExitMI) {
    for (const MachineOperand& MO : ExitMI->operands()) {
      if (isPhysicalRegister(MO) && !MO.isDef()) insert(Reads, &ExitSU, kExitRead, MO.getReg(), getFacts(MO.getReg()));
    }
  }
  if (ExitMI && (ExitMI->isCall() || ExitMI->isBarrier())) return;
  for (const MachineBasicBlock* Successor : BB->successors()) {
    for (const MachineBasicBlock::RegisterMaskPair& LiveIn : Successor->liveins()) {
      if (!contains(Reads, LiveIn.PhysReg)) insert(Reads, &ExitSU, kExitRead, LiveIn.PhysReg, getFacts(LiveIn.PhysReg));
    }
  }
}

void BreakerGraph::buildGraph(AAResults* Aliases) {
  if (needsFramework() || !buildRegisterEdges()) buildSchedGraph(Aliases);
}

bool BreakerGraph::buildRegisterEdges() {
  // The sets are made for the first region whose graph is built here.
  if (Definitions.ByUnit.empty()) {
    Definitions.ByUnit.resize(TRI->getNumRegUnits());
    Reads.ByUnit.resize(TRI->getNumRegUnits());
  }
  makeUnits();
  DbgValues.clear();
  FirstDbgValue = nullptr;
  reserveOperands();
  findMemoryRoles();
  OrdersBreakableEdge = false;
  addExitUses();
  for (SUnit& Unit : reverse(SUnits)) {
    MachineInstr& MI = *Unit.getInstr();
    for (unsigned Index = 0; Index < MI.getNumOperands(); ++Index) {
      if (isPhysicalRegister(MI.getOperand(Index)) && MI.getOperand(Index).isDef()) addRegisterEdges(Unit, Index);
    }
    for (unsigned Index = 0; Index < MI.getNumOperands(); ++Index) {
      if (isPhysicalRegister(MI.getOperand(Index)) && MI.getOperand(Index).isUse()) addRegisterEdges(Unit, Index);
    }
    if (OrdersBreakableEdge) break;
  }
  clear(Definitions);
  clear(Reads);
  Topo.MarkDirty();
  return !OrdersBreakableEdge;
}

// The sets keep their room from region to region, and take room for every operand of a region at once rather than
// grow as its operands join.
void BreakerGraph::reserveOperands() {
  size_t Count = RegionEnd != BB->end() ? RegionEnd->getNumOperands() : 0;
  for (const SUnit& Unit : SUnits) Count += Unit.getInstr()->getNumOperands();
  for (OperandSet* Set : {&Definitions, &Reads}) {
    Set->Operands.reserve(Count);
    Set->SeenIn.reserve(Count);
  }
}

void BreakerGraph::addRegisterEdges(SUnit& Unit, unsigned OperandIndex) {
  MachineInstr& MI = *Unit.getInstr();
  MachineOperand& MO = MI.getOperand(OperandIndex);
  const MCRegister Reg = MO.getReg().asMCReg();
  const RegisterFacts& Own = getFacts(Reg);
  if (Constants.isConstant(Reg)) return;

  // Anti edges take no latency, so that a writer may issue with the reader before it.
  const SDep::Kind Kind = MO.isUse() ? SDep::Anti : SDep::Output;
  for (unsigned Position : findAliases(Definitions, Own)) {
    const Operand Later = Definitions.Operands[Position];
    if (Later.Unit == &Unit) continue;
    if (Kind == SDep::Output && MO.isDead() && Later.Unit->getInstr()->registerDefIsDead(Later.Reg)) continue;
    SDep Edge(&Unit, Kind, Later.Reg);
    if (Kind == SDep::Output)
      Edge.setLatency(SchedModel.computeOutputLatency(&MI, OperandIndex, Later.Unit->getInstr()));
    Later.Unit->addPred(Edge);
    OrdersBreakableEdge |= mayOrderByMemory(Unit, *Later.Unit);
  }

  if (MO.isUse()) {
    Unit.hasPhysRegUses = true;
    insert(Reads, &Unit, OperandIndex, Reg, Own);
    if (RemoveKillFlags) MO.setIsKill(false);
    return;
  }
  addDataEdges(Unit, OperandIndex, Own);
  eraseSubRegisters(Reads, Own);
  if (!MO.isDead()) eraseSubRegisters(Definitions, Own);
  insert(Definitions, &Unit, OperandIndex, Reg, Own);
}

// Operands after those that the description names, which it does not name as implicit either, are the allocator's
// marks of liveness and take no latency.
void BreakerGraph::addDataEdges(SUnit& Unit, unsigned OperandIndex, const RegisterFacts& Own) {
  MachineInstr& MI = *Unit.getInstr();
  const MCRegister Reg = MI.getOperand(OperandIndex).getReg().asMCReg();
  const MCInstrDesc& Description = MI.getDesc();
  const bool MarkedDefinition =
      OperandIndex >= Description.getNumOperands() && !Description.hasImplicitDefOfPhysReg(Reg);
  const TargetSubtargetInfo& Subtarget = MF.getSubtarget();
  for (unsigned Position : findAliases(Reads, Own)) {
    const Operand Reader = Reads.Operands[Position];
    if (Reader.Unit == &Unit) continue;
    MachineInstr* ReaderMI = nullptr;
    SDep Edge(&Unit, SDep::Artificial);
    if (Reader.Index != kExitRead) {
      Unit.hasPhysRegDefs = true;
      Edge = SDep(&Unit, SDep::Data, Reader.Reg);
      ReaderMI = Reader.Unit->getInstr();
    }
    const bool MarkedUse = ReaderMI && unsigned(Reader.Index) >= ReaderMI->getDesc().getNumOperands() &&
                           !ReaderMI->getDesc().hasImplicitUseOfPhysReg(Reader.Reg);
    if (!MarkedDefinition && !MarkedUse) {
      Edge.setLatency(getDataLatency(Unit, OperandIndex, ReaderMI, Reader.Index));
      Subtarget.adjustSchedDependency(&Unit, OperandIndex, Reader.Unit, Reader.Index, Edge);
    } else {
      Edge.setLatency(0);
    }
    Reader.Unit->addPred(Edge);
  }
}

}  // namespace llvm::Vestrel

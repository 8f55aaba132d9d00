// The post-allocation scheduling DAG that the clause former runs on: built from the described operands of each
// instruction alone, so that the implicit operands of register tuples do not hide which instruction wrote a register.

#include "compiler/target/scheduling/post_ra_sched_dag.h"

#include <llvm/CodeGen/TargetSubtargetInfo.h>

namespace llvm::Vestrel {
namespace {

MCRegister getOperandRegister(const MachineOperand& Operand, const TargetRegisterInfo& RegisterInfo) {
  MCRegister Reg = Operand.getReg().asMCReg();
  return Operand.getSubReg() ? RegisterInfo.getSubReg(Reg, Operand.getSubReg()) : Reg;
}

bool isPhysicalRegister(const MachineOperand& Operand) { return Operand.isReg() && Operand.getReg().isPhysical(); }

// The operands that come first, which the instruction's description names. Those after them mark a whole register
// tuple live or dead where an instruction writes or reads only some of its registers, and would hide which instruction
// really wrote a register that a later one reads: the clause former gives a result no register when all its readers
// are near.
unsigned getDescribedOperandCount(const MachineInstr& MI) {
  const MCInstrDesc& Description = MI.getDesc();
  unsigned Described =
      MI.getNumExplicitOperands() + Description.getNumImplicitDefs() + Description.getNumImplicitUses();
  return std::min(Described, MI.getNumOperands());
}

}  // namespace

VestrelPostRASchedDAG::VestrelPostRASchedDAG(MachineFunction& MF, ISA::Features Features)
    : VestrelRegionGraph(MF, /*mli=*/nullptr),
      Units(UnitsByRegister::of(*TRI)),
      Definitions(TRI->getNumRegUnits()),
      Reads(TRI->getNumRegUnits()),
      Features(Features) {}

void VestrelPostRASchedDAG::OperandsByUnit::clear() {
  for (unsigned Unit : Touched) ByUnit[Unit].clear();
  Touched.clear();
}

void VestrelPostRASchedDAG::schedule() {
  assert(Region && "the lowered region is not set");
  buildGraph();
  assert(SUnits.size() == Region->Instructions.size() && "the region is lowered one instruction for each");
  Clauses = formClauses(*Region, SUnits, Features);
}

void VestrelPostRASchedDAG::buildGraph() {
  makeUnits();
  // Bottom up: the sets hold the definitions and uses that come later in the region. The uses are found as the
  // definitions are added, and added after them.
  SmallVector<unsigned, 8> Uses;
  for (SUnit& Unit : reverse(SUnits)) {
    const MachineInstr& MI = *Unit.getInstr();
    const unsigned Described = getDescribedOperandCount(MI);
    Uses.clear();
    for (unsigned Index = 0; Index < Described; ++Index) {
      const MachineOperand& Operand = MI.getOperand(Index);
      if (!isPhysicalRegister(Operand)) continue;
      if (Operand.isDef())
        addPhysRegDeps(&Unit, Index);
      else
        Uses.push_back(Index);
    }
    // An undefined use still names its register in the instruction that the clause former places, so it stays
    // ahead of the next writer and takes its edges as any other use.
    for (unsigned Index : Uses) addPhysRegDeps(&Unit, Index);
  }
  Definitions.clear();
  Reads.clear();
}

// Every register information of the target describes the one register file of its generated tables.
const VestrelPostRASchedDAG::UnitsByRegister& VestrelPostRASchedDAG::UnitsByRegister::of(
    const TargetRegisterInfo& TRI) {
  static const UnitsByRegister Table(TRI);
  assert(Table.Starts.size() == TRI.getNumRegs() + 1 && "a second register file");
  return Table;
}

VestrelPostRASchedDAG::UnitsByRegister::UnitsByRegister(const TargetRegisterInfo& TRI) {
  Starts.reserve(TRI.getNumRegs() + 1);
  // The null register has none.
  Starts.push_back(0);
  for (unsigned Register = 1; Register < TRI.getNumRegs(); ++Register) {
    Starts.push_back(Units.size());
    for (MCRegUnitIterator Unit(Register, &TRI); Unit.isValid(); ++Unit) Units.push_back(*Unit);
  }
  Starts.push_back(Units.size());
}

void VestrelPostRASchedDAG::addPhysRegDeps(SUnit* Unit, unsigned OperandIndex) {
  MachineInstr& MI = *Unit->getInstr();
  MachineOperand& Operand = MI.getOperand(OperandIndex);
  MCRegister Reg = getOperandRegister(Operand, *TRI);
  SDep::Kind Kind = Operand.isDef() ? SDep::Output : SDep::Anti;
  const ArrayRef<unsigned> RegisterUnits = getUnits(Reg);

  for (unsigned RegisterUnit : RegisterUnits) {
    for (const PhysRegSUOper& Entry : Definitions.of(RegisterUnit)) {
      SUnit* Later = Entry.SU;
      if (Later == &ExitSU || Later == Unit) continue;
      MachineInstr& LaterMI = *Later->getInstr();
      if (Kind == SDep::Output && Operand.isDead() && LaterMI.registerDefIsDead(Reg, TRI)) continue;
      SDep Edge(Unit, Kind, Entry.Reg);
      Edge.setLatency(Kind == SDep::Output ? SchedModel.computeOutputLatency(&MI, OperandIndex, &LaterMI) : 0);
      Later->addPred(Edge);
    }
  }

  if (Operand.isUse()) {
    Unit->hasPhysRegUses = true;
    for (unsigned RegisterUnit : RegisterUnits)
      Reads.at(RegisterUnit).push_back(PhysRegSUOper(Unit, OperandIndex, Reg));
    if (RemoveKillFlags) Operand.setIsKill(false);
    return;
  }

  // The readers of a sub-register definition are found through the whole register.
  addPhysRegDataDeps(Unit, OperandIndex, Operand.getSubReg() ? getUnits(Operand.getReg().asMCReg()) : RegisterUnits);
  for (unsigned RegisterUnit : RegisterUnits) {
    Reads.at(RegisterUnit).clear();
    SmallVectorImpl<PhysRegSUOper>& Later = Definitions.at(RegisterUnit);
    if (!Operand.isDead()) {
      Later.clear();
    } else if (Unit->isCall) {
      // Calls keep their order by other edges, and each one defines its registers dead: only the last call stays at
      // the back, or a block of calls would check each one against all the others.
      while (!Later.empty() && Later.back().SU->isCall) Later.pop_back();
    }
    Later.push_back(PhysRegSUOper(Unit, OperandIndex, Reg));
  }
}

// Every use in the sets has an operand: the registers that stay live after the region are the clause former's to
// keep.
void VestrelPostRASchedDAG::addPhysRegDataDeps(SUnit* Unit, unsigned OperandIndex, ArrayRef<unsigned> RegisterUnits) {
  const TargetSubtargetInfo& Subtarget = MF.getSubtarget();
  for (unsigned RegisterUnit : RegisterUnits) {
    for (const PhysRegSUOper& Entry : Reads.of(RegisterUnit)) {
      SUnit* Reader = Entry.SU;
      if (Reader == Unit) continue;
      Unit->hasPhysRegDefs = true;
      MachineInstr& ReaderMI = *Reader->getInstr();
      SDep Edge(Unit, SDep::Data, Entry.Reg);
      Edge.setLatency(getDataLatency(*Unit, OperandIndex, &ReaderMI, Entry.OpIdx));
      Subtarget.adjustSchedDependency(Unit, OperandIndex, Reader, Entry.OpIdx, Edge);
      Reader->addPred(Edge);
    }
  }
}

}  // namespace llvm::Vestrel

// The scheduling graph of one region of a block after register allocation, and the clauses formed from it.
//
// The framework builds the units, one for each machine instruction of the region. The edges of the registers are
// built here over register units, so that an operand depends on another exactly when their registers share a unit,
// however the register file groups registers into tuples:
//
//   r4_r5 = LOAD ...        data edge to the addition, naming r5
//   r6 = FADD r5, r2

#pragma once

#include <llvm/CodeGen/ScheduleDAGInstrs.h>

#include "compiler/target/machine/register_info.h"
#include "compiler/target/scheduling/clause_former.h"

namespace llvm::Vestrel {

class VestrelPostRASchedDAG : public ScheduleDAGInstrs {
 public:
  VestrelPostRASchedDAG(MachineFunction& MF, ISA::Features Features);

  // The region as `enterRegion` gave it, lowered: one instruction for each machine instruction, in their order.
  // `Lowered` must outlive the next `schedule`.
  void setLoweredRegion(const BlockToSchedule& Lowered) { Region = &Lowered; }

  // Builds the region's graph and forms its clauses, which `takeClauses` hands over.
  void schedule() override;
  std::vector<FormedClause> takeClauses() { return std::move(Clauses); }

  // Only the units and the edges of their registers, for `schedule` and for tests.
  void buildGraph();

 private:
  // The framework's own two are not virtual, and its graph builder also orders memory, which the clause former does
  // by the lowered instructions.
  void addPhysRegDeps(SUnit* Unit, unsigned OperandIndex);
  void addPhysRegDataDeps(SUnit* Unit, unsigned OperandIndex, ArrayRef<MCRegister> Roots);

  // The root registers of the units of a register: those of the widest tuple fit inline.
  using UnitRoots = SmallVector<MCRegister, MaxTupleWords>;
  UnitRoots getUnitRoots(MCRegister Register) const;

  ISA::Features Features;
  const BlockToSchedule* Region = nullptr;
  std::vector<FormedClause> Clauses;
};

}  // namespace llvm::Vestrel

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

  // The root registers of the units of a register: those of the widest tuple fit inline. Found once for each register
  // that the function's regions name.
  using UnitRoots = SmallVector<MCRegister, MaxTupleWords>;
  const UnitRoots& getUnitRoots(MCRegister Register) {
    const std::optional<UnitRoots>& Roots = RootsOf[Register];
    return Roots ? *Roots : findUnitRoots(Register);
  }
  const UnitRoots& findUnitRoots(MCRegister Register);

  // The operands seen below the instruction being added, by the root registers of the units that they cover, each in
  // the order they came: the framework's sets of definitions and uses, which the region clears for every register.
  class OperandsByRoot {
   public:
    explicit OperandsByRoot(unsigned RegisterCount) : ByRoot(RegisterCount) {}
    ArrayRef<PhysRegSUOper> of(MCRegister Root) const { return ByRoot[Root]; }
    SmallVectorImpl<PhysRegSUOper>& at(MCRegister Root) {
      SmallVector<PhysRegSUOper, 4>& Operands = ByRoot[Root];
      if (Operands.empty()) Touched.push_back(Root);
      return Operands;
    }
    void clear();

   private:
    std::vector<SmallVector<PhysRegSUOper, 4>> ByRoot;  // by register
    std::vector<MCRegister> Touched;                    // the roots that `at` was asked for since `clear`
  };

  std::vector<std::optional<UnitRoots>> RootsOf;  // by register
  OperandsByRoot Definitions, Reads;
  ISA::Features Features;
  const BlockToSchedule* Region = nullptr;
  std::vector<FormedClause> Clauses;
};

}  // namespace llvm::Vestrel

// The scheduling graph of one region of a block after register allocation, and the clauses formed from it.
//
// The units are made as the framework makes them, one for each machine instruction of the region. The edges of the
// registers are built here over register units, so that an operand depends on another exactly when their registers
// share a unit, however the register file groups registers into tuples:
//
//   r4_r5 = LOAD ...        data edge to the addition, naming r5
//   r6 = FADD r5, r2

#pragma once

#include "compiler/target/machine/register_info.h"
#include "compiler/target/scheduling/clause_former.h"
#include "compiler/target/scheduling/region_graph.h"

namespace llvm::Vestrel {

class VestrelPostRASchedDAG : public VestrelRegionGraph {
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
  void addPhysRegDataDeps(SUnit* Unit, unsigned OperandIndex, ArrayRef<unsigned> RegisterUnits);

  // The register units of every register of the register file, in the register file's order, found once in the
  // process: each register's units lie together, so that an operand finds its own by two reads.
  class UnitsByRegister {
   public:
    static const UnitsByRegister& of(const TargetRegisterInfo& TRI);
    ArrayRef<unsigned> get(MCRegister Register) const {
      return ArrayRef(Units).slice(Starts[Register], Starts[Register + 1] - Starts[Register]);
    }

   private:
    explicit UnitsByRegister(const TargetRegisterInfo& TRI);
    std::vector<unsigned> Starts;  // by register, and one past the last: where its units start in `Units`
    std::vector<unsigned> Units;
  };
  ArrayRef<unsigned> getUnits(MCRegister Register) const { return Units.get(Register); }

  // The operands seen below the instruction being added, by the register units that they cover, each in the order
  // they came: the framework's sets of definitions and uses, which the region clears for every unit. A function
  // makes one for each kind, sized by the register file's units, which are far fewer than its registers. Each entry
  // holds the register that its operand names, which the edges to it name, so that an edge need not read the
  // operand again.
  class OperandsByUnit {
   public:
    explicit OperandsByUnit(unsigned UnitCount) : ByUnit(UnitCount) {}
    ArrayRef<PhysRegSUOper> of(unsigned Unit) const { return ByUnit[Unit]; }
    LLVM_ATTRIBUTE_ALWAYS_INLINE SmallVectorImpl<PhysRegSUOper>& at(unsigned Unit) {
      SmallVector<PhysRegSUOper, 4>& Operands = ByUnit[Unit];
      if (Operands.empty()) Touched.push_back(Unit);
      return Operands;
    }
    void clear();

   private:
    std::vector<SmallVector<PhysRegSUOper, 4>> ByUnit;  // by register unit
    std::vector<unsigned> Touched;                      // the units that `at` was asked for since `clear`
  };

  const UnitsByRegister& Units;
  OperandsByUnit Definitions, Reads;
  ISA::Features Features;
  const BlockToSchedule* Region = nullptr;
  std::vector<FormedClause> Clauses;
};

}  // namespace llvm::Vestrel

// The dependence graph of one region that the anti-dependency breaker reads: the framework's graph, edge for edge and
// in the framework's order, with its register edges found another way. The framework looks up, for each register
// operand, every register that aliases the operand's register, which for a word of this register file is some two
// dozen runs and for a run of eight words over a hundred; here the operands seen so far are kept by the register
// units that they cover, and an operand looks up only its own units:
//
//   r5 = FADD ...          looks up unit r5: the readers of r5, of r4_r5, of r5..r12 below it
//   ... = FMUL r4_r5, ...
//
// A region that holds a call, a bundle or a debug instruction is built by the framework itself, whose debug values
// this graph does not repeat. Of the framework's memory and barrier edges the breaker weighs only those that join the
// two ends of an anti or output edge: a region where no such edge joins two instructions that the framework may order
// by memory keeps this graph without them, and any other region is built by the framework, from the first such edge
// that the walk up the region meets.

#pragma once

#include <llvm/ADT/BitVector.h>
#include <llvm/ADT/DenseMap.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>

#include <vector>

#include "compiler/target/scheduling/region_graph.h"
#include "compiler/target/scheduling/register_file_cache.h"

namespace llvm::Vestrel {

// How the framework may order an instruction by memory, besides registers, taken widely: it orders invariant loads
// and loads with no ordered reference by nothing.
struct MemoryRole {
  bool IsBarrier;  // ordered against every instruction that takes part below and above it
  bool Accesses;
  bool Stores;
  bool RaisesException;  // ordered against barriers only

  static MemoryRole of(const MachineInstr& MI) {
    return {MI.hasUnmodeledSideEffects() || MI.hasOrderedMemoryRef(), MI.mayLoad() || MI.mayStore(), MI.mayStore(),
            MI.mayRaiseFPException()};
  }
  bool takesPart() const { return IsBarrier || Accesses || RaisesException; }
  // Whether the framework may join the two by a memory or barrier edge.
  static bool mayOrder(const MemoryRole& First, const MemoryRole& Second) {
    if ((First.IsBarrier && Second.takesPart()) || (Second.IsBarrier && First.takesPart())) return true;
    return First.Accesses && Second.Accesses && (First.Stores || Second.Stores);
  }
};

// Whether only the framework builds the graph of a region that holds the instruction: a debug value, a bundle or a
// call.
bool needsFrameworkFor(const MachineInstr& MI);

// Whether the function keeps a register's value constant, which the framework draws no edge of, found when its
// regions first name the register.
class ConstantRegisters {
 public:
  ConstantRegisters(const MachineRegisterInfo& MRI, unsigned RegisterCount)
      : MRI(MRI), ConstancyOf(RegisterCount, Constancy::Unknown) {}

  bool isConstant(MCRegister Reg) {
    if (ConstancyOf[Reg] == Constancy::Unknown)
      ConstancyOf[Reg] = MRI.isConstantPhysReg(Reg) ? Constancy::Constant : Constancy::Changing;
    return ConstancyOf[Reg] == Constancy::Constant;
  }

 private:
  enum class Constancy : uint8_t { Unknown, Constant, Changing };
  const MachineRegisterInfo& MRI;
  std::vector<Constancy> ConstancyOf;  // by register
};

class BreakerGraph : public VestrelRegionGraph {
 public:
  explicit BreakerGraph(MachineFunction& MF, bool RemoveKillFlags = false);

  void schedule() override {}

  // Builds the units of the entered region and their edges, as `buildSchedGraph` does: the same edges with the same
  // latencies, in the same order in each unit's lists; but for the memory and barrier edges of a region where none of
  // them could join the ends of an anti or output edge, which it leaves out.
  void buildGraph(AAResults* Aliases);

 private:
  // What the edges of a register need of the register file. Found once in the process for each register that a
  // compile's regions name.
  struct RegisterFacts {
    SmallVector<unsigned, 8> Units;
    // By register: its place among the registers that alias this one, in the order of the framework's walk over them.
    DenseMap<unsigned, unsigned> AliasOrder;
    BitVector SubRegistersAndSelf;
  };
  static RegisterFacts findFacts(const TargetRegisterInfo& TRI, MCRegister Reg);
  using SharedFacts = RegisterFileCache<RegisterFacts, findFacts>;
  // The operand index of a read by the region's exit, which has no instruction of its own.
  static constexpr int kExitRead = -1;
  // An operand seen below the instruction being added, as the framework's sets of definitions and uses hold it.
  struct Operand {
    SUnit* Unit;
    int Index;  // kExitRead for a register that the region's exit reads
    MCRegister Reg;
    bool Live = true;
  };
  // The operands of one kind that are live, and by register unit the positions of those that cover it.
  struct OperandSet {
    std::vector<Operand> Operands;  // in the order they were added
    std::vector<SmallVector<unsigned, 4>> ByUnit;
    std::vector<unsigned> SeenIn;  // by position, the last search that found the operand
  };

  const RegisterFacts& getFacts(MCRegister Reg) { return Facts.get(*TRI, Reg); }
  void clear(OperandSet& Set);
  bool needsFramework() const;
  // The memory roles of the region's units, by unit number.
  void findMemoryRoles();
  // Whether the framework may order the two units by memory.
  bool mayOrderByMemory(const SUnit& Earlier, const SUnit& Later) const;
  // Builds the register edges, and returns true; but stops, and returns false, at the first anti or output edge that
  // joins two units that the framework may order by memory, as the framework's graph is then the region's.
  bool buildRegisterEdges();
  void reserveOperands();
  void addExitUses();
  void insert(OperandSet& Set, SUnit* Unit, int Index, MCRegister Reg, const RegisterFacts& Own);
  bool contains(const OperandSet& Set, MCRegister Reg);
  // The live operands of `Set` whose registers alias the register of `Own`, in the order in which the framework
  // visits them.
  ArrayRef<unsigned> findAliases(OperandSet& Set, const RegisterFacts& Own);
  void eraseSubRegisters(OperandSet& Set, const RegisterFacts& Own);

  void addRegisterEdges(SUnit& Unit, unsigned OperandIndex);
  void addDataEdges(SUnit& Unit, unsigned OperandIndex, const RegisterFacts& Own);

  std::vector<MemoryRole> Roles;  // by unit number
  bool AnyTakesPart = false;
  bool OrdersBreakableEdge = false;
  SharedFacts& Facts;
  ConstantRegisters Constants;
  OperandSet Definitions, Reads;
  SmallVector<unsigned, 16> Found;
  unsigned Search = 0;
};

}  // namespace llvm::Vestrel

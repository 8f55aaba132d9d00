// The figures that the static count records along the paths of finished code.

#include <llvm/IR/Constants.h>

#include "compiler/target/emission/resource_figures.h"
#include "compiler/target/machine/function_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

using ISA::Opcode;
using ISA::Operand;

class StaticInstrCount : public EmptyFunction {
 protected:
  StaticInstrCount() {
    Entry = createMachineFunction("__entry_main");
    M->getOrInsertNamedMetadata(StatisticsName);
  }

  MachineBasicBlock* addBlock() {
    MachineBasicBlock* Block = Entry->CreateMachineBasicBlock();
    Entry->push_back(Block);
    return Block;
  }

  // A clause of `Tuples` arithmetic tuples in `Block`.
  Clause& addClause(MachineBasicBlock* Block, unsigned Tuples) {
    ISA::VestrelTuple Tuple = ISA::initTupleNops(/*is64=*/false);
    Tuple[ISA::Pipe::Fma] = {Opcode::FMA_F32, Operand::reg(0), {Operand::reg(1), Operand::reg(2), Operand::reg(3)}};
    return getFunctionCode(*Entry).Clauses.emplace_back(Clause{{.tuples = std::vector(Tuples, Tuple)}, Block});
  }

  void link(unsigned From, unsigned To) {
    std::vector<Clause>& Clauses = getFunctionCode(*Entry).Clauses;
    Clauses[From].Successors.push_back(To);
    Clauses[To].Predecessors.push_back(From);
    const_cast<MachineBasicBlock*>(Clauses[From].Block)
        ->addSuccessor(const_cast<MachineBasicBlock*>(Clauses[To].Block));
  }

  // The tuple counts of the records of the function: in all, then along the shortest and the longest path where
  // they are known.
  std::vector<uint64_t> measure() {
    std::unique_ptr<Pass> Count(createVestrelStaticInstrCountPass());
    runMachinePass(static_cast<MachineFunctionPass&>(*Count), *Entry);
    const NamedMDNode& Statistics = *M->getNamedMetadata(StatisticsName);
    EXPECT_EQ(Statistics.getNumOperands(), 1u);
    std::vector<uint64_t> Tuples;
    for (const MDOperand& Record : drop_begin(Statistics.getOperand(0)->operands())) {
      constexpr unsigned ArithmeticField = 0;
      Tuples.push_back(
          mdconst::extract<ConstantInt>(cast<MDNode>(Record)->getOperand(ArithmeticField))->getZExtValue());
    }
    return Tuples;
  }

  std::unique_ptr<MachineFunction> Entry;
};

// The block where the threads end is laid out before the block that leads there: the paths still reach it.
//
//   start (1 tuple) -> late (3 tuples) -> end (2 tuples), laid out start, end, late
TEST_F(StaticInstrCount, APathReachesABlockLaidOutBeforeItsPredecessor) {
  MachineBasicBlock* Start = addBlock();
  MachineBasicBlock* End = addBlock();
  MachineBasicBlock* Late = addBlock();
  addClause(Start, 1);
  addClause(End, 2).header.setEnds();
  addClause(Late, 3);
  link(0, 2);
  link(2, 1);
  EXPECT_EQ(measure(), (std::vector<uint64_t>{6, 6, 6}));
}

// Of two ways to the end the shorter and the longer are told apart; a loop leaves the longest unknown.
TEST_F(StaticInstrCount, TheShortestAndTheLongestPathFollowTheBranches) {
  MachineBasicBlock* Start = addBlock();
  MachineBasicBlock* Short = addBlock();
  MachineBasicBlock* Long = addBlock();
  MachineBasicBlock* End = addBlock();
  addClause(Start, 1);
  addClause(Short, 1);
  addClause(Long, 4);
  addClause(End, 1).header.setEnds();
  link(0, 1);
  link(0, 2);
  link(1, 3);
  link(2, 3);
  EXPECT_EQ(measure(), (std::vector<uint64_t>{7, 3, 6}));

  M->getNamedMetadata(StatisticsName)->clearOperands();
  link(2, 2);
  EXPECT_EQ(measure(), (std::vector<uint64_t>{7, 3}));
}

}  // namespace
}  // namespace llvm::Vestrel

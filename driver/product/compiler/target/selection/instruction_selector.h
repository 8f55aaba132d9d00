#pragma once

#include <llvm/CodeGen/SelectionDAGISel.h>

namespace llvm {

// Turns the nodes that lowering leaves into machine instructions, mostly by the table of patterns. It gives every
// modifier node an instruction of its own, and every constant a move; the machine passes fold them into their users.
class VestrelDAGToDAGISel : public SelectionDAGISel {
 public:
  explicit VestrelDAGToDAGISel(TargetMachine& TM) : SelectionDAGISel(TM, CodeGenOpt::Default) {}

  StringRef getPassName() const override { return "Vestrel DAG-to-DAG Pattern Instruction Selection"; }
  void Select(SDNode* N) override;
  // Selects the function, then keeps the code of calls that must not be merged out of the passes that merge
  // identical code of neighbouring blocks.
  bool runOnMachineFunction(MachineFunction& MF) override;
};

}  // namespace llvm

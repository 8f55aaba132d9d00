// The instruction selector of the back-end.
#pragma once

#include <llvm/CodeGen/SelectionDAGISel.h>

#include <optional>

#include "compiler/target/lowering/node_builder.h"

namespace llvm {

// Turns the nodes that lowering leaves into machine instructions, mostly by the table of patterns. Modifier nodes wait
// until all else is selected: then the instructions around them take them as modifiers, and only those that none can
// take become instructions of their own. Every constant becomes a move, which the machine passes fold into its users.
class VestrelDAGToDAGISel : public SelectionDAGISel {
 public:
  explicit VestrelDAGToDAGISel(TargetMachine& TM) : SelectionDAGISel(TM, CodeGenOpt::Default), Immediates(*CurDAG) {}

  StringRef getPassName() const override { return "Vestrel DAG-to-DAG Pattern Instruction Selection"; }
  void Select(SDNode* N) override;
  // Selects the function, then keeps the code of calls that must not be merged out of the passes that merge
  // identical code of neighbouring blocks.
  bool runOnMachineFunction(MachineFunction& MF) override;
  // Each block's graph, before and after its nodes are selected; the block of a wide indirect branch is selected
  // without branch probabilities from the end of the block before it to the start of its own graph.
  void PreprocessISelDAG() override;
  void PostprocessISelDAG() override;

  // Selects `N` as an instruction of its own and gives the machine node that replaced it.
  SDNode* selectOnItsOwn(SDNode* N);

 private:
  // The immediates of the block's DAG, from its first node until its last modifier is selected, which the target
  // lowering's hooks take too.
  Vestrel::ImmediateTable Immediates;
  // The branch probabilities that the block of a wide indirect branch is selected without, until they are restored.
  BranchProbabilityInfo* HeldProbabilities = nullptr;

  void holdProbabilitiesForNextBlock();
  void restoreProbabilities();
};

}  // namespace llvm

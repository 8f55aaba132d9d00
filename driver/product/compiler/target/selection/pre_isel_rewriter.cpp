// Packs the words of each staged texture lookup into the register tuple that its message reads.

#include "compiler/target/selection/pre_isel_rewriter.h"

#include "compiler/target/lowering/node_builder.h"
#include "compiler/target/machine/register_info.h"

namespace llvm {

using namespace Vestrel;

namespace {

// The registers that a staged lookup reads, padded to the width of its result.
SDValue packStagedWords(const NodeBuilder& B, SDNode* N, ArrayRef<SDUse> Staged) {
  EVT Tuple = N->getValueType(0);
  NodeBuilder::Words Registers(Staged.begin(), Staged.end());
  unsigned Width = Tuple == MVT::Untyped ? MaxTupleWords : getWordCount(Tuple);
  while (Registers.size() < Width) Registers.push_back(B.undefined());
  return B.node(VestrelISD::REG_SEQUENCE, Tuple, Registers);
}

}  // namespace

bool VestrelPreISelRewriter::hasStagedLookups(const SelectionDAG& DAG) {
  return any_of(DAG.allnodes(),
                [](const SDNode& N) { return VestrelISD::getStagedWordCount(N.getOpcode()).value_or(0) != 0; });
}

bool VestrelPreISelRewriter::visit(SDNode* N) {
  std::optional<unsigned> StagedWords = VestrelISD::getStagedWordCount(N->getOpcode());
  if (!StagedWords || *StagedWords == 0) return false;
  NodeBuilder B(DAG, SDLoc(N));
  ArrayRef<SDUse> Operands = N->ops();
  ArrayRef<SDUse> Leading = Operands.take_front(VestrelISD::FirstStagedOperand);
  NodeBuilder::Words Packed(Leading.begin(), Leading.end());
  Packed.push_back(packStagedWords(B, N, Operands.slice(VestrelISD::FirstStagedOperand, *StagedWords)));
  Packed.push_back(Operands.back());
  SDValue Lookup = B.node(N->getOpcode(), N->getValueType(0), Packed);
  Deferred.push_back({SDValue(N, 0), Lookup});
  return true;
}

void VestrelPreISelRewriter::finish() {
  for (const Replacement& Each : Deferred) DAG.ReplaceAllUsesOfValueWith(Each.Old, Each.New);
}

}  // namespace llvm

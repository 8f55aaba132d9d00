// The chains of token factors of very many, ordered in groups by their place in the source.

#include "compiler/target/selection/wide_token_factors.h"

#include <optional>

namespace llvm {
namespace {

// Narrower token factors stay as they are: wider than any that a block of common size makes.
constexpr unsigned MaxChains = 256;
constexpr unsigned ChainsPerGroup = 64;

// An order of 0 is no place in the source: the scheduler takes such chains before the others.
bool hasSourceOrder(SDValue Chain) { return Chain->getIROrder() != 0; }

// The operand that is the chain of `N`: the first of a target node, the last of a machine node, which has only its glue
// after it.
std::optional<unsigned> findChainOperand(const SDNode* N) {
  for (unsigned Index = N->getNumOperands(); Index-- > 0;) {
    if (N->getOperand(Index).getValueType() == MVT::Other) return Index;
  }
  return std::nullopt;
}

// Groups of `ChainsPerGroup` chains or a few more, so that the chains of one place in the source share their group,
// earliest first.
SmallVector<ArrayRef<SDValue>, 16> groupChains(SmallVectorImpl<SDValue>& Chains) {
  stable_sort(Chains, [](SDValue Left, SDValue Right) { return Left->getIROrder() < Right->getIROrder(); });
  SmallVector<ArrayRef<SDValue>, 16> Groups;
  for (size_t Start = 0; Start < Chains.size();) {
    size_t End = std::min<size_t>(Start + ChainsPerGroup, Chains.size());
    while (End < Chains.size() && Chains[End]->getIROrder() == Chains[End - 1]->getIROrder()) ++End;
    Groups.push_back(makeArrayRef(Chains).slice(Start, End - Start));
    Start = End;
  }
  return Groups;
}

// Makes the first chain of each group wait on the group before. `Earlier` holds the nodes of the groups before and
// `Visited` the nodes found above them: the first chain of a group that is among them must not wait on them.
bool linkGroups(SelectionDAG& DAG, ArrayRef<ArrayRef<SDValue>> Groups) {
  SmallPtrSet<const SDNode*, 32> Visited;
  SmallVector<const SDNode*, 64> Earlier;
  bool Linked = false;
  for (size_t Index = 1; Index < Groups.size(); ++Index) {
    ArrayRef<SDValue> Before = Groups[Index - 1];
    for (SDValue Chain : Before) Earlier.push_back(Chain.getNode());
    SDNode* First = Groups[Index].front().getNode();
    std::optional<unsigned> ChainOperand = findChainOperand(First);
    if (!ChainOperand) continue;
    if (SDNode::hasPredecessorHelper(First, Visited, Earlier)) continue;
    SDLoc Place(First);
    SDValue Waited = DAG.getNode(ISD::TokenFactor, Place, MVT::Other, Before);
    SmallVector<SDValue, 8> Operands(First->op_begin(), First->op_end());
    Operands[*ChainOperand] = DAG.getNode(ISD::TokenFactor, Place, MVT::Other, Operands[*ChainOperand], Waited);
    if (SDNode* Updated = DAG.UpdateNodeOperands(First, Operands); Updated != First)
      DAG.ReplaceAllUsesWith(First, Updated);
    Linked = true;
  }
  return Linked;
}

}  // namespace

bool orderWideTokenFactors(SelectionDAG& DAG) {
  SmallVector<SmallVector<SDValue, 0>, 2> Wide;
  for (SDNode& N : DAG.allnodes()) {
    if (N.getOpcode() != ISD::TokenFactor || N.getNumOperands() <= MaxChains) continue;
    copy_if(N.op_values(), std::back_inserter(Wide.emplace_back()), hasSourceOrder);
  }
  bool Linked = false;
  for (SmallVector<SDValue, 0>& Chains : Wide) Linked |= linkGroups(DAG, groupChains(Chains));
  return Linked;
}

}  // namespace llvm

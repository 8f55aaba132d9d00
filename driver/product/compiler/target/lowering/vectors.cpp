// Construction and taking apart of vectors, in terms of the words that hold them.

#include "compiler/target/lowering/lowering.h"

namespace llvm::Vestrel {
namespace {

using Words = NodeBuilder::Words;

// An element operand may be wider than the element, which then takes its low bits.
SDValue asElement(const NodeBuilder& B, EVT Vector, SDValue Operand) {
  return B.resize(Vector.getVectorElementType(), Operand);
}

SDValue isLane(const NodeBuilder& B, SDValue Index, unsigned Lane) {
  return B.compare(B.DAG.getZExtOrTrunc(Index, B.DL, MVT::i32), ISD::SETEQ, B.word(Lane));
}

Words lanesOfShuffle(const NodeBuilder& B, const ShuffleVectorSDNode& Shuffle) {
  EVT VT = Shuffle.getValueType(0);
  int Count = VT.getVectorNumElements();
  Words Lanes;
  for (int Picked : Shuffle.getMask()) {
    Lanes.push_back(Picked < 0 ? B.undefined(VT.getVectorElementType())
                               : B.extractLane(Shuffle.getOperand(Picked / Count), Picked % Count));
  }
  return Lanes;
}

Words lanesAfterInsertion(const NodeBuilder& B, SDValue Insert) {
  Words Lanes = B.extractLanes(Insert.getOperand(0));
  SDValue Element = asElement(B, Insert.getValueType(), Insert.getOperand(1));
  // The comparisons fold away for a constant index.
  for (auto Lane : enumerate(Lanes))
    Lane.value() = B.select(isLane(B, Insert.getOperand(2), Lane.index()), Element, Lane.value());
  return Lanes;
}

Words rearrangedLanes(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  Words Lanes;
  switch (Op.getOpcode()) {
    case ISD::VECTOR_SHUFFLE: return lanesOfShuffle(B, *cast<ShuffleVectorSDNode>(Op));
    case ISD::INSERT_VECTOR_ELT: return lanesAfterInsertion(B, Op);
    case ISD::CONCAT_VECTORS:
      for (SDValue Part : Op->op_values()) append_range(Lanes, B.extractLanes(Part));
      return Lanes;
    case ISD::EXTRACT_SUBVECTOR:
      for (unsigned Lane = 0; Lane < VT.getVectorNumElements(); ++Lane)
        Lanes.push_back(B.extractLane(Op.getOperand(0), Op.getConstantOperandVal(1) + Lane));
      return Lanes;
    case ISD::INSERT_SUBVECTOR:
      Lanes = B.extractLanes(Op.getOperand(0));
      copy(B.extractLanes(Op.getOperand(1)), Lanes.begin() + Op.getConstantOperandVal(2));
      return Lanes;
    default:
      Lanes.assign(VT.getVectorNumElements(), B.undefined(VT.getVectorElementType()));
      Lanes.front() = asElement(B, VT, Op.getOperand(0));
      return Lanes;
  }
}

}  // namespace

// A vector of one word is an instruction. Wider ones are tuples of such words.
SDValue lowerBUILD_VECTOR(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  if (getWordCount(VT) == 1) return Op;

  EVT Element = VT.getVectorElementType();
  unsigned GroupWidth = getLaneGroupWidth(VT);
  Words Lanes;
  for (SDValue Operand : Op->op_values()) Lanes.push_back(asElement(B, VT, Operand));
  Lanes.resize(alignTo(Lanes.size(), GroupWidth), B.undefined(Element));

  Words Parts;
  for (size_t First = 0; First < Lanes.size(); First += GroupWidth) {
    if (GroupWidth == 1) {
      append_range(Parts, B.splitIntoRegisterWords(Lanes[First]));
      continue;
    }
    EVT Group = EVT::getVectorVT(*B.DAG.getContext(), Element, GroupWidth);
    Parts.push_back(B.DAG.getBuildVector(Group, B.DL, makeArrayRef(Lanes).slice(First, GroupWidth)));
  }
  return B.joinRegisterWords(VT, Parts);
}

// An index that is a constant picks its lane at once, in place of the chain of selects that would fold to that lane,
// and takes no other lane apart. As in the chain, the index is taken as a word, and an index past the last lane picks
// lane 0.
SDValue lowerEXTRACT_VECTOR_ELT(const NodeBuilder& B, SDValue Op) {
  SDValue Vector = Op.getOperand(0);
  if (auto* Index = dyn_cast<ConstantSDNode>(Op.getOperand(1))) {
    uint64_t Lane = Index->getAPIntValue().zextOrTrunc(WordBits).getZExtValue();
    if (Lane >= Vector.getValueType().getVectorNumElements()) Lane = 0;
    return B.resize(Op.getValueType(), B.extractLane(Vector, Lane));
  }
  Words Lanes = B.extractLanes(Vector);
  SDValue Chosen = Lanes.front();
  for (unsigned Lane = 1; Lane < Lanes.size(); ++Lane)
    Chosen = B.select(isLane(B, Op.getOperand(1), Lane), Lanes[Lane], Chosen);
  return B.resize(Op.getValueType(), Chosen);
}

SDValue lowerLaneRearrangement(const NodeBuilder& B, SDValue Op) {
  return B.DAG.getBuildVector(Op.getValueType(), B.DL, rearrangedLanes(B, Op));
}

}  // namespace llvm::Vestrel

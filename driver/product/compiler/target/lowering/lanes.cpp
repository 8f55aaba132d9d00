// Operations across the lanes of a warp. Four consecutive lanes form a quad of pixels: bit 0 of the lane number is the
// column, and bit 1 the row.

#include "compiler/program/intrinsic_builder.h"
#include "compiler/target/lowering/lowering.h"
#include "compiler/target/lowering/machine_nodes.h"

namespace llvm::Vestrel {
namespace {

using quor::LaneShuffleWord;

enum Direction : uint32_t { AlongX = 1, AlongY = 2 };

Mod getCluster(unsigned Code) {
  constexpr Mod Clusters[] = {Mod::subgroup2, Mod::subgroup4, Mod::subgroup8};
  return Clusters[std::min<size_t>(Code, std::size(Clusters) - 1)];
}

SDValue buildLaneShuffle(const NodeBuilder& B, SDValue X, SDValue Lane, Modifiers How) {
  NodeBuilder::Words Parts = B.splitIntoRegisterWords(X);
  SDValue List = B.DAG.getTargetConstant(How.bits(), B.DL, MVT::i64);
  for (SDValue& Word : Parts) Word = B.node(VestrelISD::LANE_SHUFFLE_MOD, MVT::i32, {Word, Lane, List});
  return B.joinRegisterWords(X.getValueType(), Parts);
}

// The difference between the lane of the quad that follows `First` in that direction, and `First`.
SDValue buildDifference(const NodeBuilder& B, SDValue X, SDValue First, Direction Along, Mod Cluster) {
  return B.binary(ISD::FSUB, buildLaneShuffle(B, X, B.binary(ISD::OR, First, Along), {Cluster}),
                  buildLaneShuffle(B, X, First, {Cluster}));
}

// One difference for the whole quad: from its first lane to the next one in that direction.
SDValue lowerCoarseDerivative(const NodeBuilder& B, SDValue X, Direction Along) {
  return buildDifference(B, X, B.word(0), Along, Mod::subgroup4);
}

// A difference for each row (along x) or column (along y) of the quad, within the pair of lanes that the lane is in.
SDValue lowerFineDerivative(const NodeBuilder& B, SDValue X, Direction Along) {
  if (Along == AlongX) return buildDifference(B, X, B.word(0), AlongX, Mod::subgroup2);
  SDValue Column = B.binary(
      ISD::AND,
      B.buildFAURead(ISA::getFAUSlotName(ISA::FauSlot::LaneId).data(), MVT::i32, VestrelISD::FauSelector::LowWord),
      AlongX);
  return buildDifference(B, X, Column, AlongY, Mod::subgroup4);
}

SDValue lowerLaneShuffleIntrinsic(const NodeBuilder& B, ArrayRef<SDUse> Operands) {
  using enum ISA::ModId;
  constexpr Mod Accesses[] = {none, xor_, accumulate, shift};
  constexpr Mod Identities[] = {zero,   umax,   i1, v2i1, smin, smax, v2smin, v2smax,
                                v4smin, v4smax, f1, v2f1, infn, inf,  v2infn, v2inf};
  auto Control = LaneShuffleWord::from_bits(cast<ConstantSDNode>(Operands[2])->getZExtValue());
  size_t Access = std::min<size_t>(size_t(Control.get(LaneShuffleWord::kAccess)), std::size(Accesses) - 1);
  return buildLaneShuffle(B, Operands[0], Operands[1],
                          {getCluster(Control.get(LaneShuffleWord::kCluster)),
                           Identities[Control.get(LaneShuffleWord::kIdentity)], Accesses[Access]});
}

// The ballot of a cluster of 2 << C lanes.
SDValue lowerIntrinsic1659(const NodeBuilder& B, SDNode* N) {
  constexpr unsigned ChainOperand = 0, PredicateOperand = 2, ClusterOperand = 3;
  Modifiers List = {getCluster(N->getConstantOperandVal(ClusterOperand))};
  SDValue Ballot = B.DAG.getNode(VestrelISD::INTRINSIC_1659_MOD, B.DL, N->getVTList(),
                                 {N->getOperand(ChainOperand), N->getOperand(PredicateOperand),
                                  B.DAG.getTargetConstant(List.bits(), B.DL, MVT::i64)});
  return B.DAG.getMergeValues({Ballot, Ballot.getValue(1)}, B.DL);
}

}  // namespace

SDValue lowerCrossLaneIntrinsic(const NodeBuilder& B, SDValue Op) {
  SDNode* N = Op.getNode();
  ArrayRef<SDUse> Operands = getValueOperands(N);
  switch (getIntrinsic(N)) {
    case Intr::DerivativeXCoarse: return lowerCoarseDerivative(B, Operands[0], AlongX);
    case Intr::DerivativeYCoarse: return lowerCoarseDerivative(B, Operands[0], AlongY);
    case Intr::DerivativeXFine: return lowerFineDerivative(B, Operands[0], AlongX);
    case Intr::DerivativeYFine: return lowerFineDerivative(B, Operands[0], AlongY);
    case Intr::LaneShuffle: return lowerLaneShuffleIntrinsic(B, Operands);
    case Intr::Ballot: return lowerIntrinsic1659(B, N);
    default: return {};
  }
}

}  // namespace llvm::Vestrel

// What LLVM's own combines learn of the target's nodes: which bits of a value are known, and how many of its top bits
// copy its sign. A re-typing regroups the bits of its source's lanes, and the lane moves of a word move its halves
// and bytes, so known bits flow through both. For a re-typing of an i32 whose top 20 bits copy its sign:
//
//   v2i16 RETYPE(x)   =>   lane 1 (bits 16-31): 16 sign bits, lane 0 (bits 0-15): 4 sign bits

#include <llvm/CodeGen/SelectionDAG.h>
#include <llvm/Support/KnownBits.h>

#include "compiler/target/lowering/node_builder.h"
#include "compiler/target/lowering/nodes.h"
#include "compiler/target/lowering/target_lowering.h"

namespace llvm {
namespace {

using Vestrel::ByteBits;
using Vestrel::HalfBits;
using Vestrel::WordBits;

unsigned getLaneCount(EVT VT) { return VT.isVector() ? VT.getVectorNumElements() : 1; }

// The demanded lanes that stand for lane `Lane` of `V` alone; a scalar is its own lane 0.
APInt getLaneMask(SDValue V, unsigned Lane) {
  return V.getValueType().isVector() ? APInt::getOneBitSet(getLaneCount(V.getValueType()), Lane) : APInt(1, 1);
}

// Whether the lanes of `VT` are bits that a re-typing can regroup: not a tuple, a chain or glue.
bool hasLanesOfBits(EVT VT) { return VT.isSimple() && (VT.isInteger() || VT.isFloatingPoint()); }

// How a re-typing meets its source's lanes: each source lane splits into `Ratio` result lanes, or each result lane
// gathers `Ratio` source lanes, the lowest first.
struct Regrouping {
  bool Narrows;
  unsigned Ratio;
  unsigned SourceBits;
  unsigned SourceLanes;
};

std::optional<Regrouping> getRegrouping(SDValue Source, unsigned ResultBits) {
  EVT VT = Source.getValueType();
  if (!hasLanesOfBits(VT)) return std::nullopt;
  unsigned SourceBits = VT.getScalarSizeInBits();
  unsigned Wider = std::max(SourceBits, ResultBits);
  unsigned Narrower = std::min(SourceBits, ResultBits);
  if (Wider % Narrower) return std::nullopt;
  return Regrouping{ResultBits < SourceBits, Wider / Narrower, SourceBits, getLaneCount(VT)};
}

// The known bits of a lane of `V`, asked once for each lane however many result lanes it feeds.
class LaneBits {
 public:
  LaneBits(SDValue V, const SelectionDAG& DAG, unsigned Depth) : V(V), DAG(DAG), Depth(Depth) {}

  KnownBits known(unsigned Lane) {
    if (!Known.count(Lane)) Known.try_emplace(Lane, DAG.computeKnownBits(V, getLaneMask(V, Lane), Depth + 1));
    return Known.find(Lane)->second;
  }
  unsigned signBits(unsigned Lane) {
    if (!SignBits.count(Lane)) SignBits[Lane] = DAG.ComputeNumSignBits(V, getLaneMask(V, Lane), Depth + 1);
    return SignBits[Lane];
  }

 private:
  SDValue V;
  const SelectionDAG& DAG;
  unsigned Depth;
  SmallDenseMap<unsigned, KnownBits, 4> Known;
  SmallDenseMap<unsigned, unsigned, 4> SignBits;
};

// The known bits of `V` seen as lanes of `Width` bits, over the demanded ones. A result lane that lies beyond the
// source's lanes is undefined, and so is any of its parts that does.
KnownBits computeKnownBitsOfRetyped(SDValue V, unsigned Width, const APInt& DemandedElts, const SelectionDAG& DAG,
                                    unsigned Depth) {
  std::optional<Regrouping> Groups = getRegrouping(V, Width);
  if (!Groups || DemandedElts.isZero()) return KnownBits(Width);

  LaneBits Lanes(V, DAG, Depth);
  std::optional<KnownBits> Common;
  for (unsigned Lane = 0; Lane < DemandedElts.getBitWidth(); ++Lane) {
    if (!DemandedElts[Lane]) continue;
    KnownBits OfLane(Width);
    if (Groups->Narrows) {
      unsigned Source = Lane / Groups->Ratio;
      if (Source >= Groups->SourceLanes) return KnownBits(Width);
      OfLane = Lanes.known(Source).extractBits(Width, Width * (Lane % Groups->Ratio));
    } else {
      for (unsigned Part = 0; Part < Groups->Ratio; ++Part) {
        unsigned Source = Lane * Groups->Ratio + Part;
        if (Source < Groups->SourceLanes) OfLane.insertBits(Lanes.known(Source), Groups->SourceBits * Part);
      }
    }
    Common = Common ? KnownBits::commonBits(*Common, OfLane) : OfLane;
  }
  return *Common;
}

// The fewest sign bits of a demanded lane of `V` seen as lanes of `Width` bits. A narrow lane copies the sign only
// where it reaches into the top bits of its source lane that copy the source lane's sign; a wide lane copies as many
// as its top source lane.
unsigned computeNumSignBitsOfRetyped(SDValue V, unsigned Width, const APInt& DemandedElts, const SelectionDAG& DAG,
                                     unsigned Depth) {
  std::optional<Regrouping> Groups = getRegrouping(V, Width);
  if (!Groups || !V.getValueType().isInteger() || DemandedElts.isZero()) return 1;

  LaneBits Lanes(V, DAG, Depth);
  unsigned Fewest = Width;
  for (unsigned Lane = 0; Lane < DemandedElts.getBitWidth(); ++Lane) {
    if (!DemandedElts[Lane]) continue;
    unsigned Count;
    if (Groups->Narrows) {
      unsigned Source = Lane / Groups->Ratio;
      if (Source >= Groups->SourceLanes) return 1;
      unsigned OwnBits = Groups->SourceBits - Lanes.signBits(Source);
      unsigned Top = (Lane % Groups->Ratio + 1) * Width;
      Count = Top <= OwnBits ? 1 : std::min(Width, Top - OwnBits);
    } else {
      unsigned Source = Lane * Groups->Ratio + Groups->Ratio - 1;
      if (Source >= Groups->SourceLanes) return 1;
      Count = Lanes.signBits(Source);
    }
    Fewest = std::min(Fewest, Count);
  }
  return Fewest;
}

// A lane move reads and writes one 32-bit word.
bool isWordLaneMove(SDValue Op) {
  auto IsWord = [](SDValue V) { return !V.getValueType().isVector() && V.getValueSizeInBits() == WordBits; };
  return VestrelISD::isLaneMove(Op.getOpcode()) && IsWord(Op) && IsWord(Op.getOperand(0));
}

// The halves of the word swizzled; an extracted byte lands in byte 0, and nothing is relied on above it.
KnownBits computeKnownBitsOfLaneMove(unsigned Opcode, const KnownBits& Word) {
  KnownBits Low = Word.extractBits(HalfBits, 0);
  KnownBits High = Word.extractBits(HalfBits, HalfBits);
  KnownBits Moved(WordBits);
  auto SetHalves = [&](const KnownBits& NewLow, const KnownBits& NewHigh) {
    Moved.insertBits(NewLow, 0);
    Moved.insertBits(NewHigh, HalfBits);
  };
  switch (Opcode) {
    case VestrelISD::SPLAT_LANE0: SetHalves(Low, Low); break;
    case VestrelISD::SPLAT_LANE1: SetHalves(High, High); break;
    case VestrelISD::SWAP_LANES: SetHalves(High, Low); break;
    default: Moved.insertBits(Word.extractBits(ByteBits, ByteBits * *VestrelISD::getExtractedByte(Opcode)), 0);
  }
  return Moved;
}

// A word whose every bit copies its sign keeps that; otherwise the half that lands on top brings its copies along.
unsigned computeNumSignBitsOfLaneMove(unsigned Opcode, unsigned SignBits) {
  switch (Opcode) {
    case VestrelISD::SPLAT_LANE1: return SignBits >= HalfBits ? WordBits : SignBits;
    case VestrelISD::SPLAT_LANE0:
    case VestrelISD::SWAP_LANES:
      if (SignBits == WordBits) return WordBits;
      return SignBits > HalfBits ? SignBits - HalfBits : 1;
    default: return 1;
  }
}

}  // namespace

void VestrelTargetLowering::computeKnownBitsForTargetNode(SDValue Op, KnownBits& Known, const APInt& DemandedElts,
                                                          const SelectionDAG& DAG, unsigned Depth) const {
  Known.resetAll();
  if (Op.getNumOperands() == 0 || Op.getOperand(0).getValueType() == MVT::Other) return;
  SDValue Source = Op.getOperand(0);
  if (Op.getOpcode() == VestrelISD::RETYPE && hasLanesOfBits(Op.getValueType()))
    Known = computeKnownBitsOfRetyped(Source, Op.getScalarValueSizeInBits(), DemandedElts, DAG, Depth);
  else if (isWordLaneMove(Op))
    Known = computeKnownBitsOfLaneMove(Op.getOpcode(), DAG.computeKnownBits(Source, Depth + 1));
  else if (Op.getOpcode() == VestrelISD::NOT) {
    Known = DAG.computeKnownBits(Source, DemandedElts, Depth + 1);
    std::swap(Known.Zero, Known.One);
  } else if (Op.getOpcode() == VestrelISD::BIT0_MASK) {
    KnownBits Bit0 = DAG.computeKnownBits(Source, Depth + 1);
    if (Bit0.Zero[0]) Known.setAllZero();
    if (Bit0.One[0]) Known.setAllOnes();
  }
}

unsigned VestrelTargetLowering::ComputeNumSignBitsForTargetNode(SDValue Op, const APInt& DemandedElts,
                                                                const SelectionDAG& DAG, unsigned Depth) const {
  if (!Op.getValueType().isInteger() || Op.getNumOperands() == 0 || Op.getOperand(0).getValueType() == MVT::Other)
    return 1;
  SDValue Source = Op.getOperand(0);
  if (Op.getOpcode() == VestrelISD::RETYPE)
    return computeNumSignBitsOfRetyped(Source, Op.getScalarValueSizeInBits(), DemandedElts, DAG, Depth);
  if (isWordLaneMove(Op))
    return computeNumSignBitsOfLaneMove(Op.getOpcode(), DAG.ComputeNumSignBits(Source, Depth + 1));
  if (Op.getOpcode() == VestrelISD::NOT) return DAG.ComputeNumSignBits(Source, DemandedElts, Depth + 1);
  // Every bit copies the sign.
  if (Op.getOpcode() == VestrelISD::BIT0_MASK) return Op.getScalarValueSizeInBits();
  return 1;
}

}  // namespace llvm

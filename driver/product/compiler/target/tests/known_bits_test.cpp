// What LLVM's combines learn of re-typings, lane moves and masks, asked of a selection DAG as they ask it.

#include <llvm/Support/KnownBits.h>

#include "compiler/target/lowering/node_builder.h"
#include "compiler/target/lowering/nodes.h"
#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

// Bit i of these masks asks about lane i. An answer for several lanes holds only what is true of
// each of them.
constexpr unsigned Lane0 = 0b01;
constexpr unsigned Lane1 = 0b10;
constexpr unsigned BothLanes = 0b11;

class TargetNodeBits : public SelectionDAGTest {
 protected:
  // An i32 whose top `Count` bits copy its sign.
  SDValue withSignBits(unsigned Count) {
    // A shift by Count - 1 adds that many copies to the sign bit itself: for 20 it shifts by 19,
    // and bits 12 to 31 are all equal.
    return node(ISD::SRA, MVT::i32, {opaque(MVT::i32), constant(Count - 1, MVT::i32)});
  }

  KnownBits known(SDValue V, unsigned Lanes) { return DAG->computeKnownBits(V, demand(V, Lanes)); }
  unsigned signBits(SDValue V, unsigned Lanes) { return DAG->ComputeNumSignBits(V, demand(V, Lanes)); }

  // A scalar counts as one element that is always demanded, so `Lanes` makes no difference to it.
  static APInt demand(SDValue V, unsigned Lanes) {
    return V.getValueType().isVector() ? APInt(V.getValueType().getVectorNumElements(), Lanes) : APInt(1, 1);
  }
};

TEST_F(TargetNodeBits, SplittingAWordGivesEachHalfTheSignBitsThatReachIntoIt) {
  SDValue Halves = node(VestrelISD::RETYPE, MVT::v2i16, {withSignBits(20)});
  // The sign fills bits 12 to 31 of the word. Lane 1 is bits 16 to 31, all copies; lane 0 has only
  // bits 12 to 15, hence 4, and both lanes together give the smaller count.
  EXPECT_EQ(signBits(Halves, Lane1), 16u);
  EXPECT_EQ(signBits(Halves, Lane0), 4u);
  EXPECT_EQ(signBits(Halves, BothLanes), 4u);
}

TEST_F(TargetNodeBits, JoiningLanesJoinsWhatIsKnownOfThem) {
  SDValue Byte =
      node(ISD::AND, MVT::i16, {node(ISD::TRUNCATE, MVT::i16, {opaque(MVT::i32)}), constant(0xff, MVT::i16)});
  SDValue Word =
      node(VestrelISD::RETYPE, MVT::i32, {node(ISD::BUILD_VECTOR, MVT::v2i16, {Byte, constant(0, MVT::i16)})});
  // The AND clears bits 8 to 15 and the zero lane gives bits 16 to 31. The low byte comes from an
  // opaque value and stays unknown.
  EXPECT_EQ(known(Word, Lane0).Zero.getZExtValue(), 0xffff'ff00u);
  EXPECT_EQ(known(Word, Lane0).One.getZExtValue(), 0u);
}

TEST_F(TargetNodeBits, WhatAWiderViewAddsIsUnknown) {
  SDValue Half = constant(0x1234, MVT::i16);
  KnownBits Word = known(node(VestrelISD::RETYPE, MVT::i32, {Half}), Lane0);
  EXPECT_EQ(Word.One.getZExtValue(), 0x1234u);
  // The complement of 0x1234 within 16 bits. The upper 16 bits are in neither mask, so only the
  // top bit itself counts as a sign bit.
  EXPECT_EQ(Word.Zero.getZExtValue(), 0xedcbu);
  EXPECT_EQ(signBits(node(VestrelISD::RETYPE, MVT::i32, {Half}), Lane0), 1u);

  SDValue Pair = node(VestrelISD::RETYPE, MVT::v2i16, {Half});
  EXPECT_TRUE(known(Pair, Lane0).isConstant());
  // Lane 0 is a constant, but nothing is known of lane 1, so the two have no known bit in common.
  EXPECT_TRUE(known(Pair, BothLanes).isUnknown());
}

TEST_F(TargetNodeBits, AFloatSeenAsAnIntegerKeepsItsBits) {
  SDValue One = node(VestrelISD::RETYPE, MVT::i32, {DAG->getConstantFP(1.0, DL, MVT::f32)});
  ASSERT_TRUE(known(One, Lane0).isConstant());
  EXPECT_EQ(known(One, Lane0).getConstant().getZExtValue(), 0x3f80'0000u);
  // All 32 bits copy the sign here, but a value of a float type must still report only 1.
  EXPECT_EQ(signBits(node(VestrelISD::RETYPE, MVT::f32, {withSignBits(32)}), Lane0), 1u);
}

TEST_F(TargetNodeBits, LaneMovesMoveTheHalvesAndBytesOfAWord) {
  struct Case {
    unsigned Opcode;
    uint32_t Known;  // of 0x1234abcd
    uint32_t KnownMask;
    unsigned SignBits;  // of a word with 20
  };
  // In a word with 20 sign bits the upper half is all sign and the lower half starts with 4
  // copies. Splatting or swapping the lower half to the top therefore leaves 4, splatting the
  // upper half gives 32. The extracts make only the low byte known, so they promise 1.
  const Case Cases[] = {
      {VestrelISD::SPLAT_LANE0, 0xabcd'abcd, 0xffff'ffff, 4},
      {VestrelISD::SPLAT_LANE1, 0x1234'1234, 0xffff'ffff, 32},
      {VestrelISD::SWAP_LANES, 0xabcd'1234, 0xffff'ffff, 4},
      {VestrelISD::EXTRACT_LANE1, 0xab, 0xff, 1},
      {VestrelISD::EXTRACT_LANE2, 0x34, 0xff, 1},
      {VestrelISD::EXTRACT_LANE3, 0x12, 0xff, 1},
  };
  for (const Case& Each : Cases) {
    KnownBits Moved = known(node(Each.Opcode, MVT::i32, {constant(0x1234'abcd, MVT::i32)}), Lane0);
    EXPECT_EQ(Moved.One.getZExtValue(), Each.Known) << Each.Opcode;
    EXPECT_EQ((Moved.One | Moved.Zero).getZExtValue(), Each.KnownMask) << Each.Opcode;
    EXPECT_EQ(signBits(node(Each.Opcode, MVT::i32, {withSignBits(20)}), Lane0), Each.SignBits) << Each.Opcode;
  }
}

// A mask is known once bit 0 of its source is; either way every bit copies its sign.
TEST_F(TargetNodeBits, AMaskOfBit0IsKnownFromThatBit) {
  // The OR sets bit 0 and the shift clears it; the other bits stay unknown, which shows that bit 0
  // is enough.
  SDValue Odd = node(ISD::OR, MVT::i32, {opaque(MVT::i32), constant(1, MVT::i32)});
  SDValue Even = node(ISD::SHL, MVT::i32, {opaque(MVT::i32), constant(1, MVT::i32)});
  for (auto [Source, Expected] : {std::pair{Odd, 0xFFFF'FFFFu}, std::pair{Even, 0u}}) {
    SDValue Mask = node(VestrelISD::BIT0_MASK, MVT::i32, {Source});
    ASSERT_TRUE(known(Mask, Lane0).isConstant());
    EXPECT_EQ(known(Mask, Lane0).getConstant().getZExtValue(), Expected);
  }
  SDValue Unknown = node(VestrelISD::BIT0_MASK, MVT::i16, {opaque(MVT::i16)});
  EXPECT_TRUE(known(Unknown, Lane0).isUnknown());
  EXPECT_EQ(signBits(Unknown, Lane0), 16u);
}

TEST_F(TargetNodeBits, ConstantsAreReadThroughRetypingsAndPackedLaneByLane) {
  SDValue Word = node(VestrelISD::RETYPE, MVT::v2i16, {constant(0x12345678, MVT::i32)});
  // A narrower request takes the low bits of the constant.
  EXPECT_EQ(getRetypedConstantBits(Word, 16), 0x5678u);
  EXPECT_EQ(getRetypedConstantBits(Word, 32), 0x12345678u);
  EXPECT_EQ(getRetypedConstantBits(DAG->getConstantFP(-2.0, DL, MVT::f32), 32), 0xC0000000u);
  EXPECT_EQ(getRetypedConstantBits(DAG->getConstantFP(1.0, DL, MVT::f128), 32), 0xFFFFFFFFu);
  EXPECT_FALSE(getRetypedConstantBits(opaque(MVT::i32), 32));

  // Elements are wider than their lanes and lose their upper bits: 0x1FF gives 0xFF. The undefined
  // lane packs as 0, and the third is read through its re-typing.
  SDValue Bytes =
      DAG->getBuildVector(MVT::v4i8, DL,
                          {constant(0x1FF, MVT::i32), DAG->getUNDEF(MVT::i32),
                           node(VestrelISD::RETYPE, MVT::i32, {constant(0xAB, MVT::i16)}), constant(0x7, MVT::i32)});
  EXPECT_EQ(packConstantVector(Bytes), 0x07AB00FFu);
  // One lane that is neither constant nor undefined is enough to refuse the whole vector.
  Bytes = DAG->getBuildVector(
      MVT::v4i8, DL, {constant(1, MVT::i32), opaque(MVT::i32), DAG->getUNDEF(MVT::i32), DAG->getUNDEF(MVT::i32)});
  EXPECT_FALSE(packConstantVector(Bytes));
  EXPECT_EQ(
      packConstantVector(DAG->getBuildVector(MVT::v2i16, DL, {constant(0xFFFFFFFF, MVT::i32), constant(2, MVT::i32)})),
      0x0002FFFFu);
  // 1.0 as a half is 0x3C00, in the low lane; the undefined upper lane adds zeros.
  EXPECT_EQ(packConstantVector(
                DAG->getBuildVector(MVT::v2f16, DL, {DAG->getConstantFP(1.0, DL, MVT::f16), DAG->getUNDEF(MVT::f16)})),
            0x3C00u);
}

}  // namespace
}  // namespace llvm::Vestrel

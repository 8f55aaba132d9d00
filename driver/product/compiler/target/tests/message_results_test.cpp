// The value that a message hands back in place of the call that it replaces.

#include <gtest/gtest.h>

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

class MessageResults : public SelectionDAGTest {
 protected:
  // The value of an interpolated varying of `VT` at the pixel's centre, once the call is lowered.
  SDValue loadVarying(EVT VT) {
    SDValue Call =
        DAG->getNode(ISD::INTRINSIC_W_CHAIN, DL, DAG->getVTList(VT, MVT::Other),
                     {DAG->getEntryNode(), DAG->getTargetConstant(toIntrinsicID(Intr::LoadVarying), DL, MVT::i64),
                      DAG->getTargetConstant(0, DL, MVT::i32), opaque(MVT::i32)});
    SDValue Lowered = lowerMessageIntrinsic(NodeBuilder(*DAG, DL), Call);
    EXPECT_EQ(Lowered.getOpcode(), ISD::MERGE_VALUES);
    return Lowered.getOperand(0);
  }
};

// A type that has registers of as many words as the message stages is the type of the message's result.
TEST_F(MessageResults, AreOfTheCallsTypeWhereItHasRegistersOfTheStagedWords) {
  for (MVT VT : {MVT::f32, MVT::v2f32, MVT::v3f32, MVT::v4f32, MVT::v3f16, MVT::v4f16}) {
    SDValue Value = loadVarying(VT);
    EXPECT_TRUE(Value->isMachineOpcode()) << EVT(VT).getEVTString();
    EXPECT_EQ(Value.getValueType(), VT);
  }
}

// Three bytes have no registers of their own: they are the low bytes of the staged word.
TEST_F(MessageResults, AreTheStagedWordsReTypedWhereTheCallsTypeHasNoRegisters) {
  SDValue Value = loadVarying(EVT::getVectorVT(*DAG->getContext(), MVT::i8, 3));
  ASSERT_EQ(Value.getOpcode(), VestrelISD::RETYPE);
  EXPECT_TRUE(Value.getOperand(0)->isMachineOpcode());
  EXPECT_EQ(Value.getOperand(0).getValueType(), MVT::i32);
}

}  // namespace
}  // namespace llvm::Vestrel

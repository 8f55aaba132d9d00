// The value that a message hands back in place of the call that it replaces.

#include <gtest/gtest.h>

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

class MessageResults : public SelectionDAGTest {
 protected:
  // The value that the call of `Which` with `Values` gives as a `VT`, once the call is lowered.
  SDValue lowerCall(Intr Which, EVT VT, bool HasChain, ArrayRef<SDValue> Values) {
    SmallVector<SDValue, 6> Operands;
    if (HasChain) Operands.push_back(DAG->getEntryNode());
    Operands.push_back(DAG->getTargetConstant(toIntrinsicID(Which), DL, MVT::i64));
    append_range(Operands, Values);
    SDVTList Results = HasChain ? DAG->getVTList(VT, MVT::Other) : DAG->getVTList(VT);
    SDValue Call = DAG->getNode(HasChain ? ISD::INTRINSIC_W_CHAIN : ISD::INTRINSIC_WO_CHAIN, DL, Results, Operands);
    SDValue Lowered = lowerMessageIntrinsic(NodeBuilder(*DAG, DL), Call);
    if (!HasChain) return Lowered;
    EXPECT_EQ(Lowered.getOpcode(), ISD::MERGE_VALUES);
    return Lowered.getOperand(0);
  }
  // An interpolated varying at the pixel's centre.
  SDValue loadVarying(EVT VT) {
    return lowerCall(Intr::LoadVarying, VT, /*HasChain=*/true,
                     {DAG->getTargetConstant(0, DL, MVT::i32), opaque(MVT::i32)});
  }
  // Bytes of a uniform buffer.
  SDValue loadUniform(EVT VT) {
    return lowerCall(Intr::LoadUniform, VT, /*HasChain=*/false,
                     {opaque(MVT::i32), opaque(MVT::i32), DAG->getConstant(-1, DL, MVT::i32)});
  }
};

// A type that has registers of as many words as the message stages is the type of the message's result.
TEST_F(MessageResults, AreOfTheCallsTypeWhereItHasRegistersOfTheStagedWords) {
  for (MVT VT : {MVT::f32, MVT::v2f32, MVT::v3f32, MVT::v4f32, MVT::v3f16, MVT::v4f16}) {
    for (SDValue Value : {loadVarying(VT), loadUniform(VT)}) {
      EXPECT_TRUE(Value->isMachineOpcode()) << EVT(VT).getEVTString();
      EXPECT_EQ(Value.getValueType(), VT);
    }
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

// The chains of token factors of very many, ordered in groups by their place in the source.

#include "compiler/target/selection/wide_token_factors.h"

#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned MaxChains = 256;
constexpr unsigned ChainsPerGroup = 64;

class WideTokenFactors : public SelectionDAGTest {
 protected:
  // A chain of its own after `Before`, at `Order` in the source.
  SDValue chain(unsigned Order, SDValue Before = {}) {
    const TargetRegisterClass* Class = MF->getSubtarget().getTargetLowering()->getRegClassFor(MVT::i32);
    SDValue Copy = DAG->getCopyToReg(Before ? Before : DAG->getEntryNode(), DL,
                                     MF->getRegInfo().createVirtualRegister(Class), opaque(MVT::i32));
    Copy->setIROrder(Order);
    return Copy;
  }

  // Orders the token factor of `Chains`, which stays the root.
  void order() {
    Root = node(ISD::TokenFactor, MVT::Other, Chains);
    DAG->setRoot(Root);
    orderWideTokenFactors(*DAG);
    ASSERT_EQ(DAG->getRoot(), Root);
    EXPECT_TRUE(equal(Root->op_values(), Chains));
  }

  // The chains that `Chain`, made after the entry, was made to wait on, or none.
  static SmallVector<SDValue, 0> waitedOn(SDValue Chain) {
    SDValue Before = Chain.getOperand(0);
    if (Before.getOpcode() != ISD::TokenFactor) return {};
    return SmallVector<SDValue, 0>(Before->op_values());
  }

  SmallVector<SDValue, 0> Chains;
  SDValue Root;
};

// By the position of each chain in the order of the source: that of the first chain of the group that it waits on.
TEST_F(WideTokenFactors, TheFirstChainOfEachGroupWaitsOnTheGroupBefore) {
  struct Case {
    const char* name;
    unsigned (*order)(unsigned index);
    unsigned groupLength;
  };
  const Case cases[] = {
      {"in order", [](unsigned index) { return index + 1; }, ChainsPerGroup},
      {"reversed", [](unsigned index) { return 300 - index; }, ChainsPerGroup},
      {"three at each place", [](unsigned index) { return index / 3 + 1; }, ChainsPerGroup + 2},
  };
  constexpr unsigned Count = 300;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Chains.clear();
    for (unsigned index = 0; index < Count; ++index) Chains.push_back(chain(row.order(index)));
    order();
    SmallVector<SDValue, 0> BySource(Chains);
    stable_sort(BySource, [](SDValue Left, SDValue Right) { return Left->getIROrder() < Right->getIROrder(); });
    for (unsigned position = 0; position < Count; ++position) {
      SmallVector<SDValue, 0> Waited = waitedOn(BySource[position]);
      bool StartsGroup = position % row.groupLength == 0 && position != 0;
      ASSERT_EQ(!Waited.empty(), StartsGroup) << position;
      if (!StartsGroup) continue;
      ArrayRef<SDValue> GroupBefore = ArrayRef<SDValue>(BySource).slice(position - row.groupLength, row.groupLength);
      EXPECT_TRUE(equal(Waited, GroupBefore)) << position;
    }
  }
}

TEST_F(WideTokenFactors, ALinkThatWouldCloseACycleIsLeftOut) {
  // The chain at 257 starts the last group, and the first chain of all comes after it.
  SDValue Late = chain(257);
  Chains.push_back(chain(1, Late));
  for (unsigned index = 2; index <= 300; ++index) Chains.push_back(index == 257 ? Late : chain(index));
  order();
  EXPECT_TRUE(waitedOn(Late).empty());
  EXPECT_EQ(Late.getOperand(0), DAG->getEntryNode());
  EXPECT_FALSE(waitedOn(Chains[ChainsPerGroup]).empty());
}

TEST_F(WideTokenFactors, ANarrowerTokenFactorAndChainsWithoutAPlaceStayAsTheyAre) {
  for (bool Placed : {true, false}) {
    Chains.clear();
    unsigned Count = Placed ? MaxChains : 300;
    for (unsigned index = 0; index < Count; ++index) Chains.push_back(chain(Placed ? index + 1 : 0));
    order();
    for (SDValue Chain : Chains) EXPECT_EQ(Chain.getOperand(0), DAG->getEntryNode());
  }
}

}  // namespace
}  // namespace llvm::Vestrel

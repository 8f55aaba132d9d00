// The target's search for a negation answers the values that it does not pass on to LLVM's search as LLVM's would,
// and passes on the rest.

#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

// The values whose negation is asked for.
enum class Shape {
  Opaque,
  Negation,
  Constant,
  ProductOfNegation,
  ProductWithConstant,
  WidenedNegation,
  LaneOfVector,
  MaximumOfNegation,
  SelectionOfNegations,
  ProductOfOpaqueValues,
  // Here the inner product has a reader besides the outer one, which make arranges through
  // keepAlso.
  ProductOfSharedProduct,
  ProductOfProduct,
  SumOfOpaqueValues,
  FmaOfOpaqueValues,
  FmaWithNegatedAddend,
  WidenedOpaqueValue,
  RoundedProduct
};

// Asks two searches for the negation of the same value, the target's override and LLVM's own, so
// that a test can compare the node and the cost that they give. The order of calls matters: make
// builds the value and may note further values to keep, then keep gives everything its readers and
// sets the root, and only then is a search run, because the number of a value's users has a part
// in what a search accepts.
class NegationSearch : public SelectionDAGTest {
 protected:
  struct Answer {
    SDValue Negation;
    TargetLowering::NegatibleCost Cost;
  };

  // Keeps `V` alive with `Users` readers of its own, and what `keepAlso` asked for with one reader each.
  void keep(SDValue V, unsigned Users) {
    SmallVector<SDValue, 4> Chains = {DAG->getEntryNode()};
    for (unsigned User = 0; User < Users; ++User) {
      // Each reader adds a constant of its own, 2.0 and then 3.0, because the DAG merges equal
      // nodes and two equal readers would count as one user.
      SDValue Reader =
          node(ISD::FADD, V.getValueType(), {V, DAG->getConstantFP(double(User + 2), DL, V.getValueType())});
      Chains.push_back(DAG->getCopyToReg(DAG->getEntryNode(), DL, Register::index2VirtReg(User), Reader));
    }
    // The chains start with the entry node, so with one user the first register here is number 2,
    // and the numbers grow from there without meeting those of the readers above.
    for (SDValue Other : Others)
      Chains.push_back(DAG->getCopyToReg(DAG->getEntryNode(), DL, Register::index2VirtReg(Chains.size()), Other));
    // The values belong to the case just built; the next one must not keep them again.
    Others.clear();
    DAG->setRoot(node(ISD::TokenFactor, MVT::Other, Chains));
  }
  void keepAlso(SDValue V) { Others.push_back(V); }

  // Negating x + y as (-x) - y is exact except for the sign of a zero: for 1 and -1 the sum is +0
  // and its negation -0, but (-1) - (-1) is +0. LLVM's search therefore wants this flag on sums
  // and fused multiply-adds.
  static SDNodeFlags nsz() {
    SDNodeFlags Flags;
    Flags.setNoSignedZeros(true);
    return Flags;
  }
  SDValue node(unsigned Opcode, EVT VT, ArrayRef<SDValue> Operands, SDNodeFlags Flags = {}) {
    return DAG->getNode(Opcode, DL, VT, Operands, Flags);
  }

  Answer target(SDValue V, unsigned Depth) {
    Answer Given{{}, TargetLowering::NegatibleCost::Expensive};
    // The two flags say that operations need not be legal yet and that size is not the goal. Both
    // searches must get the same ones to be comparable.
    Given.Negation = Lowering().getNegatedExpression(V, *DAG, false, false, Given.Cost, Depth);
    return Given;
  }
  Answer generic(SDValue V, unsigned Depth) {
    Answer Given{{}, TargetLowering::NegatibleCost::Expensive};
    // The qualified name switches off virtual dispatch for this call, which would otherwise end in
    // the target's override again. Calls that LLVM's search makes for operands are virtual and do
    // reach the override.
    Given.Negation = Lowering().TargetLowering::getNegatedExpression(V, *DAG, false, false, Given.Cost, Depth);
    return Given;
  }

  const TargetLowering& Lowering() const { return DAG->getTargetLoweringInfo(); }

  SDValue make(Shape Of);

 private:
  SmallVector<SDValue, 1> Others;
};

SDValue NegationSearch::make(Shape Of) {
  SDValue X = opaque(MVT::f32);
  // This node is made for every shape, so X has it as a user even where the shape does not contain
  // it.
  SDValue Negated = node(ISD::FNEG, MVT::f32, {X});
  switch (Of) {
    case Shape::Opaque: return X;
    case Shape::Negation: return Negated;
    case Shape::Constant: return DAG->getConstantFP(3.0, DL, MVT::f32);
    case Shape::ProductOfNegation: return node(ISD::FMUL, MVT::f32, {Negated, opaque(MVT::f32)});
    case Shape::ProductWithConstant: return node(ISD::FMUL, MVT::f32, {X, DAG->getConstantFP(5.0, DL, MVT::f32)});
    case Shape::WidenedNegation: return node(ISD::FP_EXTEND, MVT::f32, {node(ISD::FNEG, MVT::f16, {opaque(MVT::f16)})});
    case Shape::LaneOfVector:
      return node(ISD::EXTRACT_VECTOR_ELT, MVT::f32, {opaque(MVT::v2f32), constant(1, MVT::i32)});
    case Shape::MaximumOfNegation: return node(ISD::FMAXNUM, MVT::f32, {Negated, opaque(MVT::f32)});
    case Shape::SelectionOfNegations:
      return node(ISD::SELECT, MVT::f32, {opaque(MVT::i1), Negated, node(ISD::FNEG, MVT::f32, {opaque(MVT::f32)})});
    case Shape::ProductOfOpaqueValues: return node(ISD::FMUL, MVT::f32, {X, opaque(MVT::f32)});
    case Shape::ProductOfSharedProduct: {
      SDValue Shared = node(ISD::FMUL, MVT::f32, {X, opaque(MVT::f32)});
      keepAlso(Shared);
      return node(ISD::FMUL, MVT::f32, {Shared, opaque(MVT::f32)});
    }
    case Shape::ProductOfProduct:
      // The negation lies two operations below the outer product, one further than in the plain
      // product of a negation.
      return node(ISD::FMUL, MVT::f32, {node(ISD::FMUL, MVT::f32, {X, Negated}), opaque(MVT::f32)});
    case Shape::SumOfOpaqueValues: return node(ISD::FADD, MVT::f32, {X, opaque(MVT::f32)}, nsz());
    case Shape::FmaOfOpaqueValues: return node(ISD::FMA, MVT::f32, {Negated, X, opaque(MVT::f32)}, nsz());
    case Shape::FmaWithNegatedAddend: return node(ISD::FMA, MVT::f32, {X, opaque(MVT::f32), Negated}, nsz());
    case Shape::WidenedOpaqueValue: return node(ISD::FP_EXTEND, MVT::f32, {opaque(MVT::f16)});
    case Shape::RoundedProduct:
      // The 0 marks a rounding that may change the value.
      return node(ISD::FP_ROUND, MVT::f16,
                  {node(ISD::FMUL, MVT::f32, {X, opaque(MVT::f32)}), DAG->getIntPtrConstant(0, DL, true)});
  }
  return {};
}

TEST_F(NegationSearch, AnswersAsLLVMsSearchAtTheDepthsItLooksAt) {
  struct Case {
    const char* Name;
    Shape Of;
    unsigned Users;
  };
  const Case Cases[] = {
      {"an opaque value", Shape::Opaque, 1},
      {"a negation", Shape::Negation, 1},
      {"a shared negation", Shape::Negation, 2},
      {"a shared constant", Shape::Constant, 2},
      {"a product of a negation", Shape::ProductOfNegation, 1},
      {"a shared product of a negation", Shape::ProductOfNegation, 2},
      {"a product with a constant", Shape::ProductWithConstant, 1},
      {"a widened negation", Shape::WidenedNegation, 1},
      {"a shared widened negation", Shape::WidenedNegation, 2},
      {"a lane of a vector", Shape::LaneOfVector, 1},
      {"a maximum of a negation", Shape::MaximumOfNegation, 1},
      {"a selection of negations", Shape::SelectionOfNegations, 1},
      {"a product of opaque values", Shape::ProductOfOpaqueValues, 1},
      {"a product of a shared product", Shape::ProductOfSharedProduct, 1},
      {"a product of a product of a negation", Shape::ProductOfProduct, 1},
      {"a sum of opaque values", Shape::SumOfOpaqueValues, 1},
      {"an fma of a negation and opaque values", Shape::FmaOfOpaqueValues, 1},
      {"an fma that adds a negation", Shape::FmaWithNegatedAddend, 1},
      {"a widened opaque value", Shape::WidenedOpaqueValue, 1},
      {"a rounded product", Shape::RoundedProduct, 1},
  };
  // The target's search runs first: LLVM's, after it, makes no node that the target's did not make.
  for (const Case& Each : Cases) {
    for (unsigned Depth : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << Each.Name << " at depth " << Depth);
      SDValue V = make(Each.Of);
      keep(V, Each.Users);
      Answer Given = target(V, Depth);
      // Counted between the two searches: if LLVM's search then adds a node, the target's has not
      // built the same expression.
      size_t NodesMade = DAG->allnodes_size();
      Answer Expected = generic(V, Depth);
      EXPECT_EQ(DAG->allnodes_size(), NodesMade);
      // This compares nodes, not just structure. It works because the DAG hands out the existing
      // node when the same expression is asked for again.
      EXPECT_EQ(Given.Negation, Expected.Negation);
      // Without a negation the cost says nothing; that both searches declined is already checked
      // above.
      if (Expected.Negation) {
        EXPECT_EQ(Given.Cost, Expected.Cost);
      }
    }
  }
}

// Past one operation down only a negation that is there already, or a constant, is taken.
TEST_F(NegationSearch, LooksOnlyOneOperationDown) {
  SDValue X = opaque(MVT::f32);
  SDValue Product = node(ISD::FMUL, MVT::f32, {node(ISD::FNEG, MVT::f32, {X}), X});
  keep(Product, 1);
  // The same product at the same depth shows the difference: LLVM's search still goes into the
  // operands and finds the negation of X, the target's stops at the product.
  EXPECT_TRUE(generic(Product, 2).Negation);
  EXPECT_FALSE(target(Product, 2).Negation);
  SDValue Negation = node(ISD::FNEG, MVT::f32, {X});
  keep(Negation, 1);
  // A negation needs no look at its operands' own negations: the answer is the X beneath it, at
  // this depth too.
  EXPECT_EQ(target(Negation, 2).Negation, X);
}

}  // namespace
}  // namespace llvm::Vestrel

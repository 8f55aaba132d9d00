// Modifier nodes next to selected instructions, folded as instruction selection leaves them.

#include "compiler/target/selection/modifier_folding.h"
#include "compiler/target/lowering/machine_nodes.h"
#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

// Builds small DAGs of already selected machine nodes with modifier nodes beside them, runs one
// folding walker over them and reads back what became of the operands. A test makes its nodes,
// passes the values it cares about to keep, which makes them the root, then calls run, and only
// then looks at kept. The copies that keep makes are the shared state: a walker rewrites their
// operands in place, so they lead to the folded nodes where the SDValues a test held before may be
// stale.
class ModifierFolding : public SelectionDAGTest {
 protected:
  SDValue instruction(unsigned Opcode, MVT VT, ArrayRef<NodeSource> Sources, Modifiers List = {}) {
    return buildValue(NodeBuilder(*DAG, DL), Opcode, VT, Sources, List);
  }
  // Makes `Values` what the function keeps, each in a register of its own.
  void keep(ArrayRef<SDValue> Values) {
    Copies.clear();
    // The register of its own keeps two copies of one value from being merged into a single node,
    // so every index has its copy.
    for (SDValue V : Values) Copies.push_back(DAG->getCopyToReg(DAG->getEntryNode(), DL, nextRegister(), V));
    DAG->setRoot(DAG->getNode(ISD::TokenFactor, DL, MVT::Other, Copies));
  }
  // The value kept in the `Index`th register.
  SDValue kept(unsigned Index) { return Copies[Index].getOperand(2); }

  template <typename Walker>
  void run() {
    Walker(*DAG).run();
  }

  // Keeps `V` from the removal of dead nodes after a walk, for cases built before they are walked.
  void hold(SDValue V) {
    // A handle counts as a user of the node. It sits behind a pointer because a HandleSDNode
    // cannot be copied or moved when the vector grows.
    if (V) Held.push_back(std::make_unique<HandleSDNode>(V));
  }

  static Modifiers instructionModifiers(SDValue V) {
    // The last operand of a selected instruction is a constant with the modifiers of the
    // instruction as a whole.
    return Modifiers::from_bits(V->getConstantOperandVal(V->getNumOperands() - 1));
  }
  static Modifiers sourceModifiers(SDValue V, unsigned Source) {
    // Each source takes two operands, its value and then its modifiers: source 1 has its value at
    // operand 2 and its modifiers at operand 3.
    return Modifiers::from_bits(V->getConstantOperandVal(2 * Source + 1));
  }

 private:
  SmallVector<SDValue, 2> Copies;
  std::vector<std::unique_ptr<HandleSDNode>> Held;

  Register nextRegister() {
    return MF->getRegInfo().createVirtualRegister(MF->getSubtarget().getTargetLowering()->getRegClassFor(MVT::i32));
  }
};

TEST_F(ModifierFolding, ASaturationBecomesTheClampOfItsOnlyProducer) {
  SDValue X = opaque(MVT::f32), Y = opaque(MVT::f32);
  SDValue Sum = instruction(FADD_F32, MVT::f32, {X, Y});
  keep({node(VestrelISD::FSAT, MVT::f32, {Sum})});
  run<VestrelResultModifierFolder>();
  // The fold leaves the addition itself in the place of the saturation. The assertion stops the
  // test before getMachineOpcode is asked of a node that has no machine opcode.
  ASSERT_TRUE(kept(0)->isMachineOpcode());
  EXPECT_EQ(kept(0)->getMachineOpcode(), FADD_F32);
  EXPECT_EQ(instructionModifiers(kept(0)), Modifiers({Mod::clamp_0_1}));
}

TEST_F(ModifierFolding, ASaturationStaysWhereTheProducerCannotTakeIt) {
  SDValue X = opaque(MVT::f32), Y = opaque(MVT::f32);
  struct Case {
    const char* Why;
    unsigned Opcode;
    MVT VT;
    Modifiers List;
    bool AlsoKept;
  } Cases[] = {
      {"clamped already", FADD_F32, MVT::f32, {Mod::clamp_0_inf}, false},
      {"no room beside its rounding", FADD_F32, MVT::f32, {Mod::round_up}, false},
      {"read unclamped elsewhere", FMUL_F32, MVT::f32, {}, true},
      {"halves, not a float", FADD_V2F16, MVT::v2f16, {}, false},
  };
  for (const Case& Each : Cases) {
    SDValue Producer = instruction(Each.Opcode, Each.VT, {X, Y}, Each.List);
    SDValue Saturated = node(VestrelISD::FSAT, MVT::f32, {Producer});
    if (Each.AlsoKept) {
      // The second copy reads the producer without the saturation, so a clamp on the producer
      // would change that value too.
      keep({Saturated, Producer});
    } else {
      keep({Saturated});
    }
    run<VestrelResultModifierFolder>();
    if (kept(0).getOpcode() != VestrelISD::FSAT) {
      ADD_FAILURE() << "folded, though " << Each.Why;
      // The next check takes operand 0 for the saturation's producer, which holds only while the
      // saturation is still there.
      continue;
    }
    // The producer's own modifiers must come through unchanged as well, not just the saturation
    // node.
    EXPECT_EQ(instructionModifiers(kept(0).getOperand(0)), Each.List) << Each.Why;
  }
}

TEST_F(ModifierFolding, SourceModifiersBecomeTheModifiersOfTheSourcesThatReadThem) {
  SDValue X = opaque(MVT::f32), Y = opaque(MVT::f32), Word = opaque(MVT::i32), Halves = opaque(MVT::v2f16);
  SDValue NegatedX = node(ISD::FNEG, MVT::f32, {X}), NegatedY = node(ISD::FNEG, MVT::f32, {Y});
  SDValue HighHalfTwice = node(VestrelISD::SPLAT_LANE1, MVT::i32, {Word});
  struct Case {
    const char* What;
    unsigned Opcode;
    MVT VT;
    NodeSource Source;
    SDValue Reads;
    Modifiers Expected;
  } Cases[] = {
      {"-|x|",
       FADD_F32,
       MVT::f32,
       node(ISD::FNEG, MVT::f32, {node(ISD::FABS, MVT::f32, {X})}),
       X,
       {Mod::neg, Mod::abs}},
      {"|-x| is |x|", FADD_F32, MVT::f32, {NegatedX, {Mod::abs}}, X, {Mod::abs}},
      {"|halves|", FADD_V2F16, MVT::v2f16, node(ISD::FABS, MVT::v2f16, {Halves}), Halves, {Mod::abs}},
      {"a float's sign is no sign of halves", FADD_V2F16, MVT::v2f16, NegatedX, NegatedX, {}},
      {"the high half twice", FADD_V2F16, MVT::v2f16, HighHalfTwice, Word, {Mod::h11}},
      {"the high half, read as one half", MKVEC_V2I16, MVT::i32, HighHalfTwice, Word, {Mod::h1}},
      {"the low half widened", FADD_F32, MVT::f32, node(VestrelISD::FPEXT_LANE0, MVT::f32, {Word}), Word, {Mod::h0}},
      // The sign bit of the negated float lies outside the half that the source widens.
      {"the low half of a negated float",
       FADD_F32,
       MVT::f32,
       node(VestrelISD::FPEXT_LANE0, MVT::f32, {NegatedY}),
       NegatedY,
       {Mod::h0}},
  };
  // All cases are built before the first walk, which would otherwise remove the nodes of the later
  // ones as dead.
  for (const Case& Each : Cases) hold(Each.Source.Value);
  for (const Case& Each : Cases) {
    keep({instruction(Each.Opcode, Each.VT, {Each.Source, Y})});
    run<VestrelSourceModifierFolder>();
    EXPECT_EQ(kept(0).getOperand(0), Each.Reads) << Each.What;
    EXPECT_EQ(sourceModifiers(kept(0), 0), Each.Expected) << Each.What;
  }
}

TEST_F(ModifierFolding, ASourceThatIsNegatedAlreadyKeepsTheNegationNode) {
  SDValue X = opaque(MVT::f32), Y = opaque(MVT::f32);
  SDValue Negated = node(ISD::FNEG, MVT::f32, {X});
  // The source starts with neg and reads a negation, so x is negated twice. The expected result is
  // the same pair again: the two are not cancelled against each other.
  keep({instruction(FADD_F32, MVT::f32, {{Negated, {Mod::neg}}, Y})});
  run<VestrelSourceModifierFolder>();
  EXPECT_EQ(kept(0).getOperand(0), Negated);
  EXPECT_EQ(sourceModifiers(kept(0), 0), Modifiers({Mod::neg}));
}

TEST_F(ModifierFolding, AModifierNodeReadByTwoInstructionsFoldsIntoBoth) {
  SDValue X = opaque(MVT::f32), Y = opaque(MVT::f32);
  SDValue Absolute = node(ISD::FABS, MVT::f32, {X});
  keep({instruction(FADD_F32, MVT::f32, {Absolute, Y}), instruction(FMUL_F32, MVT::f32, {Y, Absolute})});
  run<VestrelSourceModifierFolder>();
  EXPECT_EQ(kept(0).getOperand(0), X);
  EXPECT_EQ(sourceModifiers(kept(0), 0), Modifiers({Mod::abs}));
  // In the multiplication the absolute value is source 1, hence operand 2.
  EXPECT_EQ(kept(1).getOperand(2), X);
  EXPECT_EQ(sourceModifiers(kept(1), 1), Modifiers({Mod::abs}));
  // With both readers folded the node has no user left, and the walk must not leave it behind in
  // the DAG.
  EXPECT_TRUE(none_of(DAG->allnodes(), [](const SDNode& N) { return N.getOpcode() == ISD::FABS; }));
}

// The walks of a role are left out of a DAG that holds no modifier node of that role, and the selector of result
// modifiers where the folder before it took every one it visits. A negation is left to the walks of source modifiers.
TEST_F(ModifierFolding, FindsTheWorkThatTheWalksOfEachRoleHave) {
  using enum VestrelModifierNodeTable::Role;
  struct Case {
    const char* What;
    unsigned Modifier;  // 0: none
    bool AlsoKept;      // the producer's value, which keeps the folder from taking the modifier
    bool HasSource, HasResult, LeavesSelectorWork;
  } Cases[] = {
      {"instructions only", 0, false, false, false, false},
      {"a saturation of the only reader", VestrelISD::FSAT, false, false, true, false},
      {"a saturation of a value read elsewhere too", VestrelISD::FSAT, true, false, true, true},
      {"the high half twice", VestrelISD::SPLAT_LANE1, false, true, false, false},
      {"a negation", ISD::FNEG, false, true, true, false},
      {"a negation of a value read elsewhere too", ISD::FNEG, true, true, true, false},
  };
  for (const Case& Each : Cases) {
    // The questions are about the whole DAG, so nodes of an earlier case would be counted.
    // Clearing destroys them, which is why the opaque values are made anew in each round.
    DAG->clear();
    SDValue Sum = instruction(FADD_F32, MVT::f32, {opaque(MVT::f32), opaque(MVT::f32)});
    SDValue Kept = Each.Modifier ? node(Each.Modifier, MVT::f32, {Sum}) : Sum;
    if (Each.AlsoKept) {
      keep({Kept, Sum});
    } else {
      keep({Kept});
    }
    // Both roles are asked about before the folder runs, since it may take the very node that they
    // look for; the selector's work is what is left afterwards.
    EXPECT_EQ(VestrelModifierNodeTable::anyInDAG(*DAG, Source), Each.HasSource) << Each.What;
    EXPECT_EQ(VestrelModifierNodeTable::anyInDAG(*DAG, Result), Each.HasResult) << Each.What;
    run<VestrelResultModifierFolder>();
    EXPECT_EQ(VestrelResultModifierSelector::hasWork(*DAG), Each.LeavesSelectorWork) << Each.What;
  }
}

}  // namespace
}  // namespace llvm::Vestrel

// The machine of double_steps.h and wide_division_steps.h that builds a node from each step.

#pragma once

#include "compiler/target/lowering/machine_nodes.h"
#include "compiler/target/machine/one_of.h"

namespace llvm::Vestrel {

// Turns each arithmetic step into DAG nodes through one NodeBuilder, so all of them carry that
// builder's location, with 64-bit values passing between whole form and i32 words through low,
// high and pair.
class NodeMachine {
 public:
  using Value = SDValue;
  using Source = NodeSource;

  explicit NodeMachine(const NodeBuilder& B) : B(B) {}

  SDValue word(uint32_t Bits) const { return B.word(Bits); }
  SDValue constant(double Number) const { return B.real(Number, MVT::f64); }
  SDValue binary(unsigned Kind, SDValue X, SDValue Y) const { return B.binary(Kind, X, Y); }
  SDValue binary(unsigned Kind, SDValue X, uint32_t Y) const { return B.binary(Kind, X, Y); }
  SDValue compare(SDValue X, ISD::CondCode Condition, SDValue Y) const { return B.compare(X, Condition, Y); }
  SDValue select(SDValue Condition, SDValue IfTrue, SDValue IfFalse) const {
    return B.select(Condition, IfTrue, IfFalse);
  }
  SDValue low(SDValue X) const { return B.getLowPart(X); }
  SDValue high(SDValue X) const { return B.getHighPart(X); }
  // Given low(X) and high(X) of one f64 X, the join finds their common tuple and returns X instead
  // of a new REG_SEQUENCE.
  SDValue pair(SDValue Low, SDValue High) const { return B.joinRegisterWords(MVT::f64, {Low, High}); }
  SDValue instruction(unsigned Opcode, std::initializer_list<NodeSource> Sources, Modifiers List = {}) const {
    // An opcode absent from this list has its result typed f64, so one that yields a comparison,
    // integer or narrower float must be listed.
    bool GivesWords = isOneOf(Opcode, FCMP_F64, F64_TO_F32, F64_TO_U64, F64_TO_S64, IADD_I64, ISUB_I64, IMUL_I64);
    return buildValue(B, Opcode, GivesWords ? MVT::i64 : MVT::f64, ArrayRef<NodeSource>(Sources), List);
  }
  SDValue asFloat(SDValue Word) const { return B.retypeIfNeeded(MVT::f32, Word); }
  // A word as the low word of a pair, whose high word is undefined.
  SDValue asPair(SDValue Word) const { return B.joinRegisterWords(MVT::i64, {B.retypeIfNeeded(MVT::i32, Word)}); }
  SDValue estimate(Intr Which, SDValue X) const { return B.intrinsic(Which, MVT::f32, {X}); }
  // Makes no node: the sign change travels as a modifier on the source, which instruction takes as
  // an operand.
  NodeSource negated(SDValue X) const { return {X, Modifiers().add(Mod::neg)}; }
  NodeSource magnitude(SDValue X) const { return {X, Modifiers().add(Mod::abs)}; }

 protected:
  // Held by reference, so the builder must outlive this machine.
  const NodeBuilder& B;
};

}  // namespace llvm::Vestrel

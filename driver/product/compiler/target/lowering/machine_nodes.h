// Builds the nodes of machine instructions. Lowering makes those of messages, whose operands it arranges while it can
// still create ordinary nodes; selection makes the rest.

#pragma once

#include "compiler/target/lowering/node_builder.h"
#include "compiler/target/machine/operands.h"
#include "compiler/target/machine/register_info.h"

namespace llvm::Vestrel {

struct NodeSource {
  SDValue Value;
  Modifiers Applied = {};

  NodeSource(SDValue Value, Modifiers Applied = {}) : Value(Value), Applied(Applied) {}
  NodeSource(const SDUse& Operand) : Value(Operand) {}
};

// The operands of an instruction's node: each source with its modifier word, the instruction's modifier word, then
// `Chain` if it is given. Sources that are left out at the end are zero.
SmallVector<SDValue, 12> buildInstructionOperands(const NodeBuilder& B, unsigned Opcode, ArrayRef<NodeSource> Sources,
                                                  Modifiers List = {}, SDValue Chain = {});

// `Results` are the instruction's result, if it has one, and a chain if `Chain` is given.
MachineSDNode* buildInstruction(const NodeBuilder& B, unsigned Opcode, SDVTList Results, ArrayRef<NodeSource> Sources,
                                Modifiers List = {}, SDValue Chain = {});

inline SDValue buildValue(const NodeBuilder& B, unsigned Opcode, EVT VT, ArrayRef<NodeSource> Sources,
                          Modifiers List = {}) {
  return SDValue(buildInstruction(B, Opcode, B.DAG.getVTList(VT), Sources, List), 0);
}

// A message that takes over the chain and the memory operand of `Replaced`, if that has them. `VT` is the type of its
// result; MVT::Other when it has none.
MachineSDNode* buildMessage(const NodeBuilder& B, SDNode* Replaced, unsigned Opcode, EVT VT,
                            ArrayRef<NodeSource> Sources, Modifiers List = {});

// What replaces the results of `Replaced`: the message's value under the type of its own, and the message's chain.
SDValue takeResults(const NodeBuilder& B, SDNode* Replaced, MachineSDNode* Message);

// The type of a message's result that stands for a value of `VT` staged in the words of `Staging`: `VT` itself where
// it has registers of as many words, so that the value needs no re-typing, else `Staging`.
MVT getStagedResultType(const NodeBuilder& B, EVT VT, MVT Staging);

// The REG_SEQUENCE of `Words` as a `VT`: a tuple type of as many words, or Untyped.
MachineSDNode* buildRegisterTuple(const NodeBuilder& B, SDVTList VT, ArrayRef<SDValue> Words);

// textures.cpp: the instruction of a texture lookup node.
MachineSDNode* selectTextureNode(const NodeBuilder& B, SDNode* N);

// The source that reads the low or the high word of the FAU slot or special value `Name` straight from the port. A
// FAU_READ of a word becomes this source, under the name that it reads; `Name` lives as long as the program.
SDValue buildFauSource(const NodeBuilder& B, const char* Name, VestrelISD::FauSelector Selector);

// `Count` elements of `Element`: the element itself for one, else the vector. Of i32, the type of a tuple of `Count`
// words.
inline MVT getVectorTypeWithCount(MVT Element, unsigned Count) {
  return Count == 1 ? Element : MVT::getVectorVT(Element, Count);
}

}  // namespace llvm::Vestrel

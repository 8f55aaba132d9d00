// The operations that are one instruction, or one routine of the custom inserter.

#pragma once

#include "compiler/target/lowering/nodes.h"
#include "compiler/target/machine/operands.h"

namespace llvm::Vestrel {

// The instruction reads the node's value operands in order; further sources are zero.
struct Pattern {
  Operation What;
  MVT::SimpleValueType Result;
  MVT::SimpleValueType Operand;  // the type of the first one
  unsigned Opcode;
  Mod OfInstruction = Mod::none;
  Mod OfFirstSource = Mod::none;
  Mod OfSecondSource = Mod::none;
};

// Makes the table of patterns, which the first selection would otherwise make.
void makePatternTable();

// A value that is narrower than a word also matches the patterns for a word full of such lanes.
const Pattern* findPattern(Operation What, MVT Result, MVT Operand);

bool isSelectable(Operation What, MVT Result, MVT Operand);
bool isSelectable(const SDNode* N);

// The test modifier of a comparison instruction. The unordered conditions other than "not equal" must be composed
// first.
Mod getComparisonTest(ISD::CondCode Condition);

// For error messages.
std::string describeOperation(const SDNode* N);

}  // namespace llvm::Vestrel

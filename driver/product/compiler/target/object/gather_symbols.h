// The part of gathering that describes a stage's interface.

#pragma once

#include <llvm/Support/Error.h>

#include "compiler/program/payload.h"

namespace quor {

struct LinkedProgram;

// The address spaces from which a stage takes its inputs and outputs.
struct InterfaceSpaces {
  uint32_t inputs;
  uint32_t outputs;
};

// Fills the six symbol lists, the uniform buffer sizes and the register locations of the stage's entry binaries.
llvm::Error gatherSymbols(const llvm::Module& module, const LinkedProgram& program, cmpbe_chunk_CMMN& stage,
                          std::optional<InterfaceSpaces> spaces);

// Gives the stage's transform-feedback record, if it has one, its table. The output list must be complete.
void gatherTransformFeedback(const llvm::Module& module, cmpbe_chunk_CMMN& stage);

}  // namespace quor

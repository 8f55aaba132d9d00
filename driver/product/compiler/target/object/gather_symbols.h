// The part of gathering that describes a stage's interface.

#pragma once

#include <llvm/Support/Error.h>

#include "compiler/program/payload.h"

namespace quor {

class QBS2Builder;

// The address spaces from which a stage takes its inputs and outputs.
struct InterfaceSpaces {
  uint32_t inputs;
  uint32_t outputs;
};

// Fills the six symbol lists, the uniform buffer sizes and the register locations of the stage's entry binaries. The
// places in the code that refer to a symbol reach its chunk through a fill registered with `builder`.
llvm::Error gatherSymbols(QBS2Builder& builder, const llvm::Module& module, cmpbe_chunk_CMMN& stage,
                          std::optional<InterfaceSpaces> spaces);

// Gives the stage's transform-feedback record, if it has one, its table. The output list must be complete.
void gatherTransformFeedback(const llvm::Module& module, cmpbe_chunk_CMMN& stage);

}  // namespace quor

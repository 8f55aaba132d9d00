// Operations that take a sequence of instructions. Selection leaves an EXPAND pseudo instruction for each (EXPAND_PAIR
// for a result of two words), which names its routine; the custom inserter runs the routine.

#pragma once

#include <optional>

#include "compiler/target/lowering/nodes.h"

namespace llvm::Vestrel {

// The number of the routine for an operation whose result and first operand have these types.
std::optional<unsigned> findExpansion(Operation What, MVT Result, MVT Operand);

}  // namespace llvm::Vestrel

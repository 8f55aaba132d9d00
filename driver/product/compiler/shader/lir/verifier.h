// Checks the rules that every pass may rely on and must keep.
#pragma once

#include <string>

#include "compiler/shader/lir/context.h"

namespace quor {

// The first rule that is broken, or nothing: operand counts and types, use lists, edges, phis, and that every value
// dominates its uses, and that the dominators and dominance records that the function kept
// are those of its control flow.
std::string cmpbep_function_verify(cmpbep_function* function);
std::string cmpbep_module_verify(cmpbep_context& context);

}  // namespace quor

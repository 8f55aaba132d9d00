// LIR as text, for tests and for debugging.
#pragma once

#include <string>

#include "compiler/shader/lir/context.h"

namespace quor {

// Such as "f32x4" or "ptr64(5)".
std::string cmpbep_type_to_string(cmpbep_type type);

// Nodes and blocks are numbered in the order in which they are printed, so equal functions give equal text.
std::string cmpbep_function_print(cmpbep_function* function);
std::string cmpbep_module_print(cmpbep_context& context);

}  // namespace quor

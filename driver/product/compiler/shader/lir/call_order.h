// The order in which the functions of a module are compiled: callees first.
#pragma once

#include "compiler/shader/lir/context.h"

namespace quor {

// Puts every function of the module behind those it calls, with the entry points last, and drops those that no entry
// point needs. False when the calls form a cycle; the order is complete even then.
bool cmpbep_module_order_functions(cmpbep_context& context);

}  // namespace quor

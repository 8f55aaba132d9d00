// The steps from a checked tree to the form that the IR generator reads, in the order in which they run.
#pragma once

#include "compiler/shader/essl/checker/checker.h"

namespace quor::essl {

// Wraps main in the functions that the GPU starts. The shader's own code then works on private copies of its outputs.
void _essl_build_entry_functions(Compilation& compilation, essl_symbol* main, const FragmentOutputs& outputs);

// Fills the unit's list of functions. True if one of them can call itself.
bool _essl_find_static_recursion(essl_translation_unit& unit);

// Makes `while` and `for` test their condition on entry and then at the bottom:
//
//   while (c) body   =>   if (c) do body while (c)
void _essl_loop_guard_statement(essl_mempool& arena, essl_node* statement);
// The same for the body of a function; a prototype has none.
void _essl_loop_guard_function(essl_mempool& arena, essl_symbol& function);

// Moves the samplers and images of each uniform into variables of their own address spaces.
void _essl_split_opaque_uniforms(Compilation& compilation);

// Leaves only operations on scalars and vectors of one size, and functions that return nothing larger.
void _essl_lower_tree(Compilation& compilation);

}  // namespace quor::essl

// The arithmetic of blending. Colours have four lanes, all of one type.
#pragma once

#include "compiler/shader/lir/builder.h"
#include "gpu/blend_key.h"

namespace quor {

// By the equations and factors of `word`, or by its advanced equation.
lir::Node* build_blend_equation(const lir::Builder& b, BlendEquationWord word, lir::Node* source,
                                lir::Node* destination, lir::Node* constant);

lir::Node* build_logic_op(const lir::Builder& b, LogicOp operation, lir::Node* source, lir::Node* destination);

}  // namespace quor

// Blend shaders do what the GPU's blend unit cannot: advanced equations, logic operations, and most formats.
// `cmpbe_blend_shadergen_generate_shader` compiles one by itself; these two put the same code into a fragment shader.
#pragma once

#include "compiler/shader/lir/builder.h"
#include "gpu/blend_key.h"

namespace quor {

// Adds "__blendN(colour, coverage)" for the key's target N. The colour has four lanes of 32 bits.
lir::Function* cmpbe_blend_build_function(lir::Context& context, const cblend_shader_key& key);

// A sample of the pixel's colour, with the channels that the format lacks as (0, 0, 0, 1).
lir::Node* cmpbe_blend_load_target(const lir::Builder& b, BlendFormatClass format_class, lir::Node* sample,
                                   uint32_t target, lir::Node* coverage, bool is_ordered);

}  // namespace quor

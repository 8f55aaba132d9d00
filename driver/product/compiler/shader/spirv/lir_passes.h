// The LIR passes that only shaders from SPIR-V need. Both read the pipeline that the driver attached to the module.
#pragma once

#include "compiler/shader/lir/pass.h"
#include "gpu/blend_key.h"

namespace quor {

// Makes the blend function of one colour slot in the module; null when it cannot.
using cmpbep_blend_function_builder = lir::Function* (*)(lir::Context& context, const cblend_shader_key& key);

// On the module. Replaces each colour write of a slot that the pipeline blends in the shader by a call of that slot's
// blend function, made once per slot by `build`:
//
//   blend(colour, slot 1, coverage)   =>   call __blend1(colour, coverage)
bool cmpbep_spirv_inline_blend_shader(cmpbep_pass_context& pass, cmpbep_blend_function_builder build);

// On each function. Makes the texture operations on images with a YCbCr conversion give RGB: the conversion's
// component swizzle, then its colour matrix.
bool yuv_conversion(cmpbep_pass_context& pass);

}  // namespace quor

// The vertex programs of OpenGL ES 1.1, generated from their keys without any shading language.
#pragma once

#include <cstdint>

#include "compiler/shader/support/mempool.h"
#include "gpu/fixed_function_constants.h"
#include "gpu/fixed_function_key.h"

namespace quor {

// A QBS2 container with the vertex program of `key`, in a block from `alloc` of `*size` bytes that the caller frees;
// null when memory runs out. It reads the uniform blocks of gpu/fixed_function_constants.h at their Gles1Block
// bindings. `is_draw_tex` makes the program of glDrawTex, which draws the rectangle from the vertex numbers 0 to 3 and
// reads only the units of word 1. `gpu_id` 0 and a null `feature_string` mean the default GPU.
void* gles1_generate_vertex_shader(const gles1_vertex_key* key, bool is_draw_tex, uint32_t* size, uint32_t gpu_id,
                                   const char* feature_string, essl_alloc_function alloc, essl_free_function free);

}  // namespace quor

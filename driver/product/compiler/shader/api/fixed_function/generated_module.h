// Runs a generator of a fixed-function program in a context of its own, and takes the module that it built from
// optimisation to code, as the compile of a shader would.
#pragma once

#include <cstdint>
#include <functional>

#include "compiler/shader/api/compiler.h"
#include "compiler/shader/lir/context.h"

namespace quor {

struct gles1_generated_module {
  ShaderKind kind;
  uint32_t gpu_id;
  const char* feature_string;  // May be null.
  cmpbep_backend_target target;
  bool optimize_uniforms = true;
  // Fills the module; false for a key that has no program. It may throw std::bad_alloc.
  std::function<bool(cmpbep_context&)> build;
};

// A QBS2 container in a block from `alloc` of `*size` bytes, which the caller frees; null on any failure.
void* gles1_compile_generated_module(const gles1_generated_module& generator, uint32_t* size, essl_alloc_function alloc,
                                     essl_free_function free);

}  // namespace quor

// What a compile is for: the stage, the options and the way to code generation.
#pragma once

#include <cstdint>

#include "compiler/shader/support/options.h"

namespace quor {

struct cmpbe_bitstream;
struct cmpbep_context;

enum class ShaderKind : uint32_t {
  Vertex = 1,
  Fragment = 2,
  Blend = 3,
  Compute = 4,
  TessControl = 5,
  TessEvaluation = 6,
  Geometry = 7,
};

// Appends the binary of the LLVM module that the context holds. Called from several threads at once.
using cmpbep_codegen_function = bool (*)(cmpbep_context& context, cmpbe_bitstream& output);

struct cmpbep_backend_target {
  ShaderKind kind = ShaderKind::Vertex;
  cmpbe_options* options = nullptr;
  bool fixed_function = false;                // The generator has given the uniforms their addresses.
  bool preserve_registers = false;            // Of a blend shader.
  bool blend_flag = false;                    // A blend shader for 16 samples.
  cmpbep_codegen_function codegen = nullptr;  // Null for the compiler's own code generator.
};

// The target of a compile of `kind` with `options`, which must outlive it, through the compiler's own code generator.
constexpr cmpbep_backend_target cmpbep_create_backend_target(ShaderKind kind, cmpbe_options& options) {
  return {.kind = kind, .options = &options};
}

// How many views a multiview shader may ask for.
constexpr uint32_t cmpbep_get_max_num_views(const gpu::cmpbep_hw_features& features) {
  return features.has(gpu::Feature::MultiviewIDVS) ? 8 : 4;
}

}  // namespace quor

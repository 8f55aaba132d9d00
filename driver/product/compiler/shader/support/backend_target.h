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
  bool preserve_registers = false;            // A blend shader that preserves registers.
  bool blend_flag = false;                    // A blend shader for 16 samples, which blends per sample.
  cmpbep_codegen_function codegen = nullptr;  // Null for the compiler's own code generator.
};

// The target of a compile of `kind` with `options`, which must outlive it, through the compiler's own code generator.
constexpr cmpbep_backend_target cmpbep_create_backend_target(ShaderKind kind, cmpbe_options& options) {
  return {.kind = kind, .options = &options};
}

// The GPU features that change what a stage may declare and how its inputs and outputs are built.
inline bool cmpbep_target_has_layered_rendering(const cmpbep_backend_target& target) {
  return target.options->features.has(gpu::Feature::LayeredRendering);
}
inline bool cmpbep_target_has_structured_buffers(const cmpbep_backend_target& target) {
  return target.options->features.has(gpu::Feature::StructuredBuffers);
}
// Such a GPU selects the view of a multiview draw itself, in its indexed vertex jobs.
constexpr bool cmpbep_target_has_multiview_idvs(const gpu::cmpbep_hw_features& features) {
  return features.has(gpu::Feature::MultiviewIDVS);
}

// How many views a multiview shader may ask for.
constexpr uint32_t cmpbep_get_max_num_views(const gpu::cmpbep_hw_features& features) {
  return cmpbep_target_has_multiview_idvs(features) ? 8 : 4;
}

}  // namespace quor

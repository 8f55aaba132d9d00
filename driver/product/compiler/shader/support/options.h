// The options of a shader compile.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/products/features.h"

namespace quor {

// The ids of _essl_set_compiler_option_value.
enum class CompilerOption : uint32_t {
  OptimizationLevel = 1,
  OptimizeUniforms = 2,
  EnableRegisterUniform = 3,
  EnableRegisterUniformRealloc = 4,
  InitializeRegisterValues = 5,
  EnableRobustness = 6,
  ForceOneView = 7,
  EsslOnSpirv = 8,
  WorkgroupOffset = 9,
  GfxHal = 11,
  ConstInFau = 12,
  DisableLtoSkipVariants = 13,
  ImprovedSubpassFusion = 14,
  AggressiveUnrolling = 15,
  FullRegisterMode = 16,
};

// The caller owns the record; a compile takes a copy for each shader.
struct cmpbe_options {
  uint32_t gpu_id = 0;
  gpu::cmpbep_hw_features features;
  const char* feature_string = nullptr;  // Kept by reference.

  // No option id sets these three: the compile does, by language.
  bool finite_math = false;
  bool unsafe_math = false;
  bool signed_zeros = false;

  int32_t optimization_level = 2;
  bool aggressive_unrolling = true;
  bool full_register_mode = false;
  bool optimize_uniforms = true;
  bool enable_register_uniform = true;
  bool enable_register_uniform_realloc = true;
  bool initialize_register_values = false;
  bool enable_robustness = false;
  bool force_one_view = false;
  bool essl_on_spirv = false;
  bool workgroup_offset = false;
  bool gfx_hal = false;
  bool const_in_fau = true;
  bool disable_lto_skip_variants = false;
  bool improved_subpass_fusion = false;

  const void* pipeline_state = nullptr;
  uint32_t aux_count = 0;
  const void* aux_data = nullptr;
};

struct BooleanOption {
  CompilerOption id;
  const char* name;  // The key in a serialised compile context.
  bool cmpbe_options::*member;
};

// Every option but the optimisation level, in order of id.
std::span<const BooleanOption> boolean_options();

extern "C" {

// The defaults for a GPU; an id of 0 means the default GPU, and `feature_string` may be null.
void _essl_init_compiler_options(cmpbe_options* options, uint32_t gpu_id, const char* feature_string);

// Returns 1, or 0 for an unknown id.
int _essl_set_compiler_option_value(cmpbe_options* options, CompilerOption id, int32_t value);

}  // extern "C"

}  // namespace quor

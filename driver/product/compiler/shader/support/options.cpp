// The options of a shader compile, by name and by id.
#include "compiler/shader/support/options.h"

#include "gpu/products/products.h"

namespace quor {
namespace {

// The member's name also becomes the string in the table, which is the key in a serialised compile
// context, so renaming a field of `cmpbe_options` changes that key too.
#define OPTION(id, member) \
  { CompilerOption::id, #member, &cmpbe_options::member }

constexpr BooleanOption kBooleanOptions[] = {
    OPTION(OptimizeUniforms, optimize_uniforms),
    OPTION(EnableRegisterUniform, enable_register_uniform),
    OPTION(EnableRegisterUniformRealloc, enable_register_uniform_realloc),
    OPTION(InitializeRegisterValues, initialize_register_values),
    OPTION(EnableRobustness, enable_robustness),
    OPTION(ForceOneView, force_one_view),
    OPTION(EsslOnSpirv, essl_on_spirv),
    OPTION(WorkgroupOffset, workgroup_offset),
    OPTION(GfxHal, gfx_hal),
    OPTION(ConstInFau, const_in_fau),
    OPTION(DisableLtoSkipVariants, disable_lto_skip_variants),
    OPTION(ImprovedSubpassFusion, improved_subpass_fusion),
    OPTION(AggressiveUnrolling, aggressive_unrolling),
    OPTION(FullRegisterMode, full_register_mode),
};

#undef OPTION

}  // namespace

std::span<const BooleanOption> boolean_options() { return kBooleanOptions; }

// Assigning a whole record puts every field not named here back to its default from the header, so
// option values set earlier are lost: call this before `_essl_set_compiler_option_value`.
void _essl_init_compiler_options(cmpbe_options* options, uint32_t gpu_id, const char* feature_string) {
  *options = {.gpu_id = gpu_id ? gpu_id : gpu::kDefaultGpuId, .feature_string = feature_string};
  gpu::cmpbep_hw_init_features(options->features, options->gpu_id, feature_string);
  options->gfx_hal = gpu::cmpbep_hw_has_shader_resource_tables(options->features);
  // Worked out once, from the value just given to `gfx_hal`: setting `GfxHal` by id later leaves
  // `force_one_view` as it is.
  options->force_one_view = options->gfx_hal && !options->features.has(gpu::Feature::MultiviewIDVS);
}

int _essl_set_compiler_option_value(cmpbe_options* options, CompilerOption id, int32_t value) {
  if (id == CompilerOption::OptimizationLevel) {
    options->optimization_level = value;
    return true;
  }
  for (const BooleanOption& option : kBooleanOptions) {
    if (option.id != id) continue;
    // Any non-zero value turns the option on: -1 and 2 both store true.
    options->*option.member = value != 0;
    return true;
  }
  return false;
}

}  // namespace quor

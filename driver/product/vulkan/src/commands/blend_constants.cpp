/*
 * Repacks a pipeline's blend descriptors for the constants in force at a draw and caches the
 * outcome. blend_constants_build fills the cache, choosing per target between a fixed-function
 * descriptor and a blend shader, and blend_constants_apply then copies the cached descriptors over
 * a draw's own. Shader sets are chained on the cache's kept list and stay there across rebuilds,
 * until blend_constants_release frees them.
 */
#include "vulkan/src/commands/blend_constants.h"

namespace quor::vulkan {
namespace {

// Builds the target's blend shader with the constants into `set`, which the shader's descriptor then names.
Result build_shader(blend_set& set, unsigned target, const cblend_state& constant_state,
                    const fragment_target_entry* entry, gpu::BlendDescriptor& descriptor) {
  blend_set_attachment& attachment = set.attachments[target];
  attachment.state = constant_state;
  attachment.created = true;
  // Refers to the copy inside the set, so the output registers and the built shader belong to the
  // set and the caller's state stays as it was.
  cblend_state& state = attachment.state;
  // The shader reads the colour from the registers that the program leaves it in.
  if (entry) cblend_state_set_output(state, static_cast<gpu::RegisterFormat>(entry->target_code), state.return_address);
  TRY(cblend_state_build(state));
  const cblend_shader_code code = cblend_state_get_shader_address(state);
  set.largest_shader_bytes = std::max(set.largest_shader_bytes, uint32_t(code.size));
  set.colour_write_mask |= uint8_t(1u << target);
  descriptor = cblend_state_pack(state, true);
  if (!entry) return Result::Ok;
  // The program's entry is const and shared by its draws, so the shader address goes into a local
  // copy.
  fragment_target_entry connected = *entry;
  connected.blend_shader_address = code.address;
  patch_blend_descriptor(descriptor, connected);
  return Result::Ok;
}

bool takes_shader(const gpu::BlendDescriptor& descriptor) {
  return descriptor.get(gpu::BlendDescriptor::kMode) == gpu::BlendMode::Shader;
}

}  // namespace

Result blend_constants_build(blend_constant_cache& cache, const pipeline_blend& blend,
                             const std::array<float, 4>& constants, const fragment_target_entry* targets,
                             const allocation_callbacks& callbacks) {
  using gpu::BlendDescriptor;
  // The block is compared by address and the constants by value. A NaN constant never equals
  // itself, so it causes a rebuild on each call.
  if (cache.blend == &blend && cache.constants == constants) return Result::Ok;
  // Cleared before any step that can fail: an early return then leaves a cache that
  // blend_constants_apply ignores, not a mix of old and new descriptors.
  cache.blend = nullptr;
  cache.shaders = nullptr;
  blend_set* shaders = nullptr;
  for (unsigned target = 0; target < kMaxColourSlots; ++target) {
    if (!(blend.constant_targets & (1u << target))) continue;
    const BlendDescriptor& built = blend.descriptors[target];
    cblend_state state = blend.states[target];
    cblend_state_set_constant(state, constants);
    // This first build only shows which way the target goes; build_shader builds its own copy
    // again once the output registers are set.
    TRY(cblend_state_build(state));
    BlendDescriptor packed = cblend_state_pack(state, true);
    // A target whose pipeline descriptor already names a shader keeps using one, even if these
    // constants alone would fit fixed function.
    if (!takes_shader(packed) && !takes_shader(built)) {
      cache.descriptors[target] = packed.set(BlendDescriptor::kConversion, built.get(BlendDescriptor::kConversion));
      continue;
    }
    if (!shaders) {
      shaders = create<blend_set>(callbacks);
      if (!shaders) return Result::OutOfMemory;
      shaders->attachment_count = uint8_t(kMaxColourSlots);
      shaders->next = cache.kept;
      // Linked before any shader is built, so that a failing build_shader leaves the set owned by
      // the cache and released with the rest.
      cache.kept = shaders;
    }
    TRY(build_shader(*shaders, target, state, targets ? &targets[target] : nullptr, cache.descriptors[target]));
  }
  cache.blend = &blend;
  cache.constants = constants;
  cache.shaders = shaders;
  return Result::Ok;
}

void blend_constants_apply(const blend_constant_cache& cache, gpu::RendererState& state,
                           gpu::BlendDescriptor* descriptors) {
  if (!cache.blend) return;
  for (unsigned target = 0; target < kMaxColourSlots; ++target) {
    if (cache.blend->constant_targets & (1u << target)) descriptors[target] = cache.descriptors[target];
  }
  if (cache.shaders) blend_set_analyze(*cache.shaders, state);
}

void blend_constants_release(blend_constant_cache& cache, const allocation_callbacks& callbacks) {
  while (blend_set* set = cache.kept) {
    // The list moves on first, because the set and its next pointer are gone after destroy.
    cache.kept = set->next;
    command_buffer_release_blend_states(*set);
    destroy(callbacks, set);
  }
  cache = {};
}

}  // namespace quor::vulkan

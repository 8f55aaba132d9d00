#include "vulkan/src/commands/blend_constants.h"

#include "vulkan/src/result.h"

namespace quor::vulkan {

Result blend_constants_build(blend_constant_cache& cache, const pipeline_blend& blend,
                             const std::array<float, 4>& constants) {
  using gpu::BlendDescriptor;
  if (cache.blend == &blend && cache.constants == constants) return Result::Ok;
  cache.blend = nullptr;
  for (unsigned target = 0; target < kMaxColourSlots; ++target) {
    if (!(blend.constant_targets & (1u << target))) continue;
    const BlendDescriptor& built = blend.descriptors[target];
    cblend_state state = blend.states[target];
    cblend_state_set_constant(state, constants);
    TRY(cblend_state_build(state));
    BlendDescriptor packed = cblend_state_pack(state, true);
    // A shader holds its constants, and the command buffer would have to keep each one it draws with.
    if (packed.get(BlendDescriptor::kMode) == gpu::BlendMode::Shader ||
        built.get(BlendDescriptor::kMode) == gpu::BlendMode::Shader) {
      report_not_built("blending with constants that a command buffer sets through a blend shader");
      return Result::BadInput;
    }
    cache.descriptors[target] = packed.set(BlendDescriptor::kConversion, built.get(BlendDescriptor::kConversion));
  }
  cache.blend = &blend;
  cache.constants = constants;
  return Result::Ok;
}

void blend_constants_apply(const blend_constant_cache& cache, gpu::BlendDescriptor* descriptors) {
  if (!cache.blend) return;
  for (unsigned target = 0; target < kMaxColourSlots; ++target) {
    if (cache.blend->constant_targets & (1u << target)) descriptors[target] = cache.descriptors[target];
  }
}

}  // namespace quor::vulkan

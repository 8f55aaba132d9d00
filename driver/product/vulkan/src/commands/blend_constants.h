// Blending with the constants that a command buffer sets. A pipeline that takes them from the command buffer is built
// knowing only which targets read them; each draw then packs those targets' blend descriptors again with the
// constants set at the time:
//
//   target 0: colour × constant + target × (1 − constant), constants set to 0.25 four times
//   =>  the fixed-function descriptor of the pipeline, its constant 0.25
//
// Constants that fixed function cannot apply, such as a colour whose channels differ, take a blend shader, and so does
// a constant for more targets than one: those draws are refused.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/descriptors/blend.h"
#include "vulkan/src/limits.h"
#include "vulkan/src/resources/pipeline_blend.h"

namespace quor::vulkan {

// The descriptors of the last block and constants that a command buffer's draws blended with.
struct blend_constant_cache {
  const pipeline_blend* blend = nullptr;  // Null before the first build.
  std::array<float, 4> constants{};
  std::array<gpu::BlendDescriptor, kMaxColourSlots> descriptors{};
};

// Packs the block's targets that read constants with `constants`, unless the cache holds them already: a copy of
// each target's blend state takes the constants, and the pipeline's descriptor takes the new functions and constant.
// BadInput when a target blends through a shader, with these constants or with the pipeline's; the cache is then
// empty.
Result blend_constants_build(blend_constant_cache& cache, const pipeline_blend& blend,
                             const std::array<float, 4>& constants);
// Writes the cache's descriptors of the targets that read constants over a draw's copy of the block's descriptors.
void blend_constants_apply(const blend_constant_cache& cache, gpu::BlendDescriptor* descriptors);

}  // namespace quor::vulkan

// Blending with the constants that a command buffer sets. A pipeline that takes them from the command buffer is built
// knowing only which targets read them; each draw then packs those targets' blend descriptors again with the
// constants set at the time:
//
//   target 0: colour × constant + target × (1 − constant), constants set to 0.25 four times
//   =>  the fixed-function descriptor of the pipeline, its constant 0.25
//
// Constants that fixed function cannot apply, such as a colour whose channels differ, take a blend shader, which holds
// them. The command buffer keeps a blend set of each such shader until it is reset, since the draws recorded with
// those constants still point at it.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/descriptors/blend.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/commands/meta/blend_set.h"
#include "vulkan/src/limits.h"
#include "vulkan/src/resources/pipeline_blend.h"

namespace quor::vulkan {

// The descriptors of the last block and constants that a command buffer's draws blended with.
struct blend_constant_cache {
  const pipeline_blend* blend = nullptr;  // Null before the first build.
  std::array<float, 4> constants{};
  std::array<gpu::BlendDescriptor, kMaxColourSlots> descriptors{};
  const blend_set* shaders = nullptr;  // The set of the last constants' blend shaders; null when none took one.
  blend_set* kept = nullptr;           // Every set with blend shaders, newest first.
};

// Packs the block's targets that read constants with `constants`, unless the cache holds them already: a copy of
// each target's blend state takes the constants, and the pipeline's descriptor takes the new functions and constant.
// A target that then blends through a shader goes back into the fragment program's code at its entry in `targets`
// (null for a program without a fragment stage); the cache keeps the shader in a set from `callbacks`. OutOfMemory
// when that set cannot be allocated, or the blend library's failure; the cache then holds no block.
Result blend_constants_build(blend_constant_cache& cache, const pipeline_blend& blend,
                             const std::array<float, 4>& constants, const fragment_target_entry* targets,
                             const allocation_callbacks& callbacks);
// Writes the cache's descriptors of the targets that read constants over a draw's copy of the block's descriptors, and
// widens the copy's register allocation to what their blend shaders need.
void blend_constants_apply(const blend_constant_cache& cache, gpu::RendererState& state,
                           gpu::BlendDescriptor* descriptors);
// Drops the kept blend sets, and the shaders that they hold, and empties the cache.
void blend_constants_release(blend_constant_cache& cache, const allocation_callbacks& callbacks);

}  // namespace quor::vulkan

/*
 * Builds the blend descriptors of one internal draw through a temporary pipeline_blend and places
 * them in command memory behind the renderer state. The descriptors are copied by value, so the
 * temporary is released before internal_blend_build returns. The request and the placement both
 * take their size from blend.bytes() and have to stay in step.
 */
#include "vulkan/src/commands/meta/internal_blend.h"

#include <algorithm>
#include <cstring>

#include "vulkan/src/resources/pipeline_blend.h"

namespace quor::vulkan {
namespace {

gpu::RegisterFormat register_format_of(format_id format) {
  switch (format_component_class(format)) {
    case ComponentClass::SignedInteger: return gpu::RegisterFormat::I32;
    case ComponentClass::UnsignedInteger: return gpu::RegisterFormat::U32;
    case ComponentClass::Other: break;
  }
  return gpu::RegisterFormat::F32;  // The internal shaders compute in high precision.
}

}  // namespace

Result internal_blend_build(internal_blend& blend, cctx_context& context, const colour_formats& formats, unsigned count,
                            uint8_t written) {
  using gpu::BlendDescriptor;
  blend.count = uint8_t(std::clamp<unsigned>(count, 1, kInternalShaderSlots));
  // Targets that are not written or have no format keep this value, as do all of them when the
  // library fails.
  blend.descriptors.fill(BlendDescriptor::off());
  if (count == 0) return Result::Ok;
  pipeline_blend built;
  pipeline_blend_init(built, context);
  pipeline_blend_build_params params{.colour_count = uint8_t(blend.count)};
  std::copy_n(formats.begin(), blend.count, params.target_formats.begin());
  const Result result = pipeline_blend_build(built, params);
  for (unsigned target = 0; target < blend.count && result == Result::Ok; ++target) {
    if (!(written & (1u << target)) || !formats[target]) continue;
    BlendDescriptor descriptor = built.descriptors[target];
    gpu::TileConversion conversion = descriptor.conversion();
    // A raw conversion is left as the library made it; the others get the register format in which
    // the internal shader puts out its value.
    if (!conversion.get(gpu::TileConversion::kRaw)) {
      conversion.set(gpu::TileConversion::kRegisterFormat, register_format_of(formats[target]));
      descriptor.set(BlendDescriptor::kConversion, conversion.bits);
    }
    blend.descriptors[target] = descriptor;
  }
  // Reached on failure too, so that the temporary's states are dropped either way.
  pipeline_blend_release(built);
  return result;
}

uint64_t internal_state_place(command_allocation& allocation, const gpu::RendererState& state,
                              const internal_blend& blend) {
  uint8_t* placed = place_gpu_bytes(allocation, kInternalStateAlignment, sizeof(state) + blend.bytes());
  std::memcpy(placed, &state, sizeof(state));
  std::memcpy(placed + sizeof(state), blend.descriptors.data(), blend.bytes());
  return gpu_address_of(placed);
}

command_memory_request internal_state_request(const internal_blend& blend) {
  // The extra alignment covers the bytes skipped to reach a 64-byte boundary, at most 63.
  return {.gpu_bytes = uint32_t(sizeof(gpu::RendererState)) + blend.bytes() + kInternalStateAlignment,
          .gpu_alignment = kInternalStateAlignment};
}

}  // namespace quor::vulkan

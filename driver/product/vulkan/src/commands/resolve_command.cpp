/*
 * Records multisample resolves as internal fragment jobs, either for the regions of an image
 * command or for one layer of a render pass attachment. Both paths reduce their input to a
 * resolve_desc, with an inclusive rectangle on each side, and pass it to internal_job_emit with
 * one builder per call. Without command memory they return OutOfMemory before recording anything.
 */
#include "vulkan/src/commands/resolve_command.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

#include "vulkan/src/commands/internal_job.h"
#include "vulkan/src/commands/meta/resolve_builder.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/image_view_backend.h"

namespace quor::vulkan {
namespace {

constexpr uint32_t kDepthStencil = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

// Depth, then stencil, of a format that keeps its stencil apart; else the aspects as given.
std::array<uint32_t, 2> passes_of(uint32_t aspect, bool split, unsigned& count) {
  count = split && aspect == kDepthStencil ? 2 : 1;
  if (count == 2) return {VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_ASPECT_STENCIL_BIT};
  return {aspect, 0};
}

// The inclusive rectangle of a region's offsets, whose second corner lies beyond it.
pixel_rect rect_of(float x0, float y0, float x1, float y1) {
  // Offsets 0, 0 to 16, 8 become 0, 0 to 15, 7. The far corner has to be at least 1 on both axes,
  // since 0 - 1 wraps to the largest uint32_t.
  return {uint32_t(x0), uint32_t(y0), uint32_t(x1) - 1, uint32_t(y1) - 1};
}

// The subresource of step `i` of a region: a layer of an array, or a slice of a 3D level.
struct region_step {
  uint32_t layer = 0;
  uint32_t slice = 0;
};
// With i = 2, a 3D image whose z0 is 4 gives slice 6 of the base layer; an array whose base layer
// is 3 gives layer 5, slice 0.
region_step step_of(const image& object, const blit_subresource& subresource, int32_t z0, uint32_t i) {
  if (object.description.type == VK_IMAGE_TYPE_3D) return {subresource.base_array_layer, uint32_t(z0) + i};
  return {subresource.base_array_layer + i, 0};
}

}  // namespace

Result command_buffer_resolve_image(command_buffer_backend& backend, const blit_image_desc& desc) {
  if (!backend.memory) return Result::OutOfMemory;
  const image& from = *from_handle<image>(desc.source);
  const image& to = *from_handle<image>(desc.destination);
  resolve_builder builder;
  builder.init(*backend.device);
  // One image with separate stencil is enough to split the work, because a job describes both its
  // sides for the same aspect.
  const bool split = from.has_separate_stencil() || to.has_separate_stencil();
  for (const blit_region& region : std::span(desc.regions.data, desc.regions.count)) {
    const auto& s = region.source_box;
    const auto& d = region.destination_box;
    // A region of no columns or rows resolves nothing.
    if (d[0] == d[3] || d[1] == d[4]) continue;
    // Arrays step by layer and 3D images by depth, and the larger extent wins: 6 layers with z
    // from 0 to 1 give 6 steps, 1 layer with z from 2 to 10 gives 8.
    const uint32_t count = std::max<uint32_t>(region.destination.layer_count, uint32_t(std::abs(d[5] - d[2])));
    unsigned pass_count = 1;
    const std::array<uint32_t, 2> passes = passes_of(region.source.aspect_mask, split, pass_count);
    for (unsigned pass = 0; pass < pass_count; ++pass) {
      const uint32_t aspect = passes[pass];
      for (uint32_t i = 0; i < count; ++i) {
        const region_step source_step = step_of(from, region.source, int32_t(s[2]), i);
        const region_step destination_step = step_of(to, region.destination, d[2], i);
        const subresource_record& source = from.record(region.source.mip_level, source_step.layer);
        const subresource_record& destination = to.record(region.destination.mip_level, destination_step.layer);
        resolve_desc resolve{
            .source = rect_of(s[0], s[1], s[3], s[4]),
            .destination = rect_of(float(d[0]), float(d[1]), float(d[3]), float(d[4])),
            .aspect = aspect,
            .width = destination.width,
            .height = destination.height,
            .samples = from.description.samples,
            .source_side = {image_view_aspect_format(from.description.format, aspect), &from, &source,
                            source_step.slice},
            .destination_side =
                internal_target_of(to, destination, image_view_aspect_format(to.description.format, aspect), aspect,
                                   destination_step.slice),
            .destination_object = &to,
            .destination_record = &destination,
        };
        TRY(internal_job_emit(backend, builder, resolve));
      }
    }
  }
  return Result::Ok;
}

Result resolve_attachment_layer(command_buffer_backend& backend, const image_view_backend& source,
                                const image_view_backend& destination, const render_area& area, uint32_t layer) {
  if (!backend.memory) return Result::OutOfMemory;
  const auto record_of = [layer](const image_view_backend& view) -> const subresource_record* {
    // The index keeps the levels of a layer together, so with 3 levels layer 2 starts at index 6.
    // The floor of 1 keeps a level count of 0 from sending every layer to index 0.
    const uint32_t levels = std::max(view.range.level_count, 1u);
    // The product is checked in 64 bits, so a large layer cannot wrap round and pass as a valid
    // index.
    return uint64_t{layer} * levels < view.subresource_count ? view.subresources[layer * levels] : nullptr;
  };
  const subresource_record* from = record_of(source);
  const subresource_record* to = record_of(destination);
  if (!from || !to) return Result::BadInput;
  // Both corners of the render area are inclusive already, so unlike in rect_of nothing is taken
  // off the far one.
  const pixel_rect rect{uint32_t(area.x0), uint32_t(area.y0), uint32_t(area.x1), uint32_t(area.y1)};
  const resolve_desc resolve{
      .source = rect,
      .destination = rect,
      .width = to->width,
      .height = to->height,
      .samples = source.image->description.samples,
      .source_side = {source.format, source.image, from, 0},
      .destination_side = internal_target_of(*destination.image, *to, destination.format, VK_IMAGE_ASPECT_COLOR_BIT, 0),
      .destination_object = destination.image,
      .destination_record = to,
  };
  resolve_builder builder;
  builder.init(*backend.device);
  return internal_job_emit(backend, builder, resolve, uint8_t(stage_class::fragment));
}

}  // namespace quor::vulkan

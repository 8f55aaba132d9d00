/*
 * Turns an image blit into internal fragment jobs. Each region's two corners are ordered per axis
 * by blit_axis_order, then nested loops over aspect passes, layers and slices describe one blit at
 * a time and hand it to internal_job_emit. A single builder, initialised once for the device,
 * serves the whole command, and the first job that fails ends it.
 */
#include "vulkan/src/commands/blit_command.h"

#include <cstdlib>
#include <span>
#include <utility>

#include "vulkan/src/commands/internal_job.h"
#include "vulkan/src/commands/meta/blit_builder.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/image_view_backend.h"

namespace quor::vulkan {
namespace {

constexpr uint32_t kDepthStencil = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

}  // namespace

// The first attempt treats destination1 as exclusive, and if that comes out descending the range
// was given backwards and destination0 is the exclusive end. Offsets 4 to 10 give 4..9 with the
// source as it is; 10 to 4 with source 0 to 6 give 9 and 4, then 4..9 after the swap with source 6
// to 0. Equal offsets must be dropped by the caller: 5 and 5 would come out as 4..5.
blit_axis blit_axis_order(int32_t destination0, int32_t destination1, float source0, float source1) {
  blit_axis axis{destination0, destination1 - 1, source0, source1};
  if (axis.destination0 > axis.destination1) axis = {destination0 - 1, destination1, source0, source1};
  if (axis.destination0 > axis.destination1) {
    std::swap(axis.destination0, axis.destination1);
    std::swap(axis.source0, axis.source1);
  }
  return axis;
}

Result command_buffer_blit_image(command_buffer_backend& backend, const blit_image_desc& desc) {
  if (!backend.memory) return Result::OutOfMemory;
  const image& from = *from_handle<image>(desc.source);
  const image& to = *from_handle<image>(desc.destination);
  blit_builder builder;
  builder.init(*backend.device);
  // One image with its stencil stored apart is enough to split, since a pass has a single record
  // for each side.
  const bool split = from.has_separate_stencil() || to.has_separate_stencil();
  for (const blit_region& region : std::span(desc.regions.data, desc.regions.count)) {
    const auto& s = region.source_box;
    const auto& d = region.destination_box;
    // The slice count comes from the unordered offsets, so a mirrored depth range counts the same:
    // 3 to 1 gives two slices, written to destination slices 1 and 2.
    const uint32_t slices = uint32_t(std::abs(d[5] - d[2]));
    // A destination of no columns, rows or slices is written nowhere.
    if (slices == 0 || d[0] == d[3] || d[1] == d[4]) continue;
    const blit_axis x = blit_axis_order(d[0], d[3], s[0], s[3]);
    const blit_axis y = blit_axis_order(d[1], d[4], s[1], s[4]);
    const blit_axis z = blit_axis_order(d[2], d[5], s[2], s[5]);
    // The comparison is for equality: a region that names depth alone or stencil alone stays in
    // one pass with its own aspect.
    const bool two_passes = split && region.source.aspect_mask == kDepthStencil;
    for (unsigned pass = 0; pass < (two_passes ? 2u : 1u); ++pass) {
      const uint32_t aspect = two_passes ? uint32_t(pass ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT)
                                         : region.source.aspect_mask;
      for (uint32_t layer = 0; layer < region.destination.layer_count; ++layer) {
        // Source and destination layers advance together, and the destination's count drives both.
        const subresource_record& source = from.record(region.source.mip_level, region.source.base_array_layer + layer);
        const subresource_record& destination =
            to.record(region.destination.mip_level, region.destination.base_array_layer + layer);
        for (uint32_t slice = 0; slice < slices; ++slice) {
          // The box, the destination rectangle and the z range are the same for each slice of a
          // region; what changes is the slice number, counted from 0, and the target slice in
          // destination_side.
          const blit_desc blit{
              .destination_width = destination.width,
              .destination_height = destination.height,
              .source_box = {x.source0, y.source0, z.source0, x.source1, y.source1, z.source1},
              .destination = {uint32_t(x.destination0), uint32_t(y.destination0), uint32_t(x.destination1),
                              uint32_t(y.destination1)},
              .destination_z0 = z.destination0,
              .destination_z1 = z.destination1,
              .slice = float(slice),
              .aspect = aspect,
              .nearest = desc.filter == blit_filter::nearest,
              .source_format = image_view_aspect_format(from.description.format, aspect),
              .source_object = &from,
              .source_record = &source,
              .destination_side =
                  internal_target_of(to, destination, image_view_aspect_format(to.description.format, aspect), aspect,
                                     uint32_t(z.destination0) + slice),
              .destination_object = &to,
              .destination_record = &destination,
          };
          TRY(internal_job_emit(backend, builder, blit));
        }
      }
    }
  }
  return Result::Ok;
}

}  // namespace quor::vulkan

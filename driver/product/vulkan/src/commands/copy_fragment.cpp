#include "vulkan/src/commands/copy_fragment.h"

#include "vulkan/src/commands/internal_job.h"
#include "vulkan/src/commands/meta/blend_set.h"
#include "vulkan/src/commands/meta/internal_pipelines.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

using gpu::FrameShaderMode;
using gpu::FrameShaderSlot;

constexpr uint8_t kCoordinateComponents = 2;
constexpr uint8_t kDepthStencilAspects = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

// The plane of a side that the copy reads or writes.
const plane_entry& plane_of(const copy_side& side, uint8_t aspect) { return side.planes[aspect_plane_index(aspect)]; }

class fragment_copy {
 public:
  explicit fragment_copy(device_backend& device) : device_(device) {
    context_.init(*device.job_state, kCoordinateComponents, 1, 1, 0, 0);
  }

  Result prepare(const copy_desc& desc) {
    context_.reset_request();
    format_ = format_copy_class(desc.destination_side.format);
    pipeline_ = internal_pipeline_copy(device_, format_, VK_IMAGE_ASPECT_COLOR_BIT, false);
    if (!pipeline_) return Result::OutOfMemory;
    internal_draw_state(pipeline_, false, state_, false, false);
    colour_formats formats{};
    formats[0] = format_;
    TRY(blend_set_build(blend_, *device_.context, formats, 1, 1));
    context_.request_main_draw(pipeline_, blend_.bytes());
    return Result::Ok;
  }
  command_memory_request memory_needs() const { return context_.memory_needs(); }
  const internal_draw_context& context() const { return context_; }

  void record(command_allocation& allocation, const copy_desc& desc, frame_result& frame) const {
    const pixel_rect& to = desc.destination;
    const internal_target target{.format = format_,
                                 .kind = desc.destination_side.kind,
                                 .plane = writeback_plane_of(plane_of(desc.destination_side, desc.destination_aspect))};
    context_.build_frame(allocation, to.x1 + 1, to.y1 + 1, to, target, VK_IMAGE_ASPECT_COLOR_BIT, 1, frame);
    if (!frame.frame_shaders) return;
    const copy_side& source = desc.source_side;
    const plane_entry& plane = plane_of(source, desc.source_aspect);
    const gpu::PlaneRecord record{gpu::PlanePointer::from_bits(plane.offset), int32_t(plane.row_pitch),
                                  int32_t(plane.depth_pitch)};
    internal_texture_source texture;
    texture.view = {.dimension = view_dimension::two_d,
                    .aspect = VK_IMAGE_ASPECT_COLOR_BIT,
                    .view_format = format_,
                    .image_format = format_,
                    .tiled = source.kind == LayoutType::Tiled,
                    .width = desc.source_extent.width,
                    .height = desc.source_extent.height,
                    .planes = std::span(&record, 1)};
    const pixel_rect& from = desc.source;
    const float x0 = float(from.x0), y0 = float(from.y0), x1 = float(from.x1 + 1), y1 = float(from.y1 + 1);
    const std::array<float, kCorners* kCoordinateComponents> corners = {x0, y0, x1, y0, x0, y1, x1, y1};
    internal_draw_params params{.width = to.x1 + 1,
                                .height = to.y1 + 1,
                                .coordinates = corners.data(),
                                .textures = std::span(&texture, 1),
                                .sampler_flags = internal_sampler_flag::nearest,
                                .rectangle = to,
                                .state_address = internal_state_place(allocation, state_.state, blend_)};
    internal_draw_record(context_.main_draw, params, pipeline_, allocation,
                         frame_shader_draw(frame, FrameShaderSlot::ColorLoad), true);
    set_frame_shader_mode(frame, FrameShaderSlot::ColorLoad, FrameShaderMode::Always);
  }

 private:
  device_backend& device_;
  internal_draw_context context_;
  format_id format_ = 0;
  const program_record* pipeline_ = nullptr;
  internal_draw_renderer_state state_;
  blend_set blend_;
};

bool packs_both_aspects(format_id format) {
  return format_has_class(format, FormatClass::Depth) && format_has_class(format, FormatClass::Stencil);
}

}  // namespace

Result copy_emit_fragment(command_buffer_backend& backend, const copy_desc& desc) {
  const copy_side& source = desc.source_side;
  const copy_side& destination = desc.destination_side;
  if (source.kind == LayoutType::Ofbc || destination.kind == LayoutType::Ofbc) {
    report_not_built("Copying to or from compressed layouts");
    return Result::BadInput;
  }
  // One aspect of depth and stencil kept in one texel cannot be written as a colour without the other.
  if (packs_both_aspects(destination.format) && desc.destination_aspect != kDepthStencilAspects) {
    report_not_built("Copying one aspect of a packed depth/stencil image with fragment jobs");
    return Result::BadInput;
  }
  fragment_copy copy(*backend.device);
  return internal_job_emit(backend, copy, desc);
}

}  // namespace quor::vulkan

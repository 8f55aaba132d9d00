/*
 * Turns one blit description into a frame whose frame shaders do the copying. prepare decides
 * whether the destination has to be loaded first, picks the programs and adds up the command
 * memory; record then spends that memory, so it has to follow a successful prepare for the same
 * description. Programs, renderer states and blend descriptors are kept from one job to the next
 * under keys of format, aspect and dimension. The transform and the preload's corners are worked
 * out anew in each record, since they change with the slice.
 */
#include "vulkan/src/commands/meta/blit_builder.h"

#include <algorithm>
#include <cmath>

#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/ycbcr_conversion.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

using gpu::FrameShaderMode;
using gpu::FrameShaderSlot;
using Program = internal_program;

// Floats for each corner of the preload's rectangle: x, y and the slice position, in the order
// that record fills them in.
constexpr uint8_t kPreloadComponents = 3;
constexpr uint32_t kDepthStencil = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

// Whatever has neither the depth nor the stencil bit counts as colour, plane aspects included.
bool is_colour(uint32_t aspect) { return !(aspect & kDepthStencil); }

bool has_depth_and_stencil(format_id format) {
  return format_has_class(format, FormatClass::Depth) && format_has_class(format, FormatClass::Stencil);
}

format_id d24s8() { return format_id_of(VK_FORMAT_D24_UNORM_S8_UINT); }

unsigned class_number(format_id format) { return unsigned(format_component_class(format)); }

// The aspect whose writes the renderer state lets through.
bool writes_depth(uint32_t aspect) { return aspect & VK_IMAGE_ASPECT_DEPTH_BIT; }
bool writes_stencil(uint32_t aspect) { return aspect & VK_IMAGE_ASPECT_STENCIL_BIT; }

// A preload of one aspect of a format that has both keeps both.
uint32_t preload_aspect_of(format_id format, uint32_t aspect) {
  // A stencil blit into a format with both aspects gives the mask of both. The program, the writes
  // let through and the texture that record binds are each derived from this mask and have to
  // agree.
  return !is_colour(aspect) && has_depth_and_stencil(format) ? kDepthStencil : aspect;
}

}  // namespace

blit_transform blit_transform_of(const blit_desc& desc) {
  const auto& box = desc.source_box;
  const double x0 = box[0], y0 = box[1], z0 = box[2], x1 = box[3], y1 = box[4], z1 = box[5];
  // The destination is inclusive, hence the + 1. Taking half a pixel off the first position makes
  // an integer X stand for a pixel's centre. For destination columns 10 to 19 and a source of 0 to
  // 20 the scale is 2 and u[2] is 0 - 2 * 9.5 = -19, so X = 10 reads at 1 and X = 19 at 19, the
  // centres of the first and last two-texel steps.
  const double width = double(desc.destination.x1) - desc.destination.x0 + 1;
  const double height = double(desc.destination.y1) - desc.destination.y0 + 1;
  const double left = double(desc.destination.x0) - 0.5, top = double(desc.destination.y0) - 0.5;
  blit_transform transform;
  auto& u = transform.u;
  // The centre of the slice as a fraction of the destination's depth, whose ends are inclusive and
  // may descend. Slice 1 of z 0 to 3 gives 1.5 / 4 = 0.375, which in a source of z 0 to 8 is 3. A
  // mirrored source only swaps the ends of the interpolation.
  const float t = (desc.slice + 0.5f) / float(std::abs(desc.destination_z1 - desc.destination_z0) + 1);
  u[7] = std::fma(float(z1), t, float(z0) * (1 - t));
  if (!desc.transposed) {
    const double scale_x = (x1 - x0) / width, scale_y = (y1 - y0) / height;
    u[0] = float(scale_x);
    u[2] = float(x0 - scale_x * left);
    u[5] = float(scale_y);
    u[6] = float(y0 - scale_y * top);
  } else {
    // The source's x follows the destination's rows, its y the columns.
    const double scale_y = (y1 - y0) / width, scale_x = (x1 - x0) / height;
    // u[4] is the weight of X in the source's y and u[1] that of Y in its x; u[0] and u[5] stay
    // zero from the initialiser. That is why the source's height is divided by the destination's
    // width here, and its width by the destination's height.
    u[4] = float(scale_y);
    u[6] = float(y0 - scale_y * left);
    u[1] = float(scale_x);
    u[2] = float(x0 - scale_x * top);
  }
  return transform;
}

std::optional<internal_program> blit_program_of(const blit_desc& desc, bool source_3d) {
  // The cases compare the whole mask, so a blit of depth and stencil together reaches its own case
  // and not that of either aspect.
  switch (desc.aspect) {
    case VK_IMAGE_ASPECT_DEPTH_BIT: return Program::BLIT_IMAGE_DEPTH;
    case VK_IMAGE_ASPECT_STENCIL_BIT: return Program::BLIT_IMAGE_STENCIL;
    case kDepthStencil:
      return desc.destination_side.format == d24s8() ? Program::BLIT_IMAGE_D24S8 : Program::BLIT_IMAGE_DEPTH_STENCIL;
    default: break;
  }
  // A mask that mixes depth or stencil with other bits matched no case above and has no program.
  if (!is_colour(desc.aspect)) return std::nullopt;
  if (format_has_class(desc.source_format, FormatClass::Ycbcr)) {
    if (!desc.source_ycbcr) return std::nullopt;
    switch (desc.source_ycbcr->model) {
      case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601:
        return desc.source_ycbcr->narrow_range ? Program::BLIT_IMAGE_COLOR_YUV_BT601NARROW
                                               : Program::BLIT_IMAGE_COLOR_YUV_BT601FULL;
      case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709: return Program::BLIT_IMAGE_COLOR_YUV_BT709;
      default: return std::nullopt;
    }
  }
  const Program first =
      source_3d ? Program::BLIT_IMAGE_COLOR_T3D_INONE_ONONE : Program::BLIT_IMAGE_COLOR_T2D_INONE_ONONE;
  // The programs of one dimension are used as a table of consecutive enumerators, three
  // destination classes for each source class: source class 1 and destination class 2 give first +
  // 5. The order of internal_program and the values of ComponentClass have to keep to this.
  return Program(unsigned(first) + 3 * class_number(desc.source_format) + class_number(desc.destination_side.format));
}

std::optional<internal_program> blit_preload_program_of(format_id format, uint32_t aspect) {
  switch (preload_aspect_of(format, aspect)) {
    case VK_IMAGE_ASPECT_DEPTH_BIT: return Program::READBACK_1X_UNRESOLVED_DEPTH;
    case VK_IMAGE_ASPECT_STENCIL_BIT: return Program::READBACK_1X_UNRESOLVED_STENCIL;
    case kDepthStencil:
      return format == d24s8() ? Program::READBACK_1X_UNRESOLVED_DEPTH_STENCIL_D24
                               : Program::READBACK_1X_UNRESOLVED_DEPTH_STENCIL;
    default: break;
  }
  if (!is_colour(aspect)) return std::nullopt;
  // One program for each component class, in the order of the class numbers, counted from the
  // first enumerator.
  return Program(unsigned(Program::READBACK_1X_UNRESOLVED_COLOR_MRT1_ONONE) + class_number(format));
}

namespace {

// The device's prebuilt program, reported when this build lacks it.
const program_record* prebuilt(const device_backend& device, std::optional<internal_program> program,
                               const char* what) {
  // An empty choice and a program that the device lacks end the same way, with a report and null,
  // so callers test the pointer alone.
  const program_record* record = program ? device.job_state->internal_programs[unsigned(*program)] : nullptr;
  if (!record) report_not_built(what);
  return record;
}

}  // namespace

// The context is set up for a uniform block of one blit_transform and for preload corners of
// kPreloadComponents floats. The device is kept by pointer and has to outlive the builder's use.
void blit_builder::init(device_backend& device) {
  device_ = &device;
  context_.init(*device.job_state, 0, 1, 1, 0, sizeof(blit_transform));
  context_.init_preload(kPreloadComponents);
}

Result blit_builder::prepare_preload(const blit_desc& desc) {
  const internal_target& target = desc.destination_side;
  if (target.format != cached_preload_ || desc.aspect != cached_preload_aspect_) {
    // The key is cleared before the first step that can fail and set after the last, so a failure
    // is not taken for a hit by the next call with a nonzero format.
    cached_preload_ = 0;
    preload_pipeline_ =
        prebuilt(*device_, blit_preload_program_of(target.format, desc.aspect), "Loading the destination of a blit");
    if (!preload_pipeline_) return Result::BadInput;
    const uint32_t aspect = preload_aspect_of(target.format, desc.aspect);
    internal_draw_state(preload_pipeline_, false, preload_state_, writes_depth(aspect), writes_stencil(aspect));
    cached_preload_ = target.format;
    cached_preload_aspect_ = desc.aspect;
  }
  // Asked for on a cache hit too, because prepare starts each job with an empty request.
  context_.request_preload_draw(preload_pipeline_, blend_.bytes());
  return Result::Ok;
}

Result blit_builder::prepare_blit(const blit_desc& desc, bool source_3d) {
  const format_id destination = desc.destination_side.format;
  if (destination != cached_destination_ || desc.source_format != cached_source_ || source_3d != cached_3d_ ||
      desc.aspect != cached_aspect_) {
    cached_destination_ = 0;
    blit_pipeline_ = prebuilt(*device_, blit_program_of(desc, source_3d), "Blitting depth, stencil or YCbCr images");
    if (!blit_pipeline_) return Result::BadInput;
    internal_draw_state(blit_pipeline_, false, blit_state_, writes_depth(desc.aspect), writes_stencil(desc.aspect));
    colour_formats formats{};
    formats[0] = destination;
    const bool colour = is_colour(desc.aspect);
    // A depth or stencil blit passes a count of 0, for which the set still has one descriptor that
    // writes nothing. A colour blit has one target and the mask 1, which writes it. If this fails,
    // cached_destination_ is still 0 and the next call builds again.
    TRY(blend_set_build(blend_, *device_->context, formats, colour ? 1 : 0, colour ? 1 : 0));
    cached_destination_ = destination;
    cached_source_ = desc.source_format;
    cached_3d_ = source_3d;
    cached_aspect_ = desc.aspect;
  }
  // The blend descriptors are counted here and again in the preload's request, since record places
  // a copy behind each of the two renderer states.
  context_.request_main_draw(blit_pipeline_, blend_.bytes());
  return Result::Ok;
}

Result blit_builder::prepare(const blit_desc& desc) {
  context_.reset_request();
  const internal_target& target = desc.destination_side;
  // This has to come before the test of preload_needed below, and it settles the rectangle that
  // record loads.
  context_.decide_preload(target.flags, target.format, desc.aspect, desc.destination_width, desc.destination_height,
                          desc.destination);
  const bool source_3d = desc.source_object && desc.source_object->description.type == VK_IMAGE_TYPE_3D;
  // The blit's blend descriptors follow its pipeline, which the preload's state also takes.
  TRY(prepare_blit(desc, source_3d));
  if (context_.preload_needed) TRY(prepare_preload(desc));
  return Result::Ok;
}

void blit_builder::record(command_allocation& allocation, const blit_desc& desc, frame_result& frame) const {
  pixel_rect area = desc.destination;
  // Without a preload the frame reaches only as far as the blit's rectangle: a last column of 99
  // makes it 100 wide. With one, it takes the size of the whole destination.
  uint32_t width = desc.destination.x1 + 1, height = desc.destination.y1 + 1;
  if (context_.preload_needed) {
    area = context_.preload_rect;
    // The rectangle to load may reach past the destination: a last column of 63 in a destination
    // 50 wide becomes 49.
    area.x1 = std::min(area.x1, desc.destination_width - 1);
    area.y1 = std::min(area.y1, desc.destination_height - 1);
    width = desc.destination_width;
    height = desc.destination_height;
  }
  context_.build_frame(allocation, width, height, area, desc.destination_side, desc.aspect, 1, frame);
  if (!frame.frame_shaders) return;

  if (context_.preload_needed && desc.destination_object && desc.destination_record) {
    const float depth = float(std::abs(desc.destination_z1 - desc.destination_z0) + 1);
    // The same fraction as in blit_transform_of, while x and y stay in pixels.
    const float z = (desc.slice + 0.5f) / depth;
    const float x0 = float(area.x0), y0 = float(area.y0);
    // area is inclusive, and the corners need the edge behind its last pixel.
    const float x1 = float(std::min(desc.destination_width, area.x1 + 1));
    const float y1 = float(std::min(desc.destination_height, area.y1 + 1));
    const std::array<float, kCorners* kPreloadComponents> corners = {x0, y0, z, x1, y0, z, x0, y1, z, x1, y1, z};
    internal_texture_records records;
    const uint32_t aspect = preload_aspect_of(desc.destination_side.format, desc.aspect);
    const internal_texture_source texture = internal_texture_of(*desc.destination_object, *desc.destination_record,
                                                                desc.destination_side.format, aspect, 0, records);
    // The preload takes the DepthStencilLoad slot whatever its aspect, because the blit itself
    // takes ColorLoad.
    context_.record_preload(allocation, frame, FrameShaderSlot::DepthStencilLoad, texture, corners, area, width, height,
                            internal_state_place(allocation, preload_state_.state, blend_), preload_pipeline_);
  }

  const blit_transform transform = blit_transform_of(desc);
  internal_texture_records records;
  const bool source_3d = desc.source_object->description.type == VK_IMAGE_TYPE_3D;
  const internal_texture_source texture =
      source_3d
          ? internal_texture_3d_of(*desc.source_object, *desc.source_record, desc.source_format, desc.aspect, records)
          : internal_texture_of(*desc.source_object, *desc.source_record, desc.source_format, desc.aspect, 0, records);
  // uniform_data and textures point at locals of this call, so the draw has to be recorded before
  // they go out of scope.
  internal_draw_params params{.width = width,
                              .height = height,
                              .uniform_data = &transform,
                              .textures = std::span(&texture, 1),
                              .coordinate_flags = uint8_t(desc.transposed ? internal_coordinate_flag::transposed : 0),
                              .sampler_flags = uint8_t(desc.nearest ? internal_sampler_flag::nearest : 0),
                              // The blit writes its rectangle alone, whatever the frame loads around it.
                              .rectangle = desc.destination,
                              .state_address = internal_state_place(allocation, blit_state_.state, blend_)};
  internal_draw_record(context_.main_draw, params, blit_pipeline_, allocation,
                       frame_shader_draw(frame, FrameShaderSlot::ColorLoad), true);
  set_frame_shader_mode(frame, FrameShaderSlot::ColorLoad, FrameShaderMode::Always);
}

}  // namespace quor::vulkan

/*
 * Clears image subresources by emitting an internal job for each level, layer or slice, and aspect
 * pass. The command function clamps the ranges, picks the passes and formats, and describes each
 * clear in a clear_desc, while one clear_context is reused for them all. In that context prepare
 * comes first, since it decides whether old contents must be loaded; memory_needs depends on that
 * choice, and record builds the frame from the members that prepare has set.
 */
#include "vulkan/src/commands/clear_image_command.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <span>

#include "vulkan/src/commands/internal_job.h"
#include "vulkan/src/commands/meta/blend_set.h"
#include "vulkan/src/commands/meta/internal_pipelines.h"
#include "vulkan/src/commands/meta/internal_textures.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/image_view_backend.h"

namespace quor::vulkan {
namespace {

using gpu::FrameShaderMode;
using gpu::FrameShaderSlot;

constexpr uint32_t kDepthStencil = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
constexpr uint8_t kCoordinateComponents = 2;
// The ten bits sit at the top of a 16-bit container, which leaves 16 - 10 = 6 bits below them.
constexpr unsigned kTenBitShift = 6;
constexpr float kTenBitMax = 1023;

format_id ten_bit_format() { return format_id_of(VK_FORMAT_R10X6G10X6B10X6A10X6_UNORM_4PACK16); }

struct clear_desc {
  uint32_t aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  uint32_t samples = 1;
  // Both corners are inclusive: a subresource of 64 by 32 is {0, 0, 63, 31}, hence the + 1
  // wherever a width or height is taken from it.
  pixel_rect rectangle;  // The whole subresource.
  clear_value_set values;
  internal_target target;
  const image* object = nullptr;
  const subresource_record* destination_record = nullptr;  // The subresource cleared.
};

// The jobs of one clear: a frame cleared over the subresource, and, where the layout would lose the aspect that is not
// cleared, a load of it first.
class clear_context {
 public:
  explicit clear_context(device_backend& device) : device_(device) {
    context_.init(*device.job_state, kCoordinateComponents, 1, 1, 0, 0);
    context_.init_preload(kCoordinateComponents);
  }

  Result prepare(const clear_desc& desc) {
    // The context serves one clear after another, so what the previous one requested has to be
    // dropped first.
    context_.reset_request();
    const internal_target& target = desc.target;
    context_.decide_preload(target.flags, target.format, desc.aspect, desc.rectangle.x1 + 1, desc.rectangle.y1 + 1,
                            desc.rectangle);
    // On this return the members below may still hold an earlier clear's values; record checks the
    // same flag before it reads them.
    if (!context_.preload_needed) return Result::Ok;
    // The aspect that is not cleared is loaded.
    loads_depth_ = !(desc.aspect & VK_IMAGE_ASPECT_DEPTH_BIT) && format_has_class(target.format, FormatClass::Depth);
    // Clearing only the depth of a combined format sets this flag, and clearing only its stencil
    // sets loads_depth_ instead.
    loads_stencil_ =
        !(desc.aspect & VK_IMAGE_ASPECT_STENCIL_BIT) && format_has_class(target.format, FormatClass::Stencil);
    const uint8_t code = sample_count_to_code(desc.samples);
    preload_ = loads_depth_     ? internal_pipeline_depth_load(device_, code, 0, 0)
               : loads_stencil_ ? internal_pipeline_stencil_load(device_, code, 0, false)
                                : nullptr;
    if (!preload_) return Result::OutOfMemory;
    internal_draw_state(preload_, desc.samples > 1, state_, loads_depth_, loads_stencil_);
    // The load writes depth or stencil and no colour, so the blend set is built for no slots at
    // all.
    TRY(blend_set_build(blend_, *device_.context, {}, 0, 0));
    // Adds the load's draw to the request, so that memory_needs covers what record places for it.
    context_.request_preload_draw(preload_, blend_.bytes());
    return Result::Ok;
  }
  command_memory_request memory_needs() const { return context_.memory_needs(); }
  const internal_draw_context& context() const { return context_; }

  void record(command_allocation& allocation, const clear_desc& desc, frame_result& frame) const {
    const pixel_rect& area = desc.rectangle;
    const uint32_t width = area.x1 + 1, height = area.y1 + 1;
    context_.build_frame(allocation, width, height, area, desc.target, desc.aspect, desc.samples, frame, &desc.values);
    if (!context_.preload_needed || !frame.frame_shaders) return;
    const float w = float(width), h = float(height);
    // Texture coordinates in texels, x before y, for the corners in the order top left, top right,
    // bottom left, bottom right. For 64 by 32 they are (0,0), (64,0), (0,32), (64,32), so each
    // pixel loads the texel at its own position.
    const std::array<float, kCorners* kCoordinateComponents> corners = {0, 0, w, 0, 0, h, w, h};
    internal_texture_records records;
    const uint32_t loaded = loads_stencil_ ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
    // The load reads the very subresource that the frame targets, through a view of the aspect
    // that is to survive.
    const internal_texture_source texture =
        internal_texture_of(*desc.object, *desc.destination_record,
                            image_view_aspect_format(desc.target.format, loaded), loaded, 0, records);
    context_.record_preload(allocation, frame, FrameShaderSlot::ColorLoad, texture, corners, area, width, height,
                            internal_state_place(allocation, state_.state, blend_), preload_);
  }

 private:
  device_backend& device_;
  internal_draw_context context_;
  const program_record* preload_ = nullptr;
  bool loads_depth_ = false, loads_stencil_ = false;
  internal_draw_renderer_state state_;
  blend_set blend_;
};

// Depth, then stencil, of a format that keeps its stencil apart; else the aspects as given.
unsigned passes_of(uint32_t aspect, bool split, std::array<uint32_t, 2>& passes) {
  // Stencil kept apart is a target of its own, so the two aspects need a job each. A combined
  // format asked for both gives {depth | stencil, 0} and 1; the second entry is then not read.
  if (split && aspect == kDepthStencil) {
    passes = {VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_ASPECT_STENCIL_BIT};
    return 2;
  }
  passes = {aspect, 0};
  return 1;
}

}  // namespace

clear_colour ten_bit_clear_colour(const clear_colour& floats) {
  const int rounding = std::fegetround();
  // nearbyint follows the thread's current rounding mode, which the application may have changed.
  // It is set to nearest for the loop and put back before the return.
  std::fesetround(FE_TONEAREST);
  clear_colour words{};
  for (unsigned c = 0; c < words.size(); ++c) {
    const float value = std::bit_cast<float>(floats[c]);
    // NaN is tested first because its comparisons are all false, so clamp would hand it back
    // unchanged.
    const float clamped = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    // 1.0 gives 1023 << 6 = 0xFFC0. 0.5 gives 511.5, which rounds to the even 512, and 512 << 6 =
    // 0x8000.
    words[c] = uint32_t(std::nearbyint(clamped * kTenBitMax)) << kTenBitShift;
  }
  std::fesetround(rounding);
  return words;
}

Result command_buffer_clear_image(command_buffer_backend& backend, const clear_image_desc& desc) {
  if (!backend.memory) return Result::OutOfMemory;
  const image& object = *from_handle<image>(desc.image);
  const image_description& description = object.description;
  clear_context context(*backend.device);
  const bool three_d = description.type == VK_IMAGE_TYPE_3D;
  for (const VkImageSubresourceRange& range : std::span(desc.ranges.data, desc.ranges.count)) {
    // Besides skipping a range with no levels in the image, this keeps the subtraction below from
    // wrapping.
    if (range.baseMipLevel >= description.levels) continue;
    // The minimum also resolves VK_REMAINING_MIP_LEVELS, the largest uint32_t: with 5 levels and
    // base level 2 it leaves 3.
    const uint32_t levels = std::min(range.levelCount, description.levels - range.baseMipLevel);
    for (uint32_t level = range.baseMipLevel; level < range.baseMipLevel + levels; ++level) {
      const uint32_t first = three_d ? 0 : range.baseArrayLayer;
      // A 3D image is cleared slice by slice, whatever layers the range names, and its slices
      // halve with each level: depth 16 has 4 at level 2, and never fewer than 1. For other types
      // a base layer past the end gives a count of 0.
      const uint32_t count = three_d ? std::max(description.depth >> level, 1u)
                             : range.baseArrayLayer < description.layers
                                 ? std::min(range.layerCount, description.layers - range.baseArrayLayer)
                                 : 0;
      std::array<uint32_t, 2> passes;
      const unsigned pass_count = passes_of(range.aspectMask, object.has_separate_stencil(), passes);
      for (uint32_t layer = first; layer < first + count; ++layer) {
        // The slices of a 3D level share the record of layer 0; the slice itself is picked when
        // the target is made.
        const subresource_record& record = object.record(level, three_d ? 0 : layer);
        for (unsigned pass = 0; pass < pass_count; ++pass) {
          const uint32_t aspect = passes[pass];
          format_id format = image_view_aspect_format(description.format, aspect);
          clear_desc clear{.aspect = aspect,
                           .samples = description.samples,
                           .rectangle = {0, 0, record.width - 1, record.height - 1},
                           .values = desc.values,
                           .object = &object,
                           .destination_record = &record};
          if (!(aspect & VK_IMAGE_ASPECT_DEPTH_BIT)) clear.values.depth = 0;
          if (format == ten_bit_format()) {
            // Ten-bit values in 16-bit containers, cleared as the four-channel 16-bit unsigned integer format.
            clear.values.colours[0] = ten_bit_clear_colour(clear.values.colours[0]);
            format = format_id_of(VK_FORMAT_R16G16B16A16_UINT);
          }
          // Made after the format has been settled, because the target must have the integer
          // format that the converted words are meant for.
          clear.target = internal_target_of(object, record, format, aspect, three_d ? layer : 0);
          TRY(internal_job_emit(backend, context, clear));
        }
      }
    }
  }
  return Result::Ok;
}

}  // namespace quor::vulkan

/*
 * Loads attachment contents into the tile buffer with up to two full-frame draws, one for colour
 * and one for depth and stencil. preload_plan_build picks slots, pipelines and state from the
 * subpass's load actions, without needing an image; preload_plan_record later joins that plan with
 * the views, clear values and area of a pass and writes the draws into frame-shader slots. When
 * the render area cuts through tiles, attachments that are cleared or not loaded join in, because
 * the pixels outside the area must keep what memory holds. A plan whose build failed must not be
 * recorded: its masks may be set while a pipeline is null.
 */
#include "vulkan/src/commands/meta/preload_plan.h"

#include <bit>
#include <cstring>

#include "vulkan/src/commands/meta/internal_draw_context.h"
#include "vulkan/src/commands/meta/internal_textures.h"
#include "vulkan/src/commands/subpass.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/image_view_backend.h"
#include "vulkan/src/wsi/render_pass.h"

namespace quor::vulkan {
namespace {

using gpu::FrameShaderMode;
using gpu::FrameShaderSlot;

constexpr uint8_t kCoordinateComponents = 2;

// The uniform blocks of the loads that clear inside the render area, as the generated shaders declare them.
struct colour_clear_block {
  // Indexed by colour slot, so a slot that is not cleared still keeps its place and the area
  // starts at byte 128 whichever slots are in use.
  std::array<clear_colour, kMaxColourSlots> colours;
  std::array<int32_t, 4> area;  // Minimum x, minimum y, maximum x, maximum y.
};
static_assert(sizeof(colour_clear_block) == 144);
struct depth_stencil_clear_block {
  std::array<int32_t, 4> area;
  float depth;
  uint32_t stencil;
};
static_assert(sizeof(depth_stencil_clear_block) == 24);

bool loads(uint32_t actions) { return load_actions_have(actions, load_action::load); }
bool clears(uint32_t actions) { return load_actions_have(actions, load_action::clear); }

bool two_surfaces(format_id format) {
  const format_id d32s8 = format_id_of(VK_FORMAT_D32_SFLOAT_S8_UINT);
  return format == d32s8 || format == d32s8 - 1;
}

// The layer that a view of the hardware pass renders: the view's own with a view mask, else the frame's layer.
uint32_t layer_of(uint32_t view_mask, unsigned view) {
  // Each round drops the lowest set bit. With mask 0b1010, view 0 gives layer 1; view 1 passes
  // over bit 1, leaves 0b1000 and gives layer 3. A zero mask skips the loop, and the view number
  // itself is the layer.
  for (uint32_t mask = view_mask; mask; mask &= mask - 1) {
    if (view-- == 0) return uint32_t(std::countr_zero(mask));
  }
  return view;
}

// An index past the pass's views, VK_ATTACHMENT_UNUSED among them, gives null, which the callers
// treat as an attachment without a texture.
const image_view_backend* attachment_view(const pass_instance& pass, uint32_t attachment) {
  return attachment < pass.view_count ? pass.views[attachment] : nullptr;
}

// The subresources lie layer by layer with one entry per mip level, so this finds the view's first
// level of the layer: with 3 levels, layer 2 is entry 6. The product is taken in 64 bits so that
// it cannot wrap past the bounds check.
const subresource_record* layer_record(const image_view_backend& view, uint32_t layer) {
  const uint64_t levels = std::max(view.range.level_count, 1u);
  const uint64_t index = uint64_t(layer) * levels;
  return index < view.subresource_count ? view.subresources[index] : nullptr;
}

// Both maxima are inclusive, the last pixel inside, which is why area_splits_tiles tests x1 + 1
// and y1 + 1.
std::array<int32_t, 4> area_words(const render_area& area) { return {area.x0, area.y0, area.x1, area.y1}; }

Result build_colour(preload_plan& plan, device_backend& device, const subpass_record& record, bool splits) {
  colour_formats targets{};
  bool clear_inside = false;
  for (uint8_t slot = 0; slot < record.colour_slot_count; ++slot) {
    const attachment_head& head = record.colour_slots[slot].head;
    // The blend set gets the format of each present slot, including those that this draw does not
    // load; the colour mask tells them apart.
    targets[slot] = head.slot_present ? head.format : 0;
    // With split tiles a slot joins whatever its load action is. One whose contents are not needed
    // is then loaded everywhere, since its pixels outside the area share tiles with those inside.
    if (!head.slot_present || !(loads(head.load_actions) || splits)) continue;
    plan.colour_mask |= uint8_t(1u << slot);
    plan.formats[slot] = head.format;
    // A cleared slot whose area does not split tiles is left out of the plan altogether, so a
    // clear inside the shader arises only together with a load outside the area.
    plan.clear_colour_inside[slot] = splits && clears(head.load_actions);
    clear_inside |= plan.clear_colour_inside[slot];
  }
  if (!plan.colour_mask) return Result::Ok;
  const uint8_t code = sample_count_to_code(plan.samples);
  // The draw takes a texture for every possible slot, not just the loaded ones, so that a
  // texture's index equals its slot number; preload_plan_record fills its array the same way. The
  // uniform block has size 0 unless some slot is cleared inside.
  internal_draw_configure(plan.colour_draw, kCoordinateComponents, uint8_t(plan.samples), kMaxColourSlots, 0,
                          clear_inside ? sizeof(colour_clear_block) : 0);
  plan.colour_pipeline =
      internal_pipeline_color_load(device, plan.formats, code, plan.colour_mask, 0, plan.clear_colour_inside);
  if (!plan.colour_pipeline) return Result::OutOfMemory;
  internal_draw_state(plan.colour_pipeline, plan.samples >= 2, plan.colour_state, false, false);
  TRY(blend_set_build(plan.colour_blend, *device.context, targets, record.colour_slot_count, plan.colour_mask));
  // Both builders gather what their draws need in the one plan.request, so neither may reset it.
  internal_draw_request(plan.colour_draw, plan.request, plan.colour_pipeline);
  plan.request.combine(internal_state_request(plan.colour_blend));
  return Result::Ok;
}

Result build_depth_stencil(preload_plan& plan, device_backend& device, const subpass_record& record, bool splits) {
  if (!record.has_depth_stencil()) return Result::Ok;
  const attachment_head& head = record.depth_stencil.head;
  const format_id format = head.format;
  const bool has_depth = format_has_class(format, FormatClass::Depth);
  const bool has_stencil = format_has_class(format, FormatClass::Stencil);
  // Depth and stencil have load actions of their own, and the format decides which of them count:
  // for a stencil-only format the depth action is ignored, even when it asks for a load.
  if (has_depth && (loads(head.load_actions) || splits)) plan.flags |= preload_flag::depth;
  if (has_stencil && (loads(head.stencil_load_actions) || splits)) plan.flags |= preload_flag::stencil;
  plan.clear_depth_inside = splits && has_depth && clears(head.load_actions);
  plan.clear_stencil_inside = splits && has_stencil && clears(head.stencil_load_actions);
  const bool depth = plan.flags & preload_flag::depth;
  const bool stencil = plan.flags & preload_flag::stencil;
  if (!depth && !stencil) return Result::Ok;

  plan.depth_stencil_format = format;
  // Two textures are needed only when both aspects are loaded from a format kept as two surfaces.
  // If just one is loaded, one texture of that aspect is enough.
  plan.depth_stencil_textures = depth && stencil && two_surfaces(format) ? 2 : 1;
  const bool clear_inside = plan.clear_depth_inside || plan.clear_stencil_inside;
  internal_draw_configure(plan.depth_stencil_draw, kCoordinateComponents, uint8_t(plan.samples),
                          plan.depth_stencil_textures, 0, clear_inside ? sizeof(depth_stencil_clear_block) : 0);
  const uint8_t code = sample_count_to_code(plan.samples);
  // Only the combined load depends on the format, because a packed format yields both values from
  // one texture while two surfaces need two.
  if (depth && stencil) {
    plan.depth_stencil_pipeline = internal_pipeline_depth_stencil_load(device, format, code, 0, plan.clear_depth_inside,
                                                                       plan.clear_stencil_inside);
  } else if (depth) {
    plan.depth_stencil_pipeline =
        internal_pipeline_depth_load(device, code, 0, plan.clear_depth_inside ? region_mode::depth_cleared : 0);
  } else {
    plan.depth_stencil_pipeline = internal_pipeline_stencil_load(device, code, 0, plan.clear_stencil_inside);
  }
  if (!plan.depth_stencil_pipeline) return Result::OutOfMemory;
  internal_draw_state(plan.depth_stencil_pipeline, plan.samples >= 2, plan.depth_stencil_state, depth, stencil);
  // No target formats and an empty mask: this draw is set up to write no colour, although the
  // subpass may have colour slots.
  TRY(blend_set_build(plan.depth_stencil_blend, *device.context, {}, record.colour_slot_count, 0));
  internal_draw_request(plan.depth_stencil_draw, plan.request, plan.depth_stencil_pipeline);
  plan.request.combine(internal_state_request(plan.depth_stencil_blend));
  return Result::Ok;
}

// Records the draw into its frame-shader slot, which then runs on every tile.
void record_into(const internal_draw& draw, internal_draw_params& params, const program_record* pipeline,
                 const gpu::RendererState& state, const blend_set& blend, FrameShaderSlot slot, FrameShaderMode mode,
                 const frame_result& frame, command_allocation& allocation) {
  gpu::DrawDescriptor& descriptor = frame_shader_draw(frame, slot);
  // The state address must be in the parameters before internal_draw_record receives them, hence
  // the non-const reference.
  params.state_address = internal_state_place(allocation, state, blend);
  // A load changes nothing that memory does not hold already.
  descriptor.set(gpu::DrawDescriptor::kKeepsTileClean, true);
  internal_draw_record(draw, params, pipeline, allocation, descriptor, true);
  set_frame_shader_mode(frame, slot, mode);
}

}  // namespace

// The right and bottom edges may also end at or beyond the frame's edge, as no pixel lies past it
// to preserve. If tiles were 16 pixels wide, an area with x from 0 to 99 would split none in a
// frame 100 wide, but would in one 200 wide, since 100 is no multiple of 16.
bool area_splits_tiles(const render_area& area, uint32_t width, uint32_t height) {
  const auto on_tile = [](int32_t pixel) { return pixel % int32_t(gpu::kTileSize) == 0; };
  return !on_tile(area.x0) || !on_tile(area.y0) || (!on_tile(area.x1 + 1) && area.x1 + 1 < int32_t(width)) ||
         (!on_tile(area.y1 + 1) && area.y1 + 1 < int32_t(height));
}

Result preload_plan_build(preload_plan& plan, device_backend& device, const subpass_record& record,
                          bool area_splits_tiles) {
  // The builders set bits with |= and return early, so values left from an earlier build would
  // survive without this reset. The sample count comes next because both builders read it.
  plan = {};
  plan.samples = std::max(record.plan.samples, 1u);
  TRY(build_colour(plan, device, record, area_splits_tiles));
  return build_depth_stencil(plan, device, record, area_splits_tiles);
}

void preload_plan_record(const preload_plan& plan, const pass_instance& pass, const subpass_record& record,
                         unsigned view, const frame_result& frame, command_allocation& allocation) {
  if (!plan.loads() || !frame.frame_shaders) return;
  const uint32_t layer = layer_of(record.view_mask, view);
  // A size of at least 1 keeps width - 1 and height - 1 below from wrapping around to a huge
  // rectangle.
  const uint32_t width = std::max(pass.width, 1u);
  const uint32_t height = std::max(pass.height, 1u);
  const float w = float(width), h = float(height);
  // The corners are in pixels, so the interpolated coordinate matches the position in the frame: a
  // 100 by 50 frame gives (0,0), (100,0), (0,50) and (100,50).
  const std::array<float, kCorners* kCoordinateComponents> corners = {0, 0, w, 0, 0, h, w, h};
  const pixel_rect whole{0, 0, width - 1, height - 1};
  const clear_value_set values = [&] {
    clear_value_set set;
    for (unsigned slot = 0; slot < record.colour_slot_count; ++slot) {
      const uint32_t attachment = record.colour_slots[slot].attachment;
      // Clear values are numbered by attachment, the shader's colours by slot: if slot 0 renders
      // attachment 3, colours[0] comes from clear_values[3]. An attachment past the given values
      // keeps the default of the set.
      if (attachment < pass.clear_value_count) set.colours[slot] = clear_colour_of(pass.clear_values[attachment].color);
    }
    const uint32_t attachment = record.depth_stencil.attachment;
    if (record.has_depth_stencil() && attachment < pass.clear_value_count) {
      set.depth = pass.clear_values[attachment].depthStencil.depth;
      set.stencil = pass.clear_values[attachment].depthStencil.stencil;
    }
    return set;
  }();

  if (plan.colour_mask) {
    std::array<internal_texture_source, kMaxColourSlots> textures{};
    // The textures' spans point into these records, so they must stay in scope until record_into
    // returns.
    std::array<internal_texture_records, kMaxColourSlots> records;
    for (unsigned slot = 0; slot < kMaxColourSlots; ++slot) {
      if (!(plan.colour_mask & (1u << slot))) continue;
      const image_view_backend* source = attachment_view(pass, record.colour_slots[slot].attachment);
      const subresource_record* level = source ? layer_record(*source, layer) : nullptr;
      // A slot without a view or layer keeps its blank entry, so that the later slots stay at
      // their own index; the draw is still recorded.
      if (!level) continue;
      textures[slot] =
          internal_texture_of(*source->image, *level, plan.formats[slot], VK_IMAGE_ASPECT_COLOR_BIT, 0, records[slot]);
    }
    const colour_clear_block clear{values.colours, area_words(pass.area)};
    // The rectangle is the whole frame rather than the render area, because the pixels outside the
    // area are the ones a split tile needs from memory.
    internal_draw_params params{.width = width,
                                .height = height,
                                .coordinates = corners.data(),
                                .uniform_data = &clear,
                                .textures = textures,
                                .sampler_flags = internal_sampler_flag::nearest,
                                .rectangle = whole};
    record_into(plan.colour_draw, params, plan.colour_pipeline, plan.colour_state.state, plan.colour_blend,
                FrameShaderSlot::ColorLoad, FrameShaderMode::Always, frame, allocation);
  }

  const bool depth = plan.flags & preload_flag::depth;
  const bool stencil = plan.flags & preload_flag::stencil;
  if (!depth && !stencil) return;
  const image_view_backend* source = attachment_view(pass, record.depth_stencil.attachment);
  const subresource_record* level = source ? layer_record(*source, layer) : nullptr;
  std::array<internal_texture_source, 2> textures{};
  std::array<internal_texture_records, 2> records;
  if (level) {
    const format_id format = plan.depth_stencil_format;
    if (plan.depth_stencil_textures == 2) {
      // Each aspect is asked for by itself, because internal_texture_of picks one surface per call
      // and takes the stencil surface as soon as the stencil bit is set. Depth is texture 0 and
      // stencil texture 1.
      textures[0] =
          internal_texture_of(*source->image, *level, image_view_aspect_format(format, VK_IMAGE_ASPECT_DEPTH_BIT),
                              VK_IMAGE_ASPECT_DEPTH_BIT, 0, records[0]);
      textures[1] =
          internal_texture_of(*source->image, *level, image_view_aspect_format(format, VK_IMAGE_ASPECT_STENCIL_BIT),
                              VK_IMAGE_ASPECT_STENCIL_BIT, 0, records[1]);
    } else {
      const uint32_t aspect = (depth ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) | (stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
      // The view format is looked up for a single aspect, while the texture keeps all that are
      // loaded. Depth with stencil is read in the depth aspect's format; the stencil format is
      // used when stencil is loaded alone.
      const uint32_t read = aspect == VK_IMAGE_ASPECT_STENCIL_BIT ? aspect : uint32_t{VK_IMAGE_ASPECT_DEPTH_BIT};
      textures[0] =
          internal_texture_of(*source->image, *level, image_view_aspect_format(format, read), aspect, 0, records[0]);
    }
  }
  const depth_stencil_clear_block clear{area_words(pass.area), values.depth, values.stencil};
  // The span is cut to the texture count that build_depth_stencil configured the draw with, so a
  // blank second entry is not passed on.
  internal_draw_params params{.width = width,
                              .height = height,
                              .coordinates = corners.data(),
                              .uniform_data = &clear,
                              .textures = std::span(textures.data(), plan.depth_stencil_textures),
                              .sampler_flags = internal_sampler_flag::nearest,
                              .rectangle = whole};
  record_into(plan.depth_stencil_draw, params, plan.depth_stencil_pipeline, plan.depth_stencil_state.state,
              plan.depth_stencil_blend, FrameShaderSlot::DepthStencilLoad, FrameShaderMode::AlwaysEarly, frame,
              allocation);
}

}  // namespace quor::vulkan

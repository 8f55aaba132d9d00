// Facing, culling and line width, and the viewport and scissor box in the orientation of the draw surface.
#include "cpom/draw_state.h"
#include "gles/context/state/state.h"
#include "gles/context/state/values.h"

namespace quor {
namespace {

// From GL's window axes to those of the surface, by rotation.
constexpr gles_matrix2 kRotations[] = {{1, 0, 0, 1}, {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0}};

// Width is tested first, so two negative sizes report the width alone. Zero passes and leads to an
// empty rectangle, which gles_update_clip_descriptor handles.
bool check_size(gles_context& ctx, GLsizei width, GLsizei height) {
  if (width < 0) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NegativeWidth);
  return height >= 0 || gles_refuse(ctx, GL_INVALID_VALUE, Message::NegativeHeight);
}

// Rebuilds everything derived from the viewport, the depth range and the surface orientation. The
// first four entries of transform hold scales and the last four hold centres, except that the
// fourth and eighth carry the cross terms of a rotation. For a 200 by 100 viewport on an
// unrotated, inverted surface the x and y scales are 100 and -50 and the cross terms 0. With
// rotation {0, -1, 1, 0} and no inversion the scales become 0 and the cross terms -50 and 100.
void update_transform(gles_viewport_state& view, const gles_orientation& surface) {
  auto [a, b, c, d] = kRotations[to_underlying(surface.rotation)];
  float flip = surface.y_inverted ? -1 : 1;
  float half_width = view.viewport.width() / 2.0f;
  float half_height = view.viewport.height() / 2.0f;
  // The centre is taken from the rectangle already moved to surface axes, so flip must not be
  // applied to it again. Dividing by 2.0f keeps the half pixel of an odd size: edges 0 and 101
  // give 50.5.
  gles_rect stored = gles_rect_apply_surface_transform(view.viewport, surface);
  view.transform = {half_width * a,
                    half_height * d * flip,
                    (view.far_depth - view.near_depth) / 2,
                    half_height * b,
                    (stored.x0 + stored.x1) / 2.0f,
                    (stored.y0 + stored.y1) / 2.0f,
                    (view.near_depth + view.far_depth) / 2,
                    half_width * c * flip};
  view.orientation_matrices = {
      {{a, -b * flip, -c, d * flip}, {a, b, c * flip, d * flip}, {a, -b, -c * flip, d * flip}}};
  auto [origin_x, origin_y] = surface.to_stored<float>(0, 0);
  view.offset = {-origin_x, -origin_y};
  // GL allows near to be greater than far. The transform keeps that direction in the sign of its
  // scale, while the descriptor needs ordered bounds: near 1 and far 0 give a scale of -0.5 and
  // bounds of 0 and 1. Both descriptors are written because either may be active.
  for (gpu::Viewport& descriptor : view.descriptors) {
    descriptor.min_depth = std::min(view.near_depth, view.far_depth);
    descriptor.max_depth = std::max(view.near_depth, view.far_depth);
  }
  ++view.generation;
}

}  // namespace

// Builds the whole word afresh from the current state, so callers must store their change before
// calling.
void gles_pack_raster_state(gles_context& ctx) {
  using Word = gpu::DrawDescriptor;
  const gles_fixed_state& state = *ctx.state;
  bool culls = ctx.is_enabled(Capability::CullFace) && state.primitive_class == PrimitiveClass::Triangles;
  Word raster;
  // Turning the surface upside down mirrors the image and reverses the winding, so inversion
  // toggles the bit: GL_CW sets it on an upright surface, GL_CCW on an inverted one. The rotations
  // all have determinant 1 and keep the winding, so they play no part.
  raster.set(Word::kFrontFaceNegative, (state.front_face == GL_CW) != state.target.orientation.y_inverted);
  // Testing for the opposite face lets GL_FRONT_AND_BACK set both bits.
  raster.set(Word::kCullFront, culls && state.cull_face != GL_BACK)
      .set(Word::kCullBack, culls && state.cull_face != GL_FRONT);
  raster.set(Word::kFlatFromLastVertex, state.primitive_class == PrimitiveClass::Lines);
  bool counts_samples = ctx.status.has(DrawStatus::OcclusionQuery);
  raster.set(Word::kOcclusionMode, counts_samples ? gpu::OcclusionMode::Predicate : gpu::OcclusionMode::Off);
  gles_draw_state_set_raster_words(*ctx.draw_state, raster);
}

// Culling and the flat-shading vertex depend on the primitive class, so a change repacks them.
// Drawing the same class again costs just the comparison.
void gles_raster_set_primitive_class(gles_context& ctx, PrimitiveClass primitive_class) {
  if (std::exchange(ctx.state->primitive_class, primitive_class) == primitive_class) return;
  gles_pack_raster_state(ctx);
  gles_apply_polygon_offset_enable(ctx);
}

// For points and lines the packed word has no cull bits whether or not culling is enabled. The new
// setting is picked up when gles_raster_set_primitive_class next switches to triangles.
void gles_apply_cull_enable(gles_context& ctx) {
  if (ctx.state->primitive_class == PrimitiveClass::Triangles) gles_pack_raster_state(ctx);
}

void gles_update_clip_descriptor(gles_context& ctx, ViewportDescriptor index, const gles_rect& rectangle) {
  // The descriptor's maximum is inclusive, so this rectangle is written as minimum 1 and maximum
  // 0, which covers no pixel. A rectangle of zeros would give a maximum of -1.
  constexpr gles_rect kNoPixels = {1, 1, 1, 1};
  gles_viewport_state& view = ctx.state->view;
  const gles_orientation& surface = ctx.state->target.orientation;
  gles_rect visible = rectangle.intersected(surface.window_bounds());
  bool empty = visible.empty();
  view.empty[to_underlying(index)] = empty;
  // The flag describes the active descriptor alone. gles_apply_scissor_enable reloads it from
  // view.empty when the other one takes over.
  if (index == view.active) ctx.status.set(DrawStatus::EmptyClipBox, empty);
  gles_rect stored = empty ? kNoPixels : gles_rect_apply_surface_transform(visible, surface);
  gpu::Viewport& descriptor = view.descriptors[to_underlying(index)];
  gpu::Viewport written = descriptor;
  written.scissor_min_x = stored.x0;
  written.scissor_min_y = stored.y0;
  written.scissor_max_x = stored.x1 - 1;
  written.scissor_max_y = stored.y1 - 1;
  // Only the scissor fields can differ here, so an unchanged box does not mark the draw state.
  if (written == descriptor) return;
  descriptor = written;
  gles_draw_state_touch_viewport(*ctx.draw_state);
}

void gles_reset_viewport_descriptors(gles_context& ctx) {
  gles_viewport_state& view = ctx.state->view;
  for (gpu::Viewport& descriptor : view.descriptors) {
    descriptor.min_x = descriptor.min_y = -gpu::Viewport::kUnbounded;
    descriptor.max_x = descriptor.max_y = gpu::Viewport::kUnbounded;
  }
  view.active = ViewportDescriptor::Viewport;
  gles_draw_state_set_viewport(*ctx.draw_state, &view.descriptors[to_underlying(view.active)]);
}

// Both descriptors are kept up to date whichever is active, so toggling the scissor test just
// selects one and its empty flag.
void gles_apply_scissor_enable(gles_context& ctx) {
  gles_viewport_state& view = ctx.state->view;
  view.active = ctx.is_enabled(Capability::ScissorTest) ? ViewportDescriptor::Clip : ViewportDescriptor::Viewport;
  ctx.status.set(DrawStatus::EmptyClipBox, view.empty[to_underlying(view.active)]);
  gles_draw_state_set_viewport(*ctx.draw_state, &view.descriptors[to_underlying(view.active)]);
}

void gles_viewport_update(gles_context& ctx) {
  gles_viewport_state& view = ctx.state->view;
  // update_transform writes depth bounds straight into the descriptors, which the comparison in
  // gles_update_clip_descriptor does not notice. This call marks the change even if both boxes
  // stay the same.
  gles_draw_state_touch_viewport(*ctx.draw_state);
  update_transform(view, ctx.state->target.orientation);
  gles_update_clip_descriptor(ctx, ViewportDescriptor::Viewport, view.viewport);
  gles_scissor_update_boxes(ctx);
}

void gles_scissor_update_boxes(gles_context& ctx) {
  gles_viewport_state& view = ctx.state->view;
  gles_update_clip_descriptor(ctx, ViewportDescriptor::Clip, view.viewport.intersected(view.scissor));
}

void gles_update_viewport_for_surface(gles_context& ctx, const gles_orientation& surface) {
  if (ctx.state->target.orientation == surface) return;
  // Stored first because both calls below read the orientation from the state.
  ctx.state->target.orientation = surface;
  gles_pack_raster_state(ctx);
  gles_viewport_update(ctx);
}

void gles_viewport(gles_context& ctx, GLint x, GLint y, GLsizei width, GLsizei height) {
  if (!check_size(ctx, width, height)) return;
  // Sizes above the limit are reduced without an error, to the same value that
  // GL_MAX_VIEWPORT_DIMS reports.
  ctx.state->view.viewport =
      gles_rect::at(x, y, std::min(width, gles_limits::kSurfaceSize), std::min(height, gles_limits::kSurfaceSize));
  gles_viewport_update(ctx);
}

void gles_scissor(gles_context& ctx, GLint x, GLint y, GLsizei width, GLsizei height) {
  if (!check_size(ctx, width, height)) return;
  gles_viewport_state& view = ctx.state->view;
  view.scissor = gles_rect::at(x, y, width, height);
  gles_scissor_update_boxes(ctx);
}

void gles_make_current_viewport(gles_context& ctx, int width, int height) {
  gles_note_draw_inputs_changed(ctx);
  gles_viewport(ctx, 0, 0, width, height);
  gles_scissor(ctx, 0, 0, width, height);
}

void gles_set_depth_range(gles_context& ctx, GLfloat near_depth, GLfloat far_depth) {
  ctx.state->view.near_depth = gles_clamp_to_unit(near_depth);
  ctx.state->view.far_depth = gles_clamp_to_unit(far_depth);
  gles_depth_rangef(ctx);
}

void gles_depth_rangef(gles_context& ctx) {
  gles_draw_state_touch_viewport(*ctx.draw_state);
  update_transform(ctx.state->view, ctx.state->target.orientation);
}

void gles_front_face(gles_context& ctx, GLenum mode) {
  if (mode != GL_CW && mode != GL_CCW) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadMode);
  ctx.state->front_face = mode;
  gles_pack_raster_state(ctx);
}

GLenum gles_get_front_face(const gles_context& ctx) { return ctx.state->front_face; }

void gles_cull_face(gles_context& ctx, GLenum mode) {
  if (mode != GL_FRONT && mode != GL_BACK && mode != GL_FRONT_AND_BACK)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadMode);
  ctx.state->cull_face = mode;
  gles_pack_raster_state(ctx);
}

void gles_line_width(gles_context& ctx, GLfloat width) {
  if (width <= 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeWidth);
  ctx.state->line_width = width;
  gles_line_width_refresh(ctx);
}

void gles_line_width_refresh(gles_context& ctx) {
  float width = ctx.state->line_width;
  // Without smoothing the width is converted to an integer before clamping. A width of 0.5 is
  // accepted by gles_line_width but is drawn as 1. line_width keeps the value as given, so this
  // can be run again when line_smooth changes.
  gles_draw_state_set_point_size(
      *ctx.draw_state,
      std::clamp<float>(ctx.state->line_smooth ? width : gles_float_to_int(width), 1, gles_limits::kLineWidth));
}

}  // namespace quor

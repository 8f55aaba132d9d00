// Clear values, glClear and the glClearBuffer family.
#include <cmath>

#include "gles/context/state/state.h"
#include "gles/context/sync/transfer.h"
#include "gles/framebuffer/framebuffer.h"

namespace quor {
namespace {

// Turns glClear and glClearBuffer calls into clears recorded in the draw framebuffer's frame. The
// entry points reduce their arguments to a mask of attachment points, and an empty mask means that
// an error was raised or nothing was asked for. gles_fb_clear_buffers narrows the mask to what is
// drawn to and what the state's clear mask lets through, and settles the values. gles_fb_clear
// cuts the area to the scissor in window coordinates, then transforms it for the frame; a clear of
// the whole window area passes a null box.
Result gles_fb_clear(gles_framebuffer& framebuffer, BufferMask mask, const cframe_clear_values& values) {
  gles_context& ctx = framebuffer.ctx;
  gles_rect area = framebuffer.orientation.window_bounds();
  if (ctx.is_enabled(Capability::ScissorTest)) area = area.intersected(ctx.state->view.scissor);
  if (area.empty()) return Result::Ok;
  cframe_box box = gles_fb_rect_apply_transform(framebuffer, area).box();
  bool is_whole = area == framebuffer.orientation.window_bounds();
  RefPtr<cmar_event> flushed;
  TRY(cframe_frame_clear_rect(*framebuffer.frame, mask, values, is_whole ? nullptr : &box, &flushed));
  return flushed ? gles_track_pending_gpu_callback(ctx, *flushed) : Result::Ok;
}

// A clear always encodes for an sRGB buffer. This is the colour that comes out of that unchanged.
cframe_color decoded_from_srgb(cframe_color color) {
  // The two pieces of the sRGB curve meet at kLinearLimit, where 0.04045 / 12.92 is about 0.0031.
  // Above it, 0.5 becomes (0.555 / 1.055) ^ 2.4, about 0.214.
  constexpr float kLinearLimit = 0.04045f, kLinearSlope = 12.92f, kOffset = 0.055f, kGamma = 2.4f;
  // The last component is alpha, which sRGB does not encode, so it stays as it is.
  for (uint32_t& bits : std::span(color).first(color.size() - 1)) {
    float value = std::bit_cast<float>(bits);
    bits = std::bit_cast<uint32_t>(value <= kLinearLimit ? value / kLinearSlope
                                                         : std::pow((value + kOffset) / (1 + kOffset), kGamma));
  }
  return color;
}

// `color` is four floats or integers, for every colour buffer among the points.
void gles_fb_clear_buffers(gles_context& ctx, PointMask points, const void* color, float depth, GLint stencil) {
  if (ctx.is_enabled(Capability::RasterizerDiscard) || !gles_fb_prepare_for_draw(ctx)) return;
  gles_framebuffer& framebuffer = gles_draw_framebuffer(ctx);
  BufferMask buffers = gles_fb_buffers_of(points & framebuffer.drawn_points()) & ctx.state->clear_mask;
  if (!buffers) return;
  // A fixed-point depth buffer clamps the depth when it stores it; a float one keeps it as it is.
  cframe_clear_values values{.depth = depth, .stencil = static_cast<uint8_t>(stencil)};
  // All colour buffers start with the same bits, and the loop below changes those that need
  // decoding.
  if (color) values.colors.fill(load_unaligned<cframe_color>(color));
  for (unsigned index : set_bits(points & framebuffer.attached & kColorPoints)) {
    // With sRGB writes on, the encoding is wanted, so the colour goes in as the application gave
    // it.
    if (ctx.state->blend[index].srgb_write || !gles_fb_attachment_format(framebuffer.points[index]).is_srgb()) continue;
    values.colors[index] = decoded_from_srgb(values.colors[index]);
  }
  // The unquantized flag joins after the test for an empty mask, so it cannot start a clear by
  // itself.
  gles_check(ctx, gles_fb_clear(framebuffer, buffers | (ctx.state->clear_mask & kClearUnquantized), values));
}

// The points that a glClearBuffer call names, which takes GL_COLOR or `other_buffer`. None after raising an error.
PointMask named_points(gles_context& ctx, GLenum buffer, GLint draw_buffer, const void* value, GLenum other_buffer) {
  // The callers read *value as soon as they have a point, so null has to stop here.
  if (!value) return gles_refuse<PointMask>(ctx, GL_INVALID_VALUE, Message::NullInput);
  if (buffer != GL_COLOR && buffer != other_buffer)
    return gles_refuse<PointMask>(ctx, GL_INVALID_ENUM, Message::BadBuffer);
  // Depth and stencil have a single buffer, so 0 is the one index that passes for them.
  GLint count = buffer == GL_COLOR ? gles_limits::kDrawBuffers : 1;
  if (draw_buffer < 0 || draw_buffer >= count)
    return gles_refuse<PointMask>(ctx, GL_INVALID_VALUE, Message::BadDrawBuffer);
  return point_bit(buffer == GL_COLOR ? draw_buffer : buffer == GL_DEPTH ? kDepthPoint : kStencilPoint);
}

}  // namespace

std::optional<PointMask> gles_fb_parse_buffer_mask(gles_context& ctx, GLbitfield mask) {
  // An unknown bit refuses the whole call. A mask of zero is valid and gives an engaged, empty
  // result, which differs from the refusal.
  if (mask & ~(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT)) {
    return gles_refuse<std::optional<PointMask>>(ctx, GL_INVALID_VALUE, Message::BadBufferMask);
  }
  return (mask & GL_COLOR_BUFFER_BIT ? kColorPoints : 0) | (mask & GL_DEPTH_BUFFER_BIT ? point_bit(kDepthPoint) : 0) |
         (mask & GL_STENCIL_BUFFER_BIT ? point_bit(kStencilPoint) : 0);
}

void gles_clear_color(gles_context& ctx, GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) {
  auto stored = [&](float value) { return ctx.api == ApiKind::Gles1 ? gles_clamp_to_unit(value) : value; };
  ctx.framebuffers->clear_color = {stored(red), stored(green), stored(blue), stored(alpha)};
}

void gles_clear_depthf(gles_context& ctx, GLfloat depth) { ctx.framebuffers->clear_depth = gles_clamp_to_unit(depth); }

// The full integer is kept here. The clear takes its low 8 bits, so 0x1FF clears to 0xFF.
void gles_clear_stencil(gles_context& ctx, GLint stencil) { ctx.framebuffers->clear_stencil = stencil; }

void gles_clear(gles_context& ctx, GLbitfield mask) {
  const gles_fb_state& state = *ctx.framebuffers;
  PointMask points = gles_fb_parse_buffer_mask(ctx, mask).value_or(0);
  if (points) gles_fb_clear_buffers(ctx, points, state.clear_color.data(), state.clear_depth, state.clear_stencil);
}

void gles_clear_bufferfv(gles_context& ctx, GLenum buffer, GLint draw_buffer, const GLfloat* value) {
  PointMask points = named_points(ctx, buffer, draw_buffer, value, GL_DEPTH);
  // For depth, `value` points to one float, so it must not be passed on as a colour of four. For
  // colour, its first component also travels as the depth, without effect because the mask has no
  // depth point.
  if (points) gles_fb_clear_buffers(ctx, points, buffer == GL_COLOR ? value : nullptr, *value, 0);
}

void gles_clear_bufferiv(gles_context& ctx, GLenum buffer, GLint draw_buffer, const GLint* value) {
  PointMask points = named_points(ctx, buffer, draw_buffer, value, GL_STENCIL);
  if (points) gles_fb_clear_buffers(ctx, points, buffer == GL_COLOR ? value : nullptr, 0, *value);
}

void gles_clear_bufferuiv(gles_context& ctx, GLenum buffer, GLint draw_buffer, const GLuint* value) {
  // GL_COLOR as the other buffer leaves it as the one name accepted.
  PointMask points = named_points(ctx, buffer, draw_buffer, value, GL_COLOR);
  if (points) gles_fb_clear_buffers(ctx, points, value, 0, 0);
}

void gles_clear_bufferfi(gles_context& ctx, GLenum buffer, GLint draw_buffer, GLfloat depth, GLint stencil) {
  if (buffer != GL_DEPTH_STENCIL) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadBuffer);
  if (draw_buffer != 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadDrawBuffer);
  gles_fb_clear_buffers(ctx, kDepthStencilPoints, nullptr, depth, stencil);
}

}  // namespace quor

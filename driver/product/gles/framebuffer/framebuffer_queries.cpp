/*
 * Answers state queries about the bound framebuffers and the clear values. Queries that depend on
 * the attachments run the completeness check on the draw framebuffer first, while clear values and
 * buffer selections are read straight from the context's state. When the framebuffer is
 * incomplete, the component-bit queries raise an error and give nothing; the sample and layer
 * queries just give nothing.
 */
#include "gles/framebuffer/framebuffer_queries.h"

namespace quor {
namespace {

// Colour queries pass point 0, so they describe colour attachment 0 whichever draw buffers are
// selected.
std::optional<GLint> attachment_bits(gles_context& ctx, unsigned point, FormatComponent component) {
  gles_framebuffer& framebuffer = gles_draw_framebuffer(ctx);
  if (!gles_fb_require_complete(framebuffer)) return std::nullopt;
  return gles_format_component_bits(gles_fb_attachment_format(framebuffer.points[point]), component);
}

// The check must precede any read of `samples` or `layer_count`, which count only while `dirty` is
// clear.
gles_framebuffer* complete_draw_framebuffer(gles_context& ctx) {
  gles_framebuffer& framebuffer = gles_draw_framebuffer(ctx);
  return gles_fb_check_status(framebuffer) == GL_FRAMEBUFFER_COMPLETE ? &framebuffer : nullptr;
}

// An empty mask has to be caught first, as its trailing-zero count would be 32. Draw buffers 0b101
// queried at index 2 leave 0b100, which gives GL_COLOR_ATTACHMENT2.
GLenum color_buffer_enum(const gles_framebuffer& framebuffer, PointMask selected) {
  if (!selected || gles_fb_is_default_without_frame(framebuffer)) return GL_NONE;
  return framebuffer.is_default() ? GL_BACK : GL_COLOR_ATTACHMENT0 + std::countr_zero(selected);
}

}  // namespace

// `component` must be 0 to 3; it is not checked.
GLfloat gles_get_clear_color(const gles_context& ctx, unsigned component) {
  return ctx.framebuffers->clear_color[component];
}
GLfloat gles_get_clear_depth(const gles_context& ctx) { return ctx.framebuffers->clear_depth; }
GLint gles_get_clear_stencil(const gles_context& ctx) { return ctx.framebuffers->clear_stencil; }

std::optional<GLint> gles_get_red_bits(gles_context& ctx) { return attachment_bits(ctx, 0, FormatComponent::Red); }
std::optional<GLint> gles_get_green_bits(gles_context& ctx) { return attachment_bits(ctx, 0, FormatComponent::Green); }
std::optional<GLint> gles_get_blue_bits(gles_context& ctx) { return attachment_bits(ctx, 0, FormatComponent::Blue); }
std::optional<GLint> gles_get_alpha_bits(gles_context& ctx) { return attachment_bits(ctx, 0, FormatComponent::Alpha); }
std::optional<GLint> gles_get_depth_bits(gles_context& ctx) {
  return attachment_bits(ctx, kDepthPoint, FormatComponent::Depth);
}
std::optional<GLint> gles_get_stencil_bits(gles_context& ctx) {
  return attachment_bits(ctx, kStencilPoint, FormatComponent::Stencil);
}

// Four samples give 1, zero gives 0.
std::optional<GLint> gles_get_sample_buffers(gles_context& ctx) {
  std::optional<uint32_t> samples = gles_fb_get_samples(ctx);
  return samples ? std::optional<GLint>(*samples > 0) : std::nullopt;
}

std::optional<uint32_t> gles_fb_get_samples(gles_context& ctx) {
  gles_framebuffer* framebuffer = complete_draw_framebuffer(ctx);
  return framebuffer ? std::optional(framebuffer->samples) : std::nullopt;
}

std::optional<uint32_t> gles_fb_get_layer_count(gles_context& ctx) {
  gles_framebuffer* framebuffer = complete_draw_framebuffer(ctx);
  return framebuffer ? std::optional(framebuffer->layer_count) : std::nullopt;
}

// Runs no completeness check, so the value is that of the last one.
uint32_t gles_fb_get_draw_samples_field(const gles_context& ctx) { return gles_draw_framebuffer(ctx).samples; }

GLenum gles_get_read_buffer(const gles_context& ctx) {
  const gles_framebuffer& framebuffer = gles_read_framebuffer(ctx);
  return color_buffer_enum(framebuffer, framebuffer.read_buffer);
}

// `attached` is not consulted: a selected buffer is named even when nothing is attached there.
GLenum gles_get_draw_buffer(const gles_context& ctx, unsigned index) {
  const gles_framebuffer& framebuffer = gles_draw_framebuffer(ctx);
  return color_buffer_enum(framebuffer, framebuffer.draw_buffers & point_bit(index));
}

}  // namespace quor

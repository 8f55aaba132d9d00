// What glGet* reads of the bound framebuffers and of the clear values. A query without an answer has raised its error,
// where it has one, and the caller writes nothing.
#pragma once

#include "gles/framebuffer/framebuffer.h"

namespace quor {

GLfloat gles_get_clear_color(const gles_context& ctx, unsigned component);
GLfloat gles_get_clear_depth(const gles_context& ctx);
GLint gles_get_clear_stencil(const gles_context& ctx);

// The bits of colour attachment 0, or of the depth or stencil attachment, of the draw framebuffer; 0 where nothing is
// attached. An incomplete framebuffer raises GL_INVALID_FRAMEBUFFER_OPERATION.
std::optional<GLint> gles_get_red_bits(gles_context& ctx);
std::optional<GLint> gles_get_green_bits(gles_context& ctx);
std::optional<GLint> gles_get_blue_bits(gles_context& ctx);
std::optional<GLint> gles_get_alpha_bits(gles_context& ctx);
std::optional<GLint> gles_get_depth_bits(gles_context& ctx);
std::optional<GLint> gles_get_stencil_bits(gles_context& ctx);

// Of the draw framebuffer; no answer, and no error, when it is incomplete.
std::optional<GLint> gles_get_sample_buffers(gles_context& ctx);
std::optional<uint32_t> gles_fb_get_samples(gles_context& ctx);
std::optional<uint32_t> gles_fb_get_layer_count(gles_context& ctx);
// As the last completeness check found it, without checking again.
uint32_t gles_fb_get_draw_samples_field(const gles_context& ctx);

// GL_BACK, GL_COLOR_ATTACHMENTi or GL_NONE.
GLenum gles_get_read_buffer(const gles_context& ctx);
GLenum gles_get_draw_buffer(const gles_context& ctx, unsigned index);

// The implementation's own format and type for glReadPixels, of the complete read framebuffer.
std::optional<GLenum> gles_get_color_read_format(gles_context& ctx);
std::optional<GLenum> gles_get_color_read_type(gles_context& ctx);

}  // namespace quor

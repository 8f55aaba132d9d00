// The calls that only convert their fixed-point arguments for their floating-point twins.

#include "gles/context/entry/entry_bodies.h"
#include "gles/fixed_function/state.h"

namespace quor {
namespace {

constexpr auto real = gles_fixed_to_float;

}  // namespace

void gles1_translatex(gles_context& ctx, GLfixed x, GLfixed y, GLfixed z) {
  gles1_translatef(ctx, real(x), real(y), real(z));
}
void gles1_scalex(gles_context& ctx, GLfixed x, GLfixed y, GLfixed z) { gles1_scalef(ctx, real(x), real(y), real(z)); }
void gles1_rotatex(gles_context& ctx, GLfixed degrees, GLfixed x, GLfixed y, GLfixed z) {
  gles1_rotatef(ctx, real(degrees), real(x), real(y), real(z));
}
void gles1_frustumx(gles_context& ctx, GLfixed left, GLfixed right, GLfixed bottom, GLfixed top, GLfixed near,
                    GLfixed far) {
  gles1_frustumf(ctx, real(left), real(right), real(bottom), real(top), real(near), real(far));
}
void gles1_orthox(gles_context& ctx, GLfixed left, GLfixed right, GLfixed bottom, GLfixed top, GLfixed near,
                  GLfixed far) {
  gles1_orthof(ctx, real(left), real(right), real(bottom), real(top), real(near), real(far));
}

void gles1_color4x(gles_context& ctx, GLfixed red, GLfixed green, GLfixed blue, GLfixed alpha) {
  gles1_color4f(ctx, real(red), real(green), real(blue), real(alpha));
}
void gles1_normal3x(gles_context& ctx, GLfixed x, GLfixed y, GLfixed z) {
  gles1_normal3f(ctx, real(x), real(y), real(z));
}
void gles_multi_tex_coord4x(gles_context& ctx, GLenum texture, GLfixed s, GLfixed t, GLfixed r, GLfixed q) {
  gles1_multi_tex_coord4f(ctx, texture, real(s), real(t), real(r), real(q));
}

void gles_line_widthx(gles_context& ctx, GLfixed width) { gles_line_width(ctx, real(width)); }
void gles_polygon_offsetx(gles_context& ctx, GLfixed factor, GLfixed units) {
  gles_polygon_offset(ctx, real(factor), real(units));
}
void gles_depth_rangex(gles_context& ctx, GLfixed near, GLfixed far) {
  gles_set_depth_range(ctx, real(near), real(far));
}
void gles_alpha_funcx(gles_context& ctx, GLenum function, GLfixed reference) {
  gles_alpha_func(ctx, function, real(reference));
}
void gles_sample_coveragex(gles_context& ctx, GLclampx value, GLboolean invert) {
  gles_sample_coverage(ctx, real(value), invert);
}
void gles_clear_depthx(gles_context& ctx, GLfixed depth) { gles_clear_depthf(ctx, real(depth)); }
void gles_clear_colorx(gles_context& ctx, GLfixed red, GLfixed green, GLfixed blue, GLfixed alpha) {
  gles_clear_color(ctx, real(red), real(green), real(blue), real(alpha));
}

}  // namespace quor

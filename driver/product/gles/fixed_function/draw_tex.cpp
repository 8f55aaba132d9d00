// glDrawTex: a rectangle in window coordinates, which shows the cropped part of each unit's texture.

#include "gles/draw/draw.h"
#include "gles/fixed_function/state.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/texture/texture_sampling.h"

namespace quor {
namespace {

// A vector call reads this many values, in the order x, y, z, width, height.
constexpr size_t kArguments = 5;
constexpr GLsizei kCorners = 4;

// The crop rectangle of the texture that a unit shows, in texture coordinates of its base level.
cmath_vec4 gles1_draw_tex_crop(gles_context& ctx, unsigned unit) {
  // The external texture is asked first, so its crop counts if both targets are active.
  for (SamplerTarget target : {SamplerTarget::External, SamplerTarget::Texture2D}) {
    if (!gles1_texture_is_active(ctx, unit, target)) continue;
    const gles_context_texture& texture = gles_texture_unit_record(ctx, target, unit);
    const cobj_extent size = gles_texture_source_region_size(texture, texture.view.base_level);
    // A base level without texels gives an empty crop instead of a division by zero.
    if (size.width == 0 || size.height == 0) return {};
    const auto [x, y, width, height] = texture.params.crop_rect;
    const float across = size.width, up = size.height;
    // Gives left, bottom, right and top. In a texture of 256 by 128, the crop {64, 32, 128, 64}
    // becomes {0.25, 0.25, 0.75, 0.75}. A negative width or height puts the second edge before the
    // first, which mirrors the image.
    return {x / across, y / up, x / across + width / across, y / up + height / up};
  }
  return {};
}

void gles1_draw_tex(gles_context& ctx, float x, float y, float z, float width, float height) {
  if (width <= 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NonPositiveWidth);
  if (height <= 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NonPositiveHeight);
  gles_framebuffer& framebuffer = gles_draw_framebuffer(ctx);
  // Nothing has been changed yet, so a framebuffer that cannot be drawn to leaves the rectangle
  // and the viewport as they were.
  if (!gles_fb_acquire_draw_buffer(framebuffer) || !gles_fb_require_complete(framebuffer)) return;
  const gles_rect window = gles_draw_framebuffer(ctx).orientation.window_bounds();
  // Maps 0 to -1 and the full size to 1: position 200 in a window 800 wide gives 2 * 200 / 800 - 1
  // = -0.5.
  auto normalized = [](float position, float size) { return 2 * position / size - 1; };

  gles1_rectangle& rectangle = ctx.fixed_function->rectangle;
  rectangle.corners = {normalized(x, window.width()), normalized(y, window.height()),
                       normalized(x + width, window.width()), normalized(y + height, window.height())};
  // Depth runs from 0 to 1, so its size is 1: a z of 0.25 gives -0.5, and a z of 3 is clamped and
  // gives 1.
  rectangle.depth = normalized(gles_clamp_to_unit(z), 1);
  rectangle.color = gles1_get_current_attrib(ctx, gles1_attribute::kColor);
  // Units that show no texture get a crop of zeros, which also overwrites what an earlier call
  // left there.
  for (unsigned unit = 0; unit < rectangle.crops.size(); ++unit) rectangle.crops[unit] = gles1_draw_tex_crop(ctx, unit);

  // The corners were worked out against the whole window, so the viewport has to cover it during
  // the draw. The application's own is kept here; do not return before it is put back.
  const gles_rect viewport = std::exchange(ctx.state->view.viewport, window);
  gles_viewport_update(ctx);
  gles_draw(ctx, {.mode = GL_TRIANGLE_STRIP, .count = kCorners, .is_draw_tex = true});
  ctx.state->view.viewport = viewport;
  // A second update is needed, since what the first one derived belongs to the window's viewport.
  gles_viewport_update(ctx);
}

template <typename T>
void draw_vector(
    gles_context& ctx, const T* values, float (*convert)(T) = [](T value) -> float { return value; }) {
  // The values are read straight away below, so null has to be caught here.
  if (!values) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  std::array<float, kArguments> arguments;
  std::transform(values, values + kArguments, arguments.begin(), convert);
  const auto [x, y, z, width, height] = arguments;
  gles1_draw_tex(ctx, x, y, z, width, height);
}

}  // namespace

void gles1_draw_texf(gles_context& ctx, GLfloat x, GLfloat y, GLfloat z, GLfloat width, GLfloat height) {
  gles1_draw_tex(ctx, x, y, z, width, height);
}
void gles1_draw_texi(gles_context& ctx, GLint x, GLint y, GLint z, GLint width, GLint height) {
  gles1_draw_tex(ctx, x, y, z, width, height);
}
void gles1_draw_texs(gles_context& ctx, GLshort x, GLshort y, GLshort z, GLshort width, GLshort height) {
  gles1_draw_tex(ctx, x, y, z, width, height);
}
void gles_draw_texx(gles_context& ctx, GLfixed x, GLfixed y, GLfixed z, GLfixed width, GLfixed height) {
  // Goes through the vector form so that it shares the conversion from fixed point. The temporary
  // array lives until the end of the full expression, and so throughout the call.
  gles_draw_texxv(ctx, std::array{x, y, z, width, height}.data());
}
void gles1_draw_texfv(gles_context& ctx, const GLfloat* values) { draw_vector(ctx, values); }
void gles1_draw_texiv(gles_context& ctx, const GLint* values) { draw_vector(ctx, values); }
void gles1_draw_texsv(gles_context& ctx, const GLshort* values) { draw_vector(ctx, values); }
// Fixed-point numbers have 16 fractional bits, so 98304 stands for 1.5; a plain cast would give
// 98304.
void gles_draw_texxv(gles_context& ctx, const GLfixed* values) { draw_vector(ctx, values, gles_fixed_to_float); }

}  // namespace quor

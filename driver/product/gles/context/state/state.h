// The fixed-function state of a context. It is kept as GL's values, and packed as far as the draw framebuffer can use
// it: without a depth buffer, for one, the packed depth test always passes. The draw state points at the packed form.
#pragma once

#include "cblend/blend_state.h"
#include "cframe/buffers.h"
#include "cpom/draw_state.h"
#include "gles/context/context.h"
#include "gles/context/format/format.h"
#include "gles/context/orientation.h"
#include "gpu/descriptors/draw.h"
#include "gpu/descriptors/renderer_state.h"

namespace quor {

enum class PrimitiveClass : uint8_t { Points, Lines, Triangles };

// What the packed state depends on of the draw framebuffer.
struct gles_target_traits {
  unsigned depth_bits = 0;
  unsigned stencil_bits = 0;
  unsigned samples = 0;
  gles_orientation orientation;
};

struct gles_stencil_face {
  gpu::CompareFunction function = gpu::CompareFunction::Always;
  GLint reference = 0;  // Clamped to the eight planes.
  GLuint value_mask = ~0u;
  GLuint write_mask = ~0u;
  gpu::StencilOp stencil_fail = gpu::StencilOp::Keep;
  gpu::StencilOp depth_fail = gpu::StencilOp::Keep;
  gpu::StencilOp depth_pass = gpu::StencilOp::Keep;
};

// Rows (a, b) and (c, d).
using gles_matrix2 = std::array<float, 4>;

enum class ViewportDescriptor : uint8_t { Viewport, Clip };
inline constexpr unsigned kViewportDescriptorCount = 2;

struct gles_viewport_state {
  gles_rect viewport;
  gles_rect scissor;
  float near_depth = 0;
  float far_depth = 1;

  // What the built-in uniforms are made of. `generation` advances whenever any of it changes.
  uint32_t generation = 0;
  // To the surface's coordinates: x from x, y from y, z from z, x from y; then the three centres, and y from x.
  std::array<float, 8> transform = {};
  std::array<gles_matrix2, 3> orientation_matrices = {};
  std::array<float, 2> offset = {};

  // The viewport alone, for draws without the scissor test, and within the scissor box, for draws with it. The draw
  // state points to the active one, and `empty` says of each whether it leaves any pixel of the surface.
  std::array<gpu::Viewport, kViewportDescriptorCount> descriptors;
  std::array<bool, kViewportDescriptorCount> empty = {};
  ViewportDescriptor active = ViewportDescriptor::Viewport;
};

struct gles_fixed_state {
  std::array<cblend_state, gles_limits::kDrawBuffers> blend;

  gpu::CompareFunction depth_function = gpu::CompareFunction::Less;
  bool depth_mask = true;
  gles_stencil_face front_stencil, back_stencil;

  float coverage_value = 1;
  bool coverage_invert = false;
  GLbitfield sample_mask;
  float min_sample_shading = 0;
  bool program_runs_per_sample = false;
  bool program_fetches_framebuffer = false;

  GLenum front_face = GL_CCW;
  GLenum cull_face = GL_BACK;
  float offset_factor = 0;
  float offset_units = 0;
  float line_width = 1;
  bool line_smooth = false;  // Of GLES 1.x. The width is not rounded.
  PrimitiveClass primitive_class = PrimitiveClass::Points;

  gles_viewport_state view;
  gles_pixel_store_state pack, unpack;
  GLenum mipmap_hint;
  GLenum derivative_hint;
  uint32_t disjoint_count_seen = 0;

  gles_target_traits target;
  gles_fragment_state fragment;
  BufferMask draw_write_mask = 0;
  BufferMask draw_read_mask = 0;
  BufferMask clear_mask = 0;
};

// ---- For the draw path

// Culling and polygon offset act only on triangles.
void gles_raster_set_primitive_class(gles_context& ctx, PrimitiveClass primitive_class);
// Tells the state what the fragment program needs. It costs little when nothing has changed.
void gles_update_sample_shading(gles_context& ctx, bool per_sample, bool fetches_framebuffer);
// Whether the stored depth function needs the depth buffer's values: it is neither GL_NEVER nor GL_ALWAYS.
bool gles_depth_test_reads(const gles_context& ctx);
// Whether the stencil test needs the stored values: it does unless both faces' value masks are 0 and both functions
// are GL_ALWAYS, or both GL_NEVER, so that it compares nothing that the buffer holds.
bool gles_stencil_test_reads(const gles_fixed_state& state);
// Of the context's values.
bool gles_stencil_test_reads_current(const gles_context& ctx);
// Whether the depth or stencil test runs, so that the write masks take effect: it is enabled and the draw
// framebuffer has that buffer.
bool gles_depth_writes_possible(const gles_context& ctx);
bool gles_stencil_writes_possible(const gles_context& ctx);
// Recomputes the samples that a fragment covers, from the sample coverage and the sample mask, and tells the draw
// state when they changed.
void gles_update_coverage_mask(gles_context& ctx);
// When the draw framebuffer has changed.
void gles_update_framebuffer_dependent_state(gles_context& ctx, const gles_target_traits& target);
// GL_FRAMEBUFFER_SRGB_EXT of one draw buffer, below gles_limits::kDrawBuffers: whether its writes are encoded when
// its format is sRGB.
void gles_set_framebuffer_srgb(gles_context& ctx, unsigned draw_buffer, bool enable);
bool gles_get_framebuffer_srgb(const gles_context& ctx, unsigned draw_buffer);

// ---- Defaults, set when the state module starts

// Both hints GL_DONT_CARE.
void gles_hint_defaults_init(gles_context& ctx);
// The sample mask value to all ones.
void gles_sample_mask_default_init(gles_context& ctx);

// ---- Packing, after a change to the values or capabilities that they read

void gles_pack_fragment_state(gles_context& ctx);
// Each packs one test into the fragment word and the buffer masks, and leaves the rest: after the test's enable or its
// state changed. The depth test also packs the depth writes, which it gates.
void gles_apply_depth_test_enable(gles_context& ctx);
void gles_set_depth_write_bit(gles_context& ctx);
void gles_set_stencil_test_bit(gles_context& ctx);
// Whether triangles are offset; glPolygonOffset's factor and units are packed apart from it.
void gles_apply_polygon_offset_enable(gles_context& ctx);
// Packs glPolygonOffset's units for a depth buffer of `depth_bits`, where a wide one needs one unit more to move a
// depth at all. Whether the record changed.
bool gles_apply_polygon_offset_units(gpu::RendererState& record, float units, unsigned depth_bits);
void gles_pack_raster_state(gles_context& ctx);
// GL_CULL_FACE toggled: only a draw of triangles has faces to cull, and a change of primitive repacks the rest.
void gles_apply_cull_enable(gles_context& ctx);
// After glViewport stored a new rectangle, or the surface turned: the transform and the clip box.
void gles_viewport_update(gles_context& ctx);
// The scissor rectangle or the viewport changed: the box of the viewport within the scissor box is built again.
void gles_scissor_update_boxes(gles_context& ctx);
// When the draw surface may have turned or flipped: the facing of the raster word, the transform and the clip box
// follow it. Nothing happens when `surface` is the orientation already in use.
void gles_update_viewport_for_surface(gles_context& ctx, const gles_orientation& surface);
// Writes the scissor box of descriptor `index` from `rectangle`, in GL's window coordinates, as the cached surface
// stores it, and notes whether it leaves no pixel; for the active descriptor that also goes to the draw status.
void gles_update_clip_descriptor(gles_context& ctx, ViewportDescriptor index, const gles_rect& rectangle);
// Unbounded clip bounds for every descriptor, and the viewport's descriptor in use, as for a new context.
void gles_reset_viewport_descriptors(gles_context& ctx);
// GL_SCISSOR_TEST toggled: the draw state takes the descriptor within the scissor box, or the viewport's.
void gles_apply_scissor_enable(gles_context& ctx);
// After the depth range was stored: the depth transform and the depth bounds of the clip box.
void gles_depth_rangef(gles_context& ctx);
// Applies the stored line width again, as GL_LINE_SMOOTH now asks.
void gles_line_width_refresh(gles_context& ctx);

// ---- For the state queries

enum class BlendOperand : uint8_t { SourceRgb, DestinationRgb, SourceAlpha, DestinationAlpha };
// As glBlendColor gave it, for all targets.
const std::array<float, 4>& gles_get_blend_color(const gles_context& ctx);
GLenum gles_get_blend_equation_enum(const gles_context& ctx, unsigned target, bool rgb);
GLenum gles_get_blend_func_enum(const gles_context& ctx, unsigned target, BlendOperand operand);
GLenum gles_stencil_op_enum(gpu::StencilOp operation);
enum class StencilSide : uint8_t { Front, Back };
GLenum gles_get_depth_func(const gles_context& ctx);
GLenum gles_get_front_face(const gles_context& ctx);
// As glPolygonOffset was given them.
GLfloat gles_get_polygon_offset_factor(const gles_context& ctx);
GLfloat gles_get_polygon_offset_units(const gles_context& ctx);
GLenum gles_get_stencil_func(const gles_context& ctx, StencilSide side);
GLenum gles_get_stencil_fail_op(const gles_context& ctx, StencilSide side);
GLenum gles_get_stencil_depth_fail_op(const gles_context& ctx, StencilSide side);
GLenum gles_get_stencil_depth_pass_op(const gles_context& ctx, StencilSide side);
// Null for what is no pixel-store parameter.
GLint* gles_pixel_store_value(gles_fixed_state& state, GLenum pname);
// Empty for what is no capability.
std::optional<bool> gles_get_capability(const gles_context& ctx, GLenum cap);

constexpr GLenum gles_compare_func_enum(gpu::CompareFunction function) { return GL_NEVER + to_underlying(function); }
constexpr std::optional<gpu::CompareFunction> gles_parse_compare_func(GLenum func) {
  if (func < GL_NEVER || func > GL_ALWAYS) return std::nullopt;
  return static_cast<gpu::CompareFunction>(func - GL_NEVER);
}

// To [0, 1]. A NaN stays.
constexpr float gles_clamp_to_unit(float value) { return value <= 0 ? 0 : value > 1 ? 1 : value; }

// ---- The operations of a GLES 2.0 or later context

void gles2_enable(gles_context& ctx, GLenum cap);
void gles2_disable(gles_context& ctx, GLenum cap);
GLboolean gles2_is_enabled(gles_context& ctx, GLenum cap);
void gles2_hint(gles_context& ctx, GLenum target, GLenum mode);
void gles2_get_booleanv(gles_context& ctx, GLenum pname, GLboolean* out);
void gles2_get_floatv(gles_context& ctx, GLenum pname, GLfloat* out);
void gles2_get_integerv(gles_context& ctx, GLenum pname, GLint* out);
void gles2_get_pointerv(gles_context& ctx, GLenum pname, void** out);
const GLubyte* gles1_get_string(gles_context& ctx, GLenum name);
const GLubyte* gles2_get_string(gles_context& ctx, GLenum name);
unsigned gles2_num_extensions();

// ---- Strings, which live as long as the device

// Of one API's table; null when memory ran out.
cmem_ptr<char> gles_extensions_build_gles1(cmem_heap& heap);
cmem_ptr<char> gles_extensions_build_gles2(cmem_heap& heap);
// The context's API's, built on first use. Null after raising GL_OUT_OF_MEMORY.
const char* gles1_extension_string(gles_context& ctx);
const char* gles2_extension_string(gles_context& ctx);
// For GL_VENDOR and GL_RENDERER; null for any other name.
const char* gles_get_vendor_renderer(const gles_context& ctx, GLenum name);
// The offered extension of that index. Null after raising GL_INVALID_VALUE.
const char* gles_get_stringi_extension(gles_context& ctx, GLuint index);

}  // namespace quor

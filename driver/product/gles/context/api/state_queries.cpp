// glGet*: a row finds a value in its own type, which is then converted to the one that was asked for.
#include <bit>
#include <ctime>

#include "base/base.h"
#include "gles/context/buffer/buffer.h"
#include "gles/context/debug/debug_output.h"
#include "gles/context/draw_services.h"
#include "gles/context/state/state.h"
#include "gles/context/state/state_value.h"
#include "gles/framebuffer/framebuffer_queries.h"
#include "gles/framebuffer/renderbuffer.h"
#include "gles/texture/texture.h"

namespace quor {
namespace {

using Value = gles_state_value;
using Context = gles_context&;

// The rectangle holds its lower corner, while the viewport and scissor queries want x, y, width
// and height, so the last two values are extents and not the opposite corner.
Value rect_value(const gles_rect& rect) {
  return std::array{GLint(rect.x0), GLint(rect.y0), GLint(rect.width()), GLint(rect.height())};
}

// Bit 0 of the write mask is the first channel, and the answer lists red, green, blue and alpha in
// that order: a mask of 0b0101 gives true, false, true, false. The target is not checked here, so
// it has to be a valid render target already; the plain queries pass 0, and find_indexed_state
// compares the index with the limit first.
Value color_mask(Context ctx, unsigned target) {
  std::array<bool, 4> channels;
  for (unsigned channel = 0; channel < channels.size(); ++channel)
    channels[channel] = ctx.state->blend[target].write_mask >> channel & 1;
  return channels;
}

// A count, or the name of a framebuffer, renderbuffer or debug message, is a number, which the fixed-point query
// scales. The names of buffers, textures and vertex arrays it gives as they are, as it does enumerants and masks.
Value number(GLuint value) { return Value(value).number(); }

template <GLenum kTarget>
Value bound_buffer(Context ctx) {
  return gles_binding_name(*gles_buffer_slot(ctx, kTarget));
}

// Wraps the framebuffer queries that may have no answer. An empty optional becomes a default
// Value, so the row still returns something and find_row counts the name as found; the search does
// not go on to the later tables and end in GL_INVALID_ENUM.
template <typename T>
Value answer(std::optional<T> value) {
  return value ? Value(*value) : Value();
}

// The two flags are independent bits, 2 for debug and 4 for robust access, so a context with both
// options reads 6 and one with neither reads 0.
Value context_flags(Context ctx) {
  return (ctx.options.debug ? GL_CONTEXT_FLAG_DEBUG_BIT : 0) |
         (ctx.options.robust_access ? GL_CONTEXT_FLAG_ROBUST_ACCESS_BIT : 0);
}

Value timestamp(Context) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // A count of nanoseconds outgrows 32 bits after about 4.3 seconds, so the value is carried as 64
  // bits and any narrowing is left to the conversion for the caller's type.
  return static_cast<GLuint64>(std::chrono::nanoseconds(now).count());
}

// Gives how many disjoint events came since this context last asked, and asking resets it. With 3
// seen and a device count of 5 the answer is 2, and an immediate second query gives 0. The
// subtraction is unsigned, so the difference stays right when the device's counter wraps.
Value disjoint_events(Context ctx) {
  uint32_t count;
  // On failure the count seen so far is left alone, so events that were not reported now are still
  // in the difference of the next query that succeeds.
  if (failed(base_disjoint_query(ctx.device, count)))
    return gles_refuse<Value>(ctx, GL_OUT_OF_MEMORY, Message::ExecutionFailed);
  return count - std::exchange(ctx.state->disjoint_count_seen, count);
}

// Ties a query name to the function that reads it. The getters are plain function pointers without
// captures, which lets the tables be constexpr and shared by all contexts; the context comes in as
// the argument.
struct StateRow {
  GLenum pname;
  Value (*get)(Context);
};

// Declared ahead of its definition because the blend rows of the common table call it through the
// template below.
std::optional<Value> blend_state(Context ctx, GLenum pname, unsigned target);

// Rows of the common table for what the later version finds elsewhere.
template <GLenum kPname>
Value constant(Context) {
  // Dereferenced unchecked, so this may be instantiated only for names that gles_get_constant
  // knows. A new row with any other name would read an empty optional.
  return *gles_get_constant(kPname);
}
template <GLenum kPname>
Value pixel_store(Context ctx) {
  // As with the constants, the name must be one that gles_pixel_store_value recognises, because
  // the pointer it returns is not tested for null here.
  return *gles_pixel_store_value(*ctx.state, kPname);
}
template <GLenum kPname>
Value blend(Context ctx) {
  // Target 0 answers the query without an index. The name must be one of the cases in the switch
  // of blend_state, or an empty optional is dereferenced.
  return *blend_state(ctx, kPname, 0);
}

// Builds a row whose getter is a lambda, in which the expression can use `ctx` and is converted to
// Value on return. The preprocessor splits arguments at commas that are not inside parentheses,
// and braces do not protect them, so an array expression has to be wrapped, as in
// Value(std::array{a, b}).
#define STATE(pname, expression)                           \
  {                                                        \
    pname, [](Context ctx) -> Value { return expression; } \
  }

// State that GLES 1.x has as well, answered the same way there.
constexpr StateRow kCommonRows[] = {
    STATE(GL_VIEWPORT, rect_value(ctx.state->view.viewport)),
    STATE(GL_SCISSOR_BOX, rect_value(ctx.state->view.scissor)),
    STATE(GL_DEPTH_RANGE, Value(std::array{ctx.state->view.near_depth, ctx.state->view.far_depth}).scaled()),
    STATE(GL_LINE_WIDTH, ctx.state->line_width),
    STATE(GL_FRONT_FACE, gles_get_front_face(ctx)),
    STATE(GL_CULL_FACE_MODE, ctx.state->cull_face),
    STATE(GL_POLYGON_OFFSET_FACTOR, gles_get_polygon_offset_factor(ctx)),
    STATE(GL_POLYGON_OFFSET_UNITS, gles_get_polygon_offset_units(ctx)),
    STATE(GL_SAMPLE_COVERAGE_VALUE, ctx.state->coverage_value),
    STATE(GL_SAMPLE_COVERAGE_INVERT, ctx.state->coverage_invert),
    STATE(GL_DEPTH_FUNC, gles_get_depth_func(ctx)),
    STATE(GL_DEPTH_WRITEMASK, ctx.state->depth_mask),
    STATE(GL_STENCIL_FUNC, gles_get_stencil_func(ctx, StencilSide::Front)),
    STATE(GL_STENCIL_REF, GLuint(ctx.state->front_stencil.reference)),
    STATE(GL_STENCIL_VALUE_MASK, ctx.state->front_stencil.value_mask),
    STATE(GL_STENCIL_WRITEMASK, ctx.state->front_stencil.write_mask),
    STATE(GL_STENCIL_FAIL, gles_get_stencil_fail_op(ctx, StencilSide::Front)),
    STATE(GL_STENCIL_PASS_DEPTH_FAIL, gles_get_stencil_depth_fail_op(ctx, StencilSide::Front)),
    STATE(GL_STENCIL_PASS_DEPTH_PASS, gles_get_stencil_depth_pass_op(ctx, StencilSide::Front)),
    STATE(GL_COLOR_CLEAR_VALUE, Value(std::array{gles_get_clear_color(ctx, 0), gles_get_clear_color(ctx, 1),
                                                 gles_get_clear_color(ctx, 2), gles_get_clear_color(ctx, 3)})
                                    .scaled()),
    STATE(GL_DEPTH_CLEAR_VALUE, Value(gles_get_clear_depth(ctx)).scaled()),
    STATE(GL_STENCIL_CLEAR_VALUE, gles_get_clear_stencil(ctx)),
    STATE(GL_DRAW_FRAMEBUFFER_BINDING, number(gles_draw_framebuffer(ctx).name)),
    STATE(GL_RENDERBUFFER_BINDING, number(gles_binding_name(ctx.renderbuffers->bound))),
    STATE(GL_SAMPLES, answer(gles_fb_get_samples(ctx)).number()),
    STATE(GL_SAMPLE_BUFFERS, answer(gles_get_sample_buffers(ctx))),
    STATE(GL_RED_BITS, answer(gles_get_red_bits(ctx))),
    STATE(GL_GREEN_BITS, answer(gles_get_green_bits(ctx))),
    STATE(GL_BLUE_BITS, answer(gles_get_blue_bits(ctx))),
    STATE(GL_ALPHA_BITS, answer(gles_get_alpha_bits(ctx))),
    STATE(GL_DEPTH_BITS, answer(gles_get_depth_bits(ctx))),
    STATE(GL_STENCIL_BITS, answer(gles_get_stencil_bits(ctx))),
    STATE(GL_IMPLEMENTATION_COLOR_READ_FORMAT, answer(gles_get_color_read_format(ctx))),
    STATE(GL_IMPLEMENTATION_COLOR_READ_TYPE, answer(gles_get_color_read_type(ctx))),
    STATE(GL_ACTIVE_TEXTURE, GL_TEXTURE0 + gles_get_active_texture_unit(ctx)),
    STATE(GL_TEXTURE_BINDING_2D, gles_texture_binding_name(ctx, SamplerTarget::Texture2D)),
    STATE(GL_TEXTURE_BINDING_CUBE_MAP, gles_texture_binding_name(ctx, SamplerTarget::CubeMap)),
    STATE(GL_TEXTURE_BINDING_EXTERNAL_OES, gles_texture_binding_name(ctx, SamplerTarget::External)),
    {GL_ARRAY_BUFFER_BINDING, bound_buffer<GL_ARRAY_BUFFER>},
    {GL_ELEMENT_ARRAY_BUFFER_BINDING, bound_buffer<GL_ELEMENT_ARRAY_BUFFER>},
    STATE(GL_VERTEX_ARRAY_BINDING, gles_vertex_array_current_name(ctx)),
    {GL_CONTEXT_FLAGS, context_flags},
    STATE(GL_CONTEXT_ROBUST_ACCESS_EXT, ctx.options.robust_access),
    STATE(GL_RESET_NOTIFICATION_STRATEGY,
          ctx.options.lose_on_reset ? GLenum{GL_LOSE_CONTEXT_ON_RESET} : GLenum{GL_NO_RESET_NOTIFICATION}),
    STATE(GL_DEBUG_LOGGED_MESSAGES, number(GLuint(ctx.debug->log.size()))),
    STATE(GL_DEBUG_NEXT_LOGGED_MESSAGE_LENGTH,
          number(ctx.debug->log.empty() ? 0 : ctx.debug->log.front().text.size() + 1)),
    STATE(GL_DEBUG_GROUP_STACK_DEPTH, number(GLuint(ctx.debug->groups.size()))),
    {GL_COLOR_WRITEMASK, blend<GL_COLOR_WRITEMASK>},
    {GL_BLEND_EQUATION_RGB, blend<GL_BLEND_EQUATION_RGB>},
    {GL_BLEND_EQUATION_ALPHA, blend<GL_BLEND_EQUATION_ALPHA>},
    {GL_BLEND_SRC_RGB, blend<GL_BLEND_SRC_RGB>},
    {GL_BLEND_DST_RGB, blend<GL_BLEND_DST_RGB>},
    {GL_BLEND_SRC_ALPHA, blend<GL_BLEND_SRC_ALPHA>},
    {GL_BLEND_DST_ALPHA, blend<GL_BLEND_DST_ALPHA>},
    {GL_PACK_ALIGNMENT, pixel_store<GL_PACK_ALIGNMENT>},
    {GL_UNPACK_ALIGNMENT, pixel_store<GL_UNPACK_ALIGNMENT>},
    {GL_SUBPIXEL_BITS, constant<GL_SUBPIXEL_BITS>},
    {GL_MAX_TEXTURE_SIZE, constant<GL_MAX_TEXTURE_SIZE>},
    {GL_MAX_CUBE_MAP_TEXTURE_SIZE, constant<GL_MAX_CUBE_MAP_TEXTURE_SIZE>},
    {GL_MAX_RENDERBUFFER_SIZE, constant<GL_MAX_RENDERBUFFER_SIZE>},
    {GL_MAX_VIEWPORT_DIMS, constant<GL_MAX_VIEWPORT_DIMS>},
    {GL_MAX_SAMPLES, constant<GL_MAX_SAMPLES>},
    {GL_ALIASED_POINT_SIZE_RANGE, constant<GL_ALIASED_POINT_SIZE_RANGE>},
    {GL_ALIASED_LINE_WIDTH_RANGE, constant<GL_ALIASED_LINE_WIDTH_RANGE>},
    {GL_MAX_DEBUG_MESSAGE_LENGTH, constant<GL_MAX_DEBUG_MESSAGE_LENGTH>},
    {GL_MAX_DEBUG_LOGGED_MESSAGES, constant<GL_MAX_DEBUG_LOGGED_MESSAGES>},
    {GL_MAX_DEBUG_GROUP_STACK_DEPTH, constant<GL_MAX_DEBUG_GROUP_STACK_DEPTH>},
    {GL_MAX_LABEL_LENGTH, constant<GL_MAX_LABEL_LENGTH>},
    {GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, constant<GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT>},
};

// State of GLES 2.0 and later only.
constexpr StateRow kGles2Rows[] = {
    STATE(GL_MIN_SAMPLE_SHADING_VALUE, ctx.state->min_sample_shading),
    STATE(GL_GENERATE_MIPMAP_HINT, ctx.state->mipmap_hint),
    STATE(GL_FRAGMENT_SHADER_DERIVATIVE_HINT, ctx.state->derivative_hint),
    STATE(GL_BLEND_COLOR, Value(gles_get_blend_color(ctx)).scaled()),
    STATE(GL_STENCIL_BACK_FUNC, gles_get_stencil_func(ctx, StencilSide::Back)),
    STATE(GL_STENCIL_BACK_REF, ctx.state->back_stencil.reference),
    STATE(GL_STENCIL_BACK_VALUE_MASK, ctx.state->back_stencil.value_mask),
    STATE(GL_STENCIL_BACK_WRITEMASK, ctx.state->back_stencil.write_mask),
    STATE(GL_STENCIL_BACK_FAIL, gles_get_stencil_fail_op(ctx, StencilSide::Back)),
    STATE(GL_STENCIL_BACK_PASS_DEPTH_FAIL, gles_get_stencil_depth_fail_op(ctx, StencilSide::Back)),
    STATE(GL_STENCIL_BACK_PASS_DEPTH_PASS, gles_get_stencil_depth_pass_op(ctx, StencilSide::Back)),
    STATE(GL_READ_FRAMEBUFFER_BINDING, gles_read_framebuffer(ctx).name),
    STATE(GL_READ_BUFFER, gles_get_read_buffer(ctx)),
    STATE(GL_DRAW_BUFFER0, gles_get_draw_buffer(ctx, 0)),
    STATE(GL_DRAW_BUFFER1, gles_get_draw_buffer(ctx, 1)),
    STATE(GL_DRAW_BUFFER2, gles_get_draw_buffer(ctx, 2)),
    STATE(GL_DRAW_BUFFER3, gles_get_draw_buffer(ctx, 3)),
    STATE(GL_SAMPLER_BINDING, gles_binding_name(ctx.samplers->bound[gles_get_active_texture_unit(ctx)])),
    STATE(GL_TEXTURE_BINDING_3D, gles_texture_binding_name(ctx, SamplerTarget::Texture3D)),
    STATE(GL_TEXTURE_BINDING_2D_ARRAY, gles_texture_binding_name(ctx, SamplerTarget::Array2D)),
    STATE(GL_TEXTURE_BINDING_2D_MULTISAMPLE, gles_texture_binding_name(ctx, SamplerTarget::Multisample2D)),
    STATE(GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, gles_texture_binding_name(ctx, SamplerTarget::MultisampleArray2D)),
    STATE(GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, gles_texture_binding_name(ctx, SamplerTarget::CubeMapArray)),
    STATE(GL_TEXTURE_BINDING_BUFFER, gles_texture_binding_name(ctx, SamplerTarget::Buffer)),
    {GL_PIXEL_PACK_BUFFER_BINDING, bound_buffer<GL_PIXEL_PACK_BUFFER>},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, bound_buffer<GL_PIXEL_UNPACK_BUFFER>},
    {GL_COPY_READ_BUFFER_BINDING, bound_buffer<GL_COPY_READ_BUFFER>},
    {GL_COPY_WRITE_BUFFER_BINDING, bound_buffer<GL_COPY_WRITE_BUFFER>},
    {GL_DRAW_INDIRECT_BUFFER_BINDING, bound_buffer<GL_DRAW_INDIRECT_BUFFER>},
    {GL_DISPATCH_INDIRECT_BUFFER_BINDING, bound_buffer<GL_DISPATCH_INDIRECT_BUFFER>},
    {GL_UNIFORM_BUFFER_BINDING, bound_buffer<GL_UNIFORM_BUFFER>},
    {GL_ATOMIC_COUNTER_BUFFER_BINDING, bound_buffer<GL_ATOMIC_COUNTER_BUFFER>},
    {GL_SHADER_STORAGE_BUFFER_BINDING, bound_buffer<GL_SHADER_STORAGE_BUFFER>},
    {GL_TEXTURE_BUFFER_BINDING, bound_buffer<GL_TEXTURE_BUFFER>},
    {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, bound_buffer<GL_TRANSFORM_FEEDBACK_BUFFER>},
    STATE(GL_CURRENT_PROGRAM, gles_current_program_name(ctx)),
    STATE(GL_PROGRAM_PIPELINE_BINDING, gles_bound_pipeline_name(ctx)),
    STATE(GL_TRANSFORM_FEEDBACK_BINDING, gles_xfb_current_name(ctx)),
    STATE(GL_TRANSFORM_FEEDBACK_ACTIVE, gles_xfb_is_active(ctx)),
    STATE(GL_TRANSFORM_FEEDBACK_PAUSED, gles_xfb_is_paused(ctx)),
    STATE(GL_PATCH_VERTICES, gles_get_patch_vertices(ctx)),
    STATE(GL_PRIMITIVE_BOUNDING_BOX, gles_get_primitive_bounding_box(ctx)),
    {GL_NUM_EXTENSIONS, [](Context) -> Value { return gles2_num_extensions(); }},
    {GL_MAX_VIEWS_OVR, [](Context) -> Value { return gles_max_multiview_views(); }},
    {GL_TIMESTAMP_EXT, timestamp},
    {GL_GPU_DISJOINT_EXT, disjoint_events},
};

#undef STATE

// Of one render target; the plain queries ask for the first.
std::optional<Value> blend_state(Context ctx, GLenum pname, unsigned target) {
  // The empty result for other names is also used as a test: find_indexed_state calls this with
  // target 0 just to learn whether a name is blend state. The bool passed for the equations picks
  // the RGB half when true and the alpha half when false.
  switch (pname) {
    case GL_COLOR_WRITEMASK: return color_mask(ctx, target);
    case GL_BLEND_EQUATION_RGB: return gles_get_blend_equation_enum(ctx, target, true);
    case GL_BLEND_EQUATION_ALPHA: return gles_get_blend_equation_enum(ctx, target, false);
    case GL_BLEND_SRC_RGB: return gles_get_blend_func_enum(ctx, target, BlendOperand::SourceRgb);
    case GL_BLEND_DST_RGB: return gles_get_blend_func_enum(ctx, target, BlendOperand::DestinationRgb);
    case GL_BLEND_SRC_ALPHA: return gles_get_blend_func_enum(ctx, target, BlendOperand::SourceAlpha);
    case GL_BLEND_DST_ALPHA: return gles_get_blend_func_enum(ctx, target, BlendOperand::DestinationAlpha);
    default: return std::nullopt;
  }
}

// A linear search in which the getter runs only for the row that matches. The result is engaged
// whenever the name is in the table, even if the getter itself raised an error, as disjoint_events
// can; callers therefore stop there and do not raise a second error for the same call.
std::optional<Value> find_row(std::span<const StateRow> rows, Context ctx, GLenum pname) {
  auto row = std::ranges::find(rows, pname, &StateRow::pname);
  return row == rows.end() ? std::nullopt : std::optional(row->get(ctx));
}

}  // namespace

// Raises nothing for a name it does not have. The empty result leaves it to the caller to look in
// the tables of its own version, and to decide when the name is finally unknown.
std::optional<gles_state_value> gles_get_state_common(gles_context& ctx, GLenum pname) {
  return find_row(kCommonRows, ctx, pname);
}

// Tries one source after another, and only when all of them have come up empty does the last line
// raise GL_INVALID_ENUM. The common table is not among them, so a caller that wants its names has
// to ask gles_get_state_common first, as get_state does.
gles_state_value gles_get_state_gles2(gles_context& ctx, GLenum pname) {
  if (std::optional<Value> value = find_row(kGles2Rows, ctx, pname)) return *value;
  if (std::optional<Value> constant = gles_get_constant(pname)) return *constant;
  // The condition tests whether there is an answer, not what it is. A capability that is disabled
  // is an engaged optional holding false, so it is returned as false and does not fall through to
  // the error.
  if (std::optional<bool> enabled = gles_get_capability(ctx, pname)) return *enabled;
  // The common table already holds all seven names of blend_state, so this step counts only for a
  // call that did not go through that table first.
  if (std::optional<Value> blending = blend_state(ctx, pname, 0)) return *blending;
  if (GLint* pixel_store = gles_pixel_store_value(*ctx.state, pname)) return *pixel_store;
  return gles_refuse<Value>(ctx, GL_INVALID_ENUM, Message::BadPname);
}

namespace {

// The three query names that belong to one indexed buffer target: the name of the buffer bound
// there, and the start and size of the bound range.
struct IndexedBufferRow {
  GLenum target, binding, start, size;
};

// These are the same four targets that gles_get_indexed_buffer_binding accepts. A row for any
// other target would get null from it for every index, and so be refused with GL_INVALID_VALUE.
constexpr IndexedBufferRow kIndexedBuffers[] = {
    {GL_UNIFORM_BUFFER, GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER_START, GL_UNIFORM_BUFFER_SIZE},
    {GL_ATOMIC_COUNTER_BUFFER, GL_ATOMIC_COUNTER_BUFFER_BINDING, GL_ATOMIC_COUNTER_BUFFER_START,
     GL_ATOMIC_COUNTER_BUFFER_SIZE},
    {GL_SHADER_STORAGE_BUFFER, GL_SHADER_STORAGE_BUFFER_BINDING, GL_SHADER_STORAGE_BUFFER_START,
     GL_SHADER_STORAGE_BUFFER_SIZE},
    {GL_TRANSFORM_FEEDBACK_BUFFER, GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, GL_TRANSFORM_FEEDBACK_BUFFER_START,
     GL_TRANSFORM_FEEDBACK_BUFFER_SIZE},
};

// An indexed query with a fixed number of indices. Valid ones run from 0 to count - 1, and the
// getter may rely on that, since find_indexed_state compares the index before it calls; bad_index
// is the message for the rest.
struct IndexedRow {
  GLenum pname;
  unsigned count;
  Message bad_index;
  Value (*get)(Context, unsigned index);
};

// Fetches the whole record of one vertex buffer binding point and lets the expression pick a field
// of `binding`. The rows made this way share the limit and the message, so they refuse the same
// indices.
#define VERTEX_BINDING(pname, expression)                                                                     \
  {                                                                                                           \
    pname, gles_limits::kVertexBindings, Message::BadBindingPoint, [](Context ctx, unsigned index) -> Value { \
      gles_vertex_binding_info binding = gles_get_vertex_binding(ctx, index);                                 \
      return expression;                                                                                      \
    }                                                                                                         \
  }
// For accessors that take the context and the unit and give a single value. The index is below
// kImageUnits by the time the accessor sees it.
#define IMAGE_UNIT(pname, accessor)                                               \
  {                                                                               \
    pname, gles_limits::kImageUnits, Message::BadImageBindingPoint,               \
        [](Context ctx, unsigned index) -> Value { return accessor(ctx, index); } \
  }

// Work group limits are asked per axis, with 0, 1 and 2 for x, y and z; index 3 is refused with
// BadWorkGroupAxis. Both getters ignore the index, because the limit is the same on each axis.
constexpr unsigned kAxes = 3;
// The sample mask has a count of 1, because its state is a single 32-bit word: index 0 gives the
// word and index 1 is refused. The bit cast compiles only while that field is as wide as GLint.
constexpr IndexedRow kIndexedRows[] = {
    VERTEX_BINDING(GL_VERTEX_BINDING_BUFFER, binding.buffer),
    VERTEX_BINDING(GL_VERTEX_BINDING_OFFSET, GLuint64(binding.offset)),
    VERTEX_BINDING(GL_VERTEX_BINDING_STRIDE, binding.stride),
    VERTEX_BINDING(GL_VERTEX_BINDING_DIVISOR, binding.divisor),
    IMAGE_UNIT(GL_IMAGE_BINDING_NAME, gles_image_unit_name),
    IMAGE_UNIT(GL_IMAGE_BINDING_LEVEL, gles_image_unit_level),
    IMAGE_UNIT(GL_IMAGE_BINDING_LAYERED, gles_image_unit_layered),
    IMAGE_UNIT(GL_IMAGE_BINDING_LAYER, gles_image_unit_layer),
    IMAGE_UNIT(GL_IMAGE_BINDING_ACCESS, gles_image_unit_access),
    IMAGE_UNIT(GL_IMAGE_BINDING_FORMAT, gles_image_unit_format),
    // A word of bits, which the integer queries give as its pattern: all ones read -1, also at 64 bits.
    {GL_SAMPLE_MASK_VALUE, 1, Message::BadIndex,
     [](Context ctx, unsigned) -> Value { return std::bit_cast<GLint>(ctx.state->sample_mask); }},
    {GL_MAX_COMPUTE_WORK_GROUP_COUNT, kAxes, Message::BadWorkGroupAxis,
     [](Context, unsigned) -> Value { return gles_limits::kWorkGroupCount; }},
    {GL_MAX_COMPUTE_WORK_GROUP_SIZE, kAxes, Message::BadWorkGroupAxis,
     [](Context, unsigned) -> Value { return gles_limits::kWorkGroupSize; }},
};

#undef VERTEX_BINDING
#undef IMAGE_UNIT

// An unknown name is GL_INVALID_ENUM, while a known name with a bad index is GL_INVALID_VALUE. To
// tell the two apart, each group recognises the name first and looks at the index afterwards.
Value find_indexed_state(Context ctx, GLenum pname, GLuint index) {
  auto refuse = [&](Message message) { return gles_refuse<Value>(ctx, GL_INVALID_VALUE, message); };
  if (auto row = std::ranges::find(kIndexedRows, pname, &IndexedRow::pname); row != std::end(kIndexedRows)) {
    // The comparison guards the getter. For GL_SAMPLE_MASK_VALUE, with a count of 1, index 0 is
    // read, and index 1 fails the test and raises BadIndex.
    return index < row->count ? row->get(ctx, index) : refuse(row->bad_index);
  }
  for (const IndexedBufferRow& row : kIndexedBuffers) {
    if (pname != row.binding && pname != row.start && pname != row.size) continue;
    // The number of binding points differs between targets, and the lookup knows it. As the target
    // comes from the table and is valid, null here can only mean that the index is too high.
    const gles_indexed_buffer_binding* binding = gles_get_indexed_buffer_binding(ctx, row.target, index);
    if (!binding) return refuse(Message::BadBindingPoint);
    // A buffer bound with glBindBufferBase reads 0 for both start and size, because
    // gles_bind_buffer_base stores zeros for the range. The value is 64 bits wide, so that a large
    // offset survives until the conversion.
    if (pname == row.start) return GLuint64{gles_get_indexed_buffer_start(ctx, row.target, index)};
    if (pname == row.size) return GLuint64{gles_get_indexed_buffer_size(ctx, row.target, index)};
    return GLuint64{gles_binding_name(binding->buffer)};
  }
  // Target 0 serves only to ask whether the name is blend state at all; the value is thrown away.
  // Reading with the caller's index has to wait for the limit check on the next line, since
  // blend_state does not check its target.
  if (!blend_state(ctx, pname, 0)) return gles_refuse<Value>(ctx, GL_INVALID_ENUM, Message::BadPname);
  return index < gles_limits::kDrawBuffers ? *blend_state(ctx, pname, index) : refuse(Message::BadIndex);
}

// The shared path of the queries without an index. The output is checked before anything is looked
// up, so a call with null raises its error and leaves state alone; a GL_GPU_DISJOINT_EXT query,
// for one, does not use up the events it would have counted.
void get_state(Context ctx, GLenum pname, void* out, gles_value_type type) {
  if (!out) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  // The common table goes first, and the GLES 2.0 lookup runs only if it has no such row. The
  // value keeps its own type up to deliver, which converts it to the type of the entry point.
  std::optional<Value> common = gles_get_state_common(ctx, pname);
  (common ? *common : gles_get_state_gles2(ctx, pname)).deliver(out, type);
}

// The indexed counterpart of get_state, with the same order: null output first, then name and
// index, then the conversion.
void get_indexed_state(Context ctx, GLenum pname, GLuint index, void* out, gles_value_type type) {
  if (!out) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  find_indexed_state(ctx, pname, index).deliver(out, type);
}

}  // namespace

// This and the other queries with the gles2 prefix go into the operation table at the end, where a
// GLES 1.x context has different functions. The type passed on must match the pointer type,
// because the pointer travels as void* and nothing checks it afterwards.
void gles2_get_booleanv(gles_context& ctx, GLenum pname, GLboolean* out) {
  get_state(ctx, pname, out, gles_value_type::Boolean);
}

void gles2_get_floatv(gles_context& ctx, GLenum pname, GLfloat* out) {
  get_state(ctx, pname, out, gles_value_type::Float);
}

void gles2_get_integerv(gles_context& ctx, GLenum pname, GLint* out) {
  get_state(ctx, pname, out, gles_value_type::Int);
}

// Timestamps and other values held as GLuint64 come through here without being narrowed to 32
// bits.
void gles_get_integer64v(gles_context& ctx, GLenum pname, GLint64* out) {
  get_state(ctx, pname, out, gles_value_type::Int64);
}

void gles_get_booleani_v(gles_context& ctx, GLenum pname, GLuint index, GLboolean* out) {
  get_indexed_state(ctx, pname, index, out, gles_value_type::Boolean);
}

void gles_get_integeri_v(gles_context& ctx, GLenum pname, GLuint index, GLint* out) {
  get_indexed_state(ctx, pname, index, out, gles_value_type::Int);
}

// The form to use for buffer starts, sizes and vertex binding offsets, which their rows give as
// 64-bit values.
void gles_get_integer64i_v(gles_context& ctx, GLenum pname, GLuint index, GLint64* out) {
  get_indexed_state(ctx, pname, index, out, gles_value_type::Int64);
}

// Pointers do not pass through Value, so this has its own short path: gles_get_debug_pointer
// writes the output itself and returns false for a name it does not know, which becomes
// GL_INVALID_ENUM.
void gles2_get_pointerv(gles_context& ctx, GLenum pname, void** out) {
  if (!out) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  if (!gles_get_debug_pointer(ctx, pname, out)) gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
}

// The operations that GLES 1.x does otherwise, most of them queries.
const gles_entry_ops& gles_get_gles2_entry_ops() {
  // The initialiser is positional, so the order must follow the members of gles_entry_ops. Two
  // entries with the same signature can be swapped without a compile error. gles2_get_pointerv
  // stands twice because it fills two members.
  static constexpr gles_entry_ops kOperations = {
      gles_active_texture, gles2_disable,      gles2_enable,       gles2_get_booleanv,
      gles2_get_floatv,    gles2_get_integerv, gles2_get_pointerv, gles2_get_pointerv,
      gles2_get_string,    gles2_hint,         gles2_is_enabled,
  };
  // The table has static storage, so the reference stays valid for as long as the program runs and
  // can be kept by the context.
  return kOperations;
}

}  // namespace quor

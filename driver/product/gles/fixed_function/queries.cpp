// glGet* of OpenGL ES 1.1. Enumerants are unsigned, which keeps them from being scaled to fixed point.

#include "gles/fixed_function/state.h"

namespace quor {
namespace {

using Value = gles_state_value;

// Answers the state queries of OpenGL ES 1.1 in whichever type the caller wants. gles1_get_state
// checks the output pointer, find_state asks one source after another for the value, and the value
// is then converted on delivery. Each source returns an empty optional for a name it does not
// know, which passes the query on; only when the state shared with other contexts has no answer
// either is an error raised. The order of the sources matters where two of them know the same
// name.
constexpr float kMaxSmoothLineWidth = 4095.9375f;

std::span<const GLenum> compressed_formats() {
  // Filled on the first call and kept for the life of the program, so the returned span stays
  // valid. The count and the list are both taken from it and cannot disagree.
  static const std::vector<GLenum> kFormats = [] {
    std::vector<GLenum> formats;
    for (const gles_format_row& row : gles_format_table()) {
      if (row.flags.has(FormatFlag::Compressed | FormatFlag::Gles1)) formats.push_back(row.internal_format);
    }
    return formats;
  }();
  return kFormats;
}

std::optional<Value> limit(GLenum pname) {
  switch (pname) {
    // Counts are cast to GLint because an unsigned value passes for an enumerant and would not be
    // scaled in a fixed-point query.
    case GL_NUM_COMPRESSED_TEXTURE_FORMATS: return static_cast<GLint>(compressed_formats().size());
    case GL_COMPRESSED_TEXTURE_FORMATS: return Value(compressed_formats());
    case GL_MAX_LIGHTS: return GLint{gles1_limits::kLights};
    case GL_MAX_TEXTURE_UNITS: return GLint{gles1_limits::kTextureUnits};
    case GL_MAX_CLIP_PLANES: return 1;
    case GL_MAX_MODELVIEW_STACK_DEPTH:
    case GL_MAX_PROJECTION_STACK_DEPTH:
    case GL_MAX_TEXTURE_STACK_DEPTH: return GLint{gles1_limits::kStackDepth};
    case GL_MAX_PALETTE_MATRICES_OES: return GLint{gles1_limits::kPaletteMatrices};
    case GL_MAX_VERTEX_UNITS_OES: return GLint{gles1_limits::kVertexUnits};
    case GL_SMOOTH_POINT_SIZE_RANGE: return std::array{1.0f, gles1_limits::kPointSize};
    case GL_SMOOTH_LINE_WIDTH_RANGE: return std::array{1.0f, kMaxSmoothLineWidth};
    default: return std::nullopt;
  }
}

std::optional<Value> matrix_state(gles_context& ctx, GLenum pname, gles_value_type type) {
  gles1_matrix_state& state = ctx.fixed_function->matrices;
  const struct {
    gles1_matrix_stack& stack;
    GLenum depth, matrix, bits;
  } rows[] = {
      {state.modelview, GL_MODELVIEW_STACK_DEPTH, GL_MODELVIEW_MATRIX, GL_MODELVIEW_MATRIX_FLOAT_AS_INT_BITS_OES},
      {state.projection, GL_PROJECTION_STACK_DEPTH, GL_PROJECTION_MATRIX, GL_PROJECTION_MATRIX_FLOAT_AS_INT_BITS_OES},
      {state.texture[ctx.textures->active_unit], GL_TEXTURE_STACK_DEPTH, GL_TEXTURE_MATRIX,
       GL_TEXTURE_MATRIX_FLOAT_AS_INT_BITS_OES},
  };
  for (const auto& row : rows) {
    const gles1_elements& elements = row.stack.top().elements;
    if (pname == row.depth) return static_cast<GLint>(row.stack.depth);
    if (pname == row.matrix) return elements;
    // The bits of the floats, not their rounded values: an element of 1.0 gives 0x3F800000 here
    // and 1 under the plain matrix name. For types other than Int the name is left to the later
    // sources.
    if (pname == row.bits && type == gles_value_type::Int)
      return std::bit_cast<std::array<GLint, std::tuple_size_v<gles1_elements>>>(elements);
  }
  if (pname == GL_MATRIX_MODE) return state.mode;
  return pname == GL_CURRENT_PALETTE_MATRIX_OES ? std::optional<Value>(static_cast<GLint>(state.palette_index))
                                                : std::nullopt;
}

// The fixed-point queries of the point sizes return the copies of what was set.
std::optional<Value> point_fixed_copy(const gles_context& ctx, GLenum pname, gles_value_type type) {
  const auto& copies = ctx.fixed_function->point_fixed;
  // The value is already in fixed point; as unsigned it is delivered without being scaled again. A
  // size of 1.0 is kept as 65536 and has to come back as 65536.
  const auto raw = [](GLfixed value) { return Value(std::bit_cast<GLuint>(value)); };
  if (type != gles_value_type::Fixed) return std::nullopt;
  switch (pname) {
    case GL_POINT_SIZE: return raw(copies.size);
    case GL_POINT_SIZE_MIN: return raw(copies.least);
    case GL_POINT_SIZE_MAX: return raw(copies.greatest);
    case GL_POINT_FADE_THRESHOLD_SIZE: return raw(copies.fade_threshold);
    default: return std::nullopt;
  }
}

std::optional<Value> own_state(gles_context& ctx, GLenum pname) {
  const gles1_ff_state& state = *ctx.fixed_function;
  const gles1_parameters& parameters = state.parameters;
  // Attributes have four components but a normal has three, so the last is dropped.
  const auto [normal_x, normal_y, normal_z, unused] = gles1_get_current_attrib(ctx, gles1_attribute::kNormal);
  switch (pname) {
    // Colours, the normal and the alpha reference are marked as scaled, since OpenGL maps them to
    // the whole integer range in integer queries. Texture coordinates, sizes and fog distances are
    // plain numbers and are not marked.
    case GL_CURRENT_COLOR: return Value(gles1_get_current_attrib(ctx, gles1_attribute::kColor)).scaled();
    case GL_CURRENT_NORMAL: return Value(std::array{normal_x, normal_y, normal_z}).scaled();
    case GL_CURRENT_TEXTURE_COORDS:
      return gles1_get_current_attrib(ctx, gles1_attribute::kTexCoord + ctx.textures->active_unit);
    case GL_CLIENT_ACTIVE_TEXTURE: return GL_TEXTURE0 + state.client_active_unit;
    case GL_LIGHT_MODEL_TWO_SIDE: return state.two_sided;
    case GL_LIGHT_MODEL_AMBIENT: return Value(state.lighting.scene_ambient).scaled();
    case GL_SHADE_MODEL: return state.shade_model;
    case GL_POINT_SIZE: return parameters.point_size;
    case GL_POINT_SIZE_MIN: return parameters.least_point_size;
    case GL_POINT_SIZE_MAX: return parameters.greatest_point_size;
    case GL_POINT_FADE_THRESHOLD_SIZE: return state.point_fade_threshold;
    case GL_POINT_DISTANCE_ATTENUATION: return parameters.point_attenuation;
    case GL_FOG_MODE: return state.fog_mode;
    case GL_FOG_DENSITY: return parameters.fog_density;
    case GL_FOG_START: return parameters.fog_start;
    case GL_FOG_END: return parameters.fog_end;
    case GL_FOG_COLOR: return Value(parameters.fog_color).scaled();
    case GL_ALPHA_TEST_FUNC: return state.alpha_function;
    case GL_ALPHA_TEST_REF: return Value(parameters.alpha_reference).scaled();
    case GL_BLEND_SRC: return gles_get_blend_func_enum(ctx, 0, BlendOperand::SourceRgb);
    case GL_BLEND_DST: return gles_get_blend_func_enum(ctx, 0, BlendOperand::DestinationRgb);
    // GL numbers its logic operations consecutively from GL_CLEAR, so this sum needs the driver's
    // enumeration to keep the same order.
    case GL_LOGIC_OP_MODE: return GLenum{GL_CLEAR} + to_underlying(cblend_state_get_logic_op(ctx.state->blend[0]));
    default: return std::nullopt;
  }
}

Value find_state(gles_context& ctx, GLenum pname, gles_value_type type) {
  if (std::optional<bool> enabled = gles1_get_capability(ctx, pname)) return *enabled;
  if (const GLenum* hint = gles1_hint_value(ctx, pname)) return *hint;
  // All five run before the loop looks at the first result, so none of them may raise an error for
  // a name it does not know. point_fixed_copy has to stand before own_state, which knows the same
  // point size names and would answer with the floats.
  for (const std::optional<Value>& value :
       {limit(pname), matrix_state(ctx, pname, type), point_fixed_copy(ctx, pname, type), own_state(ctx, pname),
        gles_get_vertex_array_state(ctx, pname)}) {
    if (value) return *value;
  }
  if (std::optional<Value> common = gles_get_state_common(ctx, pname)) return *common;
  return gles_refuse<Value>(ctx, GL_INVALID_ENUM, Message::BadPname);
}

}  // namespace

void gles1_get_state(gles_context& ctx, GLenum pname, void* out, gles_value_type type) {
  // The lookup runs only once out is known not to be null, so a null out with an unknown name
  // raises GL_INVALID_VALUE alone.
  gles1_answer(ctx, out, type, [&] { return find_state(ctx, pname, type); });
}

void gles1_get_fixedv(gles_context& ctx, GLenum pname, GLfixed* out) {
  gles1_get_state(ctx, pname, out, gles_value_type::Fixed);
}

}  // namespace quor

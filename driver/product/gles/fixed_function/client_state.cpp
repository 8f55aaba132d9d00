// The arrays and current values of OpenGL ES 1.1, each of which is a generic attribute.

#include "gles/context/entry/entry_bodies.h"
#include "gles/draw/vertex/vertex_array.h"
#include "gles/fixed_function/state.h"

namespace quor {
namespace {

using namespace gles1_attribute;

// The names of an array and of its state; GL_NONE where it has a fixed size.
struct ArrayRow {
  // For texture coordinates this is the attribute of unit 0; find_attribute adds the unit.
  GLuint attribute;
  // A lookup picks one of these members as its column, so the same table serves enabling and the
  // queries.
  GLenum array, size, type, stride, buffer, pointer;
};

// Texture coordinates have a single row for all units. Rows are found by name, so their order does
// not matter as long as no name but GL_NONE occurs twice in a column.
constexpr ArrayRow kArrays[] = {
    {kNormal, GL_NORMAL_ARRAY, GL_NONE, GL_NORMAL_ARRAY_TYPE, GL_NORMAL_ARRAY_STRIDE, GL_NORMAL_ARRAY_BUFFER_BINDING,
     GL_NORMAL_ARRAY_POINTER},
    {kPointSize, GL_POINT_SIZE_ARRAY_OES, GL_NONE, GL_POINT_SIZE_ARRAY_TYPE_OES, GL_POINT_SIZE_ARRAY_STRIDE_OES,
     GL_POINT_SIZE_ARRAY_BUFFER_BINDING_OES, GL_POINT_SIZE_ARRAY_POINTER_OES},
    {kPosition, GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE, GL_VERTEX_ARRAY_STRIDE,
     GL_VERTEX_ARRAY_BUFFER_BINDING, GL_VERTEX_ARRAY_POINTER},
    {kColor, GL_COLOR_ARRAY, GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_TYPE, GL_COLOR_ARRAY_STRIDE,
     GL_COLOR_ARRAY_BUFFER_BINDING, GL_COLOR_ARRAY_POINTER},
    {kMatrixIndices, GL_MATRIX_INDEX_ARRAY_OES, GL_MATRIX_INDEX_ARRAY_SIZE_OES, GL_MATRIX_INDEX_ARRAY_TYPE_OES,
     GL_MATRIX_INDEX_ARRAY_STRIDE_OES, GL_MATRIX_INDEX_ARRAY_BUFFER_BINDING_OES, GL_MATRIX_INDEX_ARRAY_POINTER_OES},
    {kWeights, GL_WEIGHT_ARRAY_OES, GL_WEIGHT_ARRAY_SIZE_OES, GL_WEIGHT_ARRAY_TYPE_OES, GL_WEIGHT_ARRAY_STRIDE_OES,
     GL_WEIGHT_ARRAY_BUFFER_BINDING_OES, GL_WEIGHT_ARRAY_POINTER_OES},
    {kTexCoord, GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_SIZE, GL_TEXTURE_COORD_ARRAY_TYPE,
     GL_TEXTURE_COORD_ARRAY_STRIDE, GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING, GL_TEXTURE_COORD_ARRAY_POINTER},
};

// The attribute of the array that has this name in that column.
std::optional<GLuint> find_attribute(const gles_context& ctx, GLenum name, GLenum ArrayRow::*column) {
  const ArrayRow* row = std::ranges::find(kArrays, name, column);
  // GL_NONE has to be turned away by itself: the rows of normals and point sizes hold it in the
  // size column, so a query of the name 0 would otherwise find the normals.
  if (name == GL_NONE || row == std::end(kArrays)) return std::nullopt;
  // With client unit 2 active, a texture coordinate name gives kTexCoord + 2. Other attributes do
  // not depend on the unit.
  return row->attribute + (row->attribute == kTexCoord ? ctx.fixed_function->client_active_unit : 0);
}

// Both client state entry points end here. An unknown name raises the error before any array is
// touched.
void switch_array(gles_context& ctx, GLenum array, bool enable) {
  std::optional<GLuint> attribute = find_attribute(ctx, array, &ArrayRow::array);
  if (!attribute) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadCap);
  enable ? gles_enable_vertex_attrib_array(ctx, *attribute) : gles_disable_vertex_attrib_array(ctx, *attribute);
  // The fixed-function state has its own copy of whether the colour array is on. It must follow
  // the vertex array here, as it does in gles1_vertex_array_bound when another one is bound.
  if (*attribute == kColor) gles1_set_color_array_enabled(ctx, enable);
}

// All but matrix indices may also be fixed-point or floating-point numbers.
void set_array(gles_context& ctx, GLuint attribute, gles_attrib_format format,
               std::initializer_list<GLenum> integer_types, GLsizei stride, const void* pointer) {
  // Matrix indices are left out, so GL_FLOAT for them falls through to the test of integer types
  // and is refused.
  const bool is_real =
      attribute != kMatrixIndices && gles1_is_one_of(format.type, {GL_FIXED, GL_FLOAT, GL_HALF_FLOAT_OES});
  // An empty list of integer types, as for point sizes and weights, leaves just the three real
  // types.
  if (!is_real && !gles1_is_one_of(format.type, integer_types))
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadType);
  // Size, stride and pointer are not examined here but handed on as given.
  gles_set_attrib_pointer(ctx, attribute, format, stride, pointer);
}

void set_coordinate_array(gles_context& ctx, GLuint attribute, GLint size, GLenum type, GLsizei stride,
                          const void* pointer) {
  // The size is tested before the type, so a call with size 1 and a bad type raises
  // GL_INVALID_VALUE. Other sizes are left to gles_set_attrib_pointer.
  if (size == 1) return gles_set_error(ctx, GL_INVALID_VALUE, Message::SizeCannotBeOne);
  set_array(ctx, attribute, {type, size}, {GL_BYTE, GL_SHORT}, stride, pointer);
}

bool check_unit(gles_context& ctx, GLenum texture) {
  // The subtraction is unsigned: a name below GL_TEXTURE0 wraps round to a large number and is
  // refused like one that is too high.
  return texture - GL_TEXTURE0 < gles1_limits::kTextureUnits ||
         gles_refuse(ctx, GL_INVALID_ENUM, Message::TextureUnitOutOfRange);
}

}  // namespace

// Sets the first values of the two palette arrays, where they differ from those of a generic
// attribute. The fields are written directly, without the checks and errors of the pointer calls.
void gles1_vertex_array_init(gles_vertex_array& vao) {
  vao.attribs[kMatrixIndices].type = GL_UNSIGNED_BYTE;
  vao.attribs[kMatrixIndices].size = vao.attribs[kWeights].size = 0;
}

// Needs the vertex and fixed-function states to exist already. Normal and colour go through the
// ordinary calls, so that the colour also reaches the copy in the fixed-function state.
void gles1_current_attribs_init(gles_context& ctx) {
  gles1_vertex_array_init(ctx.vertex->default_vao);
  gles1_normal3f(ctx, 0, 0, 1);
  gles1_color4f(ctx, 1, 1, 1, 1);
}

cmath_vec4 gles1_get_current_attrib(const gles_context& ctx, GLuint attribute) {
  // The stored bits are taken as four floats without conversion. That holds for values written as
  // floats, as the calls below do.
  return std::bit_cast<cmath_vec4>(ctx.vertex->current.values[attribute]);
}

// Nullopt says that the name is not that of an array, which differs from an array that is off.
// gles1_get_capability passes this answer on as its own.
std::optional<bool> gles1_is_client_state_enabled(const gles_context& ctx, GLenum array) {
  std::optional<GLuint> attribute = find_attribute(ctx, array, &ArrayRow::array);
  return attribute ? std::optional<bool>(extract_bits(gles_current_vao(ctx).enabled_mask, *attribute, 1))
                   : std::nullopt;
}

// The name is looked up in one column after another. For texture coordinates the answer is that of
// the client active unit, not of the unit that glActiveTexture chose.
std::optional<gles_state_value> gles_get_vertex_array_state(const gles_context& ctx, GLenum pname) {
  const gles_vertex_array& vao = gles_current_vao(ctx);
  // Normals and point sizes have no size name, so this never answers for them.
  if (auto index = find_attribute(ctx, pname, &ArrayRow::size)) return vao.attribs[*index].size;
  if (auto index = find_attribute(ctx, pname, &ArrayRow::type)) return vao.attribs[*index].type;
  if (auto index = find_attribute(ctx, pname, &ArrayRow::stride)) return vao.attribs[*index].given_stride;
  if (auto index = find_attribute(ctx, pname, &ArrayRow::buffer))
    return static_cast<GLint>(gles_binding_name(vao.bindings[*index].buffer));
  return std::nullopt;
}

std::optional<void*> gles1_get_array_pointer(const gles_context& ctx, GLenum pname) {
  std::optional<GLuint> index = find_attribute(ctx, pname, &ArrayRow::pointer);
  // The binding's offset doubles as the pointer that the application gave, and is returned whether
  // or not a buffer is bound.
  return index ? std::optional(reinterpret_cast<void*>(gles_current_vao(ctx).bindings[*index].offset)) : std::nullopt;
}

void gles_enable_client_state(gles_context& ctx, GLenum array) { switch_array(ctx, array, true); }
void gles_disable_client_state(gles_context& ctx, GLenum array) { switch_array(ctx, array, false); }

void gles1_set_color_array_enabled(gles_context& ctx, bool enabled) { ctx.fixed_function->color_array = enabled; }

// Each vertex array has its own mask of enabled arrays, so the copied colour flag must be taken
// anew on binding. Otherwise it would still tell of the array bound before.
void gles1_vertex_array_bound(gles_context& ctx, const gles_vertex_array& vao) {
  gles1_set_color_array_enabled(ctx, extract_bits(vao.enabled_mask, gles1_attribute::kColor, 1));
}

void gles_client_active_texture(gles_context& ctx, GLenum texture) {
  // The unit is kept as an index, so GL_TEXTURE1 is stored as 1 and can be added to kTexCoord
  // directly. A refused name leaves the old unit in place.
  if (check_unit(ctx, texture)) ctx.fixed_function->client_active_unit = texture - GL_TEXTURE0;
}

void gles1_vertex_pointer(gles_context& ctx, GLint size, GLenum type, GLsizei stride, const void* pointer) {
  set_coordinate_array(ctx, kPosition, size, type, stride, pointer);
}

void gles1_tex_coord_pointer(gles_context& ctx, GLint size, GLenum type, GLsizei stride, const void* pointer) {
  set_coordinate_array(ctx, kTexCoord + ctx.fixed_function->client_active_unit, size, type, stride, pointer);
}

void gles1_normal_pointer(gles_context& ctx, GLenum type, GLsizei stride, const void* pointer) {
  // Normals have three components and, like colours, are normalized: OpenGL ES maps their integers
  // to the range from -1 to 1. Positions and texture coordinates keep their integers' plain
  // values.
  set_array(ctx, kNormal, {type, std::tuple_size_v<cmath_vec3>, true}, {GL_BYTE, GL_SHORT}, stride, pointer);
}

void gles1_color_pointer(gles_context& ctx, GLint size, GLenum type, GLsizei stride, const void* pointer) {
  // Colours must have four components. This comes before the type test, so a wrong size is
  // reported first.
  if (size != gles_attrib_format::kMaxSize) return gles_set_error(ctx, GL_INVALID_VALUE, Message::SizeMustBeFour);
  set_array(ctx, kColor, {type, size, true}, {GL_UNSIGNED_BYTE}, stride, pointer);
}

void gles1_point_size_pointer(gles_context& ctx, GLenum type, GLsizei stride, const void* pointer) {
  set_array(ctx, kPointSize, {type, 1}, {}, stride, pointer);
}

void gles1_matrix_index_pointer(gles_context& ctx, GLint size, GLenum type, GLsizei stride, const void* pointer) {
  // Since set_array bars real types for this attribute, GL_UNSIGNED_BYTE is the one type that
  // passes.
  set_array(ctx, kMatrixIndices, {type, size}, {GL_UNSIGNED_BYTE}, stride, pointer);
}

void gles1_weight_pointer(gles_context& ctx, GLint size, GLenum type, GLsizei stride, const void* pointer) {
  set_array(ctx, kWeights, {type, size}, {}, stride, pointer);
}

// The colour is held twice, as the generic attribute that gles1_get_current_attrib reads and in
// the fixed-function state. Both must be written together, or lighting and queries could see
// different colours.
void gles1_color4f(gles_context& ctx, GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) {
  gles_set_current_attrib(ctx, kColor, {red, green, blue, alpha});
  gles1_set_current_color(*ctx.fixed_function, {red, green, blue, alpha});
}

void gles1_color4ub(gles_context& ctx, GLubyte red, GLubyte green, GLubyte blue, GLubyte alpha) {
  // As a float it makes the divisions below real ones: 255 gives 1 and 51 gives 0.2. An integer
  // divisor would turn all values below 255 into 0.
  constexpr float kFull = UINT8_MAX;
  gles1_color4f(ctx, red / kFull, green / kFull, blue / kFull, alpha / kFull);
}

void gles1_normal3f(gles_context& ctx, GLfloat x, GLfloat y, GLfloat z) {
  gles_set_current_attrib(ctx, kNormal, {x, y, z, 1});
}

void gles1_multi_tex_coord4f(gles_context& ctx, GLenum texture, GLfloat s, GLfloat t, GLfloat r, GLfloat q) {
  // The unit comes from the argument and not from the client active unit: GL_TEXTURE1 sets
  // attribute kTexCoord + 1.
  if (check_unit(ctx, texture)) gles_set_current_attrib(ctx, kTexCoord + (texture - GL_TEXTURE0), {s, t, r, q});
}

void gles1_multi_tex_coord4b(gles_context& ctx, GLenum texture, GLbyte s, GLbyte t, GLbyte r, GLbyte q) {
  // The bytes are converted but not scaled, unlike those of colours: 127 becomes 127.0.
  gles1_multi_tex_coord4f(ctx, texture, s, t, r, q);
}

}  // namespace quor

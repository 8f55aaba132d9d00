// The current values of attributes, and the queries of all attribute state.

#include <cmath>

#include "gles/context/entry/entry_bodies.h"
#include "gles/draw/vertex/vertex_array.h"

namespace quor {
namespace {

using gpu::FormatIndex;

// Chosen by component type alone: every current value has four 32-bit components, even when fewer
// were given.
template <typename T>
constexpr FormatIndex kFormatOf = std::is_floating_point_v<T> ? FormatIndex::Rgba32Float
                                  : std::is_signed_v<T>       ? FormatIndex::Rgba32Sint
                                                              : FormatIndex::Rgba32Uint;

template <typename T>
void set_value(gles_context& ctx, GLuint index, std::array<T, 4> value) {
  // Must come before the arrays are indexed, since the index is straight from the caller.
  if (index >= gles_limits::kVertexAttribs) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadIndex);
  gles_current_attribs& current = ctx.vertex->current;
  // The bits are kept without conversion, so an integer 1 is stored as 0x00000001 and a float 1 as
  // 0x3F800000. Which of them it was is known from the format alone.
  current.values[index] = std::bit_cast<gles_current_attribs::Value>(value);
  // Cleared on every write, even of an equal value, as old and new are not compared.
  current.gpu_copy_id = 0;
  // The exchange stores the new format and returns the old one. Float after float leaves the
  // version alone; GLint after float raises it.
  if (std::exchange(current.formats[index], kFormatOf<T>) != kFormatOf<T>) ++current.format_version;
}

template <size_t kCount, typename T>
void set_vector(gles_context& ctx, GLuint index, const T* components) {
  if (!components) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  // Components not given keep these defaults, so two floats 5 and 6 become 5, 6, 0, 1.
  std::array<T, 4> value = {0, 0, 0, 1};
  std::copy_n(components, kCount, value.begin());
  set_value(ctx, index, value);
}

// The caller must have checked the index. An empty result means that the name is no array
// parameter, which is different from a parameter whose value is 0.
std::optional<GLuint> array_parameter(const gles_vertex_array& vao, GLuint index, GLenum pname) {
  const gles_vertex_attrib& attrib = vao.attribs[index];
  switch (pname) {
    case GL_VERTEX_ATTRIB_BINDING: return attrib.binding;
    case GL_VERTEX_ATTRIB_RELATIVE_OFFSET: return attrib.relative_offset;
    case GL_VERTEX_ATTRIB_ARRAY_ENABLED: return extract_bits(vao.enabled_mask, index, 1);
    case GL_VERTEX_ATTRIB_ARRAY_SIZE: return attrib.size;
    // The stride as the caller gave it. A 0 is returned as 0, although the binding then holds the
    // size of an element.
    case GL_VERTEX_ATTRIB_ARRAY_STRIDE: return attrib.given_stride;
    case GL_VERTEX_ATTRIB_ARRAY_TYPE: return attrib.type;
    case GL_VERTEX_ATTRIB_ARRAY_NORMALIZED: return attrib.scaled;
    case GL_VERTEX_ATTRIB_ARRAY_INTEGER: return attrib.integer;
    // Buffer and divisor belong to the binding that the attribute uses, which need not have the
    // attribute's number. Attribute 2 on binding 5 reports those of binding 5.
    case GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING: return gles_binding_name(vao.bindings[attrib.binding].buffer);
    case GL_VERTEX_ATTRIB_ARRAY_DIVISOR: return vao.bindings[attrib.binding].divisor;
    default: return std::nullopt;
  }
}

// As every float state asked as an integer: the nearest integer that a GLint holds.
GLint rounded(uint32_t word) {
  // A double holds INT32_MAX exactly, where a float would round it up to 2147483648, beyond a
  // GLint. NaN is dealt with first because clamp would let it through to an undefined conversion.
  // So 2.5 gives 3, and 3e9 gives 2147483647.
  double value = std::bit_cast<float>(word);
  return std::isnan(value) ? 0 : std::clamp<double>(std::round(value), INT32_MIN, INT32_MAX);
}

// `convert` turns a word of the current value into what is returned.
template <typename T>
void get_attrib(
    gles_context& ctx, GLuint index, GLenum pname, T* out,
    T (*convert)(uint32_t) = [](uint32_t word) { return std::bit_cast<T>(word); }) {
  if (!out) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  if (index >= gles_limits::kVertexAttribs) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadIndex);
  // This name writes four values to the output, each of the others one.
  if (pname == GL_CURRENT_VERTEX_ATTRIB) {
    std::ranges::transform(ctx.vertex->current.values[index], out, convert);
  } else if (std::optional<GLuint> value = array_parameter(gles_current_vao(ctx), index, pname)) {
    *out = *value;
  } else {
    // The output is left as it was.
    gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  }
}

}  // namespace

void gles_set_current_attrib(gles_context& ctx, GLuint index, std::array<float, 4> value) {
  set_value(ctx, index, value);
}

// The component type is spelled out because it cannot be deduced from a braced list.
void gles_vertex_attrib1f(gles_context& ctx, GLuint index, GLfloat x) { set_value<float>(ctx, index, {x, 0, 0, 1}); }
void gles_vertex_attrib2f(gles_context& ctx, GLuint index, GLfloat x, GLfloat y) {
  set_value<float>(ctx, index, {x, y, 0, 1});
}
void gles_vertex_attrib3f(gles_context& ctx, GLuint index, GLfloat x, GLfloat y, GLfloat z) {
  set_value<float>(ctx, index, {x, y, z, 1});
}
void gles_vertex_attrib4f(gles_context& ctx, GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w) {
  set_value<float>(ctx, index, {x, y, z, w});
}
void gles_vertex_attrib_i4i(gles_context& ctx, GLuint index, GLint x, GLint y, GLint z, GLint w) {
  set_value<GLint>(ctx, index, {x, y, z, w});
}
void gles_vertex_attrib_i4ui(gles_context& ctx, GLuint index, GLuint x, GLuint y, GLuint z, GLuint w) {
  set_value<GLuint>(ctx, index, {x, y, z, w});
}

// Here the pointer gives the component type, and only the count has to be named.
void gles_vertex_attrib1fv(gles_context& ctx, GLuint index, const GLfloat* v) { set_vector<1>(ctx, index, v); }
void gles_vertex_attrib2fv(gles_context& ctx, GLuint index, const GLfloat* v) { set_vector<2>(ctx, index, v); }
void gles_vertex_attrib3fv(gles_context& ctx, GLuint index, const GLfloat* v) { set_vector<3>(ctx, index, v); }
void gles_vertex_attrib4fv(gles_context& ctx, GLuint index, const GLfloat* v) { set_vector<4>(ctx, index, v); }
void gles_vertex_attrib_i4iv(gles_context& ctx, GLuint index, const GLint* v) { set_vector<4>(ctx, index, v); }
void gles_vertex_attrib_i4uiv(gles_context& ctx, GLuint index, const GLuint* v) { set_vector<4>(ctx, index, v); }

void gles_get_vertex_attribfv(gles_context& ctx, GLuint index, GLenum pname, GLfloat* out) {
  get_attrib(ctx, index, pname, out);
}
// Returns the bits of the current value unconverted, so a float 1 reads as 1065353216.
// gles_get_vertex_attribiv rounds it to 1 instead.
void gles_get_vertex_attrib_iiv(gles_context& ctx, GLuint index, GLenum pname, GLint* out) {
  get_attrib(ctx, index, pname, out);
}
void gles_get_vertex_attrib_iuiv(gles_context& ctx, GLuint index, GLenum pname, GLuint* out) {
  get_attrib(ctx, index, pname, out);
}

void gles_get_vertex_attribiv(gles_context& ctx, GLuint index, GLenum pname, GLint* out) {
  // Checked ahead of get_attrib, which looks at the output pointer first, so that a call with both
  // wrong reports the index.
  if (index >= gles_limits::kVertexAttribs) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadIndex);
  get_attrib(ctx, index, pname, out, rounded);
}

// Gives back the pointer last passed to gles_set_attrib_pointer, which is a byte offset if a
// buffer was bound at that time.
void gles_get_vertex_attrib_pointerv(gles_context& ctx, GLuint index, GLenum pname, void** out) {
  if (index >= gles_limits::kVertexAttribs) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadIndex);
  if (pname != GL_VERTEX_ATTRIB_ARRAY_POINTER) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  if (!out) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  *out = const_cast<void*>(gles_current_vao(ctx).attribs[index].pointer);
}

}  // namespace quor

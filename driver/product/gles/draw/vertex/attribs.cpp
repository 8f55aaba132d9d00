// The attributes and bindings of the bound vertex array object.

#include "gles/context/entry/entry_bodies.h"
#include "gles/draw/vertex/vertex_array.h"

namespace quor {
namespace {

using gpu::FormatIndex;
using Kind = gles_plain_format::Kind;

// Relies on the GL values from GL_BYTE to GL_UNSIGNED_INT being consecutive, with GL_FLOAT the
// next one after them.
bool is_integer_type(GLenum type) { return type >= GL_BYTE && type <= GL_UNSIGNED_INT; }
bool is_packed_type(GLenum type) { return type == GL_INT_2_10_10_10_REV || type == GL_UNSIGNED_INT_2_10_10_10_REV; }

struct Fetch {
  FormatIndex index;
  uint8_t component_size;  // Of a packed type, that of the whole.
};

// Empty for an unknown type. The size must already be in range, since it takes part in choosing
// the format. Two normalized GL_SHORT, for example, give Snorm with a size logarithm of 1 and two
// components.
std::optional<Fetch> fetch_of(gles_attrib_format format) {
  auto integers = [&](Kind kind, uint8_t size) {
    return Fetch{gles_plain_format::integer(kind, floor_log2(size), format.size), size};
  };
  const Kind with_sign = format.scaled ? Kind::Snorm : Kind::Sint,
             without_sign = format.scaled ? Kind::Unorm : Kind::Uint;
  switch (format.type) {
    case GL_BYTE: return integers(with_sign, sizeof(GLbyte));
    case GL_UNSIGNED_BYTE: return integers(without_sign, sizeof(GLubyte));
    case GL_SHORT: return integers(with_sign, sizeof(GLshort));
    case GL_UNSIGNED_SHORT: return integers(without_sign, sizeof(GLushort));
    case GL_INT: return integers(with_sign, sizeof(GLint));
    case GL_UNSIGNED_INT: return integers(without_sign, sizeof(GLuint));
    case GL_FLOAT: return Fetch{gles_plain_format::floats(false, format.size), sizeof(GLfloat)};
    // The core and the extension name have different values, so both are needed.
    case GL_HALF_FLOAT:
    case GL_HALF_FLOAT_OES: return Fetch{gles_plain_format::floats(true, format.size), sizeof(GLhalf)};
    case GL_FIXED:
      // Counts on the fixed-point formats following one another by component count: three
      // components are R32Fixed + 2.
      return Fetch{static_cast<FormatIndex>(to_underlying(FormatIndex::R32Fixed) + format.size - 1), sizeof(GLfixed)};
    case GL_INT_2_10_10_10_REV:
      return Fetch{format.scaled ? FormatIndex::Rgb10A2Snorm : FormatIndex::Rgb10A2Sint, sizeof(GLint)};
    case GL_UNSIGNED_INT_2_10_10_10_REV:
      return Fetch{format.scaled ? FormatIndex::Rgb10A2Unorm : FormatIndex::Rgb10A2Uint, sizeof(GLuint)};
    default: return std::nullopt;
  }
}

// Leaves the descriptors valid when nothing changes.
template <typename Field, typename Value>
void update(gles_vertex_array& vao, Field& field, const Value& value) {
  // Compares in the type of the field, as the value may come in another one, such as a signed
  // stride.
  if (field == static_cast<Field>(value)) return;
  field = value;
  vao.descriptors_valid = false;
}

void set_buffer(gles_vertex_array& vao, gles_vertex_binding& binding, gles_buffer_record* buffer) {
  // Binding the same buffer again changes nothing. A null buffer is a value like any other here
  // and empties the binding.
  if (binding.buffer.get() == buffer) return;
  binding.buffer = RefPtr(buffer);
  vao.descriptors_valid = false;
}

void set_divisor(gles_vertex_array& vao, GLuint index, GLuint divisor) {
  update(vao, vao.bindings[index].divisor, divisor);
  // Clears the binding's bit and sets it again for a divisor other than 0. The mask is numbered by
  // binding, not by attribute, and changes only along with a divisor, for which update has already
  // dealt with the descriptors.
  vao.divisor_mask = (vao.divisor_mask & ~(1u << index)) | uint32_t{divisor != 0} << index;
}

// The checks give false after raising an error.

bool set_format(gles_context& ctx, GLuint index, gles_attrib_format format, GLuint relative_offset) {
  // Every check comes before the first write, so a refused format leaves the attribute as it was.
  if (format.size < 1 || format.size > format.kMaxSize)
    return gles_refuse(ctx, GL_INVALID_VALUE, Message::BadComponentCount);
  if (relative_offset > gles_limits::kVertexAttribRelativeOffset)
    return gles_refuse(ctx, GL_INVALID_VALUE, Message::RelativeOffsetTooLarge);
  std::optional<Fetch> fetch = fetch_of(format);
  if (!fetch) return gles_refuse(ctx, GL_INVALID_ENUM, Message::BadType);
  // A packed type with 3 components gets this far and is an invalid operation, while 5 components
  // have already failed as an invalid value.
  if (is_packed_type(format.type) && format.size != format.kMaxSize)
    return gles_refuse(ctx, GL_INVALID_OPERATION, Message::SizeMustBeFour);

  gles_vertex_array& vao = gles_current_vao(ctx);
  gles_vertex_attrib& attrib = vao.attribs[index];
  // Assigns just the part that describes the format, so the attribute keeps its binding, given
  // stride and pointer.
  static_cast<gles_attrib_format&>(attrib) = format;
  attrib.alignment = fetch->component_size;
  // Three GL_SHORT take 2 * 3 = 6 bytes. A packed type holds all its components in one word and
  // takes 4.
  attrib.element_size = fetch->component_size * (is_packed_type(format.type) ? 1 : format.size);
  update(vao, attrib.format, gles_attribute_format(fetch->index, format.size));
  update(vao, attrib.relative_offset, relative_offset);
  return true;
}

bool check_index(gles_context& ctx, GLuint index, Message message = Message::BadIndex) {
  // One limit serves for attributes and bindings alike, which holds only while their numbers are
  // equal.
  static_assert(gles_limits::kVertexAttribs == gles_limits::kVertexBindings);
  return index < gles_limits::kVertexAttribs || gles_refuse(ctx, GL_INVALID_VALUE, message);
}

// For the calls that keep formats and bindings apart.
bool check_separate_call(gles_context& ctx, GLuint index, Message message) {
  // The default vertex array has the name 0. It is refused before the index is looked at, so a
  // call wrong in both ways raises the invalid operation.
  if (!gles_current_vao(ctx).name) return gles_refuse(ctx, GL_INVALID_OPERATION, Message::NotOnDefaultVertexArray);
  return check_index(ctx, index, message);
}

bool check_integer_type(gles_context& ctx, GLenum type) {
  return is_integer_type(type) || gles_refuse(ctx, GL_INVALID_ENUM, Message::BadType);
}

// A stride of 0 passes, and its meaning is left to the caller.
bool check_stride(gles_context& ctx, GLsizei stride) {
  if (stride < 0) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NegativeStride);
  return stride <= GLsizei{gles_limits::kVertexAttribStride} ||
         gles_refuse(ctx, GL_INVALID_VALUE, Message::StrideTooLarge);
}

}  // namespace

void gles_enable_vertex_attrib_array(gles_context& ctx, GLuint index) {
  gles_vertex_array& vao = gles_current_vao(ctx);
  // The shift is evaluated only after the index check, as shifting by 32 or more is undefined.
  if (check_index(ctx, index)) update(vao, vao.enabled_mask, vao.enabled_mask | 1u << index);
}

void gles_disable_vertex_attrib_array(gles_context& ctx, GLuint index) {
  gles_vertex_array& vao = gles_current_vao(ctx);
  if (check_index(ctx, index)) update(vao, vao.enabled_mask, vao.enabled_mask & ~(1u << index));
}

// Sets format, binding and buffer in one call, tying the attribute to the binding of its own
// number. Whatever can fail is done before the binding is touched.
void gles_set_attrib_pointer(gles_context& ctx, GLuint index, gles_attrib_format format, GLsizei stride,
                             const void* pointer) {
  if (!check_index(ctx, index)) return;
  if (stride < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeStride);
  gles_vertex_array& vao = gles_current_vao(ctx);
  gles_buffer_record* buffer = ctx.buffers->array.get();
  // Without a buffer the pointer is an address in client memory, which only the default vertex
  // array may use. A null pointer is accepted on any of them.
  if (!buffer && vao.name && pointer) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::PointerWithoutBuffer);
  if (!set_format(ctx, index, format, 0)) return;

  gles_vertex_attrib& attrib = vao.attribs[index];
  gles_vertex_binding& binding = vao.bindings[index];
  update(vao, attrib.binding, index);
  // A stride of 0 means tightly packed, so three GL_SHORT get 6. The element size is that of the
  // new format, so set_format has to run first.
  update(vao, binding.stride, stride ? stride : attrib.element_size);
  // A byte offset if there is a buffer, otherwise the client address itself.
  update(vao, binding.offset, reinterpret_cast<uintptr_t>(pointer));
  set_buffer(vao, binding, buffer);
  // Kept as given for the queries. The values derived from them have gone through update above, so
  // the descriptors need no further care.
  attrib.given_stride = stride;
  attrib.pointer = pointer;
}

// The generic calls share the stride limit of the separate bindings; the GLES 1.x arrays have none.
void gles_vertex_attrib_pointer(gles_context& ctx, GLuint index, GLint size, GLenum type, GLboolean normalized,
                                GLsizei stride, const void* pointer) {
  if (check_index(ctx, index) && check_stride(ctx, stride))
    gles_set_attrib_pointer(ctx, index, {type, size, normalized != GL_FALSE}, stride, pointer);
}

void gles_vertex_attrib_i_pointer(gles_context& ctx, GLuint index, GLint size, GLenum type, GLsizei stride,
                                  const void* pointer) {
  // The type comes first, so a bad type together with a bad index raises the invalid enum.
  if (check_integer_type(ctx, type) && check_index(ctx, index) && check_stride(ctx, stride))
    gles_set_attrib_pointer(ctx, index, {.type = type, .size = size, .integer = true}, stride, pointer);
}

void gles_vertex_attrib_format(gles_context& ctx, GLuint index, GLint size, GLenum type, GLboolean normalized,
                               GLuint relative_offset) {
  if (check_separate_call(ctx, index, Message::AttribIndexOutOfRange))
    set_format(ctx, index, {type, size, normalized != GL_FALSE}, relative_offset);
}

void gles_vertex_attrib_i_format(gles_context& ctx, GLuint index, GLint size, GLenum type, GLuint relative_offset) {
  if (check_separate_call(ctx, index, Message::AttribIndexOutOfRange) && check_integer_type(ctx, type))
    set_format(ctx, index, {.type = type, .size = size, .integer = true}, relative_offset);
}

void gles_vertex_attrib_binding(gles_context& ctx, GLuint index, GLuint binding) {
  gles_vertex_array& vao = gles_current_vao(ctx);
  // Both numbers come from the caller and index different arrays, so each is checked with a
  // message of its own.
  if (check_separate_call(ctx, index, Message::AttribIndexOutOfRange) &&
      check_index(ctx, binding, Message::BindingIndexOutOfRange))
    update(vao, vao.attribs[index].binding, binding);
}

void gles_vertex_attrib_divisor(gles_context& ctx, GLuint index, GLuint divisor) {
  if (!check_index(ctx, index)) return;
  gles_vertex_array& vao = gles_current_vao(ctx);
  // Undoes an earlier gles_vertex_attrib_binding: attribute 2 on binding 5 goes back to binding 2,
  // and that binding gets the divisor. Binding 5 keeps its own.
  update(vao, vao.attribs[index].binding, index);
  set_divisor(vao, index, divisor);
}

// Affects every attribute that uses this binding and moves none of them, unlike
// gles_vertex_attrib_divisor.
void gles_vertex_binding_divisor(gles_context& ctx, GLuint index, GLuint divisor) {
  if (check_separate_call(ctx, index, Message::BindingIndexOutOfRange))
    set_divisor(gles_current_vao(ctx), index, divisor);
}

void gles_bind_vertex_buffer(gles_context& ctx, GLuint index, GLuint name, GLintptr offset, GLsizei stride) {
  if (!check_separate_call(ctx, index, Message::BindingIndexOutOfRange)) return;
  if (offset < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeOffset);
  if (!check_stride(ctx, stride)) return;
  gles_buffer_record* buffer = name ? gles_buffer_lookup(ctx, name, BufferLookup::CreateGenerated) : nullptr;
  // Without this a failed lookup would look like the name 0 and empty the binding.
  if (name && !buffer) return;

  gles_vertex_array& vao = gles_current_vao(ctx);
  gles_vertex_binding& binding = vao.bindings[index];
  update(vao, binding.offset, offset);
  // A stride of 0 is stored as it is, not replaced by an element size: several attributes may
  // share the binding, so there is no single size to take.
  update(vao, binding.stride, stride);
  set_buffer(vao, binding, buffer);
}

}  // namespace quor

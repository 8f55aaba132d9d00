// The program interface queries of OpenGL ES 3.1.

#include "gles/program/resources.h"

namespace quor {
namespace {

// Meant for an interface that has already been checked: whatever has no case of its own gets the
// message for transform feedback varyings.
Message out_of_range_message(GLenum interface) {
  switch (interface) {
    case GL_UNIFORM: return Message::UniformIndexOutOfRange;
    case GL_UNIFORM_BLOCK: return Message::UniformBlockOutOfRange;
    case GL_PROGRAM_INPUT: return Message::AttributeIndexOutOfRange;
    case GL_PROGRAM_OUTPUT: return Message::OutputIndexOutOfRange;
    case GL_BUFFER_VARIABLE: return Message::StorageVariableIndexOutOfRange;
    case GL_SHADER_STORAGE_BLOCK: return Message::StorageBlockOutOfRange;
    case GL_ATOMIC_COUNTER_BUFFER: return Message::AtomicBufferIndexOutOfRange;
    default: return Message::XfbVaryingIndexOutOfRange;
  }
}

// False after raising an error.
bool require_interface_with(gles_context& ctx, GLenum interface, GLenum property) {
  return ResourceList::has_property(interface, property) ||
         gles_refuse(ctx, GL_INVALID_ENUM, Message::BadProgramInterface);
}

}  // namespace

// A null `params` is reported before the program is looked up, so that error wins over a bad
// program name.
void gles_get_program_interfaceiv(gles_context& ctx, GLuint name, GLenum interface, GLenum pname, GLint* params) {
  if (!params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  // Held to the end, because gles_link_program resets the executable under the same kind of lock
  // while `resources` reads through a plain pointer.
  LockedProgram program(ctx, name);
  if (!program) return;
  if (!ResourceList::is_interface(interface)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadProgramInterface);
  // The pointer is null before the first successful link and after a failed one, since a link
  // resets the executable before it starts. An unlinked program is no error here.
  ResourceList resources(program->executable.get(), interface);
  // An interface without the property is GL_INVALID_OPERATION here, while the queries by name or
  // index below answer GL_INVALID_ENUM through require_interface_with. The two must stay apart.
  auto require = [&](GLenum property) {
    return ResourceList::has_property(interface, property) ||
           gles_refuse(ctx, GL_INVALID_OPERATION, Message::BadProgramInterface);
  };
  switch (pname) {
    case GL_ACTIVE_RESOURCES: *params = resources.size(); break;
    case GL_MAX_NAME_LENGTH:
      if (require(GL_NAME_LENGTH)) *params = resources.max_name_length();
      break;
    case GL_MAX_NUM_ACTIVE_VARIABLES:
      if (require(GL_NUM_ACTIVE_VARIABLES)) *params = resources.max_active_variables();
      break;
    default: gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  }
}

GLuint gles_get_program_resource_index(gles_context& ctx, GLuint program_name, GLenum interface, const GLchar* name) {
  LockedProgram program(ctx, program_name);
  if (!program || !require_interface_with(ctx, interface, GL_NAME_LENGTH)) return GL_INVALID_INDEX;
  // The name is checked last, so a bad program or interface is reported in preference to a null
  // name.
  if (name) return ResourceList(program->executable.get(), interface).index_of(name);
  gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  return GL_INVALID_INDEX;
}

void gles_get_program_resource_name(gles_context& ctx, GLuint program_name, GLenum interface, GLuint index,
                                    GLsizei capacity, GLsizei* length, GLchar* name) {
  // A null `name` passes with a capacity of 0. gles_copy_text then writes no text and reports a
  // length of 0.
  if (capacity < 0 || (capacity > 0 && !name)) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  LockedProgram program(ctx, program_name);
  if (!program || !require_interface_with(ctx, interface, GL_NAME_LENGTH)) return;
  ResourceList resources(program->executable.get(), interface);
  if (index >= resources.size()) return gles_set_error(ctx, GL_INVALID_VALUE, out_of_range_message(interface));
  gles_copy_text(resources.name(index), capacity, length, name);
}

void gles_get_program_resourceiv(gles_context& ctx, GLuint name, GLenum interface, GLuint index, GLsizei property_count,
                                 const GLenum* properties, GLsizei capacity, GLsizei* length, GLint* params) {
  if (capacity < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeBufSize);
  if (property_count < 1) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NonPositivePropCount);
  if (!properties) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  if (capacity > 0 && !params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  LockedProgram program(ctx, name);
  if (!program) return;
  if (!ResourceList::is_interface(interface)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadProgramInterface);
  ResourceList resources(program->executable.get(), interface);
  if (index >= resources.size()) return gles_set_error(ctx, GL_INVALID_VALUE, out_of_range_message(interface));

  // Everything is gathered before anything is written, so an error at a later property leaves
  // `params` and `length` untouched.
  std::vector<GLint> values;
  for (GLenum property : std::span(properties, property_count)) {
    // A property that exists but does not fit this interface is GL_INVALID_OPERATION; an enum that
    // is no property at all is GL_INVALID_ENUM.
    if (!ResourceList::has_property(interface, property))
      return gles_set_error(ctx, ResourceList::is_property(property) ? GL_INVALID_OPERATION : GL_INVALID_ENUM,
                            Message::BadPname);
    // This one property yields as many values as the resource has active variables, so the output
    // can be longer than the list of properties.
    if (property == GL_ACTIVE_VARIABLES)
      std::ranges::copy(resources.active_variables(index), std::back_inserter(values));
    else
      values.push_back(resources.property(index, property));
  }
  // Surplus values are dropped and `length` tells what was written. Four values with a capacity of
  // 2 write the first two and report 2; a capacity of 0 writes none, and `params` may then be
  // null.
  GLsizei count = std::min<size_t>(values.size(), capacity);
  std::copy_n(values.begin(), count, params);
  if (length) *length = count;
}

GLint gles_get_program_resource_location(gles_context& ctx, GLuint program_name, GLenum interface, const GLchar* name) {
  LockedProgram program(ctx, program_name);
  if (!program) return kNoLocation;
  // Unlike the other queries, this one demands an executable, so after a failed link it raises an
  // error instead of searching an empty list.
  if (!program->executable)
    gles_set_error(ctx, GL_INVALID_OPERATION, Message::ProgramNotLinked);
  else if (!name)
    gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  else if (require_interface_with(ctx, interface, GL_LOCATION))
    return ResourceList(program->executable.get(), interface).location_of(name);
  // Each branch that raised an error ends here; only a completed search returns from within the
  // chain.
  return kNoLocation;
}

}  // namespace quor

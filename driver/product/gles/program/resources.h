// The resources of a program as the interface queries number them. The older queries ask through here too.
#pragma once

#include "gles/program/program.h"

namespace quor {

// The resources of one program interface, such as GL_UNIFORM.
class ResourceList {
 public:
  // Without an executable the list is empty.
  ResourceList(const gles_program_executable* executable, GLenum interface);

  static bool is_interface(GLenum interface);
  static bool has_property(GLenum interface, GLenum property);
  static bool is_property(GLenum property);

  size_t size() const;
  // With the terminator; 0 for an empty list.
  size_t max_name_length() const;
  size_t max_active_variables() const;
  GLuint index_of(std::string_view name) const;
  GLint location_of(std::string_view name) const;

  // These want an index below the size, and a property that the interface has.
  std::string name(size_t index) const;
  // All but GL_ACTIVE_VARIABLES.
  GLint property(size_t index, GLenum property) const;
  std::vector<GLint> active_variables(size_t index) const;

 private:
  // A resource of one of the tables, by its index there.
  struct Variable {
    const gles_interface_table& table;
    uint32_t index;
  };

  Variable variable(size_t index) const;
  GLint variable_property(Variable variable, GLenum property) const;
  GLint block_property(size_t index, GLenum property) const;
  GLint counter_buffer_property(size_t index, GLenum property) const;

  const gles_program_executable* executable_;
  GLenum interface_;
  // The interface lists one of these: tables, blocks, counter buffers or captured varyings.
  std::vector<const gles_interface_table*> tables_;
  const gles_interface_table* blocks_ = nullptr;
  const gles_atomic_buffer_table* counter_buffers_ = nullptr;
  const gles_xfb_varying_list* captures_ = nullptr;
};

}  // namespace quor

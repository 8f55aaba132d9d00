/*
 * Numbers the resources of a program interface and answers questions about them by index or by
 * name. The constructor points a ResourceList at the parts of the executable that hold the
 * interface, and the other methods choose their path by which of those pointers are set. Uniforms
 * may be spread over several tables, whose leaves are numbered one table after the other;
 * index_of(), variable() and active_variables() must agree on that order. property() passes the
 * work to a helper for the kind of resource, and relies on its caller for a valid index and a
 * property that fits the interface.
 */
#include "gles/program/resources.h"

namespace quor {
namespace {

// One bit per group of interfaces that share their properties, so that a property can name all its
// interfaces in one mask. Uniform and storage blocks share a bit, as do inputs and outputs.
enum Interface : uint8_t {
  kUniform = 1 << 0,
  kBlocks = 1 << 1,
  kInputsAndOutputs = 1 << 2,
  kBufferVariable = 1 << 3,
  kCounterBuffer = 1 << 4,
  kCapture = 1 << 5,

  kVariables = kUniform | kInputsAndOutputs | kBufferVariable,
  kBuffers = kBlocks | kCounterBuffer,
};

uint8_t interface_bit(GLenum interface) {
  switch (interface) {
    case GL_UNIFORM: return kUniform;
    case GL_UNIFORM_BLOCK:
    case GL_SHADER_STORAGE_BLOCK: return kBlocks;
    case GL_PROGRAM_INPUT:
    case GL_PROGRAM_OUTPUT: return kInputsAndOutputs;
    case GL_BUFFER_VARIABLE: return kBufferVariable;
    case GL_ATOMIC_COUNTER_BUFFER: return kCounterBuffer;
    case GL_TRANSFORM_FEEDBACK_VARYING: return kCapture;
    default: return 0;
  }
}

// Must keep the order of ProgramStage, since referencing_stage() turns a position in this table
// into a stage.
constexpr PerStage<GLenum> kReferencedBy = {
    GL_REFERENCED_BY_COMPUTE_SHADER,         GL_REFERENCED_BY_VERTEX_SHADER,   GL_REFERENCED_BY_TESS_CONTROL_SHADER,
    GL_REFERENCED_BY_TESS_EVALUATION_SHADER, GL_REFERENCED_BY_GEOMETRY_SHADER, GL_REFERENCED_BY_FRAGMENT_SHADER};

// ProgramStage::None for any other property.
ProgramStage referencing_stage(GLenum property) {
  // A property that isn't in the table gives the position one past the last stage, which has to be
  // the value of ProgramStage::None.
  return static_cast<ProgramStage>(std::ranges::find(kReferencedBy, property) - kReferencedBy.begin());
}

// The interfaces that have the property.
uint8_t interfaces_with(GLenum property) {
  switch (property) {
    // Atomic counter buffers are left out because they have no names; name() relies on never being
    // asked for one.
    case GL_NAME_LENGTH: return kVariables | kBlocks | kCapture;
    case GL_TYPE:
    case GL_ARRAY_SIZE: return kVariables | kCapture;
    case GL_OFFSET:
    case GL_BLOCK_INDEX:
    case GL_ARRAY_STRIDE:
    case GL_MATRIX_STRIDE:
    case GL_IS_ROW_MAJOR: return kUniform | kBufferVariable;
    case GL_ATOMIC_COUNTER_BUFFER_INDEX: return kUniform;
    case GL_BUFFER_BINDING:
    case GL_BUFFER_DATA_SIZE:
    case GL_NUM_ACTIVE_VARIABLES:
    case GL_ACTIVE_VARIABLES: return kBuffers;
    case GL_TOP_LEVEL_ARRAY_SIZE:
    case GL_TOP_LEVEL_ARRAY_STRIDE: return kBufferVariable;
    case GL_LOCATION: return kUniform | kInputsAndOutputs;
    case GL_IS_PER_PATCH: return kInputsAndOutputs;
    // Each stage's GL_REFERENCED_BY property applies to variables and buffers, but not to captured
    // varyings. An unknown property has no interfaces, which is how is_property() recognises it.
    default: return referencing_stage(property) == ProgramStage::None ? 0 : kVariables | kBuffers;
  }
}

bool is_per_patch(BuiltinVariable id) {
  using enum BuiltinVariable;
  return id == UserPerPatch || id == TessLevelOuter || id == TessLevelInner || id == BoundingBox;
}

}  // namespace

ResourceList::ResourceList(const gles_program_executable* executable, GLenum interface)
    : executable_(executable), interface_(interface) {
  // With every source left empty, size() is 0 and the lookups by name find nothing, so callers
  // need no test of their own for an unlinked program.
  if (!executable) return;
  const gles_program_interface& program = executable->interface();
  switch (interface) {
    // The order of these tables sets the numbers of the uniforms.
    case GL_UNIFORM: std::ranges::copy(program.uniform_tables(), std::back_inserter(tables_)); break;
    case GL_PROGRAM_INPUT: tables_ = {&program.program_inputs}; break;
    case GL_PROGRAM_OUTPUT: tables_ = {&program.program_outputs}; break;
    // The same table serves two interfaces: here its leaves are the resources, while for
    // GL_SHADER_STORAGE_BLOCK its blocks are.
    case GL_BUFFER_VARIABLE: tables_ = {&program.storage_blocks}; break;
    case GL_UNIFORM_BLOCK: blocks_ = &program.uniform_blocks; break;
    case GL_SHADER_STORAGE_BLOCK: blocks_ = &program.storage_blocks; break;
    case GL_ATOMIC_COUNTER_BUFFER: counter_buffers_ = &program.atomic_buffers; break;
    case GL_TRANSFORM_FEEDBACK_VARYING: captures_ = &program.xfb_varyings; break;
  }
}

bool ResourceList::is_interface(GLenum interface) { return interface_bit(interface); }
bool ResourceList::has_property(GLenum interface, GLenum property) {
  // The masks overlap only if the interface has the property. An unknown interface has mask 0 and
  // so has none.
  return interface_bit(interface) & interfaces_with(property);
}
bool ResourceList::is_property(GLenum property) { return interfaces_with(property); }

size_t ResourceList::size() const {
  size_t count = 0;
  // For blocks the table's leaf count would be wrong, as it counts the members. The address of the
  // table tells which block count applies.
  if (blocks_)
    count += blocks_ == &executable_->interface().uniform_blocks ? executable_->interface().uniform_block_count
                                                                 : executable_->interface().storage_block_count;
  if (counter_buffers_) count += counter_buffers_->buffers.size();
  if (captures_) count += captures_->varyings.size();
  for (const gles_interface_table* table : tables_) count += table->active_leaf_count;
  return count;
}

size_t ResourceList::max_name_length() const {
  // Keeps an empty list at 0; the terminator added at the end would make it 1.
  if (!size()) return 0;
  size_t longest = blocks_ ? gles_block_table_max_name_length(*blocks_) : 0;
  if (captures_) longest = gles_xfb_varying_list_max_name_length(*captures_);
  for (const gles_interface_table* table : tables_)
    longest = std::max(longest, gles_interface_table_max_name_length(*table));
  return longest + 1;
}

size_t ResourceList::max_active_variables() const {
  if (counter_buffers_) return counter_buffers_->max_active_variables;
  return blocks_ ? gles_block_table_max_active_variables(*blocks_) : 0;
}

GLuint ResourceList::index_of(std::string_view name) const {
  size_t first = 0;
  for (const gles_interface_table* table : tables_) {
    // The table gives its own index, to which the leaves of the tables before it are added. With 3
    // leaves in the first table, a hit at 1 in the second is uniform 4.
    if (std::optional<uint32_t> index = gles_interface_table_index_of(*table, name)) return first + *index;
    first += table->active_leaf_count;
  }
  for (size_t i = 0; captures_ && i < captures_->varyings.size(); ++i) {
    const std::string& captured = captures_->varyings[i].name;
    // A captured array may be asked for without its subscript: the name "color" finds the capture
    // "color[0]".
    if (captured == name || captured == std::string(name) + "[0]") return i;
  }
  // Variables that weren't found end here, and so do counter buffers, which have no names to
  // search.
  if (!blocks_) return GL_INVALID_INDEX;
  return gles_block_table_index_of_name(*blocks_, name).value_or(GL_INVALID_INDEX);
}

GLint ResourceList::location_of(std::string_view name) const {
  if (!executable_) return kNoLocation;
  // Uniform locations are looked up in the program's interface as a whole, not table by table.
  if (interface_ == GL_UNIFORM) return gles_program_uniform_location(executable_->interface(), name);
  for (const gles_interface_table* table : tables_) {
    if (GLint location = gles_program_get_location(*table, name); location != kNoLocation) return location;
  }
  return kNoLocation;
}

ResourceList::Variable ResourceList::variable(size_t index) const {
  auto table = tables_.begin();
  // Undoes the numbering of index_of(): with tables of 3 and 5 leaves, index 4 becomes index 1 of
  // the second. Empty tables are skipped. Nothing stops the loop at the last table, so the index
  // must be below size().
  for (; index >= (*table)->active_leaf_count; ++table) index -= (*table)->active_leaf_count;
  return {**table, static_cast<uint32_t>(index)};
}

std::string ResourceList::name(size_t index) const {
  if (!tables_.empty()) {
    std::string name;
    auto [table, local] = variable(index);
    gles_interface_table_name_at(table, local, name);
    return name;
  }
  return blocks_ ? gles_block_table_name(*blocks_, index) : captures_->varyings[index].name;
}

GLint ResourceList::property(size_t index, GLenum property) const {
  if (blocks_) return block_property(index, property);
  if (!tables_.empty()) return variable_property(variable(index), property);
  // Blocks and variables have left by now and counter buffers don't have this property, so the
  // name is that of a captured varying.
  if (property == GL_NAME_LENGTH) return name(index).size() + 1;
  if (counter_buffers_) return counter_buffer_property(index, property);
  const gles_symbol& captured = *captures_->varyings[index].symbol;
  // GL_ARRAY_SIZE is all that remains for a captured varying.
  return property == GL_TYPE ? gles_symbol_gl_type(captured) : gles_symbol_instance_count(captured);
}

GLint ResourceList::variable_property(Variable variable, GLenum property) const {
  const auto& [table, index] = variable;
  size_t name_length = 0;
  // The lookup also fills in name_length. Its result is used unchecked, which holds only for an
  // index within the table.
  const gles_interface_entry resource = *gles_interface_table_entry_at(table, index, &name_length);
  const gles_symbol& symbol = *resource.symbol;
  // The matrix layout is kept on the element type, so an array of matrices must lose its arrays
  // before the stride and the order are read.
  const gles_symbol& type = gles_symbol_strip_arrays(symbol);
  const bool is_counter = table.interface_kind == InterfaceKind::AtomicCounters;
  const bool in_block = symbol.block_index != kNoLocation;
  // Offsets and strides mean something only for a variable that lives in a buffer; the others
  // report -1.
  auto in_buffer = [&](GLint value) { return in_block || is_counter ? value : -1; };

  switch (property) {
    case GL_NAME_LENGTH: return name_length + 1;
    case GL_TYPE: return gles_symbol_gl_type(symbol);
    // An array reports its outermost size. A per-vertex variable that isn't an array reports the
    // table's vertex count, and anything else 1.
    case GL_ARRAY_SIZE: return symbol.is_array() ? symbol.array_size : symbol.per_vertex ? table.vertex_count : 1;
    case GL_OFFSET: return is_counter ? gles_atomic_counter_offset(table, index) : in_buffer(resource.offset);
    case GL_BLOCK_INDEX: return symbol.block_index;
    case GL_ARRAY_STRIDE: return in_buffer(symbol.array_stride);
    case GL_MATRIX_STRIDE: return in_buffer(type.matrix_stride);
    case GL_IS_ROW_MAJOR: return in_block && type.row_major;
    case GL_ATOMIC_COUNTER_BUFFER_INDEX:
      // A counter finds its buffer by binding, where a negative binding counts as 0.
      return is_counter ? *gles_atomic_buffer_index_of_binding(executable_->interface().atomic_buffers,
                                                               std::max(resource.top_level->binding, 0))
                        : -1;
    case GL_TOP_LEVEL_ARRAY_SIZE:
    case GL_TOP_LEVEL_ARRAY_STRIDE: {
      const gles_symbol& member = *gles_interface_table_top_level_of(table, index);
      // Only a top-level array of aggregates counts. An array of 3 structures with a stride of 32
      // gives 3 and 32, while other members give 1 and 0.
      if (!gles_symbol_is_array_of_aggregates(member)) return property == GL_TOP_LEVEL_ARRAY_SIZE ? 1 : 0;
      return property == GL_TOP_LEVEL_ARRAY_SIZE ? member.array_size : member.array_stride;
    }
    case GL_LOCATION: {
      int32_t location = gles_interface_table_location_of_index(table, index);
      // The cast turns a negative location into a huge one, so a single comparison catches both a
      // missing location and one past the map.
      if (resource.top_level->is_builtin() || static_cast<size_t>(location) >= table.location_map.size())
        return kNoLocation;
      return gles_location_entry_value(table.location_map[location]);
    }
    case GL_IS_PER_PATCH: return is_per_patch(resource.top_level->builtin_id);
    // What remains are the GL_REFERENCED_BY properties, as has_property() admits no others.
    default: return resource.stages.has(referencing_stage(property));
  }
}

GLint ResourceList::block_property(size_t index, GLenum property) const {
  switch (property) {
    case GL_NAME_LENGTH: return gles_block_table_name_length(*blocks_, index);
    case GL_BUFFER_BINDING:
      // Uniform block bindings can change after linking, through gles_uniform_block_binding(), so
      // they come from the instance and not from the linked table.
      if (interface_ == GL_UNIFORM_BLOCK) return executable_->instance->block_bindings[index];
      return executable_->interface().storage_blocks.location_map[index].binding;
    case GL_BUFFER_DATA_SIZE: return gles_block_table_data_size(*blocks_, index);
    case GL_NUM_ACTIVE_VARIABLES: return gles_block_table_active_variables(*blocks_, index);
    default: return gles_block_table_referenced(*blocks_, index, referencing_stage(property));
  }
}

GLint ResourceList::counter_buffer_property(size_t index, GLenum property) const {
  const gles_atomic_buffer_table& buffers = *counter_buffers_;
  switch (property) {
    case GL_BUFFER_BINDING: return gles_atomic_buffer_binding(buffers, index);
    case GL_BUFFER_DATA_SIZE: return gles_atomic_buffer_data_size(buffers, index);
    case GL_NUM_ACTIVE_VARIABLES: return gles_atomic_buffer_active_variables(buffers, index);
    default: return gles_atomic_buffer_referenced(buffers, index, referencing_stage(property));
  }
}

std::vector<GLint> ResourceList::active_variables(size_t index) const {
  const gles_program_interface& program = executable_->interface();
  const gles_interface_table* own_table =
      interface_ == GL_UNIFORM_BLOCK ? &program.uniform_blocks : &program.atomic_counters;
  GLint first = 0;
  for (const gles_interface_table* table : program.uniform_tables()) {
    // Uniform indices count the leaves of all uniform tables, so those before the block's or
    // counter's own table are added up. If these hold 3 and 5, its leaf 2 is uniform 10. Buffer
    // variables have a single table, so storage blocks stop at once with 0.
    if (table == own_table || interface_ == GL_SHADER_STORAGE_BLOCK) break;
    first += table->active_leaf_count;
  }
  if (blocks_) {
    std::vector<uint32_t> variables = gles_block_table_active_indices(*blocks_, index, first);
    return {variables.begin(), variables.end()};
  }
  std::vector<GLint> indices;
  // These indices are local to the counter table and get the offset here, whereas the block helper
  // above is given it.
  for (uint32_t variable : gles_atomic_buffer_active_indices(*counter_buffers_, index))
    indices.push_back(first + variable);
  return indices;
}

}  // namespace quor

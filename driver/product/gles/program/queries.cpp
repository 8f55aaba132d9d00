// The queries about programs, their attributes, uniforms and uniform blocks that came before the interface queries.

#include "gles/program/resources.h"

namespace quor {
namespace {

using enum ProgramStage;

// Only a vertex shader's inputs are attributes, and only a fragment shader's outputs are fragment data.
ResourceList resources_of(const gles_program_object& program, GLenum interface) {
  // The list built here keeps bare pointers into the executable, so the program must hold on to it
  // for as long as the list is used. Dropping the executable gives an empty list: a program with
  // just a fragment shader reports 0 attributes, whatever inputs that shader has.
  const gles_program_executable* executable = program.executable.get();
  if (executable && interface == GL_PROGRAM_INPUT && !executable->has_stage(Vertex)) executable = nullptr;
  if (executable && interface == GL_PROGRAM_OUTPUT && !executable->has_stage(Fragment)) executable = nullptr;
  return {executable, interface};
}

// ---- glGetProgramiv

std::optional<GLint> object_parameter(const gles_program_object& program, GLenum pname) {
  // May be null. The resource counts below then come out as 0 through an empty ResourceList, and
  // the cases that read the executable directly test it first.
  const gles_program_executable* executable = program.executable.get();
  switch (pname) {
    case GL_DELETE_STATUS: return program.deleted;
    case GL_LINK_STATUS: return executable != nullptr;
    case GL_VALIDATE_STATUS: return program.validate_status;
    // Counts the terminator, so a log of 10 characters gives 11, but an empty log gives 0 rather
    // than 1.
    case GL_INFO_LOG_LENGTH: return program.log.empty() ? 0 : program.log.size() + 1;
    case GL_ATTACHED_SHADERS:
      // Entries of the attached list can be empty, so this counts the ones that hold a shader
      // instead of taking the list's size.
      return std::ranges::count_if(program.attached, [](const RefPtr<gles_shader>& shader) { return shader.get(); });
    case GL_ACTIVE_UNIFORMS: return resources_of(program, GL_UNIFORM).size();
    case GL_ACTIVE_UNIFORM_MAX_LENGTH: return resources_of(program, GL_UNIFORM).max_name_length();
    case GL_ACTIVE_ATTRIBUTES: return resources_of(program, GL_PROGRAM_INPUT).size();
    case GL_ACTIVE_ATTRIBUTE_MAX_LENGTH: return resources_of(program, GL_PROGRAM_INPUT).max_name_length();
    case GL_ACTIVE_UNIFORM_BLOCKS: return resources_of(program, GL_UNIFORM_BLOCK).size();
    case GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH: return resources_of(program, GL_UNIFORM_BLOCK).max_name_length();
    case GL_ACTIVE_ATOMIC_COUNTER_BUFFERS: return resources_of(program, GL_ATOMIC_COUNTER_BUFFER).size();
    case GL_TRANSFORM_FEEDBACK_VARYINGS: return resources_of(program, GL_TRANSFORM_FEEDBACK_VARYING).size();
    case GL_TRANSFORM_FEEDBACK_VARYING_MAX_LENGTH:
      return resources_of(program, GL_TRANSFORM_FEEDBACK_VARYING).max_name_length();
    case GL_TRANSFORM_FEEDBACK_BUFFER_MODE:
      // A program without an executable reports GL_INTERLEAVED_ATTRIBS, the same as one linked in
      // that mode.
      return executable && executable->interface().xfb_varyings.separate ? GL_SEPARATE_ATTRIBS : GL_INTERLEAVED_ATTRIBS;
    case GL_PROGRAM_BINARY_LENGTH: return executable ? executable->binary.size() : 0;
    // The flags as last set; a link or load takes them as they are then.
    case GL_PROGRAM_BINARY_RETRIEVABLE_HINT: return program.binary_retrievable_hint;
    case GL_PROGRAM_SEPARABLE: return program.separable;
    // This is not an error yet. The empty result sends gles_get_programiv() on to the stage
    // parameters, and a plain 0 could not be told from a real value.
    default: return std::nullopt;
  }
}

// Indexed by the compiler's codes.
constexpr GLenum kGeometryInputs[] = {
    GL_NONE, GL_POINTS, GL_LINES, GL_LINES_ADJACENCY, GL_TRIANGLES, GL_POINTS, GL_TRIANGLES_ADJACENCY};
// Codes 0 and 1 both read as GL_POINTS, so a code of 0 still names a primitive.
constexpr GLenum kGeometryOutputs[] = {GL_POINTS, GL_POINTS, GL_LINE_STRIP, GL_TRIANGLE_STRIP};
constexpr GLenum kTessellationModes[] = {GL_NONE, GL_ISOLINES, GL_TRIANGLES, GL_QUADS};
// Code 0 reads as GL_EQUAL here and as GL_CCW in the next table, which are the defaults of GLSL ES
// when a shader declares neither.
constexpr GLenum kTessellationSpacings[] = {GL_EQUAL, GL_EQUAL, GL_FRACTIONAL_EVEN, GL_FRACTIONAL_ODD};
constexpr GLenum kTessellationOrders[] = {GL_CCW, GL_CCW, GL_CW};

// Turns a compiler code into its GL name by position. The bound keeps a code past the table from
// reading beyond it: with kTessellationOrders, code 2 gives GL_CW and code 3 gives GL_NONE.
template <typename Code>
GLint name_in(std::span<const GLenum> names, Code code) {
  return to_underlying(code) < names.size() ? names[to_underlying(code)] : GL_NONE;
}

// A parameter that belongs to one stage. get_stage_parameter() makes sure that the executable has
// the stage before it calls the reader, so the readers don't test for it.
struct StageParameter {
  GLenum pname;
  ProgramStage stage;
  // Null for a parameter with several values, which get_stage_parameter() copies itself.
  GLint (*read)(const gles_linked_program& program);
};

// The lambdas capture nothing and so convert to plain function pointers. A geometry shader whose
// invocation count is stored as 0 still reports 1.
constexpr StageParameter kStageParameters[] = {
    {GL_COMPUTE_WORK_GROUP_SIZE, Compute, nullptr},
    {GL_GEOMETRY_SHADER_INVOCATIONS, Geometry,
     [](auto& program) -> GLint { return std::max<GLint>(program.geometry.n_invocations, 1); }},
    {GL_GEOMETRY_VERTICES_OUT, Geometry, [](auto& program) -> GLint { return program.geometry.max_vertices; }},
    {GL_GEOMETRY_INPUT_TYPE, Geometry,
     [](auto& program) { return name_in(kGeometryInputs, program.geometry.input_primitive_mode); }},
    {GL_GEOMETRY_OUTPUT_TYPE, Geometry,
     [](auto& program) { return name_in(kGeometryOutputs, program.geometry.output_primitive_mode); }},
    {GL_TESS_CONTROL_OUTPUT_VERTICES, TessControl,
     [](auto& program) -> GLint { return program.patch_output_vertices; }},
    {GL_TESS_GEN_MODE, TessEvaluation,
     [](auto& program) { return name_in(kTessellationModes, program.tessellation.primitive_mode); }},
    {GL_TESS_GEN_SPACING, TessEvaluation,
     [](auto& program) { return name_in(kTessellationSpacings, program.tessellation.vertex_spacing); }},
    {GL_TESS_GEN_VERTEX_ORDER, TessEvaluation,
     [](auto& program) { return name_in(kTessellationOrders, program.tessellation.ordering); }},
    {GL_TESS_GEN_POINT_MODE, TessEvaluation, [](auto& program) -> GLint { return program.tessellation.point_mode; }},
};

// Indexed by stage, in the order compute, vertex, control, evaluation, geometry, fragment.
// Fragment can hold NoError since no entry of kStageParameters asks for that stage; an entry that
// did would need a real message here.
constexpr PerStage<Message> kMissingStage = {Message::ShaderNotAttached,    Message::MissingVertexStage,
                                             Message::MissingControlStage,  Message::MissingEvaluationStage,
                                             Message::MissingGeometryStage, Message::NoError};

// The order of the checks decides the error: an unknown pname is GL_INVALID_ENUM even on an
// unlinked program, and a missing executable is caught before has_stage() would go through the
// null pointer. On an error params is left as it was.
void get_stage_parameter(gles_context& ctx, const gles_program_executable* executable, GLenum pname, GLint* params) {
  const StageParameter* parameter = std::ranges::find(kStageParameters, pname, &StageParameter::pname);
  if (parameter == std::end(kStageParameters)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  if (!executable) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::ProgramNotLinked);
  if (!executable->has_stage(parameter->stage))
    return gles_set_error(ctx, GL_INVALID_OPERATION, kMissingStage[parameter->stage]);
  // Only the compute work group size has no reader. It has one value per dimension, so params
  // needs room for three.
  if (parameter->read)
    *params = parameter->read(executable->program());
  else
    std::ranges::copy(*executable->program().local_size, params);
}

// ---- Variables

void get_active_variable(gles_context& ctx, GLuint program_name, GLenum interface, Message out_of_range, GLuint index,
                         GLsizei capacity, GLsizei* length, GLint* size, GLenum* type, GLchar* name) {
  // A null name is accepted with a capacity of 0, for a caller that wants just the size and type.
  if (capacity > 0 && !name) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  if (capacity < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeBufSize);
  LockedProgram program(ctx, program_name);
  if (!program) return;
  ResourceList resources = resources_of(*program, interface);
  // name() and property() don't check their index, so it must be refused here. Without an
  // executable the list is empty, and even index 0 raises out_of_range.
  if (index >= resources.size()) return gles_set_error(ctx, GL_INVALID_VALUE, out_of_range);
  gles_copy_text(resources.name(index), capacity, length, name);
  // The query for block names passes null for size and type, since blocks have neither
  // GL_ARRAY_SIZE nor GL_TYPE and property() must not be asked for them.
  if (size) *size = resources.property(index, GL_ARRAY_SIZE);
  if (type) *type = resources.property(index, GL_TYPE);
}

GLint get_location(gles_context& ctx, GLuint program_name, GLenum interface, const GLchar* name) {
  LockedProgram program(ctx, program_name);
  if (!program) return kNoLocation;
  // There is no return here because the next line still works: the list is empty without an
  // executable, and location_of() then gives kNoLocation.
  if (!program->executable) gles_set_error(ctx, GL_INVALID_OPERATION, Message::ProgramNotLinked);
  return name ? resources_of(*program, interface).location_of(name) : kNoLocation;
}

using Translation = std::pair<GLenum, GLenum>;

// The older names stand on the left and those of the interface queries on the right, so that
// ResourceList::property() can answer both. Each name on the right must be one that
// interfaces_with() grants to GL_UNIFORM, because nothing on this path asks has_property().
constexpr Translation kUniformProperties[] = {
    {GL_UNIFORM_TYPE, GL_TYPE},
    {GL_UNIFORM_SIZE, GL_ARRAY_SIZE},
    {GL_UNIFORM_NAME_LENGTH, GL_NAME_LENGTH},
    {GL_UNIFORM_BLOCK_INDEX, GL_BLOCK_INDEX},
    {GL_UNIFORM_OFFSET, GL_OFFSET},
    {GL_UNIFORM_ARRAY_STRIDE, GL_ARRAY_STRIDE},
    {GL_UNIFORM_MATRIX_STRIDE, GL_MATRIX_STRIDE},
    {GL_UNIFORM_IS_ROW_MAJOR, GL_IS_ROW_MAJOR},
};

// The same for GL_UNIFORM_BLOCK. GL_ACTIVE_VARIABLES yields a list and can't go through
// property(), so gles_get_active_uniform_blockiv() picks it out.
constexpr Translation kBlockProperties[] = {
    {GL_UNIFORM_BLOCK_BINDING, GL_BUFFER_BINDING},
    {GL_UNIFORM_BLOCK_DATA_SIZE, GL_BUFFER_DATA_SIZE},
    {GL_UNIFORM_BLOCK_NAME_LENGTH, GL_NAME_LENGTH},
    {GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, GL_NUM_ACTIVE_VARIABLES},
    {GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES, GL_ACTIVE_VARIABLES},
    {GL_UNIFORM_BLOCK_REFERENCED_BY_VERTEX_SHADER, GL_REFERENCED_BY_VERTEX_SHADER},
    {GL_UNIFORM_BLOCK_REFERENCED_BY_FRAGMENT_SHADER, GL_REFERENCED_BY_FRAGMENT_SHADER},
};

// GL_NONE after raising an error.
GLenum property_for(gles_context& ctx, std::span<const Translation> table, GLenum pname) {
  // Neither table translates a name to GL_NONE, which leaves that value free to mean failure.
  auto found = std::ranges::find(table, pname, &Translation::first);
  return found == table.end() ? gles_refuse<GLenum>(ctx, GL_INVALID_ENUM, Message::BadPname) : found->second;
}

}  // namespace

void gles_get_programiv(gles_context& ctx, GLuint name, GLenum pname, GLint* params) {
  if (!params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  LockedProgram program(ctx, name);
  if (!program) return;
  // The optional is tested, not the number in it, so a parameter whose value is 0 is still written
  // here.
  if (std::optional<GLint> value = object_parameter(*program, pname))
    *params = *value;
  else
    get_stage_parameter(ctx, program->executable.get(), pname, params);
}

// The log belongs to the program and not to its executable, so it can be read while nothing is
// linked.
void gles_get_program_info_log(gles_context& ctx, GLuint name, GLsizei capacity, GLsizei* length, GLchar* text) {
  if (capacity < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeMaxLength);
  // The LockedProgram lives until the end of the if statement, so it is still held while the log
  // is copied.
  if (LockedProgram program{ctx, name}) gles_copy_text(program->log, capacity, length, text);
}

// Without a vertex stage resources_of() empties the list, so index 0 is already out of range.
void gles_get_active_attrib(gles_context& ctx, GLuint program, GLuint index, GLsizei capacity, GLsizei* length,
                            GLint* size, GLenum* type, GLchar* name) {
  get_active_variable(ctx, program, GL_PROGRAM_INPUT, Message::AttributeIndexOutOfRange, index, capacity, length, size,
                      type, name);
}

void gles_get_active_uniform(gles_context& ctx, GLuint program, GLuint index, GLsizei capacity, GLsizei* length,
                             GLint* size, GLenum* type, GLchar* name) {
  get_active_variable(ctx, program, GL_UNIFORM, Message::UniformIndexOutOfRange, index, capacity, length, size, type,
                      name);
}

void gles_get_transform_feedback_varying(gles_context& ctx, GLuint program, GLuint index, GLsizei capacity,
                                         GLsizei* length, GLsizei* size, GLenum* type, GLchar* name) {
  // GLsizei and GLint are the same type, so size can be passed on as it is.
  get_active_variable(ctx, program, GL_TRANSFORM_FEEDBACK_VARYING, Message::BadIndex, index, capacity, length, size,
                      type, name);
}

GLint gles_get_attrib_location(gles_context& ctx, GLuint program, const GLchar* name) {
  return get_location(ctx, program, GL_PROGRAM_INPUT, name);
}

GLint gles_get_uniform_location(gles_context& ctx, GLuint program, const GLchar* name) {
  return get_location(ctx, program, GL_UNIFORM, name);
}

// A linked program without a fragment stage gives kNoLocation and no error from here, as its list
// is empty.
GLint gles_get_frag_data_location(gles_context& ctx, GLuint program, const GLchar* name) {
  return get_location(ctx, program, GL_PROGRAM_OUTPUT, name);
}

void gles_get_uniform_indices(gles_context& ctx, GLuint program_name, GLsizei count, const GLchar* const* names,
                              GLuint* indices) {
  if (count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeCount);
  // Null arrays are refused only when there is something to read or write; a count of 0 may come
  // with both null.
  if (count > 0 && !names) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  if (count > 0 && !indices) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  LockedProgram program(ctx, program_name);
  if (!program) return;
  ResourceList uniforms = resources_of(*program, GL_UNIFORM);
  // A name that is null or unknown costs only its own entry: the names after it are still looked
  // up. An unlinked program gives GL_INVALID_INDEX for each name, without an error.
  for (GLsizei i = 0; i < count; ++i) indices[i] = names[i] ? uniforms.index_of(names[i]) : GL_INVALID_INDEX;
}

void gles_get_active_uniformsiv(gles_context& ctx, GLuint name, GLsizei count, const GLuint* indices, GLenum pname,
                                GLint* params) {
  if (count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeCount);
  if (count > 0 && !indices) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  if (count > 0 && !params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  LockedProgram program(ctx, name);
  if (!program) return;
  ResourceList uniforms = resources_of(*program, GL_UNIFORM);
  // All indices are checked before the first value is written, so one bad index leaves params
  // untouched. The check also meets what property() wants of its index.
  if (std::any_of(indices, indices + count, [limit = uniforms.size()](GLuint index) { return index >= limit; }))
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::UniformIndexOutOfRange);
  // Looked up once and outside the loop, so a bad pname raises its error even when count is 0.
  GLenum property = property_for(ctx, kUniformProperties, pname);
  // After a bad pname property is GL_NONE, which is 0, and the loop never starts.
  for (GLsizei i = 0; property && i < count; ++i) params[i] = uniforms.property(indices[i], property);
}

GLuint gles_get_uniform_block_index(gles_context& ctx, GLuint program_name, const GLchar* name) {
  LockedProgram program(ctx, program_name);
  // The name is tested only once the program is found, so a bad program takes precedence over a
  // null name.
  if (program && !name) gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  return program && name ? resources_of(*program, GL_UNIFORM_BLOCK).index_of(name) : GL_INVALID_INDEX;
}

void gles_get_active_uniform_block_name(gles_context& ctx, GLuint program, GLuint index, GLsizei capacity,
                                        GLsizei* length, GLchar* name) {
  get_active_variable(ctx, program, GL_UNIFORM_BLOCK, Message::UniformBlockOutOfRange, index, capacity, length, nullptr,
                      nullptr, name);
}

void gles_get_active_uniform_blockiv(gles_context& ctx, GLuint name, GLuint index, GLenum pname, GLint* params) {
  if (!params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  LockedProgram program(ctx, name);
  if (!program) return;
  ResourceList blocks = resources_of(*program, GL_UNIFORM_BLOCK);
  if (index >= blocks.size()) return gles_set_error(ctx, GL_INVALID_VALUE, Message::UniformBlockOutOfRange);
  // A bad pname gives GL_NONE here, which passes both branches below and leaves params as it was.
  GLenum property = property_for(ctx, kBlockProperties, pname);
  // Writes one index for each active uniform of the block. The caller needs room for as many as
  // GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS reports.
  if (property == GL_ACTIVE_VARIABLES)
    std::ranges::copy(blocks.active_variables(index), params);
  else if (property)
    *params = blocks.property(index, property);
}

void gles_uniform_block_binding(gles_context& ctx, GLuint name, GLuint index, GLuint binding) {
  LockedProgram program(ctx, name);
  if (!program) return;
  // Must come first, as the block count and the instance used below belong to a linked program.
  if (!program->executable) return gles_set_error(ctx, GL_INVALID_VALUE, Message::ProgramNotLinked);
  // The same count that ResourceList::size() gives for GL_UNIFORM_BLOCK, so the indices accepted
  // here are those that the queries hand out.
  if (index >= program.interface()->uniform_block_count)
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::UniformBlockOutOfRange);
  if (binding >= gles_limits::kUniformBufferBindings)
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadBindingPoint);
  // Draws of other contexts read the bindings under the executable's draw lock.
  std::scoped_lock lock(program->executable->draw_mutex);
  // The binding goes to the executable's instance, which is also where block_property() reads it
  // for GL_UNIFORM_BLOCK_BINDING.
  gles_block_set_binding(*program->executable->instance, index, binding);
}

}  // namespace quor

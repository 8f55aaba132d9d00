// glUniform*, glProgramUniform* and glGetUniform*.

#include <cmath>
#include <cstring>

#include "gles/program/program.h"

namespace quor {
namespace {

using Kind = gles_uniform_slot::Kind;

constexpr size_t kMaxComponents = 16;

// What an entry point passes, whatever its form.
struct UniformCall {
  GLint location;
  GLsizei count;
  VariableKind type;
  // 1 for scalars and vectors, whose components are counted by the rows: glUniform3f has 1 column
  // and 3 rows, glUniformMatrix2x3fv 2 columns and 3 rows.
  uint8_t columns;
  uint8_t rows;
  bool transpose;
  // The application's own memory. It may be null when the count is 0, so it is read only for
  // elements that the count covers.
  const void* values;

  // The index counts 32-bit words whatever the type is, and a float comes back as its bits. The
  // pointer is the application's and need not be aligned.
  uint32_t word(size_t index) const { return load_unaligned<uint32_t>(static_cast<const uint32_t*>(values) + index); }
};

// Tests the shape before the type, so a call that is wrong in both reports the shape. Float, int
// and uint calls may all set a bool uniform; otherwise the base types must agree exactly.
Message check_shape_and_type(const gles_symbol& uniform, const UniformCall& call) {
  using enum VariableKind;
  if (call.columns > 1 && uniform.kind != Matrix) return Message::UniformNotMatrix;
  // A vector call to a matrix uniform ends here too: glUniform2f passes {1, 2}, which differs from
  // the {2, 2} of a mat2.
  if (gles_symbol_matrix_dims(uniform) != gles_matrix_dims{call.columns, call.rows})
    return Message::UniformSizeMismatch;
  if (uniform.component_kind == call.type || uniform.component_kind == Bool) return Message::NoError;
  if (call.type == Float) return Message::FloatForIntegerUniform;
  if (uniform.component_kind == Float) return Message::IntegerForFloatUniform;
  return call.type == Int ? Message::SignedForUnsignedUniform : Message::UnsignedForSignedUniform;
}

// For an active location.
Message gles_uniform_validate(const gles_uniform_slot_map& map, const UniformCall& call) {
  const Kind kind = gles_uniform_slot_kind(map, call.location);
  // There is an entry to read because the caller has ruled out invalid and inactive locations.
  const gles_location_entry& entry = *gles_uniform_slot_entry(map, call.location);
  if (kind == Kind::Image) return Message::ImageUniformReadOnly;
  if (kind == Kind::Sampler && (call.type != VariableKind::Int || call.rows != 1))
    return Message::SamplerNeedsUniform1i;
  // Nothing remains for a uniform that is not an array. A count of 0 or 1 is accepted for it.
  if (call.count > 1 && !gles_location_entry_remaining(entry)) return Message::UniformNotArray;
  return kind == Kind::Value ? check_shape_and_type(*gles_location_entry_symbol(entry), call) : Message::NoError;
}

// Stores texture units for consecutive sampler locations. All units are tested before the first is
// stored, so a call with one bad unit changes nothing. The words are unsigned, so a unit of -1
// reads as 4294967295 and the same comparison refuses it.
void set_samplers(gles_context& ctx, gles_program_executable& executable, size_t count, const UniformCall& call) {
  for (size_t i = 0; i < count; ++i) {
    if (call.word(i) >= gles_limits::kTextureUnits)
      return gles_set_error(ctx, GL_INVALID_VALUE, Message::TextureUnitOutOfRange);
  }
  for (size_t i = 0; i < count; ++i) gles_program_set_sampler_unit(executable, call.location + i, call.word(i));
}

// Writes one element: gathers its words column by column and passes them on if they differ from
// the stored copy. The glGetUniform* entries read that copy, so it is kept in step on both upload
// paths. The caller holds the draw lock.
void gles_uniform_slot_write(gles_program_executable& executable, GLint location, const UniformCall& call,
                             size_t first_word) {
  const size_t components = call.columns * call.rows;
  const gles_location_entry& entry = *gles_uniform_slot_entry(executable.uniform_slots, location);
  const bool is_boolean = gles_location_entry_symbol(entry)->kind == VariableKind::Bool;
  std::array<uint32_t, kMaxComponents> words;
  for (size_t i = 0; i < components; ++i) {
    // Transposed input holds one row after another, each as long as there are columns. For 2
    // columns and 3 rows, i = 1 (column 0, row 1) reads word 1 * 2 + 0 = 2, and i = 3 (column 1,
    // row 0) reads word 0 * 2 + 1 = 1.
    words[i] = call.word(first_word + (call.transpose ? i % call.rows * call.columns + i / call.rows : i));
    // A float is compared as a number, not as bits, so -0.0 becomes 0 although its sign bit is
    // set.
    if (is_boolean) words[i] = call.type == VariableKind::Float ? std::bit_cast<float>(words[i]) != 0 : words[i] != 0;
  }
  // An unchanged value need not be uploaded again.
  uint32_t* stored = gles_uniform_slot_value(executable.uniform_slots, location);
  // Compares bits: 0.0 and -0.0 count as different, and a NaN with the same bits as unchanged.
  if (std::equal(stored, stored + components, words.begin())) return;
  std::copy_n(words.begin(), components, stored);
  // Where the value has a place that can be written directly, it is copied there and the change
  // count raised; otherwise the program state uploads it. Both take the words from the stored
  // copy, which is therefore written first.
  if (std::optional<gles_uniform_direct> direct = gles_uniform_direct_pointer(*executable.instance, entry)) {
    std::memcpy(direct->value, stored, components * sizeof(uint32_t));
    ++*direct->change_count;
    return;
  }
  gles_program_state_upload_uniform(*executable.instance, entry, stored);
}

// The elements that the call writes, from its location to the end of the array at most. They have consecutive
// locations.
size_t element_count(const gles_uniform_slot_map& map, const UniformCall& call) {
  const gles_location_entry& first = *gles_uniform_slot_entry(map, call.location);
  // With 3 elements remaining, a count of 10 writes 3. A uniform that is not an array has 0
  // remaining, which is raised to 1. A negative count would turn into a huge size_t here;
  // write_uniform has refused it before.
  return std::min<size_t>(call.count, std::max(gles_location_entry_remaining(first), 1u));
}

// Writes without checks of its own, for calls that passed them just now or, by the setter cache,
// earlier. Element i starts at word i * columns * rows, so element 2 of a mat3 array starts at
// word 18.
void write_values(gles_program_executable& executable, const UniformCall& call) {
  const size_t count = element_count(executable.uniform_slots, call);
  for (size_t i = 0; i < count; ++i)
    gles_uniform_slot_write(executable, call.location + i, call, i * call.columns * call.rows);
}

// Checks the call against the uniform at its location and writes it. A call that passes, of a value, goes into the
// location's setter cache when it has one.
void gles_uniform_set_slow(gles_context& ctx, gles_program_executable& executable, const UniformCall& call,
                           gles_uniform_setter* setter, uint64_t key) {
  const gles_uniform_slot_map& map = executable.uniform_slots;
  if (!gles_uniform_slot_valid(map, call.location))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadUniformLocation);
  const Kind kind = gles_uniform_slot_kind(map, call.location);
  // A location whose uniform is not active accepts a call of any shape and ignores it.
  if (kind == Kind::Inactive) return;
  if (Message problem = gles_uniform_validate(map, call); problem != Message::NoError)
    return gles_set_error(ctx, GL_INVALID_OPERATION, problem);

  // Samplers are kept out of the setter cache: a hit there goes straight to write_values, which
  // would skip the test of the texture units.
  if (kind == Kind::Sampler) return set_samplers(ctx, executable, element_count(map, call), call);
  write_values(executable, call);
  // From now on a call with this key skips the checks at this location. Relaxed order is enough,
  // as the load and this store both happen under the draw lock.
  if (setter && call.count > 0) setter->key.store(key, std::memory_order_relaxed);
}

// The count and shape of a call, as the setter cache compares them: the count above the shape word, whose bytes are
// the columns, the components of a column and the base type, from the lowest on.
uint64_t setter_key(const UniformCall& call) {
  // A glUniform3f call has count 1, 3 rows and 1 column, so its key is 1 << 32 | type << 16 |
  // 0x0301. The transpose flag has no place in the key, so transposed calls must stay out of the
  // cache.
  constexpr unsigned kCountShift = 32, kTypeShift = 16, kRowShift = 8;
  return uint64_t{static_cast<uint32_t>(call.count)} << kCountShift | uint64_t{to_underlying(call.type)} << kTypeShift |
         uint64_t{call.rows} << kRowShift | call.columns;
}

// Transposed matrices are always checked and never cached. The uniform storage is shared with the draws of other
// contexts, which hold the executable's draw lock while they write and copy it.
void write_uniform(gles_context& ctx, gles_program_executable& executable, const UniformCall& call) {
  // Comes before the test of the location, so a negative count is an error even at kNoLocation,
  // where other calls are ignored.
  if (call.count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeCount);
  if (call.location == kNoLocation) return;
  std::scoped_lock lock(executable.draw_mutex);
  // Any other negative location turns into a huge size_t and fails the bound, so it gets no
  // setter; the slow path then reports it.
  const bool cached =
      !call.transpose && static_cast<size_t>(call.location) < executable.uniform_slots.slot_of_location.size();
  gles_uniform_setter* setter = cached ? &executable.uniform_setters[call.location] : nullptr;
  const uint64_t key = setter_key(call);
  // The same count, shape and type have passed the checks at this location before, and it holds a
  // plain value, so writing is all that is left.
  if (setter && setter->key.load(std::memory_order_relaxed) == key) return write_values(executable, call);
  gles_uniform_set_slow(ctx, executable, call, setter, key);
}

void gles_uniform_set(gles_context& ctx, const UniformCall& call) {
  if (!call.values && call.count > 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  gles_program_context& programs = *ctx.programs;
  // A current program comes before the bound pipeline, whose active program is used only when the
  // current one gives no executable.
  gles_program_executable* executable = programs.current.executable();
  if (!executable && programs.bound_pipeline) executable = programs.bound_pipeline->active_program.executable();
  if (!executable) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::NoCurrentProgram);
  write_uniform(ctx, *executable, call);
}

void gles_program_uniform_set(gles_context& ctx, GLuint name, const UniformCall& call) {
  if (!call.values && call.count > 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  if (call.count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeCount);
  // The program stays locked through the write, and write_uniform takes the draw lock inside.
  // gles_get_uniform_core takes the two in the same order, which keeps the threads from waiting
  // for each other.
  LockedProgram program(ctx, name);
  if (!program) return;
  if (!program->executable) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::ProgramNotLinked);
  write_uniform(ctx, *program->executable, call);
}

// A float becomes the nearest integer that the result can hold.
template <typename T>
T convert_word(uint32_t word, VariableKind type) {
  // A double holds each 32-bit integer and each float exactly. For integer results 2.5 becomes 3,
  // 3e9 read as GLint becomes 2147483647, -1 read as GLuint becomes 0, and NaN, which has no
  // integer value, becomes 0.
  double value = type == VariableKind::Float ? std::bit_cast<float>(word)
                 : type == VariableKind::Int ? double(int32_t(word))
                                             : double(word);
  if constexpr (std::is_floating_point_v<T>)
    return type == VariableKind::Float ? std::bit_cast<float>(word) : value;
  else
    return std::isnan(value)
               ? 0
               : std::clamp<double>(std::round(value), std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

// Reads one element, the one at the location, from the executable's stored words and converts it
// to T. Nothing is written to params unless all the checks pass.
template <typename T>
void gles_get_uniform_core(gles_context& ctx, GLuint name, GLint location, GLsizei capacity, T* params) {
  if (!params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  LockedProgram program(ctx, name);
  if (!program) return;
  if (!program->executable) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::ProgramNotLinked);
  const gles_uniform_slot_map& map = program->executable->uniform_slots;
  if (!gles_uniform_slot_valid(map, location))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadUniformLocation);
  if (gles_uniform_slot_kind(map, location) == Kind::Inactive) return;

  const gles_symbol& uniform = *gles_location_entry_symbol(*gles_uniform_slot_entry(map, location));
  const GLsizei count = std::max(gles_symbol_component_count(uniform), 1u);
  // The capacity is in bytes: a vec3 read as floats needs 12. A negative capacity is refused by
  // the same test.
  if (capacity < count * static_cast<GLsizei>(sizeof(T)))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::OutputTooSmall);
  // Other contexts set the values under the executable's draw lock, without the program's.
  std::scoped_lock lock(program->executable->draw_mutex);
  const uint32_t* values = gles_uniform_slot_value(map, location);
  for (GLsizei i = 0; i < count; ++i) params[i] = convert_word<T>(values[i], uniform.component_kind);
}

constexpr GLsizei kAnyCapacity = std::numeric_limits<GLsizei>::max();

}  // namespace

// ---- The entries, by their suffixes

#define UNPARENTHESIZE(...) __VA_ARGS__

// Each entry is named in full, so that it can be found.
#define DEFINE_VECTOR_ENTRIES(uniform, uniform_v, program_uniform, program_uniform_v, Type, kind, rows, parameters, \
                              ...)                                                                                  \
  void uniform(gles_context& ctx, GLint location, UNPARENTHESIZE parameters) {                                      \
    const Type values[] = {__VA_ARGS__};                                                                            \
    gles_uniform_set(ctx, {location, 1, VariableKind::kind, 1, rows, false, values});                               \
  }                                                                                                                 \
  void uniform_v(gles_context& ctx, GLint location, GLsizei count, const Type* values) {                            \
    gles_uniform_set(ctx, {location, count, VariableKind::kind, 1, rows, false, values});                           \
  }                                                                                                                 \
  void program_uniform(gles_context& ctx, GLuint program, GLint location, UNPARENTHESIZE parameters) {              \
    const Type values[] = {__VA_ARGS__};                                                                            \
    gles_program_uniform_set(ctx, program, {location, 1, VariableKind::kind, 1, rows, false, values});              \
  }                                                                                                                 \
  void program_uniform_v(gles_context& ctx, GLuint program, GLint location, GLsizei count, const Type* values) {    \
    gles_program_uniform_set(ctx, program, {location, count, VariableKind::kind, 1, rows, false, values});          \
  }

#define DEFINE_GET_ENTRIES(get, getn, Type)                                                      \
  void get(gles_context& ctx, GLuint program, GLint location, Type* params) {                    \
    gles_get_uniform_core(ctx, program, location, kAnyCapacity, params);                         \
  }                                                                                              \
  void getn(gles_context& ctx, GLuint program, GLint location, GLsizei capacity, Type* params) { \
    gles_get_uniform_core(ctx, program, location, capacity, params);                             \
  }

#define DEFINE_MATRIX_ENTRIES(uniform, program_uniform, columns, rows)                                              \
  void uniform(gles_context& ctx, GLint location, GLsizei count, GLboolean transpose, const GLfloat* values) {      \
    gles_uniform_set(ctx, {location, count, VariableKind::Float, columns, rows, transpose != GL_FALSE, values});    \
  }                                                                                                                 \
  void program_uniform(gles_context& ctx, GLuint program, GLint location, GLsizei count, GLboolean transpose,       \
                       const GLfloat* values) {                                                                     \
    gles_program_uniform_set(ctx, program,                                                                          \
                             {location, count, VariableKind::Float, columns, rows, transpose != GL_FALSE, values}); \
  }

// The scalar forms put their arguments into a local array and then go the way of the pointer forms
// with count 1. The parameters are in parentheses so that their commas do not split the macro's
// argument.
DEFINE_VECTOR_ENTRIES(gles_uniform1f, gles_uniform1fv, gles_program_uniform1f, gles_program_uniform1fv, GLfloat, Float,
                      1, (GLfloat x), x)
DEFINE_VECTOR_ENTRIES(gles_uniform2f, gles_uniform2fv, gles_program_uniform2f, gles_program_uniform2fv, GLfloat, Float,
                      2, (GLfloat x, GLfloat y), x, y)
DEFINE_VECTOR_ENTRIES(gles_uniform3f, gles_uniform3fv, gles_program_uniform3f, gles_program_uniform3fv, GLfloat, Float,
                      3, (GLfloat x, GLfloat y, GLfloat z), x, y, z)
DEFINE_VECTOR_ENTRIES(gles_uniform4f, gles_uniform4fv, gles_program_uniform4f, gles_program_uniform4fv, GLfloat, Float,
                      4, (GLfloat x, GLfloat y, GLfloat z, GLfloat w), x, y, z, w)
DEFINE_GET_ENTRIES(gles_get_uniformfv, gles_getn_uniformfv, GLfloat)

DEFINE_VECTOR_ENTRIES(gles_uniform1i, gles_uniform1iv, gles_program_uniform1i, gles_program_uniform1iv, GLint, Int, 1,
                      (GLint x), x)
DEFINE_VECTOR_ENTRIES(gles_uniform2i, gles_uniform2iv, gles_program_uniform2i, gles_program_uniform2iv, GLint, Int, 2,
                      (GLint x, GLint y), x, y)
DEFINE_VECTOR_ENTRIES(gles_uniform3i, gles_uniform3iv, gles_program_uniform3i, gles_program_uniform3iv, GLint, Int, 3,
                      (GLint x, GLint y, GLint z), x, y, z)
DEFINE_VECTOR_ENTRIES(gles_uniform4i, gles_uniform4iv, gles_program_uniform4i, gles_program_uniform4iv, GLint, Int, 4,
                      (GLint x, GLint y, GLint z, GLint w), x, y, z, w)
DEFINE_GET_ENTRIES(gles_get_uniformiv, gles_getn_uniformiv, GLint)

DEFINE_VECTOR_ENTRIES(gles_uniform1ui, gles_uniform1uiv, gles_program_uniform1ui, gles_program_uniform1uiv, GLuint,
                      Uint, 1, (GLuint x), x)
DEFINE_VECTOR_ENTRIES(gles_uniform2ui, gles_uniform2uiv, gles_program_uniform2ui, gles_program_uniform2uiv, GLuint,
                      Uint, 2, (GLuint x, GLuint y), x, y)
DEFINE_VECTOR_ENTRIES(gles_uniform3ui, gles_uniform3uiv, gles_program_uniform3ui, gles_program_uniform3uiv, GLuint,
                      Uint, 3, (GLuint x, GLuint y, GLuint z), x, y, z)
DEFINE_VECTOR_ENTRIES(gles_uniform4ui, gles_uniform4uiv, gles_program_uniform4ui, gles_program_uniform4uiv, GLuint,
                      Uint, 4, (GLuint x, GLuint y, GLuint z, GLuint w), x, y, z, w)
DEFINE_GET_ENTRIES(gles_get_uniformuiv, gles_getn_uniformuiv, GLuint)

DEFINE_MATRIX_ENTRIES(gles_uniform_matrix2fv, gles_program_uniform_matrix2fv, 2, 2)
DEFINE_MATRIX_ENTRIES(gles_uniform_matrix3fv, gles_program_uniform_matrix3fv, 3, 3)
DEFINE_MATRIX_ENTRIES(gles_uniform_matrix4fv, gles_program_uniform_matrix4fv, 4, 4)
DEFINE_MATRIX_ENTRIES(gles_uniform_matrix2x3fv, gles_program_uniform_matrix2x3fv, 2, 3)
DEFINE_MATRIX_ENTRIES(gles_uniform_matrix2x4fv, gles_program_uniform_matrix2x4fv, 2, 4)
DEFINE_MATRIX_ENTRIES(gles_uniform_matrix3x2fv, gles_program_uniform_matrix3x2fv, 3, 2)
DEFINE_MATRIX_ENTRIES(gles_uniform_matrix3x4fv, gles_program_uniform_matrix3x4fv, 3, 4)
DEFINE_MATRIX_ENTRIES(gles_uniform_matrix4x2fv, gles_program_uniform_matrix4x2fv, 4, 2)
DEFINE_MATRIX_ENTRIES(gles_uniform_matrix4x3fv, gles_program_uniform_matrix4x3fv, 4, 3)

}  // namespace quor

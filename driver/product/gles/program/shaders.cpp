// Giving shaders their sources or binaries, and compiling them.

#include "gles/program/program.h"
#include "qbs2/qbs2.h"

namespace quor {
namespace {

// The one format that gles_shader_binary() accepts.
constexpr GLenum GL_QUOR_SHADER_BINARY_OXU = 0x8F60;

}  // namespace

void gles_shader_source(gles_context& ctx, GLuint name, GLsizei count, const GLchar* const* strings,
                        const GLint* lengths) {
  if (count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeCount);
  RefPtr<gles_shader> shader = gles_shader_lookup(ctx, name);
  // A count of 0 leaves the earlier source in place and does not look at strings.
  if (!shader || count == 0) return;
  if (!strings) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  // The functions here touch a shader's record only under its mutex, as several threads may use
  // the same shader.
  std::scoped_lock lock(shader->mutex);
  gles_shader_object_set_source(*shader->record, {strings, static_cast<size_t>(count)}, lengths);
}

void gles_get_shader_source(gles_context& ctx, GLuint name, GLsizei capacity, GLsizei* length, GLchar* source) {
  if (capacity < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeBufSize);
  RefPtr<gles_shader> shader = gles_shader_lookup(ctx, name);
  if (!shader) return;
  std::scoped_lock lock(shader->mutex);
  // Copied under the lock, so that a new source can't replace the text halfway through.
  gles_copy_text(shader->record->source.text, capacity, length, source);
}

void gles_compile_shader(gles_context& ctx, GLuint name) {
  RefPtr<gles_shader> shader = gles_shader_lookup(ctx, name);
  if (!shader) return;
  std::scoped_lock lock(shader->mutex);
  // The setting belongs to the calling context, so it is renewed before each compile and not kept
  // from an earlier one.
  gles_shader_object_set_robust(*shader->record, ctx.options.robust_access);
  gles_check(ctx, gles_shader_compile(ctx.device, *shader->record, ctx.blob_cache));
}

void gles_get_shader_info_log(gles_context& ctx, GLuint name, GLsizei capacity, GLsizei* length, GLchar* text) {
  if (capacity < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeMaxLength);
  RefPtr<gles_shader> shader = gles_shader_lookup(ctx, name);
  if (!shader) return;
  std::scoped_lock lock(shader->mutex);
  // The terminator takes the place of the last line feed.
  std::string_view log = shader->record->log;
  // The log "error\n" has 6 characters, of which 5 are passed on. For an empty log the subtraction
  // wraps round to the largest size, and substr() still gives an empty view.
  gles_copy_text(log.substr(0, log.size() - 1), capacity, length, text);
}

// The compiler holds nothing between compiles.
void gles_release_shader_compiler(gles_context&) {}

void gles_shader_binary(gles_context& ctx, GLsizei count, const GLuint* names, GLenum format, const void* binary,
                        GLsizei length) {
  if (format != GL_QUOR_SHADER_BINARY_OXU) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadBinaryFormat);
  if (length < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeLength);
  if (count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeN);
  if (!binary || !names) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  // The length was checked above because a negative one would become a huge size here.
  std::span bytes(static_cast<const uint8_t*>(binary), length);
  if (!cmpbe_qbs2_is_container(bytes)) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NotAShaderBinary);

  // The shaders are first collected and changed only in the second loop, so an unknown name or a
  // repeated stage leaves all of them as they were.
  PerStage<RefPtr<gles_shader>> shaders;
  for (GLuint name : std::span(names, count)) {
    RefPtr<gles_shader> shader = gles_shader_lookup(ctx, name);
    if (!shader) return;
    // Naming the same shader twice ends here too, as its stage is already taken.
    if (shaders[shader->stage]) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::DuplicateShaderStage);
    shaders[shader->stage] = shader;
  }
  for (const RefPtr<gles_shader>& shader : shaders) {
    if (!shader) continue;
    // Locks one shader at a time, so two calls with the same shaders in another order can't block
    // each other.
    std::scoped_lock lock(shader->mutex);
    // The old source and log go first, since they don't describe the binary that takes their
    // place.
    shader->record->source = {};
    shader->record->log.clear();
    gles_shader_object_set_binary(*shader->record, bytes);
  }
}

}  // namespace quor

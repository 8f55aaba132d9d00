// KHR_debug's object labels.
#include <cstring>

#include "gles/context/context.h"
#include "gles/context/modules.h"

namespace quor {
namespace {

// The kinds of object that GLES 1.x does not have.
bool is_gles2_kind(GLenum identifier) {
  switch (identifier) {
    case GL_SAMPLER:
    case GL_SHADER:
    case GL_PROGRAM:
    case GL_PROGRAM_PIPELINE:
    case GL_QUERY:
    case GL_TRANSFORM_FEEDBACK: return true;
    default: return false;
  }
}

// False for what is no kind of object of the context's API.
bool with_label(gles_context& ctx, GLenum identifier, GLuint name, const gles_label_visitor& visit) {
  // On GLES 1.x these kinds end like any unknown identifier, in GL_INVALID_ENUM rather than the
  // GL_INVALID_VALUE of a bad name.
  if (ctx.api == ApiKind::Gles1 && is_gles2_kind(identifier)) return false;
  gles_share_group& group = *ctx.share_group;
  switch (identifier) {
    case GL_BUFFER: gles_ns_with_object_label(group.buffers, name, visit); break;
    case GL_TEXTURE: gles_ns_with_object_label(group.textures, name, visit); break;
    case GL_RENDERBUFFER: gles_ns_with_object_label(group.renderbuffers, name, visit); break;
    case GL_SAMPLER:
      // A sampler exists as soon as its name does.
      gles_is_sampler(ctx, name);
      gles_ns_with_object_label(group.samplers, name, visit);
      break;
    case GL_SHADER: gles_shader_label_apply(ctx, name, visit); break;
    case GL_PROGRAM: gles_program_label_apply(ctx, name, visit); break;
    case GL_PROGRAM_PIPELINE: gles_pipeline_label_apply(ctx, name, visit); break;
    case GL_QUERY: gles_query_object_label(ctx, name, visit); break;
    case GL_FRAMEBUFFER: gles_fb_label_call(ctx, name, visit); break;
    case GL_VERTEX_ARRAY: gles_vao_label_op(ctx, name, visit); break;
    case GL_TRANSFORM_FEEDBACK: gles_xfb_with_object_label(ctx, name, visit); break;
    default: return false;
  }
  return true;
}

// A sync object is found by its handle.
struct LabelledObject {
  GLenum identifier;
  GLuint name;
  bool is_sync = false;

  static LabelledObject sync(const void* handle) {
    auto name = reinterpret_cast<uintptr_t>(handle);
    // A handle too wide for a name becomes 0 instead of being cut short: 0x100000005 would turn
    // into 5, which may be the name of another sync object.
    return {GL_NONE, name <= UINT32_MAX ? static_cast<GLuint>(name) : 0, true};
  }
};

// Errors are raised once the namespace is unlocked, since they may call the application.
void visit_label(gles_context& ctx, LabelledObject object, const std::function<void(gles_label&)>& use) {
  // Stays false when the lookup passes null and also when it never calls the visitor; both are
  // reported as a bad name.
  bool exists = false;
  gles_label_visitor visit = [&](gles_label* label) {
    exists = label;
    if (label) use(*label);
  };
  // A sync object skips the identifier check, so an unknown handle can only end in
  // GL_INVALID_VALUE.
  if (object.is_sync)
    gles_sync_with_object_label(ctx, object.name, visit);
  else if (!with_label(ctx, object.identifier, object.name, visit))
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadObjectIdentifier);
  if (!exists) gles_set_error(ctx, GL_INVALID_VALUE, Message::BadName);
}

void set_label(gles_context& ctx, LabelledObject object, GLsizei length, const GLchar* text) {
  // Stays empty for a null text, which then removes the label that the object had.
  gles_label copy;
  if (text) {
    // kLabelLength counts the terminator, so the longest label has one character less. An
    // unterminated text stops the scan at the limit and is refused.
    size_t size = length < 0 ? strnlen(text, gles_limits::kLabelLength) : length;
    if (size >= gles_limits::kLabelLength) return gles_set_error(ctx, GL_INVALID_VALUE, Message::LabelTooLong);
    // Allocated before the object is looked up, so running out of memory leaves the old label in
    // place. The size is an upper bound: a text that ends before the given length is copied only
    // up to its terminator.
    copy.reset(static_cast<char*>(cmem_heap_alloc(ctx.heap, size + 1)));
    if (!copy) return gles_report_failure(ctx, Result::OutOfMemory);
    *std::copy_n(text, strnlen(text, size), copy.get()) = '\0';
  }
  visit_label(ctx, object, [&](gles_label& slot) { gles_label_set_cb(slot, copy); });
}

void get_label(gles_context& ctx, LabelledObject object, GLsizei buffer_size, GLsizei* length, GLchar* buffer) {
  // Checked before the lookup, so a negative size is what gets reported even if the name is bad
  // too.
  if (buffer_size < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeBufSize);
  visit_label(ctx, object, [&](gles_label& slot) { gles_label_get_cb(slot, buffer_size, length, buffer); });
}

}  // namespace

// Ownership moves into the slot. If no object is found this never runs, and the copy goes with the
// local in set_label.
void gles_label_set_cb(gles_label& slot, gles_label& label) { slot = std::move(label); }

void gles_label_get_cb(const gles_label& slot, GLsizei buffer_size, GLsizei* length, GLchar* buffer) {
  std::string_view text = slot ? slot.get() : "";
  // With a buffer, `text` is cut to what fits beside the terminator, and that is the length
  // reported: "shadow" into 4 bytes gives "sha" and 3. A size of 0 writes no characters and
  // reports 0. Without a buffer the full length, 6, is reported, so a caller can ask for it first.
  if (buffer) text = text.substr(0, std::max(buffer_size - 1, 0));
  if (buffer && buffer_size > 0) buffer[text.copy(buffer, text.size())] = '\0';
  if (length) *length = text.size();
}

void gles_object_label(gles_context& ctx, GLenum identifier, GLuint name, GLsizei length, const GLchar* label) {
  set_label(ctx, {identifier, name}, length, label);
}

void gles_get_object_label(gles_context& ctx, GLenum identifier, GLuint name, GLsizei size, GLsizei* length,
                           GLchar* label) {
  get_label(ctx, {identifier, name}, size, length, label);
}

void gles_object_ptr_label(gles_context& ctx, const void* sync, GLsizei length, const GLchar* label) {
  set_label(ctx, LabelledObject::sync(sync), length, label);
}

void gles_get_object_ptr_label(gles_context& ctx, const void* sync, GLsizei size, GLsizei* length, GLchar* label) {
  get_label(ctx, LabelledObject::sync(sync), size, length, label);
}

}  // namespace quor

// What every exported GL function does before its body. Only the generated entry points and their table include this.
#pragma once

#include "gles/context/context.h"

namespace quor {

[[gnu::tls_model("initial-exec")]] extern constinit thread_local gles_context* gles_current_context;

enum class ApiClass { None, Both, Gles1, Gles2 };
// Every entry but a draw call may change what a draw is built from.
enum class EntryKind { Draw, Other };

[[gnu::cold]] void gles_wrong_api_error(gles_context& ctx);

// The context on which the body is to run; null when it is not to.
template <ApiClass kClass, EntryKind kKind, typename Answer = void (*)()>
[[gnu::always_inline]] inline gles_context* gles_enter(
    uint32_t entry_number, Answer answer_when_lost = [] {}) {
  gles_context* ctx = gles_current_context;
  if (!ctx) return nullptr;
  ctx->entry_number = entry_number;
  if (kKind != EntryKind::Draw) gles_note_draw_inputs_changed(*ctx);
  if (kClass != ApiClass::None && kClass != ApiClass::Gles1 && ctx->options.robust_access && ctx->is_lost())
      [[unlikely]] {
    answer_when_lost();
    gles_set_error(*ctx, GL_CONTEXT_LOST, Message::ContextLost);
    return nullptr;
  }
  if (kClass >= ApiClass::Gles1 && (kClass == ApiClass::Gles1) != (ctx->api == ApiKind::Gles1)) [[unlikely]] {
    gles_wrong_api_error(*ctx);
    return nullptr;
  }
  return ctx;
}

// An application that polls must not spin for ever on a lost context.
template <typename T>
void gles_answer_lost_query(GLuint, GLenum, T* params) {
  if (params) *params = GL_TRUE;
}
void gles_answer_lost_sync(GLsync, GLenum, GLsizei count, GLsizei* length, GLint* values);

struct gles_proc_record {
  std::string_view name;
  gles_proc_address function;
};

template <typename Function>
gles_proc_address gles_proc(Function* function) {
  return reinterpret_cast<gles_proc_address>(function);
}

// In byte order of the names.
std::span<const gles_proc_record> gles_get_proc_table();
// Empty for 0, the number before any entry has run.
std::string_view gles_entry_point_name(uint32_t number);

}  // namespace quor

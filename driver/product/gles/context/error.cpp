/*
 * Keeps the first GL error of a context until it is read, and passes later ones to the debug
 * output without recording them. Failed driver results become GL errors through the same path.
 * Reading the error first collects finished work, so a failure found there can still be the
 * answer.
 */
#include "gles/context/error.h"

#include "gles/context/debug/debug_output.h"
#include "gles/context/sync/transfer.h"

namespace quor {
namespace {

constexpr std::string_view kMessageTexts[] = {
#define GLES_MESSAGE(id, name, text) text,
#include "gles/context/messages.def"
#undef GLES_MESSAGE
};
static_assert(std::size(kMessageTexts) == to_underlying(Message::Count));

}  // namespace

std::string_view gles_error_message_text(Message message) { return kMessageTexts[to_underlying(message)]; }

void gles_set_error(gles_context& ctx, GLenum code, Message message) {
  if (ctx.error.code == GL_NO_ERROR) ctx.error = {code, message};
  gles_debug_emit_error_message(ctx, message);
}

void gles_report_failure(gles_context& ctx, Result result) {
  if (result == Result::Failure) return gles_set_error(ctx, GL_OUT_OF_MEMORY, Message::OutOfGpuMemory);
  if (result == Result::OutOfMemory) return gles_set_error(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  // This must come before is_lost(): the check can find the context lost, and the error is then
  // GL_CONTEXT_LOST instead of GL_OUT_OF_MEMORY.
  gles_ctx_check_lost(ctx);
  if (ctx.is_lost()) return gles_set_error(ctx, GL_CONTEXT_LOST, Message::ContextLost);
  gles_set_error(ctx, GL_OUT_OF_MEMORY, Message::ExecutionFailed);
}

gles_error gles_error_save(gles_context& ctx) { return std::exchange(ctx.error, {}); }

void gles_error_restore(gles_context& ctx, gles_error error) { ctx.error = error; }

// Work that has ended since the last call may have failed on the GPU: its error comes now.
GLenum gles_get_error(gles_context& ctx) {
  gles_report_finished_work(ctx);
  return gles_error_save(ctx).code;
}

}  // namespace quor

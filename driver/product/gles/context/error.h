// GL errors. A context keeps the first until glGetError reads it, and each also becomes a debug message.
#pragma once

#include <cstdint>
#include <string_view>

#include "cutils/result.h"
#include "gles/context/gl_api.h"

namespace quor {

struct gles_context;

enum class Message : uint16_t {
#define GLES_MESSAGE(id, name, text) name = id,
#include "gles/context/messages.def"
#undef GLES_MESSAGE
  Count
};

struct gles_error {
  GLenum code = GL_NO_ERROR;
  Message message = Message::NoError;
};

// A body without a result ends with `return gles_set_error(...)`.
[[gnu::cold]] void gles_set_error(gles_context& ctx, GLenum code, Message message);

// The same for a function whose result then is false, zero, null or empty.
template <typename T = bool>
T gles_refuse(gles_context& ctx, GLenum code, Message message) {
  gles_set_error(ctx, code, message);
  return T{};
}

// Raises GL_OUT_OF_MEMORY: Failure is a lack of GPU memory, OutOfMemory one of host memory, and anything else a failed
// execution, which loses a context that asked for that.
[[gnu::cold]] void gles_report_failure(gles_context& ctx, Result result);

// Reports `result` if it is a failure, and says whether all went well.
inline bool gles_check(gles_context& ctx, Result result) {
  if (failed(result)) gles_report_failure(ctx, result);
  return !failed(result);
}

// Save takes the pending error out of the context, so that the driver can make GL calls of its own.
gles_error gles_error_save(gles_context& ctx);
void gles_error_restore(gles_context& ctx, gles_error error);

std::string_view gles_error_message_text(Message message);

}  // namespace quor

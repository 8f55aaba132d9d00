// KHR_debug's messages: the filters of the debug groups, the callback and the log. Delivery is always synchronous.
#pragma once

#include <bitset>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "gles/context/context.h"

namespace quor {

inline constexpr unsigned kDebugSourceCount = 6;
inline constexpr unsigned kDebugTypeCount = 9;
inline constexpr unsigned kDebugSeverityCount = 4;

// Selects sources, types or severities: one bit for each.
using DebugMask = uint16_t;

struct gles_debug_message {
  GLenum source;
  GLenum type;
  GLuint id;
  GLenum severity;
  std::string text;
};

// What glDebugMessageControl has said about one id, for one type.
struct gles_debug_id_control {
  DebugMask allowed_severities = low_mask(kDebugSeverityCount);
  bool enabled = false;  // Even when its class of messages is not.
};

struct gles_debug_filter {
  using IdControls = std::map<GLuint, std::array<gles_debug_id_control, kDebugTypeCount>>;

  std::bitset<to_underlying(Message::Count)> driver_errors;
  std::array<std::array<DebugMask, kDebugTypeCount>, kDebugSourceCount> severities;
  IdControls application_ids, third_party_ids;
};

struct gles_debug_group {
  gles_debug_filter filter;
  GLenum source = GL_NONE;
  GLuint id = 0;
  std::string message;
};

struct gles_debug_state {
  GLDEBUGPROC callback = nullptr;
  const void* user = nullptr;
  std::vector<gles_debug_group> groups;  // The first is never popped.
  std::deque<gles_debug_message> log;
};

Result gles_debug_state_init(gles_context& ctx);
void gles_debug_state_term(gles_context& ctx);
// For glGetPointerv: the callback for GL_DEBUG_CALLBACK_FUNCTION, its user pointer for GL_DEBUG_CALLBACK_USER_PARAM.
// False, with nothing written, for any other name.
bool gles_get_debug_pointer(const gles_context& ctx, GLenum pname, void** out);
void gles_debug_emit_error_message(gles_context& ctx, Message message);

}  // namespace quor

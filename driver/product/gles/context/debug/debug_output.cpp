/*
 * Decides which debug messages an application gets, and hands them to its callback or to a log
 * that it polls. Driver errors, application messages and group markers all go through
 * gles_debug_message_insert, which asks the filter of the innermost debug group before delivering.
 * Message control edits that same filter; pushing a group copies it and popping drops the copy, so
 * changes last as long as their group. The state hangs off ctx.debug, which gles_debug_state_init
 * must have set up first.
 */
#include "gles/context/debug/debug_output.h"

#include <algorithm>
#include <cstring>

#include "gles/context/entry/frame.h"

namespace quor {
namespace {

// A value's position is both its bit in a DebugMask and its index in the filter's arrays. Position
// 0 of the types and severities is also what GL_DONT_CARE becomes in an inserted message.
constexpr GLenum kSources[kDebugSourceCount] = {
    GL_DEBUG_SOURCE_API,         GL_DEBUG_SOURCE_WINDOW_SYSTEM, GL_DEBUG_SOURCE_SHADER_COMPILER,
    GL_DEBUG_SOURCE_THIRD_PARTY, GL_DEBUG_SOURCE_APPLICATION,   GL_DEBUG_SOURCE_OTHER};
constexpr GLenum kTypes[kDebugTypeCount] = {
    GL_DEBUG_TYPE_ERROR,       GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR,
    GL_DEBUG_TYPE_PORTABILITY, GL_DEBUG_TYPE_PERFORMANCE,         GL_DEBUG_TYPE_OTHER,
    GL_DEBUG_TYPE_MARKER,      GL_DEBUG_TYPE_PUSH_GROUP,          GL_DEBUG_TYPE_POP_GROUP};
constexpr GLenum kSeverities[kDebugSeverityCount] = {GL_DEBUG_SEVERITY_HIGH, GL_DEBUG_SEVERITY_MEDIUM,
                                                     GL_DEBUG_SEVERITY_LOW, GL_DEBUG_SEVERITY_NOTIFICATION};
constexpr DebugMask kAllSeverities = low_mask(kDebugSeverityCount);

// 0 for what is neither one of the values nor GL_DONT_CARE.
DebugMask select(std::span<const GLenum> values, GLenum value) {
  // GL_DEBUG_SEVERITY_LOW, third in its table, gives 1 << 2 = 4; GL_DONT_CARE gives all four
  // severity bits, 15.
  if (value == GL_DONT_CARE) return low_mask(values.size());
  auto found = std::ranges::find(values, value);
  return found == values.end() ? 0 : 1 << (found - values.begin());
}

// GL_DONT_CARE yields 0. An unknown value yields 16, the width of a DebugMask, which is outside
// the tables, so the value must have passed select first.
unsigned index_of(std::span<const GLenum> values, GLenum value) { return std::countr_zero(select(values, value)); }

bool covers(GLenum selector, GLenum value) { return selector == value || selector == GL_DONT_CARE; }

void switch_bits(DebugMask& mask, DebugMask bits, bool on) { mask = on ? mask | bits : mask & ~bits; }

bool is_application_source(GLenum source) {
  return source == GL_DEBUG_SOURCE_APPLICATION || source == GL_DEBUG_SOURCE_THIRD_PARTY;
}

gles_debug_filter::IdControls& id_controls(gles_debug_filter& filter, GLenum source) {
  return source == GL_DEBUG_SOURCE_APPLICATION ? filter.application_ids : filter.third_party_ids;
}

bool passes(gles_debug_filter& filter, const gles_debug_message& message) {
  // Driver errors have one switch per message id; the class table is not consulted for them.
  if (message.source == GL_DEBUG_SOURCE_API) return filter.driver_errors[message.id];
  unsigned type = index_of(kTypes, message.type);
  DebugMask severity = select(kSeverities, message.severity);
  gles_debug_filter::IdControls& controls = id_controls(filter, message.source);
  if (auto found = controls.find(message.id); found != controls.end()) {
    // The mask is tested before the enable, so a later class-wide disable also silences an
    // explicitly enabled id. Enabling id 7 sets its mask to 15; switching off
    // GL_DEBUG_SEVERITY_LOW leaves 11, and a low message then fails with 11 & 4 = 0.
    if (!(found->second[type].allowed_severities & severity)) return false;
    if (found->second[type].enabled) return true;
  }
  // Also reached by a listed id whose controls were set for another type only: the untouched types
  // keep a full mask and enabled false, and so follow their class.
  return filter.severities[index_of(kSources, message.source)][type] & severity;
}

void gles_debug_message_insert(gles_context& ctx, gles_debug_message message) {
  gles_debug_state& debug = *ctx.debug;
  if (!ctx.is_enabled(Capability::DebugOutput) || !passes(debug.groups.back().filter, message)) return;
  message.text.resize(std::min<size_t>(message.text.size(), gles_limits::kDebugMessageLength - 1));
  // With a callback nothing is logged. Without one, a full log keeps its old messages and drops
  // the new one. The text belongs to this call's message, so the callback's pointer does not
  // outlast the call.
  if (debug.callback) {
    debug.callback(message.source, message.type, message.id, message.severity, message.text.size(),
                   message.text.c_str(), debug.user);
  } else if (debug.log.size() < gles_limits::kDebugLoggedMessages) {
    debug.log.push_back(std::move(message));
  }
}

std::optional<std::string> read_message(gles_context& ctx, GLsizei length, const GLchar* text) {
  using Text = std::optional<std::string>;
  if (!text) return length > 0 ? gles_refuse<Text>(ctx, GL_INVALID_VALUE, Message::NullInput) : "";
  // The scan stops at the limit, so an overlong or unterminated text yields exactly
  // kDebugMessageLength and is refused below.
  size_t size = length < 0 ? strnlen(text, gles_limits::kDebugMessageLength) : length;
  if (size >= gles_limits::kDebugMessageLength)
    return gles_refuse<Text>(ctx, GL_INVALID_VALUE, Message::DebugMessageTooLong);
  return std::string(text, size);
}

void control_id(gles_debug_filter& filter, GLenum source, GLenum type, GLuint id, bool enabled) {
  if (source == GL_DEBUG_SOURCE_API && type == GL_DEBUG_TYPE_ERROR && id < filter.driver_errors.size()) {
    filter.driver_errors[id] = enabled;
  }
  if (!is_application_source(source)) return;
  // The type must be a definite one, which gles_debug_message_control checks. Disabling stores an
  // empty mask, which blocks the id at every severity even while its class is on.
  id_controls(filter, source)[id][index_of(kTypes, type)] = {enabled ? kAllSeverities : DebugMask{0}, enabled};
}

// A class of messages switched on or off reaches the ids of the list that it covers, but not their explicit enables.
void gles_debug_list_control(gles_debug_filter::IdControls& list, GLenum type, GLenum severity, bool enabled) {
  DebugMask severities = select(kSeverities, severity);
  DebugMask types = select(kTypes, type);
  // Only the masks change. An explicitly disabled id whose class is enabled gets the severities
  // back, but with enabled still false it follows the class table again.
  for (auto& [id, controls] : list) {
    for (unsigned type_index : set_bits(types))
      switch_bits(controls[type_index].allowed_severities, severities, enabled);
  }
}

void control_classes(gles_debug_filter& filter, GLenum source, GLenum type, GLenum severity, bool enabled) {
  DebugMask severities = select(kSeverities, severity);
  for (unsigned source_index : set_bits(select(kSources, source))) {
    for (unsigned type_index : set_bits(select(kTypes, type)))
      switch_bits(filter.severities[source_index][type_index], severities, enabled);
  }
  // The id lists have to follow the class table, since passes looks at them first and would
  // otherwise apply masks from before this call.
  for (GLenum listed : {GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_SOURCE_THIRD_PARTY}) {
    if (covers(source, listed)) gles_debug_list_control(id_controls(filter, listed), type, severity, enabled);
  }
  // The bits of driver errors carry no type or severity, so they change only when the selectors
  // cover what those errors are sent as.
  if (covers(source, GL_DEBUG_SOURCE_API) && covers(type, GL_DEBUG_TYPE_ERROR) &&
      covers(severity, GL_DEBUG_SEVERITY_HIGH)) {
    enabled ? filter.driver_errors.set() : filter.driver_errors.reset();
  }
}

}  // namespace

Result gles_debug_state_init(gles_context& ctx) {
  ctx.debug = cmem_new<gles_debug_state>(ctx.heap);
  if (!ctx.debug) return Result::OutOfMemory;
  gles_debug_filter& filter = ctx.debug->groups.emplace_back().filter;
  // Everything on, then low severity off: each class ends with 15 & ~4 = 11. The second call does
  // not cover GL_DEBUG_SEVERITY_HIGH, so driver errors stay on.
  control_classes(filter, GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, true);
  control_classes(filter, GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_LOW, false);
  ctx.enabled.set(Capability::DebugOutput, ctx.options.debug);
  return Result::Ok;
}

void gles_debug_state_term(gles_context& ctx) {
  // Cleared first, so that a later error leaves gles_debug_emit_error_message before it reaches
  // the deleted state.
  ctx.enabled.clear(Capability::DebugOutput);
  cmem_delete(std::exchange(ctx.debug, nullptr));
}

void gles_debug_emit_error_message(gles_context& ctx, Message message) {
  if (!ctx.is_enabled(Capability::DebugOutput)) return;
  std::string text = "Error:";
  text.append(gles_entry_point_name(ctx.entry_number)).append("::").append(gles_error_message_text(message));
  gles_debug_message_insert(
      ctx, {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, to_underlying(message), GL_DEBUG_SEVERITY_HIGH, text});
}

void gles_debug_message_callback(gles_context& ctx, GLDEBUGPROC callback, const void* user) {
  ctx.debug->callback = callback;
  ctx.debug->user = user;
}

void gles_debug_message_control(gles_context& ctx, GLenum source, GLenum type, GLenum severity, GLsizei count,
                                const GLuint* ids, GLboolean enabled) {
  if (!select(kSources, source)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadDebugSource);
  if (!select(kTypes, type)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadDebugType);
  if (!select(kSeverities, severity)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadDebugSeverity);
  if (count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeCount);
  gles_debug_filter& filter = ctx.debug->groups.back().filter;
  if (count == 0 || !ids) return control_classes(filter, source, type, severity, enabled);
  // An id is filed under one source and one type, so both must be definite, and it is switched for
  // all severities at once.
  if (source == GL_DONT_CARE || type == GL_DONT_CARE || severity != GL_DONT_CARE) {
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadDebugFilters);
  }
  for (GLuint id : std::span(ids, count)) control_id(filter, source, type, id, enabled);
}

void gles_debug_message_insert_api(gles_context& ctx, GLenum source, GLenum type, GLuint id, GLenum severity,
                                   GLsizei length, const GLchar* text) {
  if (!ctx.is_enabled(Capability::DebugOutput)) return;
  if (!is_application_source(source)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadDebugSource);
  if (!select(kTypes, type)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadDebugType);
  if (!select(kSeverities, severity)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadDebugSeverity);
  std::optional<std::string> message = read_message(ctx, length, text);
  if (!message) return;
  // GL_DONT_CARE stands for the first type or severity.
  gles_debug_message_insert(
      ctx, {source, kTypes[index_of(kTypes, type)], id, kSeverities[index_of(kSeverities, severity)], *message});
}

GLuint gles_get_debug_message_log(gles_context& ctx, GLuint count, GLsizei buffer_size, GLenum* sources, GLenum* types,
                                  GLuint* ids, GLenum* severities, GLsizei* lengths, GLchar* texts) {
  if (buffer_size < 0 && texts) return gles_refuse<GLuint>(ctx, GL_INVALID_VALUE, Message::NegativeBufSize);
  std::deque<gles_debug_message>& log = ctx.debug->log;
  GLuint taken = 0;
  for (; taken < count && !log.empty(); ++taken, log.pop_front()) {
    const gles_debug_message& message = log.front();
    GLsizei size = message.text.size() + 1;
    if (texts) {
      // A message that does not fit stays at the front for the next call. With texts of 5 and 9
      // characters and a 12 byte buffer, the first takes 6 with its terminator; the second needs
      // 10 of the remaining 6, so the loop ends with 1 taken.
      if (size > buffer_size) break;
      texts = std::copy_n(message.text.c_str(), size, texts);
      buffer_size -= size;
    }
    if (sources) sources[taken] = message.source;
    if (types) types[taken] = message.type;
    if (ids) ids[taken] = message.id;
    if (severities) severities[taken] = message.severity;
    if (lengths) lengths[taken] = size;
  }
  return taken;
}

void gles_push_debug_group(gles_context& ctx, GLenum source, GLuint id, GLsizei length, const GLchar* text) {
  std::vector<gles_debug_group>& groups = ctx.debug->groups;
  if (!is_application_source(source)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadDebugSource);
  if (groups.size() == gles_limits::kDebugGroups)
    return gles_set_error(ctx, GL_STACK_OVERFLOW, Message::DebugStackOverflow);
  std::optional<std::string> message = read_message(ctx, length, text);
  if (!message) return;
  // The parent's filter is copied into a temporary before push_back can move the vector's storage.
  groups.push_back({groups.back().filter, source, id, *message});
  gles_debug_message_insert(ctx, {source, GL_DEBUG_TYPE_PUSH_GROUP, id, GL_DEBUG_SEVERITY_NOTIFICATION, *message});
}

void gles_pop_debug_group(gles_context& ctx) {
  std::vector<gles_debug_group>& groups = ctx.debug->groups;
  if (groups.size() == 1) return gles_set_error(ctx, GL_STACK_UNDERFLOW, Message::DebugStackUnderflow);
  const gles_debug_group& group = groups.back();
  // Sent before pop_back, since `group` refers into the vector; the filter of the group being
  // popped still applies.
  gles_debug_message_insert(
      ctx, {group.source, GL_DEBUG_TYPE_POP_GROUP, group.id, GL_DEBUG_SEVERITY_NOTIFICATION, group.message});
  groups.pop_back();
}

bool gles_get_debug_pointer(const gles_context& ctx, GLenum pname, void** out) {
  if (pname == GL_DEBUG_CALLBACK_FUNCTION)
    *out = reinterpret_cast<void*>(ctx.debug->callback);
  else if (pname == GL_DEBUG_CALLBACK_USER_PARAM)
    *out = const_cast<void*>(ctx.debug->user);
  else
    return false;
  return true;
}

}  // namespace quor

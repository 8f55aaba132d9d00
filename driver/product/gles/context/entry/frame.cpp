/*
 * Holds the thread's current context, which gles_enter reads before an entry point's body runs,
 * and searches the table of entry points both ways. Entry numbers count from 1 in that table,
 * leaving 0 for no entry. Finding a function by name is a binary search, so it depends on the
 * table's byte order.
 */
#include "gles/context/entry/frame.h"

#include <algorithm>

namespace quor {

constinit thread_local gles_context* gles_current_context = nullptr;

void gles_set_current_context(gles_context* ctx) {
  gles_current_context = ctx;
  if (ctx) gles_note_draw_inputs_changed(*ctx);
}

bool gles_is_current_here(const gles_context& ctx) { return gles_current_context == &ctx; }

void gles_wrong_api_error(gles_context& ctx) { gles_set_error(ctx, GL_INVALID_OPERATION, Message::WrongApi); }

void gles_answer_lost_sync(GLsync, GLenum, GLsizei count, GLsizei* length, GLint* values) {
  if (!values || count < 1) return;
  // One value is written however large count is, so the length is 1.
  if (length) *length = 1;
  *values = GL_SIGNALED;
}

std::string_view gles_entry_point_name(uint32_t number) {
  return number == 0 ? std::string_view() : gles_get_proc_table()[number - 1].name;
}

gles_proc_address gles_get_proc_address(const char* name) {
  if (!name) return nullptr;
  std::span<const gles_proc_record> table = gles_get_proc_table();
  auto found = std::ranges::lower_bound(table, std::string_view(name), {}, &gles_proc_record::name);
  return found != table.end() && found->name == name ? found->function : nullptr;
}

}  // namespace quor

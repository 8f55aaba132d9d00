// What the rest of a context needs of OpenGL ES 1.1. Every draw of such a context runs a program that is generated from
// its state, and found again by a key; what is not in the key reaches the program through uniform blocks.
#pragma once

#include "gles/context/context.h"
#include "gles/context/state/state.h"

namespace quor {

struct gles_draw_record;
struct gles_vertex_array;

const gles_entry_ops& gles_get_gles1_entry_ops();

// Those of gles1_draw_hooks.
void gles1_vertex_array_init(gles_vertex_array& vao);
void gles1_set_color_array_enabled(gles_context& ctx, bool enabled);
void gles1_vertex_array_bound(gles_context& ctx, const gles_vertex_array& vao);
bool gles1_prepare_draw(gles_context& ctx, gles_draw_record& draw, PrimitiveClass primitive_class);
bool gles1_prepare_draw_tex(gles_context& ctx, gles_draw_record& draw);
Result gles1_upload_constants(gles_context& ctx);

}  // namespace quor

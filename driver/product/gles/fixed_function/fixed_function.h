// What the rest of a context needs of OpenGL ES 1.1. Every draw of such a context runs a program that is generated from
// its state, and found again by a key; what is not in the key reaches the program through uniform blocks.
#pragma once

#include "gles/context/context.h"
#include "gles/context/state/state.h"

namespace quor {

struct gles_draw_record;
struct gles_vertex_array;

// Both do nothing for a context of a later version.
Result gles1_ff_init(gles_context& ctx);
void gles1_ff_term(gles_context& ctx);

const gles_entry_ops& gles_get_gles1_entry_ops();

// For a new vertex array object.
void gles1_vertex_array_init(gles_vertex_array& vao);
// Whether the colour array of the bound vertex array object is enabled: it was switched, or another object was bound.
// The fragment programs then take the interpolated colour in place of the current one.
void gles1_set_color_array_enabled(gles_context& ctx, bool enabled);

// Both give the draw its stages. False when there is nothing to draw, or after raising an error. The second is for the
// rectangle of glDrawTex, a strip of four vertices that needs no vertex array.
bool gles1_prepare_draw(gles_context& ctx, gles_draw_record& draw, PrimitiveClass primitive_class);
bool gles1_prepare_draw_tex(gles_context& ctx, gles_draw_record& draw);
// Once the primary draw state has its program and its pools.
Result gles1_upload_constants(gles_context& ctx);

}  // namespace quor

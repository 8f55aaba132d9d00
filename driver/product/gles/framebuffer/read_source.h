// Getting at what an attachment holds, for read-backs, copies and blits.
#pragma once

#include "gles/framebuffer/framebuffer.h"

namespace quor {

// Owns the dependency record of a resolved copy, so it must outlive the commands that are made to wait for that.
struct gles_fb_source : gles_read_source {
  cdeps_tracker resolved_deps;
};

// A rectangle of window coordinates within the attachment. It flushes the framebuffer. With `resolve` the rectangle is
// first rendered into a plain image with one sample.
Result gles_fb_open_source(gles_fb_source& source, gles_fb_attachment& point, const gles_rect& rect, bool resolve);
// For glCopyTex*, after gles_fb_check_copy_source: what the read buffer has of the rectangle, and how far into the
// rectangle that starts. When it has nothing, the source gets no instance.
Result gles_fb_copy_source(gles_context& ctx, const gles_rect& rect, gles_fb_source& source, cobj_extent& skipped);

}  // namespace quor

// What other client APIs ask of EGL about the displays, contexts and images that their applications hand them.
#pragma once

#include "cobj/surface.h"
#include "egl/src/egl.h"

namespace quor {

struct cctx_context;
struct gles_context;

// These give null unless the display is initialised and the other handle is one of its objects.
cctx_context* eglp_display_get_device_context(EGLDisplay handle);
gles_context* eglp_display_lookup_context(EGLDisplay handle, EGLContext context);
RefPtr<cobj_surface> eglp_image_get_plane(EGLDisplay display, EGLImageKHR image, unsigned plane);

}  // namespace quor

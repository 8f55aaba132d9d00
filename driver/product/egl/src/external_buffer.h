// Client buffers of the window system as the storage of GL buffer objects. They belong to the current display.
#pragma once

#include "cobj/surface.h"
#include "egl/src/egl.h"

namespace quor {

// The size is 0 on failure.
EGLint eglp_external_buffer_get_size(EGLClientBuffer buffer, uint64_t& size);
// BadInput for a buffer that is none, or has fewer than `size` bytes.
Result eglp_external_buffer_import(EGLClientBuffer buffer, uint64_t size, Flags<MemFlag> flags,
                                   RefPtr<cobj_surface>& storage);

}  // namespace quor

// glFinish: the context's frames are flushed, and it waits for all their work and for what other kinds of objects
// put on the GPU beside them.
#include "gles/context/sync/transfer.h"
#include "gles/texture/texture.h"

namespace quor {

void gles_finish(gles_context& ctx) {
  gles_flush(ctx);
  gles_textures_finish_hook(ctx);
  gles_wait_pending_gpu_callbacks(ctx);
}

}  // namespace quor

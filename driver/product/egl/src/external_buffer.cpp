#include "egl/src/external_buffer.h"

#include "egl/src/display.h"

namespace quor {
namespace {

EGLint get_fd(EGLClientBuffer buffer, int& fd) {
  eglp_display* display = eglp_current_display();
  if (!buffer || !display || !display->winsys->client_buffer_get_fd) return EGL_BAD_PARAMETER;
  return display->winsys->client_buffer_get_fd(buffer, &fd);
}

}  // namespace

EGLint eglp_external_buffer_get_size(EGLClientBuffer buffer, uint64_t& size) {
  int fd = -1;
  size = 0;
  EGL_TRY(get_fd(buffer, fd));
  size = dma_buf_size(fd);
  return EGL_SUCCESS;
}

Result eglp_external_buffer_import(EGLClientBuffer buffer, uint64_t size, Flags<MemFlag> flags,
                                   RefPtr<cobj_surface>& storage) {
  int fd = -1;
  if (get_fd(buffer, fd) != EGL_SUCCESS || dma_buf_size(fd) < size) return Result::BadInput;
  eglp_display& display = *eglp_current_display();
  cmem_ptr<KernelMemory> memory = cmem_make<KernelMemory>(display.heap());
  if (!memory) return Result::OutOfMemory;
  TRY(memory->import(*display.device, fd, flags & MemFlag::KernelMask, size));
  auto release = [](cmem_gpu_handle&, void* owned) { cmem_delete(static_cast<KernelMemory*>(owned)); };
  storage = cobj_surface_create_wrapped(*display.device, true, memory->handle(), size, release, memory.get());
  if (!storage) return Result::OutOfMemory;
  memory.release();
  return Result::Ok;
}

}  // namespace quor

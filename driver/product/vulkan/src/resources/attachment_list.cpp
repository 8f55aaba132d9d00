/*
 * Keeps a framebuffer's views as a zeroed array of borrowed pointers, allocated and released
 * through the same callbacks.
 */
#include "vulkan/src/resources/attachment_list.h"

namespace quor::vulkan {

Result attachment_list_init(attachment_list& list, uint64_t count, const allocation_callbacks& callbacks) {
  list.callbacks = callbacks;
  if (count == 0) return Result::Ok;
  list.views = static_cast<const image_view_backend**>(allocate_zeroed(callbacks, count * sizeof(void*)));
  if (!list.views) return Result::OutOfMemory;
  list.count = count;
  return Result::Ok;
}

void attachment_list_set(attachment_list& list, uint64_t index, const image_view_backend& view) {
  // The index must be below the count given at init; the view is not copied, so it must outlive
  // its use here.
  list.views[index] = &view;
}

void attachment_list_free(attachment_list& list) {
  release(list.callbacks, list.views);
  list.views = nullptr;
  list.count = 0;
}

}  // namespace quor::vulkan

// The descriptor tables of the two sides of a pair of stages, and the buffer list that they share.

#include <algorithm>

#include "cpom/varying_layout.h"

namespace quor {

RefPtr<gles_varying_buffers> gles_varying_buffers_create(cmem_heap& heap) {
  // Adopting takes over the reference the new object starts with; the result is null if the
  // allocation fails.
  return RefPtr<gles_varying_buffers>::adopt(cmem_new<gles_varying_buffers>(heap));
}

void gles_varying_buffers_destroy(gles_varying_buffers* buffers) { cmem_delete(buffers); }

// Prefers the exact view but settles for the first buffer of the kind: with views 0 and 1 present,
// asking for view 3 yields that of view 0.
std::optional<uint32_t> gles_varying_buffers::find(VaryingKind kind, unsigned view) const {
  std::optional<uint32_t> found;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind == kind && (!found || entries[i].view == view)) found = i;
  }
  return found;
}

Result gles_varying_table_init(gles_varying_table& table, cmem_heap& heap, uint32_t location_count, uint32_t view_count,
                               RefPtr<gles_varying_buffers> buffers) {
  // Releasing first lets a filled table be initialised again, and leaves it empty if memory runs
  // out.
  gles_varying_table_release(table);
  // Widened before multiplying so that the product cannot wrap at 32 bits.
  const size_t count = size_t{location_count} * view_count;
  if (count) {
    auto* descriptors =
        static_cast<gpu::Attribute*>(cmem_heap_alloc(heap, count * sizeof(gpu::Attribute), alignof(gpu::Attribute)));
    if (!descriptors) return Result::OutOfMemory;
    table.descriptors = {descriptors, count};
    // Locations that nothing places later thus stay disabled.
    std::ranges::fill(table.descriptors, gpu::Attribute::disabled());
  }
  table.location_count = location_count;
  table.buffers = std::move(buffers);
  return Result::Ok;
}

// Resets each field, so releasing twice is harmless.
void gles_varying_table_release(gles_varying_table& table) {
  if (!table.descriptors.empty()) cmem_heap_free(table.descriptors.data());
  table.descriptors = {};
  table.location_count = 0;
  table.buffers.reset();
}

// The source must give up its descriptors, or both destructors would free them.
gles_varying_table::gles_varying_table(gles_varying_table&& other) noexcept
    : location_count(std::exchange(other.location_count, 0)),
      descriptors(std::exchange(other.descriptors, {})),
      buffers(std::move(other.buffers)) {}

gles_varying_table& gles_varying_table::operator=(gles_varying_table&& other) noexcept {
  // Without this check, self-assignment would free the descriptors it is about to take.
  if (this == &other) return *this;
  gles_varying_table_release(*this);
  location_count = std::exchange(other.location_count, 0);
  descriptors = std::exchange(other.descriptors, {});
  buffers = std::move(other.buffers);
  return *this;
}

gles_varying_table::~gles_varying_table() { gles_varying_table_release(*this); }

constinit const gles_varying_buffers kNoVaryingBuffers;

}  // namespace quor

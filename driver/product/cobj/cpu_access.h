// Reading and writing instances on the CPU, with the cache maintenance that needs. Nothing here locks or waits: the
// caller orders the access after the GPU's work.
#pragma once

#include "cobj/convert.h"
#include "cobj/instance.h"

namespace quor {

// A mapping that makes what was written through it visible to the GPU when it is unmapped or destroyed.
struct cobj_mapping : cmem_mapping {
  cobj_mapping() = default;
  cobj_mapping(cobj_mapping&& other) = default;
  cobj_mapping& operator=(cobj_mapping&& other) noexcept;
  ~cobj_mapping();

  bool written = false;
};

Result cobj_mapping_map(cobj_mapping& mapping, const cmem_gpu_handle& memory, uint64_t offset = 0,
                        uint64_t size = kToEndOfAllocation);
void cobj_mapping_unmap(cobj_mapping& mapping);
// BadInput when the sizes differ.
Result cobj_mapping_copy(const cobj_mapping& source, cobj_mapping& destination);
void cobj_mapping_fill(cobj_mapping& mapping, uint8_t byte);

// Maps the tiles that hold the region, whose origin then counts from the first of them.
Result cobj_instance_map_region(const cobj_surface_instance& image, unsigned part, cobj_region& region,
                                cobj_mapping& mapping);
// The same, with the plane map of what was mapped.
CopyResult cobj_instance_map_subresource(const cobj_surface_instance& image, unsigned part, cobj_plane_map& plane,
                                         cobj_region& region, cobj_mapping& mapping);
CopyResult cobj_instance_map_plane(const cobj_surface_instance& image, unsigned part, cobj_plane_map& plane,
                                   cobj_mapping& mapping);

// From a view to the origin of a plane in the application's memory.
CopyResult cobj_view_copy(const cobj_plane_map& destination, const cobj_surface_view& source);
// The other way. Where the view reaches the edge of a compressed image, partial blocks are written whole.
CopyResult cobj_view_copy_region(const cobj_surface_view& destination, const cobj_plane_map& source);
// Between two views of one size.
CopyResult cobj_view_copy_full(const cobj_surface_view& destination, const cobj_surface_view& source);

}  // namespace quor

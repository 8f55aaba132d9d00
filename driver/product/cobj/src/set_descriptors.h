// What the texture unit is told about a surface set. The caller holds the set's lock.
#pragma once

#include "cobj/surface_set.h"

namespace quor {

inline unsigned base_level_of(const cobj_surface_set& set) { return set.min_lod >> gpu::kLodFractionBits; }
inline unsigned last_level_of(const cobj_surface_set& set) { return div_round_up<unsigned>(set.max_lod, gpu::kLodOne); }

// Null for a layer or a level that the set has no room for.
const cobj_surface_view* cobj_set_find_view(const cobj_surface_set& set, unsigned layer, unsigned level, unsigned face);

// One two-dimensional layer. Its plane records point at the start of its images, and the descriptor holds its origin.
bool cobj_set_is_simple_2d(const cobj_surface_set& set);
unsigned cobj_set_descriptor_plane_count(const cobj_surface_set& set);
// The origin of the base level's view, scaled to level 0.
cobj_extent cobj_set_base_origin(const cobj_surface_set& set);
// The extent that the descriptor holds.
cobj_extent cobj_set_view_extent(const cobj_surface_set& set);
// The pixel at which the view's plane record points.
cobj_extent cobj_set_record_origin(const cobj_surface_set& set, const cobj_surface_view& view);

gpu::TextureDescriptor cobj_set_pack_descriptor(const cobj_surface_set& set, uint64_t plane_records);
// Fills the snapshot's descriptor and its plane records.
Result cobj_set_build_descriptors(const cobj_surface_set& set, cmem_gpu_heap& heap, cobj_set_instance& snapshot);

}  // namespace quor

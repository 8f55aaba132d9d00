#pragma once

#include <span>

#include "cmem/array.h"
#include "cobj/convert.h"

namespace quor {

// Packs RGB pixels of floats or half floats into GL_RGB9_E5 words, one for each pixel of `size`, row after row.
void gles_pack_rgb9e5(std::span<uint32_t> words, const cobj_plane_map& source, cobj_extent size);
// Packs the pixels of `size`, of any uncompressed colour format, into `words`, which it sizes, and describes those as
// a linear plane in `packed`. Pixels of other formats than those `gles_pack_rgb9e5` reads are widened in memory from
// `heap`. Fails when memory ran out or the source's format cannot be converted.
Result gles_convert_to_shared_exponent(cmem_heap& heap, cobj_extent size, cmem_array<uint32_t>& words,
                                       cobj_plane_map& packed, const cobj_plane_map& source);

}  // namespace quor

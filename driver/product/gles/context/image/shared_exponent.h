#pragma once

#include <span>

#include "cobj/convert.h"

namespace quor {

// Packs RGB pixels of floats or half floats into GL_RGB9_E5 words, one for each pixel of `size`, row after row.
void gles_pack_rgb9e5(std::span<uint32_t> words, const cobj_plane_map& source, cobj_extent size);

}  // namespace quor

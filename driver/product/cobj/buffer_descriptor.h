// Images as shaders load and store them.
#pragma once

#include "cobj/instance.h"
#include "gpu/descriptors/attribute.h"

namespace quor {

// Part 0 of the image: one layer of it, or all.
gpu::ImageBuffer cobj_part_buffer_descriptor(const cobj_surface_instance& image, std::optional<uint32_t> layer);
// A view of an image that lies in a buffer. Its size is that of the view's rows.
gpu::ImageBuffer cobj_view_buffer_descriptor(const cobj_surface_view& view, std::optional<uint32_t> layer);

}  // namespace quor

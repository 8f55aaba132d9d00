// What an internal draw reads an image subresource as: the view that the descriptor builders take, with a plane record
// for each sample.
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/commands/meta/internal_draw.h"

namespace quor::vulkan {

struct image;
struct subresource_record;

inline constexpr unsigned kMaxInternalSamples = 16;

// The plane records of one texture; the internal_texture_source that refers to them lives no longer.
struct internal_texture_records {
  std::array<gpu::PlaneRecord, kMaxInternalSamples> planes{};
};

// One aspect of the subresource (at `slice` of a 3D level), read in `view_format`, every sample of it. The stencil of a
// format kept as two surfaces is read from its own surface.
internal_texture_source internal_texture_of(const image& image, const subresource_record& record, format_id view_format,
                                            uint32_t aspect, uint32_t slice, internal_texture_records& records);
// Every slice of a 3D level.
internal_texture_source internal_texture_3d_of(const image& image, const subresource_record& record,
                                               format_id view_format, uint32_t aspect,
                                               internal_texture_records& records);

}  // namespace quor::vulkan

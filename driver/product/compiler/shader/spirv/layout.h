// Sizes, strides and alignments of SPIR-V types in bytes, the explicit layout and interpolation decorations applied to
// copies of type records, and the location layout of interface variables.
//
// Explicit strides are kept in the translator's layout dictionary, by the description they belong to; a description
// without an entry has no explicit stride.
#pragma once

#include <cstdint>
#include <optional>

#include "compiler/shader/spirv/translator.h"

namespace quor {

// Lets RelaxedPrecision apply.
inline constexpr uint32_t SPIRV_DECORATE_RELAXED = 1 << 0;

// A size or location count, which stops at the largest 32-bit one instead of wrapping round.
inline constexpr uint32_t spirv_size_clamp(uint64_t size) {
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

void cmpbep_spirv_layout_set(spirv_translator& translator, const void* description, uint32_t value);
std::optional<uint32_t> cmpbep_spirv_layout_get(const spirv_translator& translator, const void* description);

// The bytes of an image or sampler handle, and the distance between two in an array.
uint32_t cmpbep_spirv_handle_size(const spirv_translator& translator, uint32_t opaque);
uint32_t cmpbep_spirv_handle_stride(const spirv_translator& translator, uint32_t opaque);

// `handles_count_one` counts every handle as one byte, as the size of a UniformConstant pointee does.
uint32_t cmpbep_spirv_type_size(const spirv_translator& translator, const spirv_type_record& record,
                                bool handles_count_one);
uint32_t cmpbep_spirv_type_stride(const spirv_translator& translator, const spirv_type_record& record,
                                  bool handles_count_one);
uint32_t cmpbep_spirv_type_alignment(const spirv_translator& translator, const spirv_type_record& record,
                                     bool handles_count_one);

// Makes the element record take `stride` bytes in its array. False after "Out of memory".
bool cmpbep_spirv_set_explicit_stride(spirv_translator& translator, spirv_type_record& element, uint32_t stride);

// Applies the decorations of a set (may be null) to a copy of the record of `type_id`, which `record` holds and
// which it then points at. Flags of SPIRV_DECORATE_*. False after a logged failure.
bool cmpbep_spirv_apply_decorations(spirv_translator& translator, uint32_t type_id, spirv_type_record& record,
                                    const spirv_decoration_set* decorations, uint32_t flags);

// The location layout of a record: a copy in which sizes count locations. `count` receives the record's locations.
bool cmpbep_spirv_location_layout(spirv_translator& translator, const spirv_type_record& record,
                                  spirv_type_record* laid_out, uint32_t* count);

}  // namespace quor

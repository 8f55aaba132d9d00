// The tessellation buffer of a device: the triangles between two adjacent rows of tessellated vertices, for every
// pair of rows that the supported levels produce, precomputed as strips, so that tessellation jobs only copy them. The
// patterns are those of both APIs, made by one encoder (gpu/programs/tess_patterns.h), which gives their layout and
// numbering; the descriptors through which the tessellation programs read them are the device's own.
//
// Built once, on the first pipeline that tessellates, and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "cmem/gpu_heap.h"
#include "cutils/result.h"
#include "gpu/descriptors/attribute.h"
#include "gpu/programs/tess_patterns.h"

namespace quor::vulkan {

struct device_backend;

inline constexpr unsigned kTessellationEntries = tess_patterns::kPatternCount;
inline constexpr unsigned kTessellationEntryBytes = sizeof(tess_patterns::Slot);

struct tessellation_tables {
  bool mutex_ready = false;
  bool built = false;
  std::mutex mutex;
  cmem_gpu_handle patterns;     // kTessellationEntries entries.
  cmem_gpu_handle counts;       // Two arrays of kTessellationEntries bytes.
  cmem_gpu_handle descriptors;  // Used from its first 32-byte boundary.
  uint64_t descriptor_address = 0;
};

// Returns true: the record is ready for tessellation_tables_get.
bool tessellation_tables_init(tessellation_tables& tables);
// Frees what was built.
void tessellation_tables_term(tessellation_tables& tables);
// Builds the tables and their descriptors in `heap` on the first call. OutOfMemory when the record was never set up;
// else the first failure.
Result tessellation_tables_get(tessellation_tables& tables, cmem_gpu_heap& heap);

// The descriptor block, from its first 32-byte boundary: a buffer descriptor over the pattern memory at `patterns`,
// then the attributes through which the tessellation programs read it and the buffers of a draw's work area.
inline constexpr size_t kTessellationDescriptorBytes = 192;
inline constexpr size_t kTessellationAttributesOffset = sizeof(gpu::AttributeBuffer);
// The attribute buffer over the pattern memory at `patterns`, which a draw's work area copies.
gpu::AttributeBuffer tessellation_pattern_buffer(uint64_t patterns);
void tessellation_descriptors_write(std::span<uint8_t, kTessellationDescriptorBytes> block, uint64_t patterns);

// The device service.
Result tessellation_tables_start(device_backend& device);
void tessellation_tables_stop(device_backend& device);

}  // namespace quor::vulkan

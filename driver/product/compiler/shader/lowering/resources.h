// Reads of the state that the driver hands to a shader: internal uniforms, sizes of resources, storage buffers.
//
// On GPUs with shader resource tables the sizes come from the descriptors. `table` is then the resource table under the
// SPIR-V conventions, and may be null for GLSL ES.
#pragma once

#include "compiler/shader/lir/builder.h"

namespace quor {

// The words of gl_quor_non_rmu_buffer, by byte offset.
enum class DriverWord : uint32_t {
  GeometryCountsBuffer = 0,
  GeometryStartsBuffer = 8,
  GeometryIndexBuffer = 16,
  IndexBias = 24,
  PatchInstanceStride = 28,
  WorkgroupCount = 32,
  GeometryVertexBase = 44,
  PrimitivesPerInstance = 48,
  GeometryInstanceStride = 60,
  GeometryGridSize = 64,
  LastLayer = 76,
  FirstVertex = 80,
  FirstInstance = 84,
  BaseVertex = 88,
  BaseInstance = 92,
  WorkgroupOffset = 100,
};

// Reads a uniform, at a byte offset if there is one.
lir::Node* cmpbep_uniform_load(const lir::Builder& b, lir::Symbol* uniform, lir::Node* offset, lir::Type type);
lir::Node* cmpbep_builtin_uniform_load(const lir::Builder& b, BuiltinId builtin, lir::Node* offset, lir::Type type);
lir::Node* cmpbep_internal_buffer_load(const lir::Builder& b, lir::Type type, DriverWord word);
lir::Node* cmpbep_per_view_buffer_load(const lir::Builder& b, lir::Type type, uint32_t offset);

// An inline uniform block lies in the descriptors of its resource table: at 32 bytes a descriptor from the table's
// start, `handle` descriptors in, plus `offset`. `base` receives the table, read as a buffer of `type`.
lir::Node* cmpbep_inline_block_address(const lir::Builder& b, lir::Type type, lir::Node* handle, lir::Node* table,
                                       uint64_t offset, lir::Node** base);

// Derives the resource table of a SPIR-V resource from its descriptor set.
void cmpbep_symbol_assign_srt_index(lir::Symbol* symbol);

// The sampler operand of a texel fetch.
lir::Node* cmpbep_fetch_sampler_index(const lir::Builder& b);

// `dimensions` does not count the layers.
lir::Node* cmpbep_image_size(const lir::Builder& b, lir::Type type, lir::Node* image, lir::Node* table,
                             unsigned dimensions, bool is_array);
lir::Node* cmpbep_texture_size(const lir::Builder& b, lir::Type type, lir::Node* texture, lir::Node* table,
                               lir::Node* lod, unsigned dimensions, bool is_array);
// Of a buffer texture, whose size record holds its texel count whole: a range past the buffer's end has none.
lir::Node* cmpbep_buffer_texture_size(const lir::Builder& b, lir::Type type, lir::Node* texture);
lir::Node* cmpbep_texture_levels_or_samples(const lir::Builder& b, lir::Node* texture, lir::Node* table, lir::Type type,
                                            bool samples);
lir::Node* cmpbep_spirv_sampler_load(const lir::Builder& b, lir::Node* sampler, lir::Node* table);

// The address of a storage buffer, or its size word. A null index means buffer 0.
lir::Node* cmpbep_ssbo_info_load(const lir::Builder& b, lir::Node* index, const lir::Symbol* buffer, bool address);
// The same for an index that may be a constant: a constant zero counts as no index.
lir::Node* cmpbep_ssbo_info_load_at(const lir::Builder& b, lir::Node* index, const lir::Symbol* buffer, bool address);
// Of the array without a size at the end of the buffer. The last index of an empty one is -1.
lir::Node* cmpbep_ssbo_array_length(const lir::Builder& b, lir::Node* index, uint32_t stride, uint32_t offset,
                                    const lir::Symbol* buffer);
lir::Node* cmpbep_ssbo_last_index(const lir::Builder& b, lir::Node* index, uint32_t stride, uint32_t offset,
                                  const lir::Symbol* buffer);

// The address of the buffer at a binding of the atomic counters.
lir::Node* cmpbep_atomic_counter_buffer(const lir::Builder& b, lir::Node* binding);

// The element address with one index more: the outermost, or the innermost.
lir::Node* cmpbep_copy_node_with_operand_at_1(const lir::Builder& b, const lir::Node* address, lir::Node* index);
lir::Node* cmpbep_copy_node_with_operand_last(const lir::Builder& b, const lir::Node* address, lir::Node* index);

}  // namespace quor

// Reads of the state that the driver hands to a shader: internal uniforms, sizes of resources, storage buffers.
#include "compiler/shader/lowering/resources.h"

#include <vector>

namespace quor {

using namespace lir;

namespace {

// The resource tables of GLSL ES. Under the SPIR-V conventions descriptor set 0 is table kFirstSetTable.
enum ResourceTable : uint32_t {
  kImageTable = 2,
  kTextureTable = 3,
  kSamplerTable = 4,
  kBufferTable = 5,
  kCounterTable = 13,
  kFirstSetTable = kEsslOnSpirvTable
};

// The fields of a descriptor, by byte offset.
enum DescriptorField : uint32_t {
  kSamplerBits = 3,
  kWidth = 4,
  // Buffers lay out the same bytes differently. This 32-bit size covers the bytes that hold kWidth
  // and kHeight in an image or texture, so a field may only be read from a descriptor of the
  // matching kind.
  kBufferBytes = 4,
  kHeight = 6,
  kBufferAddress = 8,
  kLevels = 10,
  kSamples = 12,
  kLayers = 24,
  kDepth = 28,
};
constexpr uint32_t kDescriptorBytes = 32;

// The entries of the internal uniforms that stand in for descriptors.
constexpr uint32_t kSizesEntryBytes = 16;
// Each entry holds a 16-bit level count and, at byte 2, an 8-bit sample count.
constexpr uint32_t kSpirvSizesEntryBytes = 4;
constexpr uint32_t kSpirvSamplesOffset = 2;
// An entry is the buffer's address followed, at byte 8, by the index of its last element. This is
// the layout without split tables; cmpbep_ssbo_info_load chooses between the two.
constexpr uint32_t kBufferEntryBytes = 16;
constexpr uint32_t kBufferLastIndexOffset = 8;

Node* as_index(const Builder& b, Node* handle) {
  return b.resize(b.bitcast(cmpbep_type_with_kind(handle->type, lir::Kind::Int), handle), Size::B32);
}

// Computes handle * entry_bytes + field: handle 3 with 16-byte entries and field 8 gives 56. A
// null handle means entry 0 and needs no multiplication. If the field is 0 too, the result is
// null, which cmpbep_uniform_load takes as "no offset", so other users must be ready for null.
Node* entry_offset(const Builder& b, Node* handle, uint32_t entry_bytes, uint32_t field = 0) {
  if (!handle) return field ? cmpbep_const_int(b, field) : nullptr;
  Node* offset = b.int_op(CMPBE_OP_IMUL, as_index(b, handle), entry_bytes);
  return field ? b.int_op(CMPBE_OP_IADD, offset, field) : offset;
}

// A SPIR-V shader's own table index is a word.
Node* cmpbep_srt_table_index(const Builder& b, ResourceTable essl_table, Node* table) {
  return b.resize(cmpbep_context_int_constant_by_input(b, essl_table, table), Size::B32);
}

// The byte offset of a field of descriptor `index` from the start of its table.
Node* cmpbep_descriptor_address(const Builder& b, Node* index, DescriptorField field) {
  // Never null, even for a null index, because no DescriptorField lies at byte 0. descriptor_field
  // relies on that, as it passes the result straight on as an operand.
  return entry_offset(b, index, kDescriptorBytes, field);
}

Node* descriptor_field(const Builder& b, Type type, Node* index, Node* table, DescriptorField field) {
  return b.node(CMPBE_OP_UNIFORM_LOAD, type,
                {b.node(CMPBE_OP_TABLE_BASE, kI32, {table}), cmpbep_descriptor_address(b, index, field)});
}

// The size of a buffer in bytes.
Node* cmpbep_descriptor_word4(const Builder& b, Node* index, Node* table) {
  return descriptor_field(b, kI32, index, table, kBufferBytes);
}

// The address of a buffer.
Node* cmpbep_descriptor_pointer8(const Builder& b, Node* index, Node* table) {
  return descriptor_field(b, kGlobalPointer, index, table, kBufferAddress);
}

// The two top bits of a sampler's fourth byte, as a 32-bit word.
Node* cmpbep_descriptor_byte3_top_bits(const Builder& b, Node* index, Node* table) {
  constexpr uint32_t kTopBitsShift = 6;
  Node* bits = descriptor_field(b, kI8, index, table, kSamplerBits);
  // The shift is logical and done in 8 bits, so the result is 0 to 3: a byte of 0xC0 gives 3.
  return b.resize(b.int_op(CMPBE_OP_LSR, bits, kTopBitsShift), Size::B32);
}

// The sizes less one, with the layers in the last lane.
Node* cmpbep_descriptor_size_vector(const Builder& b, Type type, Node* index, Node* table, unsigned dimensions,
                                    bool has_layers) {
  constexpr DescriptorField kAxes[] = {kWidth, kHeight, kDepth};
  std::vector<Node*> lanes;
  // `dimensions` may be at most 3, the length of kAxes. Lanes that are neither an axis nor the
  // layers become 0, which turns into a size of 1 once the callers add one. A one-dimensional
  // array read into three lanes gives width, 0, layers.
  for (unsigned i = 0; i < type.lanes; ++i) {
    const bool is_layers = has_layers && i + 1 == type.lanes;
    lanes.push_back(is_layers || i < dimensions
                        ? descriptor_field(b, kI16, index, table, is_layers ? kLayers : kAxes[i])
                        : cmpbep_const_zero(b, kI16));
  }
  return b.resize(b.vector(lanes), type.size);
}

// The low four bits hold the last level, so the count runs from 1 to 16: a field ending in 0xA
// means 11 levels.
Node* cmpbep_descriptor_level_count(const Builder& b, Node* index, Node* table) {
  constexpr uint32_t kLastLevelMask = 15;
  return b.int_op(CMPBE_OP_IADD,
                  b.int_op(CMPBE_OP_AND, descriptor_field(b, kI16, index, table, kLevels), kLastLevelMask), 1);
}

Node* cmpbep_descriptor_sample_count(const Builder& b, Node* index, Node* table) {
  constexpr uint32_t kLog2SamplesShift = 13;
  Node* log2 = b.int_op(CMPBE_OP_LSR, descriptor_field(b, kI16, index, table, kSamples), kLog2SamplesShift);
  // The top three bits hold the logarithm of the count: 0x4000 >> 13 is 2, and 1 << 2 gives 4
  // samples.
  return b.op(CMPBE_OP_SHL, cmpbep_const_splat(b, kI16, 1), log2);
}

Node* buffer_word_load(const Builder& b, BuiltinId buffer, Type type, uint32_t offset) {
  Symbol* symbol = cmpbep_builtin_uniform_get(b.context(), buffer);
  return b.node(CMPBE_OP_UNIFORM_LOAD, type,
                {cmpbe_build_opcode59(b, pointer32(Space::Uniform), symbol), cmpbep_const_int(b, offset)});
}

// Operand 0 is the base pointer, so the outermost index goes in right after it and the innermost
// at the end. The operands are copied, which leaves `address` itself unchanged for its other
// users. Indices narrower than 32 bits are widened and 64-bit ones keep their width.
Node* with_index(const Builder& b, const Node* address, Node* index, bool outermost) {
  std::vector<Node*> operands(address->operands.begin(), address->operands.end());
  operands.insert(outermost ? operands.begin() + 1 : operands.end(),
                  b.resize(index, std::max(index->type.size, Size::B32)));
  return b.node(CMPBE_OP_ELEMENT_ADDRESS, address->type, operands);
}

}  // namespace

Node* cmpbep_uniform_load(const Builder& b, Symbol* uniform, Node* offset, Type type) {
  Node* base = cmpbe_build_opcode59(b, pointer32(uniform->space), uniform);
  Node* start = cmpbe_build_opcode64(b, kI32, uniform);
  // The offset counts from the uniform's own start and is widened with its sign. Without an offset
  // no addition is built.
  return b.node(CMPBE_OP_UNIFORM_LOAD, type, {base, offset ? b.iadd(start, b.resize(offset, Size::B32, true)) : start});
}

Node* cmpbep_builtin_uniform_load(const Builder& b, BuiltinId builtin, Node* offset, Type type) {
  Symbol* uniform = cmpbep_builtin_uniform_get(b.context(), builtin);
  // The symbol is shared by all loads of this builtin. Repeated calls write the same table index,
  // so their order does not matter.
  cmpbep_metadata_set_int(uniform->metadata, key::kSrtIndex, 0);
  return cmpbep_uniform_load(b, uniform, offset, type);
}

Node* cmpbep_internal_buffer_load(const Builder& b, Type type, DriverWord word) {
  return buffer_word_load(b, BuiltinId::NonRmuBuffer, type, static_cast<uint32_t>(word));
}

Node* cmpbep_per_view_buffer_load(const Builder& b, Type type, uint32_t offset) {
  return buffer_word_load(b, BuiltinId::NonRmuPerViewBuffer, type, offset);
}

Node* cmpbep_inline_block_address(const Builder& b, Type type, Node* handle, Node* table, uint64_t offset,
                                  Node** base) {
  // Works in the width of `handle`, in bytes: handle 2 and offset 12 give 76. The result is
  // relative to `*base`, which is set on every call, so the two must be used together.
  Node* address = b.imul(handle, cmpbep_const_splat(b, handle->type, kDescriptorBytes));
  if (offset != 0) address = b.iadd(address, cmpbep_const_splat(b, handle->type, offset));
  *base = b.node(CMPBE_OP_TABLE_BASE, type, {table});
  return address;
}

// Needs the descriptor set in the symbol's metadata, and must run before cmpbep_ssbo_info_load
// reads kSrtIndex back for a SPIR-V buffer.
void cmpbep_symbol_assign_srt_index(Symbol* symbol) {
  cmpbep_metadata_set_int(symbol->metadata, key::kSrtIndex,
                          cmpbep_metadata_get_int(symbol->metadata, key::kDescriptorSet) + kFirstSetTable);
}

Node* cmpbep_fetch_sampler_index(const Builder& b) {
  return cmpbep_const_splat(b, kI16,
                            cmpbep_context_has_shader_resource_tables(b.context()) ? uint32_t{kSamplerTable} : 0);
}

Node* cmpbep_image_size(const Builder& b, Type type, Node* image, Node* table, unsigned dimensions, bool is_array) {
  Node* last = cmpbep_context_has_shader_resource_tables(b.context())
                   ? cmpbep_descriptor_size_vector(b, type, image, cmpbep_srt_table_index(b, kImageTable, table),
                                                   dimensions, is_array)
                   : cmpbep_builtin_uniform_load(b, BuiltinId::ImageSizes, entry_offset(b, image, kSizesEntryBytes),
                                                 cmpbep_type_with_size_class(type, Size::B32));
  // Both sources hold the size less one, which lets 16 bits describe an extent of 65536. The value
  // is therefore resized to the result's width before the 1 is added; added in 16 bits, 65535
  // would wrap to 0.
  return b.int_op(CMPBE_OP_IADD, b.resize(last, type.size), 1);
}

Node* cmpbep_texture_size(const Builder& b, Type type, Node* texture, Node* table, Node* lod, unsigned dimensions,
                          bool is_array) {
  constexpr unsigned kLayerLane = 2;
  // Three lanes are read whatever `type` asks for, because the layers have their fixed place in
  // lane 2 even when the texture has a single dimension.
  const Type all = cmpbep_type_with_lanes(type, 3);
  Node* last = cmpbep_context_has_shader_resource_tables(b.context())
                   ? cmpbep_descriptor_size_vector(b, all, texture, cmpbep_srt_table_index(b, kTextureTable, table),
                                                   dimensions, is_array)
                   : cmpbep_builtin_uniform_load(b, BuiltinId::TextureSizes, entry_offset(b, texture, kSizesEntryBytes),
                                                 cmpbep_type_with_size_class(all, Size::B16));
  Node* sizes = b.int_op(CMPBE_OP_IADD, b.resize(last, type.size), 1);

  Node* extent = b.take_lanes(sizes, type.lanes - is_array);
  if (lod && !cmpbep_const_is_zero(lod)) {
    // Each level halves the extent, rounding down, but never below 1: a width of 100 is 12 at
    // level 3 and 1 at level 7. A negative level counts as 0. The layers are taken from `sizes`
    // further down, so they are not shifted.
    Node* level = b.int_op(CMPBE_OP_SMAX, b.resize(lod, type.size, true), 0);
    extent = b.int_op(CMPBE_OP_SMAX, b.op(CMPBE_OP_ASR, extent, b.resize_lanes(level, extent->type.lanes)), 1);
  }
  return is_array ? b.vector({extent, b.lane(sizes, kLayerLane)}) : extent;
}

Node* cmpbep_buffer_texture_size(const Builder& b, Type type, Node* texture) {
  if (cmpbep_context_has_shader_resource_tables(b.context()))
    return cmpbep_texture_size(b, type, texture, nullptr, nullptr, 1, false);
  // Loaded as 32 bits, since a texel count can exceed the 16 bits that cmpbep_texture_size reads
  // per lane.
  Node* texels = cmpbep_builtin_uniform_load(b, BuiltinId::TextureSizes, entry_offset(b, texture, kSizesEntryBytes),
                                             cmpbep_type_with_size_class(type, Size::B32));
  return b.resize(texels, type.size);
}

Node* cmpbep_texture_levels_or_samples(const Builder& b, Node* texture, Node* table, Type type, bool samples) {
  if (cmpbep_context_has_shader_resource_tables(b.context())) {
    table = cmpbep_srt_table_index(b, kTextureTable, table);
    return b.resize(
        samples ? cmpbep_descriptor_sample_count(b, texture, table) : cmpbep_descriptor_level_count(b, texture, table),
        type.size);
  }
  // For texture 5 the levels lie at byte 20 and the samples at byte 22. Both are stored as
  // finished counts, unlike the descriptor fields, which need decoding.
  Node* offset = entry_offset(b, texture, kSpirvSizesEntryBytes, samples ? kSpirvSamplesOffset : 0);
  Symbol* sizes = cmpbep_builtin_uniform_get(b.context(), BuiltinId::TextureSizesSpirv);
  return b.resize(cmpbep_uniform_load(b, sizes, offset, samples ? kI8 : kI16), type.size);
}

Node* cmpbep_spirv_sampler_load(const Builder& b, Node* sampler, Node* table) {
  if (!cmpbep_context_has_shader_resource_tables(b.context())) {
    // There is one byte per sampler, so the index serves directly as the byte offset. The result
    // is 8 bits wide here but 32 bits when it comes from a descriptor.
    return cmpbep_builtin_uniform_load(b, BuiltinId::SamplerSpirv, as_index(b, sampler), kI8);
  }
  return cmpbep_descriptor_byte3_top_bits(b, sampler, cmpbep_srt_table_index(b, kSamplerTable, table));
}

// The size word has two meanings. It is a size in bytes with resource tables or under gfx_hal, and
// the index of the last element otherwise. cmpbep_ssbo_array_length repeats this choice, and both
// must change together. `buffer` is only read for SPIR-V with resource tables.
Node* cmpbep_ssbo_info_load(const Builder& b, Node* index, const Symbol* buffer, bool address) {
  Context& context = b.context();
  if (cmpbep_context_has_shader_resource_tables(context)) {
    Node* own_table =
        context.is_spirv() ? cmpbep_const_int(b, cmpbep_metadata_get_int(buffer->metadata, key::kSrtIndex)) : nullptr;
    Node* table = cmpbep_srt_table_index(b, kBufferTable, own_table);
    return address ? cmpbep_descriptor_pointer8(b, index, table) : cmpbep_descriptor_word4(b, index, table);
  }
  const auto load = [&](BuiltinId table, Type type, uint32_t entry_bytes, uint32_t field) {
    return cmpbep_uniform_load(b, cmpbep_builtin_uniform_get(context, table),
                               entry_offset(b, index, entry_bytes, field), type);
  };
  const bool split_tables = context.options.gfx_hal;
  // In the shared table, buffer 2 has its address at byte 32 and its last index at byte 40. Split
  // tables pack the addresses without gaps and keep the sizes in a table of their own.
  if (address)
    return load(BuiltinId::Ssbo, kGlobalPointer,
                split_tables ? cmpbep_type_size_bytes(kGlobalPointer) : kBufferEntryBytes, 0);
  if (split_tables) return load(BuiltinId::SsboMaxSize, kI32, cmpbep_type_size_bytes(kI32), 0);
  return load(BuiltinId::Ssbo, kI32, kBufferEntryBytes, kBufferLastIndexOffset);
}

Node* cmpbep_ssbo_info_load_at(const Builder& b, Node* index, const Symbol* buffer, bool address) {
  // Turning a constant zero into null lets entry_offset drop the multiplication.
  return cmpbep_ssbo_info_load(b, index && cmpbep_const_is_zero(index) ? nullptr : index, buffer, address);
}

Node* cmpbep_atomic_counter_buffer(const Builder& b, Node* binding) {
  if (cmpbep_context_has_shader_resource_tables(b.context())) {
    return cmpbep_descriptor_pointer8(b, binding, cmpbep_srt_table_index(b, kCounterTable, nullptr));
  }
  // Without resource tables this is a plain array of pointers, one for each binding.
  return cmpbep_builtin_uniform_load(b, BuiltinId::AtomicCounters,
                                     entry_offset(b, binding, cmpbep_type_size_bytes(kGlobalPointer)), kGlobalPointer);
}

Node* cmpbep_ssbo_array_length(const Builder& b, Node* index, uint32_t stride, uint32_t offset, const Symbol* buffer) {
  Node* word = cmpbep_ssbo_info_load_at(b, index, buffer, false);
  const bool is_byte_size = b.context().options.gfx_hal || cmpbep_context_has_shader_resource_tables(b.context());
  // The word is the last index here, so `stride` and `offset` play no part, and -1 gives a length
  // of 0.
  if (!is_byte_size) return b.int_op(CMPBE_OP_IADD, word, 1);
  // The signed maximum must come before the unsigned division, or a buffer that ends before
  // `offset` would give a huge length: 8 bytes with offset 16 is -8 and becomes 0. With 100 bytes,
  // offset 16 and stride 12 the length is 7. An incomplete last element is not counted, and
  // `stride` must not be 0.
  return b.int_op(CMPBE_OP_UDIV, b.int_op(CMPBE_OP_SMAX, b.int_op(CMPBE_OP_ISUB, word, offset), 0), stride);
}

// For an empty array the -1 is also the largest unsigned number, so a signed and an unsigned
// comparison against it give opposite answers.
Node* cmpbep_ssbo_last_index(const Builder& b, Node* index, uint32_t stride, uint32_t offset, const Symbol* buffer) {
  return b.int_op(CMPBE_OP_ISUB, cmpbep_ssbo_array_length(b, index, stride, offset, buffer), 1);
}

Node* cmpbep_copy_node_with_operand_at_1(const Builder& b, const Node* address, Node* index) {
  return with_index(b, address, index, true);
}

Node* cmpbep_copy_node_with_operand_last(const Builder& b, const Node* address, Node* index) {
  return with_index(b, address, index, false);
}

}  // namespace quor

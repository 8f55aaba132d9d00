#include "qbs2/schema.h"

#include <cstring>
#include <type_traits>

#include "cutils/bits.h"

namespace quor::qbs2 {
namespace {

#define LIMIT(name, maximum) constexpr Limit k_##name = {#name "_MAX_VALUE_ALLOWED", maximum}
LIMIT(VEHW_core, 29);
LIMIT(VELA_lang, 8);
LIMIT(symbol_flags, symbol_flags_MAX_VALUE_ALLOWED);
LIMIT(SYMB_semantics, SYMB_semantics_MAX_VALUE_ALLOWED);
LIMIT(RELO_kind, 13);
LIMIT(TPGE_scalar_type, 4);
LIMIT(TPGE_scalar_size, 3);
LIMIT(TPGE_precision, 3);
LIMIT(TPGE_aux_qualifier, 63);
LIMIT(TPIB_layout, 15);
LIMIT(TPIB_kind, 3);
LIMIT(TPPO_address_space, 3);
LIMIT(MTES_primitive_mode, 3);
LIMIT(MTES_vertex_spacing, 3);
LIMIT(MTES_ordering, 2);
LIMIT(MGEO_input_primitive_mode, 6);
LIMIT(MGEO_output_primitive_mode, 3);
LIMIT(KPAR_flags, 1);
LIMIT(BLDM_flags, 0x7FFF);
LIMIT(ACHN_kind, 6);
LIMIT(FSHA_flags, 0x33FD07FF);
LIMIT(FSHA_variant, FSHA_variant_MAX_VALUE_ALLOWED);

template <typename T>
constexpr const char* plain_type_name() {
  if (std::is_same_v<T, b8>) return "b8";
  if (std::is_signed_v<T>) return "s32";
  return sizeof(T) == sizeof(u8) ? "u8" : sizeof(T) == sizeof(u16) ? "u16" : "u32";
}

template <typename T>
constexpr Chunk chunk_in = chunk_of(static_cast<std::remove_pointer_t<T>*>(nullptr));

// The rows of a record's layout. `R` is the record.
#define AT(field_kind, field) .kind = FieldKind::field_kind, .name = #field, .offset = offsetof(R, field)
#define PLAIN(type) .type_name = plain_type_name<type>(), .memory_width = sizeof(type), .file_width = sizeof(type)
#define LIMITED(type, width) \
  .type_name = "cmpbe_chunk_" #type, .memory_width = sizeof(cmpbe_chunk_##type), .file_width = width, .limit = &k_##type
#define COUNTED_BY(count) .count_offset = offsetof(R, count), .count_width = sizeof(R::count)

#define NUMBER(field) \
  { AT(Scalar, field), PLAIN(decltype(R::field)) }
#define BOOLEAN(field) \
  { AT(Boolean, field), PLAIN(b8) }
#define COUNT(field) \
  { AT(Count, field), PLAIN(decltype(R::field)) }
#define ENUM(field, type, width) \
  { AT(Scalar, field), LIMITED(type, width) }
#define RESERVED(width) \
  { .kind = FieldKind::Reserved, .file_width = width }
#define EMBEDDED(field) \
  { AT(Embedded, field), .chunk = chunk_in<decltype(R::field)> }
#define OPTIONAL(field) \
  { AT(Optional, field), .chunk = chunk_in<decltype(R::field)> }
#define ONE_OF(field) \
  { AT(Alternative, field), .chunk = chunk_in<decltype(R::field)> }
#define MEMORY_ONLY(field) \
  { AT(MemoryOnly, field), .chunk = chunk_in<decltype(R::field)> }
#define CHUNKS(field, count) \
  { AT(Chunks, field), .chunk = chunk_in<decltype(R::field)>, COUNTED_BY(count) }
#define NUMBERS(field, count) \
  { AT(Scalars, field), PLAIN(std::remove_pointer_t<decltype(R::field)>), COUNTED_BY(count) }
#define ENUMS(field, type, width, count) \
  { AT(Scalars, field), LIMITED(type, width), COUNTED_BY(count) }

#define UNION_RECORD(tag, first_text_key, union_name, ...)                                                   \
  namespace tag {                                                                                            \
  using R = cmpbe_chunk_##tag;                                                                               \
  constexpr Field kFields[] = {__VA_ARGS__};                                                                 \
  constexpr ChunkSchema kSchema = {#tag, sizeof(R), ChunkForm::Record, kFields, first_text_key, union_name}; \
  }
#define RECORD(tag, first_text_key, ...) UNION_RECORD(tag, first_text_key, nullptr, __VA_ARGS__)
#define BYTES(tag, form)                                                                  \
  namespace tag {                                                                         \
  constexpr ChunkSchema kSchema = {#tag, sizeof(cmpbe_chunk_##tag), ChunkForm::form, {}}; \
  }

// clang-format off
BYTES(STRI, String)
BYTES(DBUG, Blob)
BYTES(OBJC, Blob)
BYTES(BINS, Blob)

UNION_RECORD(QBS2, 232, "block_qbs2", {AT(Version, version), PLAIN(u32)}, EMBEDDED(vehw), ONE_OF(cble), ONE_OF(ccom),
             ONE_OF(cfra), ONE_OF(cver), ONE_OF(ctsc), ONE_OF(ctse), ONE_OF(cgeo), OPTIONAL(ssrc), OPTIONAL(variants),
             MEMORY_ONLY(momd))
RECORD(VEHW, 244, ENUM(core, VEHW_core, 4), NUMBER(major), NUMBER(minor))
RECORD(SSRC, 460, NUMBER(extra), COUNT(nb_bins), CHUNKS(shader_sources, nb_bins))
RECORD(MOMD, 462, NUMBER(prealloc_uni_buffers), NUMBER(prealloc_fau), NUMBER(ble_preserve_registers),
       NUMBER(essl_on_spirv), NUMBER(atest_wait_on_6_7), NUMBER(gfx_hal), NUMBER(robustness), NUMBER(unsafe_math),
       NUMBER(signed_zeros), NUMBER(per_sample_shading), NUMBER(max_prealloc_addr), COUNT(nof_rloc),
       CHUNKS(rloc, nof_rloc), COUNT(nof_ploc), NUMBER(reg_preloads), CHUNKS(ploc, nof_ploc), COUNT(nof_syms),
       NUMBERS(sym_rt, nof_syms), CHUNKS(syms, nof_syms))
RECORD(PLOC, 478, NUMBER(reg_offset), NUMBER(size), NUMBER(orig_offset))

// Symbols
RECORD(SSYM, 251, COUNT(count), CHUNKS(symb, count))
RECORD(SYMB, 252, EMBEDDED(name), ENUM(flags, symbol_flags, 2), ENUM(semantics, SYMB_semantics, 1), RESERVED(1),
       NUMBER(address), NUMBER(binding), NUMBER(location), EMBEDDED(type), COUNT(nof_rloc), CHUNKS(rloc, nof_rloc),
       COUNT(nof_relo), CHUNKS(relo, nof_relo), COUNT(nof_fixp), CHUNKS(fixp, nof_fixp), OPTIONAL(sini),
       MEMORY_ONLY(symd))
RECORD(RLOC, 311, NUMBER(sym_idx), NUMBER(reg_offset), NUMBER(uni_offset), NUMBER(size))
RECORD(RELO, 315, NUMBER(offset), ENUM(kind, RELO_kind, 2), NUMBER(section_idx), RESERVED(1))
RECORD(FIXP, 318, NUMBER(kind), NUMBER(offset), NUMBER(value), BOOLEAN(needs_high), RESERVED(1), RESERVED(2))
RECORD(SINI, 322, COUNT(count), NUMBERS(values, count))
RECORD(SYMD, 323, NUMBER(size), NUMBER(alignment), NUMBER(addressspace), NUMBER(srt_index), NUMBER(sym_restrict),
       BOOLEAN(may_read_yuv), OPTIONAL(named_name))

// Types
UNION_RECORD(TYPE, 264, "block_type", ONE_OF(tpac), ONE_OF(tpar), ONE_OF(tpge), ONE_OF(tpib), ONE_OF(tpma),
             ONE_OF(tppo), ONE_OF(tpqu), ONE_OF(tppr), ONE_OF(tppw), ONE_OF(tpsa), ONE_OF(tpst))
RECORD(TPAC, 275, NUMBER(offset))
RECORD(TPAR, 276, NUMBER(array_size), EMBEDDED(element_type))
RECORD(TPGE, 278, ENUM(scalar_type, TPGE_scalar_type, 1), NUMBER(vector_size), ENUM(scalar_size, TPGE_scalar_size, 1),
       ENUM(precision, TPGE_precision, 1), NUMBER(stride), ENUM(aux_qualifier, TPGE_aux_qualifier, 1),
       NUMBER(component), RESERVED(2))
RECORD(TPIB, 285, ENUM(layout, TPIB_layout, 1), ENUM(kind, TPIB_kind, 1), RESERVED(2), NUMBER(stride),
       COUNT(nof_members), CHUNKS(tpse, nof_members), OPTIONAL(instance_name))
RECORD(TPSE, 290, EMBEDDED(name), NUMBER(offset), RESERVED(2), NUMBER(xfb_offset), ENUM(flags, symbol_flags, 2),
       NUMBER(location), NUMBER(semantics), EMBEDDED(type))
RECORD(TPMA, 297, NUMBER(nof_columns), BOOLEAN(is_row_major), NUMBER(major_stride), EMBEDDED(column_type))
RECORD(TPPO, 301, ENUM(scalar_size, TPGE_scalar_size, 1), ENUM(address_space, TPPO_address_space, 1), RESERVED(2),
       EMBEDDED(pointed_type))
RECORD(TPQU, 304, ENUM(scalar_size, TPGE_scalar_size, 1), RESERVED(1), RESERVED(2))
RECORD(TPPR, 305, ENUM(scalar_size, TPGE_scalar_size, 1), RESERVED(1), RESERVED(2))
RECORD(TPPW, 306, ENUM(scalar_size, TPGE_scalar_size, 1), RESERVED(1), RESERVED(2))
RECORD(TPSA, 307, NUMBER(kind))
RECORD(TPST, 308, NUMBER(stride), COUNT(nof_members), EMBEDDED(type_name), CHUNKS(tpse, nof_members))

// Executable binaries
RECORD(EBIN, 331, NUMBER(rt_num), NUMBER(aux_idx), COUNT(nof_rloc), COUNT(nof_epta), CHUNKS(rloc, nof_rloc),
       CHUNKS(epta, nof_epta), NUMBER(data_section_offset), EMBEDDED(fsha), OPTIONAL(entrypoint_name), OPTIONAL(dbug),
       OPTIONAL(grel), OPTIONAL(bfre), OPTIONAL(vlkn), EMBEDDED(objc), OPTIONAL(fnmd))
RECORD(EPTA, 342, EMBEDDED(sym_lhs_name), NUMBER(sym_lhs_offset), EMBEDDED(sym_rhs_name), NUMBER(sym_rhs_offset))
RECORD(FSHA, 346, NUMBER(tls_size), NUMBER(offset), NUMBER(nof_reg), NUMBER(nof_rmu), ENUM(flags, FSHA_flags, 4),
       ENUM(variant, FSHA_variant, 4))
RECORD(GREL, 352, COUNT(nof_global_relo), CHUNKS(relo, nof_global_relo))
UNION_RECORD(BFRE, 353, "block_bfre", NUMBER(allow_merging_workgroups), NUMBER(allow_forward_pixel_kill), RESERVED(2),
             ONE_OF(spdb), ONE_OF(spdc), ONE_OF(spdf), ONE_OF(spdv), OPTIONAL(pdsc))
RECORD(SPDb, 360, NUMBER(ffbd_hi), NUMBER(ffbd_lo))
RECORD(SPDc, 362, NUMBER(preload_compute), RESERVED(2))
RECORD(SPDf, 363, NUMBER(preload_fragment), RESERVED(2), COUNT(rt_count), NUMBERS(rt_index, rt_count),
       ENUMS(size, TPGE_scalar_size, 1, rt_count), ENUMS(type, TPGE_scalar_type, 1, rt_count),
       NUMBERS(return_addr, rt_count))
RECORD(SPDv, 368, NUMBER(preload_vertex), RESERVED(2))
RECORD(PDSC, 369, NUMBER(varying0), NUMBER(varying1), NUMBER(primary_shader_wait), RESERVED(1), RESERVED(2))
RECORD(VLKN, 372, NUMBER(used_set_bitmask), RESERVED(2))
RECORD(FNMD, 373, NUMBER(feature_set), NUMBER(mrtt), COUNT(nof_tvar), ENUMS(tvar, FSHA_variant, 4, nof_tvar),
       NUMBER(is_other_function), NUMBER(is_vertex_piece), RESERVED(2), EMBEDDED(pilot_name), EMBEDDED(late_codegen),
       NUMBER(attrib_mask), COUNT(nof_rt), CHUNKS(ret_labels, nof_rt))

// Stages
RECORD(CMMN, 384, EMBEDDED(vela), EMBEDDED(sinp), EMBEDDED(sout), EMBEDDED(suni), EMBEDDED(simg), EMBEDDED(ssmp),
       EMBEDDED(s3bo), EMBEDDED(ubuf), NUMBER(epilogue_jump_offset), COUNT(nof_ebin), CHUNKS(ebin, nof_ebin),
       OPTIONAL(cxfb))
RECORD(VELA, 395, ENUM(lang, VELA_lang, 4))
RECORD(UBUF, 330, COUNT(count), NUMBERS(sizes, count))
RECORD(CXFB, 396, NUMBER(stride_0), NUMBER(stride_1), NUMBER(stride_2), NUMBER(stride_3), COUNT(count),
       CHUNKS(cxfe, count))
RECORD(CXFE, 401, NUMBER(buffer), NUMBER(offset))
RECORD(CBLE, 247, EMBEDDED(suni), EMBEDDED(ubuf), EMBEDDED(svar), EMBEDDED(ebin))
RECORD(CCOM, 382, EMBEDDED(cmmn), EMBEDDED(kern))
RECORD(KERN, 403, EMBEDDED(name), COUNT(nof_kpar), CHUNKS(kpar, nof_kpar), NUMBER(workgroup_local_size),
       NUMBER(thread_limit_hint), RESERVED(2), OPTIONAL(workgroup_size))
RECORD(KPAR, 408, EMBEDDED(declared_name), EMBEDDED(uniform_name), ENUM(flags, KPAR_flags, 4))
RECORD(KWGS, 411, NUMBER(x), NUMBER(y), NUMBER(z))
RECORD(CFRA, 414, EMBEDDED(cmmn), OPTIONAL(output_vars), OPTIONAL(lcal), OPTIONAL(bldm), OPTIONAL(alpha_info),
       OPTIONAL(spas))
RECORD(FOTV, 420, COUNT(nb_outputs), RESERVED(1), RESERVED(2), CHUNKS(outputs, nb_outputs))
RECORD(OUTV, 421, EMBEDDED(name), EMBEDDED(type), NUMBER(location), NUMBER(nb_locations_used))
RECORD(LCAL, 425, NUMBER(local_storage_size), RESERVED(1), RESERVED(2))
RECORD(BLDM, 426, ENUM(flags, BLDM_flags, 4))
RECORD(AINF, 427, COUNT(count), CHUNKS(achn, count))
RECORD(ACHN, 428, EMBEDDED(sampler_name), EMBEDDED(uniform_name), ENUM(kind, ACHN_kind, 1), NUMBER(rt),
       NUMBER(sampler_component), NUMBER(uniform_component))
RECORD(SPAS, 434, NUMBER(resource_read_mask), NUMBER(resource_write_mask))
RECORD(CVER, 436, EMBEDDED(cmmn), OPTIONAL(vmvw))
RECORD(VMVW, 438, NUMBER(num_views), RESERVED(1), RESERVED(2))
RECORD(CTSC, 439, EMBEDDED(cmmn), NUMBER(workgroup_local_size), EMBEDDED(mtes))
RECORD(MTES, 442, NUMBER(n_vertices), ENUM(primitive_mode, MTES_primitive_mode, 1),
       ENUM(vertex_spacing, MTES_vertex_spacing, 1), ENUM(ordering, MTES_ordering, 1), BOOLEAN(point_mode))
RECORD(CTSE, 447, EMBEDDED(cmmn), EMBEDDED(mtes))
RECORD(CGEO, 449, EMBEDDED(cmmn), EMBEDDED(mgeo), OPTIONAL(gsvc))
RECORD(MGEO, 452, NUMBER(n_invocations), NUMBER(max_vertices), BOOLEAN(layered_rendering),
       ENUM(input_primitive_mode, MGEO_input_primitive_mode, 1),
       ENUM(output_primitive_mode, MGEO_output_primitive_mode, 1), RESERVED(1))
RECORD(GSVC, 457, COUNT(nof_layers), RESERVED(2), NUMBERS(index_counts, nof_layers), NUMBER(nof_vertices),
       NUMBER(primitives_generated))
// clang-format on

#define SCHEMA_ADDRESS(tag) &tag::kSchema,
constexpr const ChunkSchema* kSchemas[] = {QUOR_QBS2_CHUNKS(SCHEMA_ADDRESS)};

std::byte* at(const void* record, size_t offset) { return static_cast<std::byte*>(const_cast<void*>(record)) + offset; }

u32 load_number(const std::byte* place, size_t width) {
  u32 value = 0;
  std::memcpy(&value, place, width);
  return value;
}

void store_number(std::byte* place, size_t width, u32 value) { std::memcpy(place, &value, width); }

}  // namespace

const ChunkSchema& schema_of(Chunk chunk) { return *kSchemas[to_underlying(chunk)]; }

const ChunkSchema& Field::child() const { return schema_of(chunk); }

size_t Field::element_size() const { return kind == FieldKind::Scalars ? memory_width : child().record_size; }

u32 Field::number(const void* record) const { return load_number(at(record, offset), memory_width); }

void Field::set_number(void* record, u32 value) const {
  store_number(at(record, offset), memory_width, kind == FieldKind::Boolean ? value != 0 : value);
}

u32 Field::count(const void* record) const { return load_number(at(record, count_offset), count_width); }

void Field::set_count(void* record, u32 value) const { store_number(at(record, count_offset), count_width, value); }

std::byte* Field::target(const void* record) const {
  return kind == FieldKind::Embedded ? at(record, offset) : load_unaligned<std::byte*>(at(record, offset));
}

void Field::set_target(void* record, void* pointer) const { store_unaligned(at(record, offset), pointer); }

u32 Field::element(const void* record, u32 index) const {
  return load_number(target(record) + size_t{index} * memory_width, memory_width);
}

void Field::set_element(void* record, u32 index, u32 value) const {
  store_number(target(record) + size_t{index} * memory_width, memory_width, value);
}

u32 ChunkSchema::tag() const { return load_unaligned<u32>(name); }

u32 ChunkSchema::minimum_payload() const {
  u32 size = union_name ? kHeaderSize : 0;
  for (const Field& field : fields) {
    if (field.is_number() || field.kind == FieldKind::Reserved) size += field.file_width;
    if (field.kind == FieldKind::Embedded) size += kHeaderSize + field.child().minimum_payload();
  }
  return size;
}

std::span<const u8> bytes_of(const void* record) {
  auto string = load_unaligned<cmpbe_chunk_STRI>(record);
  return {string.data, string.size};
}

void set_bytes(void* record, std::span<const u8> bytes) {
  store_unaligned(record, cmpbe_chunk_STRI{static_cast<u32>(bytes.size()), bytes.data()});
}

}  // namespace quor::qbs2

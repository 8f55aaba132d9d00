/*
 * Builds a constant table for each chunk, with one row per field, and the accessors that read and
 * write a record through such a row. The macros take offsets, memory widths and child chunks from
 * the record's declaration, so that a row need not repeat them. schema_of() finds a table by the
 * chunk's place in QUOR_QBS2_CHUNKS, and a row that holds a chunk leads on to that chunk's table
 * through child(). The accessors get the record as a bare pointer and pass numbers as u32,
 * whatever the field's width. They compare nothing with a limit or an array's length, which is
 * left to their callers.
 */
#include "qbs2/schema.h"

#include <cstring>
#include <type_traits>

#include "cutils/bits.h"

namespace quor::qbs2 {
namespace {

// clang-format off
#define LIMIT(name, maximum, read_message, write_message) constexpr Limit k_##name = {maximum, read_message, write_message}
// The maximum itself is still allowed: 29 fits and 30 is the first value too large. The row's name
// must match the type's name after cmpbe_chunk_, because ENUM builds both from the same word.
LIMIT(VEHW_core, 29,
      "Value read for 'core' larger than VEHW_core_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than VEHW_core_MAX_VALUE_ALLOWED for 'core'");
LIMIT(VELA_lang, 8,
      "Value read for 'lang' larger than VELA_lang_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than VELA_lang_MAX_VALUE_ALLOWED for 'lang'");
// SYMB and TPSE both point to this row for their flags, so a change of the maximum or of a message
// reaches both chunks.
LIMIT(symbol_flags, symbol_flags_MAX_VALUE_ALLOWED,
      "Value read for 'flags' larger than symbol_flags_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than symbol_flags_MAX_VALUE_ALLOWED for 'flags'");
LIMIT(SYMB_semantics, SYMB_semantics_MAX_VALUE_ALLOWED,
      "Value read for 'semantics' larger than SYMB_semantics_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than SYMB_semantics_MAX_VALUE_ALLOWED for 'semantics'");
LIMIT(RELO_kind, 13,
      "Value read for 'kind' larger than RELO_kind_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than RELO_kind_MAX_VALUE_ALLOWED for 'kind'");
LIMIT(TPGE_scalar_type, 4,
      "Value read for 'scalar_type' larger than TPGE_scalar_type_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than TPGE_scalar_type_MAX_VALUE_ALLOWED for 'scalar_type'");
// Five chunks share this row: TPGE, TPPO, TPQU, TPPR and TPPW. SPDf_size below takes its maximum
// from here too, so raising the 3 widens the sizes of that array as well.
LIMIT(TPGE_scalar_size, 3,
      "Value read for 'scalar_size' larger than TPGE_scalar_size_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than TPGE_scalar_size_MAX_VALUE_ALLOWED for 'scalar_size'");
LIMIT(TPGE_precision, 3,
      "Value read for 'precision' larger than TPGE_precision_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than TPGE_precision_MAX_VALUE_ALLOWED for 'precision'");
// 63 is 0b111111, so any mix of the six lowest bits is within the limit and 64, the next bit, is
// the first value beyond it.
LIMIT(TPGE_aux_qualifier, 63,
      "Value read for 'aux_qualifier' larger than TPGE_aux_qualifier_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than TPGE_aux_qualifier_MAX_VALUE_ALLOWED for 'aux_qualifier'");
LIMIT(TPIB_layout, 15,
      "Value read for 'layout' larger than TPIB_layout_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than TPIB_layout_MAX_VALUE_ALLOWED for 'layout'");
LIMIT(TPIB_kind, 3,
      "Value read for 'kind' larger than TPIB_kind_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than TPIB_kind_MAX_VALUE_ALLOWED for 'kind'");
LIMIT(TPPO_address_space, 3,
      "Value read for 'address_space' larger than TPPO_address_space_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than TPPO_address_space_MAX_VALUE_ALLOWED for 'address_space'");
LIMIT(MTES_primitive_mode, 3,
      "Value read for 'primitive_mode' larger than MTES_primitive_mode_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than MTES_primitive_mode_MAX_VALUE_ALLOWED for 'primitive_mode'");
LIMIT(MTES_vertex_spacing, 3,
      "Value read for 'vertex_spacing' larger than MTES_vertex_spacing_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than MTES_vertex_spacing_MAX_VALUE_ALLOWED for 'vertex_spacing'");
LIMIT(MTES_ordering, 2,
      "Value read for 'ordering' larger than MTES_ordering_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than MTES_ordering_MAX_VALUE_ALLOWED for 'ordering'");
LIMIT(MGEO_input_primitive_mode, 6,
      "Value read for 'input_primitive_mode' larger than MGEO_input_primitive_mode_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than MGEO_input_primitive_mode_MAX_VALUE_ALLOWED for 'input_primitive_mode'");
LIMIT(MGEO_output_primitive_mode, 3,
      "Value read for 'output_primitive_mode' larger than MGEO_output_primitive_mode_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than MGEO_output_primitive_mode_MAX_VALUE_ALLOWED for 'output_primitive_mode'");
LIMIT(KPAR_flags, 1,
      "Value read for 'flags' larger than KPAR_flags_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than KPAR_flags_MAX_VALUE_ALLOWED for 'flags'");
// 0x7FFF has its fifteen lowest bits set, so any mix of these flags fits. The field takes four
// bytes in a file all the same, as its ENUM row says.
LIMIT(BLDM_flags, 0x7FFF,
      "Value read for 'flags' larger than BLDM_flags_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than BLDM_flags_MAX_VALUE_ALLOWED for 'flags'");
LIMIT(ACHN_kind, 6,
      "Value read for 'kind' larger than ACHN_kind_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than ACHN_kind_MAX_VALUE_ALLOWED for 'kind'");
// The limit is a single largest number, not a mask: 0x800 is a bit that is clear in 0x33FD07FF,
// yet as a number it lies below the maximum.
LIMIT(FSHA_flags, 0x33FD07FF,
      "Value read for 'flags' larger than FSHA_flags_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than FSHA_flags_MAX_VALUE_ALLOWED for 'flags'");
LIMIT(FSHA_variant, FSHA_variant_MAX_VALUE_ALLOWED,
      "Value read for 'variant' larger than FSHA_variant_MAX_VALUE_ALLOWED",
      "Trying to write a value larger than FSHA_variant_MAX_VALUE_ALLOWED for 'variant'");
// The reader takes any value in an array; only the writer checks its elements.
LIMIT(SPDf_size, k_TPGE_scalar_size.maximum, nullptr,
      "Trying to write a value larger than TPGE_scalar_size_MAX_VALUE_ALLOWED for 'size'[]");
// The maximum is taken from the row of the single field, so the two can't drift apart. A row of
// its own is needed for the null read message and for a write message that names the array.
LIMIT(SPDf_type, k_TPGE_scalar_type.maximum, nullptr,
      "Trying to write a value larger than TPGE_scalar_type_MAX_VALUE_ALLOWED for 'type'[]");
// Shares its maximum with FSHA_variant, since the elements of tvar have that same type.
LIMIT(FNMD_tvar, FSHA_variant_MAX_VALUE_ALLOWED, nullptr,
      "Trying to write a value larger than FSHA_variant_MAX_VALUE_ALLOWED for 'tvar'[]");
// clang-format on

template <typename T>
constexpr const char* plain_type_name() {
  // The width tests below can't tell a b8 from a number of the same size, so it has to be picked
  // out first.
  if (std::is_same_v<T, b8>) return "b8";
  // The name doesn't depend on the width here, so a signed field in a row has to be 32 bits wide
  // for its name to be true.
  if (std::is_signed_v<T>) return "s32";
  // Whatever is neither one nor two bytes wide ends up as u32, so a wider type must not be given
  // to PLAIN.
  return sizeof(T) == sizeof(u8) ? "u8" : sizeof(T) == sizeof(u16) ? "u16" : "u32";
}

// Picks the chunk by overload resolution on a typed null pointer, which chunk_of() never follows.
// Removing the pointer first lets one template serve fields held by value and fields that point:
// cmpbe_chunk_RLOC and cmpbe_chunk_RLOC* both give Chunk::RLOC. A field whose type is no chunk
// fails to compile.
template <typename T>
constexpr Chunk chunk_in = chunk_of(static_cast<std::remove_pointer_t<T>*>(nullptr));

// The rows of a record's layout. `R` is the record.
#define AT(field_kind, field) .kind = FieldKind::field_kind, .name = #field, .offset = offsetof(R, field)
// For numbers that have the same width in memory and in a file. The type's name is worked out at
// compile time, along with the widths.
#define PLAIN(type) .type_name = plain_type_name<type>(), .memory_width = sizeof(type), .file_width = sizeof(type)
// The two widths are separate because an enumeration may be wider in memory than in a file. The
// flags of SYMB take two bytes in a file, while their memory width is whatever sizeof gives for
// the type.
#define LIMITED(type, width, row) \
  .type_name = "cmpbe_chunk_" #type, .memory_width = sizeof(cmpbe_chunk_##type), .file_width = width, .limit = &k_##row
// Stores where the array's count lies and how wide it is, so that Field::count() can read it from
// the array's own row, without looking for the row of the count.
#define COUNTED_BY(count) .count_offset = offsetof(R, count), .count_width = sizeof(R::count)

// Takes the type from the struct. Changing a field from u16 to u32 there therefore changes its
// width in a file too, and with it the chunk's minimum payload.
#define NUMBER(field) \
  { AT(Scalar, field), PLAIN(decltype(R::field)) }
// Differs from NUMBER in what set_number() stores: any value but zero becomes 1. The width is that
// of b8 rather than of the field's declared type, so the field must be declared as b8.
#define BOOLEAN(field) \
  { AT(Boolean, field), PLAIN(b8) }
// Place this row before the arrays that it counts, because their length has to be known when a
// walk comes to them. It is a number like the others, so it adds its width to the minimum payload.
#define COUNT(field) \
  { AT(Count, field), PLAIN(decltype(R::field)) }
// Uses `type` twice, as the type and as the limit's row: ENUM(core, VEHW_core, 4) takes its memory
// width from cmpbe_chunk_VEHW_core and its limit from k_VEHW_core.
#define ENUM(field, type, width) \
  { AT(Scalar, field), LIMITED(type, width, type) }
// Has a file width but no offset and no memory width, as the record has no such field. It fills up
// a word: in SYMB two bytes of flags, one of semantics and one reserved make four.
#define RESERVED(width) \
  { .kind = FieldKind::Reserved, .file_width = width }
// The field is the child record itself, so target() gives an address inside the parent and there
// is no pointer to set.
#define EMBEDDED(field) \
  { AT(Embedded, field), .chunk = chunk_in<decltype(R::field)> }
// The field is a pointer to the child record. It adds nothing to the minimum payload, because the
// chunk may be absent.
#define OPTIONAL(field) \
  { AT(Optional, field), .chunk = chunk_in<decltype(R::field)> }
// A member row for the chunks declared with UNION_RECORD, whose group has the messages for none
// and for several set. Like an optional field, it is a pointer in the record.
#define ONE_OF(field) \
  { AT(Alternative, field), .chunk = chunk_in<decltype(R::field)> }
// A pointer that minimum_payload() passes over, since no file has the chunk. In this schema it
// serves momd of QBS2 and symd of SYMB.
#define MEMORY_ONLY(field) \
  { AT(MemoryOnly, field), .chunk = chunk_in<decltype(R::field)> }
// The field points to the first of `count` records that lie one after another, each as large as
// the child's record_size.
#define CHUNKS(field, count) \
  { AT(Chunks, field), .chunk = chunk_in<decltype(R::field)>, COUNTED_BY(count) }
// The type of an element comes from the pointer's declaration. Several arrays may name the same
// count, as those of SPDf do with rt_count.
#define NUMBERS(field, count) \
  { AT(Scalars, field), PLAIN(std::remove_pointer_t<decltype(R::field)>), COUNTED_BY(count) }
// Here the limit's row is named apart from the type, unlike in ENUM. The size array of SPDf has
// the type TPGE_scalar_size but the row SPDf_size, whose messages suit an array.
#define ENUMS(field, type, width, count, row) \
  { AT(Scalars, field), LIMITED(type, width, row), COUNTED_BY(count) }

// Each chunk gets a namespace named after its tag, so that R, kFields and kSchema can have the
// same names in each of them. R has to be declared before the rows, whose offsetof and decltype
// refer to it. The rows keep the order in which they are written.
#define UNION_RECORD(tag, first_text_key, group, too_small, ...)                                                   \
  namespace tag {                                                                                                  \
  using R = cmpbe_chunk_##tag;                                                                                     \
  constexpr Field kFields[] = {__VA_ARGS__};                                                                       \
  constexpr ChunkSchema kSchema = {#tag, sizeof(R), ChunkForm::Record, kFields, too_small, first_text_key, group}; \
  }
// A record without a union passes a null group, which also tells minimum_payload() that there is
// no member to allow for.
#define RECORD(tag, first_text_key, too_small, ...) UNION_RECORD(tag, first_text_key, nullptr, too_small, __VA_ARGS__)
// A string or blob may be empty, so it is never too small.
#define BYTES(tag, form)                                                                           \
  namespace tag {                                                                                  \
  constexpr ChunkSchema kSchema = {#tag, sizeof(cmpbe_chunk_##tag), ChunkForm::form, {}, nullptr}; \
  }

// Three chunks have a union: QBS2, TYPE and BFRE. A group holds nothing but its messages; its
// members are the ONE_OF rows of the chunk.
constexpr UnionGroup k_block_qbs2 = {"Union 'block_qbs2' has no set block",
                                     "Union 'block_qbs2' has more than one field set"};
constexpr UnionGroup k_block_type = {"Union 'block_type' has no set block",
                                     "Union 'block_type' has more than one field set"};
constexpr UnionGroup k_block_bfre = {"Union 'block_bfre' has no set block",
                                     "Union 'block_bfre' has more than one field set"};

// clang-format off
BYTES(STRI, String)
BYTES(DBUG, Blob)
BYTES(OBJC, Blob)
BYTES(BINS, Blob)

UNION_RECORD(QBS2, 232, &k_block_qbs2, "Reported size for block QBS2 is smaller than expected",
             {AT(Version, version), PLAIN(u32)}, EMBEDDED(vehw), ONE_OF(cble), ONE_OF(ccom), ONE_OF(cfra), ONE_OF(cver),
             ONE_OF(ctsc), ONE_OF(ctse), ONE_OF(cgeo), OPTIONAL(ssrc), OPTIONAL(variants), MEMORY_ONLY(momd))
RECORD(VEHW, 244, "Reported size for block VEHW is smaller than expected",
       ENUM(core, VEHW_core, 4), NUMBER(major), NUMBER(minor))
RECORD(SSRC, 460, "Reported size for block SSRC is smaller than expected",
       NUMBER(extra), COUNT(nb_bins), CHUNKS(shader_sources, nb_bins))
RECORD(MOMD, 462, "Reported size for block MOMD is smaller than expected",
       NUMBER(prealloc_uni_buffers), NUMBER(prealloc_fau), NUMBER(ble_preserve_registers), NUMBER(essl_on_spirv),
       NUMBER(atest_wait_on_6_7), NUMBER(gfx_hal), NUMBER(robustness), NUMBER(unsafe_math), NUMBER(signed_zeros),
       NUMBER(per_sample_shading), NUMBER(max_prealloc_addr), COUNT(nof_rloc), CHUNKS(rloc, nof_rloc), COUNT(nof_ploc),
       NUMBER(reg_preloads), CHUNKS(ploc, nof_ploc), COUNT(nof_syms), NUMBERS(sym_rt, nof_syms), CHUNKS(syms, nof_syms))
RECORD(PLOC, 478, "Reported size for block PLOC is smaller than expected",
       NUMBER(reg_offset), NUMBER(size), NUMBER(orig_offset))

// Symbols
RECORD(SSYM, 251, "Reported size for block SSYM is smaller than expected",
       COUNT(count), CHUNKS(symb, count))
RECORD(SYMB, 252, "Reported size for block SYMB is smaller than expected",
       EMBEDDED(name), ENUM(flags, symbol_flags, 2), ENUM(semantics, SYMB_semantics, 1), RESERVED(1), NUMBER(address),
       NUMBER(binding), NUMBER(location), EMBEDDED(type), COUNT(nof_rloc), CHUNKS(rloc, nof_rloc), COUNT(nof_relo),
       CHUNKS(relo, nof_relo), COUNT(nof_fixp), CHUNKS(fixp, nof_fixp), OPTIONAL(sini), MEMORY_ONLY(symd))
RECORD(RLOC, 311, "Reported size for block RLOC is smaller than expected",
       NUMBER(sym_idx), NUMBER(reg_offset), NUMBER(uni_offset), NUMBER(size))
RECORD(RELO, 315, "Reported size for block RELO is smaller than expected",
       NUMBER(offset), ENUM(kind, RELO_kind, 2), NUMBER(section_idx), RESERVED(1))
RECORD(FIXP, 318, "Reported size for block FIXP is smaller than expected",
       NUMBER(kind), NUMBER(offset), NUMBER(value), BOOLEAN(needs_high), RESERVED(1), RESERVED(2))
RECORD(SINI, 322, "Reported size for block SINI is smaller than expected",
       COUNT(count), NUMBERS(values, count))
RECORD(SYMD, 323, "Reported size for block SYMD is smaller than expected",
       NUMBER(size), NUMBER(alignment), NUMBER(addressspace), NUMBER(srt_index), NUMBER(sym_restrict),
       BOOLEAN(may_read_yuv), OPTIONAL(named_name))

// Types
UNION_RECORD(TYPE, 264, &k_block_type, "Reported size for block TYPE is smaller than expected",
             ONE_OF(tpac), ONE_OF(tpar), ONE_OF(tpge), ONE_OF(tpib), ONE_OF(tpma), ONE_OF(tppo), ONE_OF(tpqu),
             ONE_OF(tppr), ONE_OF(tppw), ONE_OF(tpsa), ONE_OF(tpst))
RECORD(TPAC, 275, "Reported size for block TPAC is smaller than expected",
       NUMBER(offset))
RECORD(TPAR, 276, "Reported size for block TPAR is smaller than expected",
       NUMBER(array_size), EMBEDDED(element_type))
RECORD(TPGE, 278, "Reported size for block TPGE is smaller than expected",
       ENUM(scalar_type, TPGE_scalar_type, 1), NUMBER(vector_size), ENUM(scalar_size, TPGE_scalar_size, 1),
       ENUM(precision, TPGE_precision, 1), NUMBER(stride), ENUM(aux_qualifier, TPGE_aux_qualifier, 1),
       NUMBER(component), RESERVED(2))
RECORD(TPIB, 285, "Reported size for block TPIB is smaller than expected",
       ENUM(layout, TPIB_layout, 1), ENUM(kind, TPIB_kind, 1), RESERVED(2), NUMBER(stride), COUNT(nof_members),
       CHUNKS(tpse, nof_members), OPTIONAL(instance_name))
RECORD(TPSE, 290, "Reported size for block TPSE is smaller than expected",
       EMBEDDED(name), NUMBER(offset), NUMBER(binding), NUMBER(xfb_offset), ENUM(flags, symbol_flags, 2), NUMBER(location),
       NUMBER(semantics), EMBEDDED(type))
RECORD(TPMA, 297, "Reported size for block TPMA is smaller than expected",
       NUMBER(nof_columns), BOOLEAN(is_row_major), NUMBER(major_stride), EMBEDDED(column_type))
RECORD(TPPO, 301, "Reported size for block TPPO is smaller than expected",
       ENUM(scalar_size, TPGE_scalar_size, 1), ENUM(address_space, TPPO_address_space, 1), RESERVED(2),
       EMBEDDED(pointed_type))
RECORD(TPQU, 304, "Reported size for block TPQU is smaller than expected",
       ENUM(scalar_size, TPGE_scalar_size, 1), RESERVED(1), RESERVED(2))
RECORD(TPPR, 305, "Reported size for block TPPR is smaller than expected",
       ENUM(scalar_size, TPGE_scalar_size, 1), RESERVED(1), RESERVED(2))
RECORD(TPPW, 306, "Reported size for block TPPW is smaller than expected",
       ENUM(scalar_size, TPGE_scalar_size, 1), RESERVED(1), RESERVED(2))
RECORD(TPSA, 307, "Reported size for block TPSA is smaller than expected",
       NUMBER(kind))
RECORD(TPST, 308, "Reported size for block TPST is smaller than expected",
       NUMBER(stride), COUNT(nof_members), EMBEDDED(type_name), CHUNKS(tpse, nof_members))

// Executable binaries
RECORD(EBIN, 331, "Reported size for block EBIN is smaller than expected",
       NUMBER(rt_num), NUMBER(aux_idx), COUNT(nof_rloc), COUNT(nof_epta), CHUNKS(rloc, nof_rloc),
       CHUNKS(epta, nof_epta), NUMBER(data_section_offset), EMBEDDED(fsha), OPTIONAL(entrypoint_name), OPTIONAL(dbug),
       OPTIONAL(grel), OPTIONAL(bfre), OPTIONAL(vlkn), EMBEDDED(objc), OPTIONAL(fnmd))
RECORD(EPTA, 342, "Reported size for block EPTA is smaller than expected",
       EMBEDDED(sym_lhs_name), NUMBER(sym_lhs_offset), EMBEDDED(sym_rhs_name), NUMBER(sym_rhs_offset))
RECORD(FSHA, 346, "Reported size for block FSHA is smaller than expected",
       NUMBER(tls_size), NUMBER(offset), NUMBER(nof_reg), NUMBER(nof_rmu), ENUM(flags, FSHA_flags, 4),
       ENUM(variant, FSHA_variant, 4))
RECORD(GREL, 352, "Reported size for block GREL is smaller than expected",
       COUNT(nof_global_relo), CHUNKS(relo, nof_global_relo))
UNION_RECORD(BFRE, 353, &k_block_bfre, "Reported size for block BFRE is smaller than expected",
             NUMBER(allow_merging_workgroups), NUMBER(allow_forward_pixel_kill), RESERVED(2), ONE_OF(spdb),
             ONE_OF(spdc), ONE_OF(spdf), ONE_OF(spdv), OPTIONAL(pdsc))
RECORD(SPDb, 360, "Reported size for block SPDb is smaller than expected",
       NUMBER(ffbd_hi), NUMBER(ffbd_lo))
RECORD(SPDc, 362, "Reported size for block SPDc is smaller than expected",
       NUMBER(preload_compute), RESERVED(2))
RECORD(SPDf, 363, "Reported size for block SPDf is smaller than expected",
       NUMBER(preload_fragment), RESERVED(2), COUNT(rt_count), NUMBERS(rt_index, rt_count),
       ENUMS(size, TPGE_scalar_size, 1, rt_count, SPDf_size), ENUMS(type, TPGE_scalar_type, 1, rt_count, SPDf_type),
       NUMBERS(return_addr, rt_count))
RECORD(SPDv, 368, "Reported size for block SPDv is smaller than expected",
       NUMBER(preload_vertex), RESERVED(2))
RECORD(PDSC, 369, "Reported size for block PDSC is smaller than expected",
       NUMBER(varying0), NUMBER(varying1), NUMBER(primary_shader_wait), RESERVED(1), RESERVED(2))
RECORD(VLKN, 372, "Reported size for block VLKN is smaller than expected",
       NUMBER(used_set_bitmask), RESERVED(2))
RECORD(FNMD, 373, "Reported size for block FNMD is smaller than expected",
       NUMBER(feature_set), NUMBER(mrtt), COUNT(nof_tvar), ENUMS(tvar, FSHA_variant, 4, nof_tvar, FNMD_tvar),
       NUMBER(is_other_function), NUMBER(is_vertex_piece), RESERVED(2), EMBEDDED(pilot_name), EMBEDDED(late_codegen),
       NUMBER(attrib_mask), COUNT(nof_rt), CHUNKS(ret_labels, nof_rt))

// Stages
RECORD(CMMN, 384, "Reported size for block CMMN is smaller than expected",
       EMBEDDED(vela), EMBEDDED(sinp), EMBEDDED(sout), EMBEDDED(suni), EMBEDDED(simg), EMBEDDED(ssmp), EMBEDDED(s3bo),
       EMBEDDED(ubuf), NUMBER(epilogue_jump_offset), COUNT(nof_ebin), CHUNKS(ebin, nof_ebin), OPTIONAL(cxfb))
RECORD(VELA, 395, "Reported size for block VELA is smaller than expected",
       ENUM(lang, VELA_lang, 4))
RECORD(UBUF, 330, "Reported size for block UBUF is smaller than expected",
       COUNT(count), NUMBERS(sizes, count))
RECORD(CXFB, 396, "Reported size for block CXFB is smaller than expected",
       NUMBER(stride_0), NUMBER(stride_1), NUMBER(stride_2), NUMBER(stride_3), COUNT(count), CHUNKS(cxfe, count))
RECORD(CXFE, 401, "Reported size for block CXFE is smaller than expected",
       NUMBER(buffer), NUMBER(offset))
RECORD(CBLE, 247, "Reported size for block CBLE is smaller than expected",
       EMBEDDED(suni), EMBEDDED(ubuf), EMBEDDED(svar), EMBEDDED(ebin))
RECORD(CCOM, 382, "Reported size for block CCOM is smaller than expected",
       EMBEDDED(cmmn), EMBEDDED(kern))
RECORD(KERN, 403, "Reported size for block KERN is smaller than expected",
       EMBEDDED(name), COUNT(nof_kpar), CHUNKS(kpar, nof_kpar), NUMBER(workgroup_local_size), NUMBER(thread_limit_hint),
       RESERVED(2), OPTIONAL(workgroup_size))
RECORD(KPAR, 408, "Reported size for block KPAR is smaller than expected",
       EMBEDDED(declared_name), EMBEDDED(uniform_name), ENUM(flags, KPAR_flags, 4))
RECORD(KWGS, 411, "Reported size for block KWGS is smaller than expected",
       NUMBER(x), NUMBER(y), NUMBER(z))
RECORD(CFRA, 414, "Reported size for block CFRA is smaller than expected",
       EMBEDDED(cmmn), OPTIONAL(output_vars), OPTIONAL(lcal), OPTIONAL(bldm), OPTIONAL(alpha_info), OPTIONAL(spas))
RECORD(FOTV, 420, "Reported size for block FOTV is smaller than expected",
       COUNT(nb_outputs), RESERVED(1), RESERVED(2), CHUNKS(outputs, nb_outputs))
RECORD(OUTV, 421, "Reported size for block OUTV is smaller than expected",
       EMBEDDED(name), EMBEDDED(type), NUMBER(location), NUMBER(nb_locations_used))
RECORD(LCAL, 425, "Reported size for block LCAL is smaller than expected",
       NUMBER(local_storage_size), RESERVED(1), RESERVED(2))
RECORD(BLDM, 426, "Reported size for block BLDM is smaller than expected",
       ENUM(flags, BLDM_flags, 4))
RECORD(AINF, 427, "Reported size for block AINF is smaller than expected",
       COUNT(count), CHUNKS(achn, count))
RECORD(ACHN, 428, "Reported size for block ACHN is smaller than expected",
       EMBEDDED(sampler_name), EMBEDDED(uniform_name), ENUM(kind, ACHN_kind, 1), NUMBER(rt), NUMBER(sampler_component),
       NUMBER(uniform_component))
RECORD(SPAS, 434, "Reported size for block SPAS is smaller than expected",
       NUMBER(resource_read_mask), NUMBER(resource_write_mask))
RECORD(CVER, 436, "Reported size for block CVER is smaller than expected",
       EMBEDDED(cmmn), OPTIONAL(vmvw))
RECORD(VMVW, 438, "Reported size for block VMVW is smaller than expected",
       NUMBER(num_views), RESERVED(1), RESERVED(2))
RECORD(CTSC, 439, "Reported size for block CTSC is smaller than expected",
       EMBEDDED(cmmn), NUMBER(workgroup_local_size), EMBEDDED(mtes))
RECORD(MTES, 442, "Reported size for block MTES is smaller than expected",
       NUMBER(n_vertices), ENUM(primitive_mode, MTES_primitive_mode, 1), ENUM(vertex_spacing, MTES_vertex_spacing, 1),
       ENUM(ordering, MTES_ordering, 1), BOOLEAN(point_mode))
RECORD(CTSE, 447, "Reported size for block CTSE is smaller than expected",
       EMBEDDED(cmmn), EMBEDDED(mtes))
RECORD(CGEO, 449, "Reported size for block CGEO is smaller than expected",
       EMBEDDED(cmmn), EMBEDDED(mgeo), OPTIONAL(gsvc))
RECORD(MGEO, 452, "Reported size for block MGEO is smaller than expected",
       NUMBER(n_invocations), NUMBER(max_vertices), BOOLEAN(layered_rendering),
       ENUM(input_primitive_mode, MGEO_input_primitive_mode, 1),
       ENUM(output_primitive_mode, MGEO_output_primitive_mode, 1), RESERVED(1))
RECORD(GSVC, 457, "Reported size for block GSVC is smaller than expected",
       COUNT(nof_layers), RESERVED(2), NUMBERS(index_counts, nof_layers), NUMBER(nof_vertices),
       NUMBER(primitives_generated))
// clang-format on

#define SCHEMA_ADDRESS(tag) &tag::kSchema,
constexpr const ChunkSchema* kSchemas[] = {QUOR_QBS2_CHUNKS(SCHEMA_ADDRESS)};

// Drops the const so that getters and setters can share it. A setter must therefore be given a
// record that may really be written to.
std::byte* at(const void* record, size_t offset) { return static_cast<std::byte*>(const_cast<void*>(record)) + offset; }

// Copies bytes instead of reading through a typed pointer, so the place needs no alignment. The
// width may be at most 4, the size of the u32 that receives it.
u32 load_number(const std::byte* place, size_t width) {
  // The zero fills the bytes that a narrow field doesn't supply. On a little-endian machine the
  // bytes 34 12 at width 2 give 0x1234. Nothing is sign-extended, and an s32 of -1 comes back as
  // 0xFFFFFFFF.
  u32 value = 0;
  std::memcpy(&value, place, width);
  return value;
}

// Keeps the lowest `width` bytes and drops the rest without notice: 0x12345 at width 2 is stored
// as 0x2345. A value has to be checked against its field before it gets here.
void store_number(std::byte* place, size_t width, u32 value) { std::memcpy(place, &value, width); }

}  // namespace

// Works as a plain index because the enumerators and kSchemas are both made from QUOR_QBS2_CHUNKS,
// in the same order. A chunk added to that list won't compile until a schema with its tag exists.
const ChunkSchema& schema_of(Chunk chunk) { return *kSchemas[to_underlying(chunk)]; }

// Has a meaning only for rows that hold chunks. In a row of numbers `chunk` keeps its default, and
// this would return the schema of QBS2.
const ChunkSchema& Field::child() const { return schema_of(chunk); }

// An array of numbers has no child, so its step is the memory width. For other rows it is the size
// of the child's record, which for strings and blobs is that of their size and pointer, not of the
// bytes.
size_t Field::element_size() const { return kind == FieldKind::Scalars ? memory_width : child().record_size; }

u32 Field::number(const void* record) const { return load_number(at(record, offset), memory_width); }

// A boolean is reduced to 0 or 1 before it is stored. Otherwise 0x100 put into a field of one byte
// would lose its only set bit and read back as false.
void Field::set_number(void* record, u32 value) const {
  store_number(at(record, offset), memory_width, kind == FieldKind::Boolean ? value != 0 : value);
}

// For rows of arrays only. The count is read from the record at each call, so it follows a change
// made through the count's own row.
u32 Field::count(const void* record) const { return load_number(at(record, count_offset), count_width); }

// Arrays that share a count change length together: setting it through rt_index of SPDf also sets
// it for size, type and return_addr. The arrays themselves are neither allocated nor moved.
void Field::set_count(void* record, u32 value) const { store_number(at(record, count_offset), count_width, value); }

// An embedded record begins at the field itself, so its address is the answer. Elsewhere the
// field's bytes are a pointer, which is loaded and may be null. A row of numbers must not come
// here, as its value would be taken for an address.
std::byte* Field::target(const void* record) const {
  return kind == FieldKind::Embedded ? at(record, offset) : load_unaligned<std::byte*>(at(record, offset));
}

// Only for fields that are pointers; on an embedded field it would overwrite the start of the
// child record. The old pointer is replaced without being freed.
void Field::set_target(void* record, void* pointer) const { store_unaligned(at(record, offset), pointer); }

// The index must be below count(), and the array must be there. The multiplication is done in
// size_t because in 32 bits index 0x40000000 times a width of 4 would wrap to 0.
u32 Field::element(const void* record, u32 index) const {
  return load_number(target(record) + size_t{index} * memory_width, memory_width);
}

// Writes into the array that the record already points to, so target() must be set, with room for
// `index`, before the first call.
void Field::set_element(void* record, u32 index, u32 value) const {
  store_number(target(record) + size_t{index} * memory_width, memory_width, value);
}

// The first four characters of the name, read as a little-endian number, are the tag: "STRI" gives
// 0x49525453. A tag in the schema therefore has exactly four letters.
u32 ChunkSchema::tag() const { return load_unaligned<u32>(name); }

// Adds up what a payload has even when its optional chunks are absent and its arrays are empty.
// KPAR needs 20 bytes: two strings with a header of 8 each and nothing in them, and 4 bytes of
// flags.
u32 ChunkSchema::minimum_payload() const {
  // One member of a union must be set, and its header is the least it takes. The member's own
  // payload isn't counted, so TYPE comes to 8.
  u32 size = group ? kHeaderSize : 0;
  for (const Field& field : fields) {
    // Reserved bytes are not a number to is_number(), yet they take room in a file and have to be
    // asked for by kind.
    if (field.is_number() || field.kind == FieldKind::Reserved) size += field.file_width;
    // Only embedded chunks are followed, which is what ends the recursion: TPAR embeds a TYPE, but
    // TYPE holds TPAR as an alternative and goes no deeper.
    if (field.kind == FieldKind::Embedded) size += kHeaderSize + field.child().minimum_payload();
  }
  return size;
}

// Reads any string or blob record as if it were a STRI, which relies on these records having the
// same layout. The span refers to the record's bytes and doesn't own them.
std::span<const u8> bytes_of(const void* record) {
  auto string = load_unaligned<cmpbe_chunk_STRI>(record);
  return {string.data, string.size};
}

// Stores the pointer, not a copy, so the bytes must outlive the record's use of them. The size is
// kept in 32 bits.
void set_bytes(void* record, std::span<const u8> bytes) {
  store_unaligned(record, cmpbe_chunk_STRI{static_cast<u32>(bytes.size()), bytes.data()});
}

}  // namespace quor::qbs2

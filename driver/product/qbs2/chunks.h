// The in-memory form of a QBS2 container, in which compiled shaders and kernels travel from the compilers to the
// runtime: a tree of plain records, one type for each chunk tag. The records own nothing; a tree lives in the pool of
// whoever built it. An array is a count and a pointer that is null when the count is 0; any other pointer is an
// optional chunk. The file form of every record is laid down in schema.cpp.

#pragma once

#include <algorithm>
#include <span>
#include <string_view>

#include "qbs2/chunk_values.h"

namespace quor {

struct cmpbe_chunk_STRI {
  u32 size;        // Without the terminating NUL.
  const u8* data;  // Terminated in a tree that was read or copied.

  // Refers to `text`; does not copy it.
  static cmpbe_chunk_STRI of(std::string_view text) {
    return {static_cast<u32>(text.size()), reinterpret_cast<const u8*>(text.data())};
  }
  std::string_view view() const { return {reinterpret_cast<const char*>(data), size}; }
};

struct cmpbe_chunk_DBUG {
  u32 size;
  u8* data;
};
// Object code.
struct cmpbe_chunk_OBJC {
  u32 size;
  u8* data;
};
// One shader source.
struct cmpbe_chunk_BINS {
  u32 size;
  u8* data;
};

// ---- Types

struct cmpbe_chunk_TPAR;
struct cmpbe_chunk_TPIB;
struct cmpbe_chunk_TPPO;
struct cmpbe_chunk_TPST;

// An atomic counter.
struct cmpbe_chunk_TPAC {
  u32 offset;
};

// A scalar or vector.
struct cmpbe_chunk_TPGE {
  cmpbe_chunk_TPGE_scalar_type scalar_type;
  u8 vector_size;
  cmpbe_chunk_TPGE_scalar_size scalar_size;
  cmpbe_chunk_TPGE_precision precision;
  u32 stride;
  cmpbe_chunk_TPGE_aux_qualifier aux_qualifier;
  u8 component;
};

struct cmpbe_chunk_TPMA {
  u8 nof_columns;
  b8 is_row_major;
  u16 major_stride;
  cmpbe_chunk_TPGE column_type;
};

// A device queue, a pipe that is read and a pipe that is written.
struct cmpbe_chunk_TPQU {
  cmpbe_chunk_TPGE_scalar_size scalar_size;
};
struct cmpbe_chunk_TPPR {
  cmpbe_chunk_TPGE_scalar_size scalar_size;
};
struct cmpbe_chunk_TPPW {
  cmpbe_chunk_TPGE_scalar_size scalar_size;
};

// A sampler or image.
struct cmpbe_chunk_TPSA {
  u32 kind;  // The type kind of the shading language.
};

// Exactly one member is set.
struct cmpbe_chunk_TYPE {
  cmpbe_chunk_TPAC* tpac;
  cmpbe_chunk_TPAR* tpar;
  cmpbe_chunk_TPGE* tpge;
  cmpbe_chunk_TPIB* tpib;
  cmpbe_chunk_TPMA* tpma;
  cmpbe_chunk_TPPO* tppo;
  cmpbe_chunk_TPQU* tpqu;
  cmpbe_chunk_TPPR* tppr;
  cmpbe_chunk_TPPW* tppw;
  cmpbe_chunk_TPSA* tpsa;
  cmpbe_chunk_TPST* tpst;

  // The type beneath all array levels.
  const cmpbe_chunk_TYPE& innermost() const;
};

struct cmpbe_chunk_TPAR {
  u32 array_size;
  cmpbe_chunk_TYPE element_type;
};

inline const cmpbe_chunk_TYPE& cmpbe_chunk_TYPE::innermost() const {
  return tpar ? tpar->element_type.innermost() : *this;
}

struct cmpbe_chunk_TPPO {
  cmpbe_chunk_TPGE_scalar_size scalar_size;
  cmpbe_chunk_TPPO_address_space address_space;
  cmpbe_chunk_TYPE pointed_type;
};

// A member of a block or structure.
struct cmpbe_chunk_TPSE {
  cmpbe_chunk_STRI name;
  u32 offset;
  u16 binding;  // Read only with SymbolFlag::HasBinding; zero without.
  u16 xfb_offset;
  cmpbe_chunk_symbol_flags flags;
  u16 location;
  u32 semantics;
  cmpbe_chunk_TYPE type;
};

// An interface block.
struct cmpbe_chunk_TPIB {
  cmpbe_chunk_TPIB_layout layout;
  cmpbe_chunk_TPIB_kind kind;
  u32 stride;
  u32 nof_members;
  cmpbe_chunk_TPSE* tpse;
  cmpbe_chunk_STRI* instance_name;

  std::span<cmpbe_chunk_TPSE> members() const { return {tpse, nof_members}; }
};

struct cmpbe_chunk_TPST {
  u32 stride;
  u32 nof_members;
  cmpbe_chunk_STRI type_name;
  cmpbe_chunk_TPSE* tpse;

  std::span<cmpbe_chunk_TPSE> members() const { return {tpse, nof_members}; }
};

// ---- Symbols

// Places `size` bytes from `uni_offset` of uniform `sym_idx` at byte `reg_offset` of the fast-access uniforms.
struct cmpbe_chunk_RLOC {
  u16 sym_idx;
  u16 reg_offset;
  u16 uni_offset;
  u16 size;
};

struct cmpbe_chunk_RELO {
  u32 offset;
  cmpbe_chunk_RELO_kind kind;
  u8 section_idx;
};

// A place in the code that refers to a symbol.
struct cmpbe_chunk_FIXP {
  u32 kind;
  u32 offset;
  u32 value;
  b8 needs_high;
};

// Initial values.
struct cmpbe_chunk_SINI {
  u32 count;
  u32* values;
};

// What only the compiler knows of a symbol; never in a file.
struct cmpbe_chunk_SYMD {
  u32 size;
  u32 alignment;
  u32 addressspace;
  u32 srt_index;
  u8 sym_restrict;
  b8 may_read_yuv;
  cmpbe_chunk_STRI* named_name;
};

struct cmpbe_chunk_SYMB {
  cmpbe_chunk_STRI name;
  cmpbe_chunk_symbol_flags flags;
  cmpbe_chunk_SYMB_semantics semantics;
  u32 address;
  u16 binding;
  u16 location;
  cmpbe_chunk_TYPE type;
  u32 nof_rloc;
  cmpbe_chunk_RLOC* rloc;
  u32 nof_relo;
  cmpbe_chunk_RELO* relo;
  u32 nof_fixp;
  cmpbe_chunk_FIXP* fixp;
  cmpbe_chunk_SINI* sini;
  cmpbe_chunk_SYMD* symd;

  std::span<cmpbe_chunk_RLOC> register_locations() const { return {rloc, nof_rloc}; }
};

struct cmpbe_chunk_SSYM {
  u32 count;
  cmpbe_chunk_SYMB* symb;

  std::span<cmpbe_chunk_SYMB> symbols() const { return {symb, count}; }
};

// ---- Executable binaries

// Two symbols that a variant assumes to be equal.
struct cmpbe_chunk_EPTA {
  cmpbe_chunk_STRI sym_lhs_name;
  u32 sym_lhs_offset;
  cmpbe_chunk_STRI sym_rhs_name;
  u32 sym_rhs_offset;
};

// The shader header.
struct cmpbe_chunk_FSHA {
  u32 tls_size;  // Bytes of stack for each thread.
  u32 offset;
  u32 nof_reg;
  u32 nof_rmu;  // 8-byte slots of fast-access uniforms.
  cmpbe_chunk_FSHA_flags flags;
  cmpbe_chunk_FSHA_variant variant;
};

struct cmpbe_chunk_GREL {
  u32 nof_global_relo;
  cmpbe_chunk_RELO* relo;
};

// The stage's part of the preload descriptor: blend, compute, fragment and vertex. Bit n of a preload mask is R(48 +
// n).
struct cmpbe_chunk_SPDb {
  u32 ffbd_hi;
  u32 ffbd_lo;
};
struct cmpbe_chunk_SPDc {
  u16 preload_compute;
};
struct cmpbe_chunk_SPDf {
  u16 preload_fragment;
  u32 rt_count;  // The length of the four arrays.
  u8* rt_index;
  cmpbe_chunk_TPGE_scalar_size* size;
  cmpbe_chunk_TPGE_scalar_type* type;
  u32* return_addr;  // Where a blend shader returns to, as an offset in the code.
};
struct cmpbe_chunk_SPDv {
  u16 preload_vertex;
};

// Messages that the GPU issues before the shader starts.
struct cmpbe_chunk_PDSC {
  u16 varying0;
  u16 varying1;
  u8 primary_shader_wait;
};

// The preload descriptor. Exactly one of spdb, spdc, spdf and spdv is set.
struct cmpbe_chunk_BFRE {
  u8 allow_merging_workgroups;
  u8 allow_forward_pixel_kill;
  cmpbe_chunk_SPDb* spdb;
  cmpbe_chunk_SPDc* spdc;
  cmpbe_chunk_SPDf* spdf;
  cmpbe_chunk_SPDv* spdv;
  cmpbe_chunk_PDSC* pdsc;
};

struct cmpbe_chunk_VLKN {
  u16 used_set_bitmask;
};

// What the compiler knows of a function.
struct cmpbe_chunk_FNMD {
  u32 feature_set;
  u32 mrtt;
  u32 nof_tvar;
  cmpbe_chunk_FSHA_variant* tvar;  // The variants that the function is to be compiled into.
  u8 is_other_function;            // Not an entry point.
  u8 is_vertex_piece;
  cmpbe_chunk_STRI pilot_name;
  cmpbe_chunk_STRI late_codegen;  // The pass after which code generation resumes for this function.
  u32 attrib_mask;
  u32 nof_rt;
  cmpbe_chunk_STRI* ret_labels;
};

// One unit of machine code and what is needed to load it.
struct cmpbe_chunk_EBIN {
  u32 rt_num;
  u32 aux_idx;  // The position of its pilot among the stage's binaries, or kNoEntryIndex.
  u32 nof_rloc;
  u32 nof_epta;
  cmpbe_chunk_RLOC* rloc;
  cmpbe_chunk_EPTA* epta;
  u32 data_section_offset;
  cmpbe_chunk_FSHA fsha;
  cmpbe_chunk_STRI* entrypoint_name;
  cmpbe_chunk_DBUG* dbug;
  cmpbe_chunk_GREL* grel;
  cmpbe_chunk_BFRE* bfre;
  cmpbe_chunk_VLKN* vlkn;
  cmpbe_chunk_OBJC objc;
  cmpbe_chunk_FNMD* fnmd;

  std::span<cmpbe_chunk_RLOC> register_locations() const { return {rloc, nof_rloc}; }
  std::span<u8> code() const { return {objc.data, objc.size}; }
  // The machine code alone, without the data sections that follow it.
  std::span<u8> machine_code() const { return {objc.data, std::min(objc.size, data_section_offset)}; }
};

// ---- Stages

struct cmpbe_chunk_VELA {
  cmpbe_chunk_VELA_lang lang;
};

// The byte sizes of the uniform buffers.
struct cmpbe_chunk_UBUF {
  u32 count;
  u32* sizes;
};

struct cmpbe_chunk_CXFE {
  u16 buffer;
  u16 offset;
};

// The transform-feedback layout, with one element for each output index; all ones for one that is not captured.
struct cmpbe_chunk_CXFB {
  u16 stride_0;
  u16 stride_1;
  u16 stride_2;
  u16 stride_3;
  u32 count;
  cmpbe_chunk_CXFE* cxfe;
};

// What all stages but the blend shader have in common.
struct cmpbe_chunk_CMMN {
  cmpbe_chunk_VELA vela;
  cmpbe_chunk_SSYM sinp;  // Inputs.
  cmpbe_chunk_SSYM sout;  // Outputs.
  cmpbe_chunk_SSYM suni;  // Uniforms and uniform blocks.
  cmpbe_chunk_SSYM simg;  // Images.
  cmpbe_chunk_SSYM ssmp;  // Samplers.
  cmpbe_chunk_SSYM s3bo;  // Storage blocks.
  cmpbe_chunk_UBUF ubuf;
  u32 epilogue_jump_offset;
  u32 nof_ebin;
  cmpbe_chunk_EBIN* ebin;
  cmpbe_chunk_CXFB* cxfb;

  std::span<cmpbe_chunk_EBIN> binaries() const { return {ebin, nof_ebin}; }
};

struct cmpbe_chunk_CBLE {
  cmpbe_chunk_SSYM suni;
  cmpbe_chunk_UBUF ubuf;
  cmpbe_chunk_SSYM svar;
  cmpbe_chunk_EBIN ebin;
};

struct cmpbe_chunk_KPAR {
  cmpbe_chunk_STRI declared_name;
  cmpbe_chunk_STRI uniform_name;
  cmpbe_chunk_KPAR_flags flags;
};

struct cmpbe_chunk_KWGS {
  u32 x;
  u32 y;
  u32 z;
};

struct cmpbe_chunk_KERN {
  cmpbe_chunk_STRI name;
  u32 nof_kpar;
  cmpbe_chunk_KPAR* kpar;
  u32 workgroup_local_size;  // Bytes of shared memory.
  u16 thread_limit_hint;
  cmpbe_chunk_KWGS* workgroup_size;
};

struct cmpbe_chunk_CCOM {
  cmpbe_chunk_CMMN cmmn;
  cmpbe_chunk_KERN kern;
};

struct cmpbe_chunk_OUTV {
  cmpbe_chunk_STRI name;
  cmpbe_chunk_TYPE type;
  u16 location;
  u16 nb_locations_used;
};

// The colour outputs of a fragment shader.
struct cmpbe_chunk_FOTV {
  u8 nb_outputs;
  cmpbe_chunk_OUTV* outputs;
};

struct cmpbe_chunk_LCAL {
  u8 local_storage_size;
};

struct cmpbe_chunk_BLDM {
  cmpbe_chunk_BLDM_flags flags;
};

struct cmpbe_chunk_ACHN {
  cmpbe_chunk_STRI sampler_name;
  cmpbe_chunk_STRI uniform_name;
  cmpbe_chunk_ACHN_kind kind;
  u8 rt;
  u8 sampler_component;
  u8 uniform_component;
};

struct cmpbe_chunk_AINF {
  u32 count;
  cmpbe_chunk_ACHN* achn;
};

// The tile resources that a subpass reads and writes.
struct cmpbe_chunk_SPAS {
  u16 resource_read_mask;
  u16 resource_write_mask;
};

struct cmpbe_chunk_CFRA {
  cmpbe_chunk_CMMN cmmn;
  cmpbe_chunk_FOTV* output_vars;
  cmpbe_chunk_LCAL* lcal;
  cmpbe_chunk_BLDM* bldm;
  cmpbe_chunk_AINF* alpha_info;
  cmpbe_chunk_SPAS* spas;
};

struct cmpbe_chunk_VMVW {
  u8 num_views;
};

struct cmpbe_chunk_CVER {
  cmpbe_chunk_CMMN cmmn;
  cmpbe_chunk_VMVW* vmvw;
};

struct cmpbe_chunk_MTES {
  u32 n_vertices;
  cmpbe_chunk_MTES_primitive_mode primitive_mode;
  cmpbe_chunk_MTES_vertex_spacing vertex_spacing;
  cmpbe_chunk_MTES_ordering ordering;
  b8 point_mode;
};

struct cmpbe_chunk_CTSC {
  cmpbe_chunk_CMMN cmmn;
  u32 workgroup_local_size;
  cmpbe_chunk_MTES mtes;
};

struct cmpbe_chunk_CTSE {
  cmpbe_chunk_CMMN cmmn;
  cmpbe_chunk_MTES mtes;
};

struct cmpbe_chunk_MGEO {
  u16 n_invocations;
  u16 max_vertices;
  b8 layered_rendering;
  cmpbe_chunk_MGEO_input_primitive_mode input_primitive_mode;
  cmpbe_chunk_MGEO_output_primitive_mode output_primitive_mode;
};

// What a geometry shader emits, when that is known statically.
struct cmpbe_chunk_GSVC {
  u16 nof_layers;
  u32* index_counts;
  u32 nof_vertices;
  u32 primitives_generated;
};

struct cmpbe_chunk_CGEO {
  cmpbe_chunk_CMMN cmmn;
  cmpbe_chunk_MGEO mgeo;
  cmpbe_chunk_GSVC* gsvc;
};

// ---- The root

struct cmpbe_chunk_VEHW {
  cmpbe_chunk_VEHW_core core;
  s32 major;
  s32 minor;
};

struct cmpbe_chunk_SSRC {
  u32 extra;
  u32 nb_bins;
  cmpbe_chunk_BINS* shader_sources;
};

// Fast-access uniforms that a pilot shader writes; never in a file.
struct cmpbe_chunk_PLOC {
  u16 reg_offset;
  u16 size;
  u16 orig_offset;
};

// What only the compiler knows of a module; never in a file.
struct cmpbe_chunk_MOMD {
  u8 prealloc_uni_buffers;  // The uniforms have their addresses already.
  u8 prealloc_fau;          // They have their register locations too.
  u8 ble_preserve_registers;
  u8 essl_on_spirv;
  u8 atest_wait_on_6_7;
  u8 gfx_hal;
  u8 robustness;
  u8 unsafe_math;
  u8 signed_zeros;
  u8 per_sample_shading;
  u32 max_prealloc_addr;  // The bytes of fast-access uniforms that are taken before the uniforms are packed.
  u32 nof_rloc;
  cmpbe_chunk_RLOC* rloc;  // Constants.
  u32 nof_ploc;
  u16 reg_preloads;
  cmpbe_chunk_PLOC* ploc;
  u32 nof_syms;
  u32* sym_rt;             // The render target of each colour output,
  cmpbe_chunk_STRI* syms;  // and its name.
};

// Exactly one stage is set.
struct cmpbe_chunk_QBS2 {
  u32 version;
  cmpbe_chunk_VEHW vehw;
  cmpbe_chunk_CBLE* cble;
  cmpbe_chunk_CCOM* ccom;
  cmpbe_chunk_CFRA* cfra;
  cmpbe_chunk_CVER* cver;
  cmpbe_chunk_CTSC* ctsc;
  cmpbe_chunk_CTSE* ctse;
  cmpbe_chunk_CGEO* cgeo;
  cmpbe_chunk_SSRC* ssrc;
  cmpbe_chunk_STRI* variants;
  cmpbe_chunk_MOMD* momd;

  // The common part of the stage; null for a blend shader.
  cmpbe_chunk_CMMN* common() const {
    if (ccom) return &ccom->cmmn;
    if (cfra) return &cfra->cmmn;
    if (cver) return &cver->cmmn;
    if (ctsc) return &ctsc->cmmn;
    if (ctse) return &ctse->cmmn;
    return cgeo ? &cgeo->cmmn : nullptr;
  }
};

}  // namespace quor

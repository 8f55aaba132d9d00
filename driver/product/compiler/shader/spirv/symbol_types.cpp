// Describes the type records of SPIR-V variables as the type chunks of LIR symbols.

#include "compiler/shader/spirv/symbol_types.h"

#include "compiler/shader/spirv/layout.h"

namespace quor {
namespace {

using Scalar = cmpbe_chunk_TPGE_scalar_type;

// There is no default case; a value outside the enumerators falls out of the switch and becomes
// None.
Scalar scalar_type(spirv_scalar_kind kind) {
  switch (kind) {
    case spirv_scalar_kind::Float: return Scalar::Float;
    case spirv_scalar_kind::Signed: return Scalar::Int;
    case spirv_scalar_kind::Unsigned: return Scalar::Uint;
    case spirv_scalar_kind::Boolean: return Scalar::Bool;
  }
  return Scalar::None;
}

// Shared by plain scalars and vectors and by the column of a matrix. Any precision but Relaxed is
// described as High. The width is cast, not mapped, so both enumerations must number their sizes
// alike.
cmpbe_chunk_TPGE basic(const spirv_scalar_description& scalar) {
  const bool relaxed = scalar.precision == spirv_precision::Relaxed;
  return {.scalar_type = scalar_type(scalar.kind),
          .vector_size = scalar.lanes,
          .scalar_size = static_cast<cmpbe_chunk_TPGE_scalar_size>(scalar.width),
          .precision = relaxed ? cmpbe_chunk_TPGE_precision::Medium : cmpbe_chunk_TPGE_precision::High,
          .stride = scalar.aligned_size,
          .aux_qualifier = cmpbe_chunk_TPGE_aux_qualifier(scalar.interpolation),
          .component = scalar.component};
}

// Walks a type record recursively and makes one chunk per level in the compile arena, which owns
// them all. It keeps only references and must not outlive the translator.
class Describer {
 public:
  explicit Describer(spirv_translator& translator) : t_(translator), arena_(translator.context.arena) {}

  // Sets the one pointer of `type` that fits the kind of the record. The pointer is stored after
  // the nested types succeed, so a failure past the depth check leaves `type` empty.
  bool describe(const spirv_type_record& record, cmpbe_chunk_TYPE& type, uint32_t depth) {
    // Each element, member and pointee adds one to the depth. The bound is what ends the recursion
    // for a structure that holds a pointer to its own type.
    if (depth >= kSpirvMaxTypeDepth) return false;
    type = {};
    if (record.scalar != nullptr) {
      type.tpge = arena_.make<cmpbe_chunk_TPGE>(basic(*record.scalar));
    } else if (record.matrix != nullptr) {
      type.tpma = arena_.make<cmpbe_chunk_TPMA>(cmpbe_chunk_TPMA{record.matrix->columns, record.matrix->row_major,
                                                                 record.matrix->stride, basic(record.matrix->column)});
    } else if (record.array != nullptr) {
      auto* array = arena_.make<cmpbe_chunk_TPAR>();
      array->array_size = record.array->length;
      if (!describe(record.array->element, array->element_type, depth + 1)) return false;
      type.tpar = array;
    } else if (record.opaque != nullptr) {
      // Only the combined mark is cleared; the other bits of the code are kept.
      type.tpsa = arena_.make<cmpbe_chunk_TPSA>(cmpbe_chunk_TPSA{*record.opaque & ~uint32_t{SPIRV_OPAQUE_COMBINED}});
    } else if (record.block != nullptr) {
      auto* block = arena_.make<cmpbe_chunk_TPIB>();
      // Uniform blocks are written as kind 0; the other address classes keep their own number, so
      // those numbers have to match the kinds of the chunk.
      block->kind = static_cast<cmpbe_chunk_TPIB_kind>(record.block->address_class == spirv_block_address_class::Uniform
                                                           ? 0
                                                           : static_cast<uint32_t>(record.block->address_class));
      block->stride = record.block->size;
      if (!members(record.block->members, record.block->member_count, block->tpse, block->nof_members, depth))
        return false;
      type.tpib = block;
    } else if (record.plain_struct != nullptr) {
      auto* structure = arena_.make<cmpbe_chunk_TPST>();
      structure->stride = record.plain_struct->size;
      if (!members(record.plain_struct->members, record.plain_struct->member_count, structure->tpse,
                   structure->nof_members, depth))
        return false;
      type.tpst = structure;
    } else if (record.pointer != nullptr) {
      auto* pointer = arena_.make<cmpbe_chunk_TPPO>();
      pointer->scalar_size = static_cast<cmpbe_chunk_TPGE_scalar_size>(record.pointer->size_log2);
      // A pointee that cannot be described does not fail the pointer: it is left as an empty type.
      // A self-referential list is thus still described, down to a pointer near the depth limit
      // whose target is empty. The reset also drops whatever the failed attempt had written.
      if (!describe(record.pointer->pointee, pointer->pointed_type, depth + 1)) pointer->pointed_type = {};
      type.tppo = pointer;
    } else {
      // A record with none of these parts set describes no data.
      return false;
    }
    return true;
  }

 private:
  // Fills an array of `count` members for a block or a plain structure. One member that cannot be
  // described fails the whole structure, and `out` and `out_count` are written only on success, so
  // the caller never sees a half-filled array.
  bool members(const spirv_member_entry* entries, uint32_t count, cmpbe_chunk_TPSE*& out, u32& out_count,
               uint32_t depth) {
    std::span<cmpbe_chunk_TPSE> made = arena_.make_array<cmpbe_chunk_TPSE>(count);
    for (uint32_t index = 0; index < count; ++index) {
      const spirv_member_entry& entry = entries[index];
      cmpbe_chunk_TPSE& member = made[index];
      member = {};
      // Names point into the module's words, which the compile does not keep.
      member.name = cmpbe_chunk_STRI::of(_essl_string_dup(arena_, entry.name));
      member.offset = entry.offset;
      member.xfb_offset = entry.xfb_offset;
      member.location = entry.location;
      member.semantics = entry.builtin;
      if (!describe(entry.type, member.type, depth + 1)) return false;
    }
    out = made.data();
    out_count = count;
    return true;
  }

  spirv_translator& t_;
  essl_mempool& arena_;
};

}  // namespace

// The walk starts at depth 0. On failure the chunks already made stay in the arena and null is
// returned.
cmpbe_chunk_TYPE* cmpbep_spirv_symbol_type(spirv_translator& translator, const spirv_type_record& record) {
  auto* type = translator.context.arena.make<cmpbe_chunk_TYPE>();
  return Describer(translator).describe(record, *type, 0) ? type : nullptr;
}

}  // namespace quor

// The types of the shading language, as LIR and as the symbol tables of a binary know them.

#include <algorithm>

#include "compiler/shader/irgen/private/translator.h"
#include "qbs2/sampler_types.h"

namespace quor::irgen {
namespace {

// The float form of each family, and the codes of its float, signed and unsigned forms.
using enum SamplerTypeCode;
// One row per family of sampler or image types, looked up by binary_type_kind.
struct BinaryKinds {
  TypeKind family;
  // Indexed by the scalar form of the type: 0 float, 1 signed, 2 unsigned. Shadow and external
  // samplers list only the first, and their other two entries are zero-initialized.
  std::array<SamplerTypeCode, 3> numbers;
};

// A new family of opaque types needs a row here, because binary_type_kind uses the result of its
// search without testing for a miss. The order of the rows does not matter.
constexpr BinaryKinds kBinaryKinds[] = {
    {TypeKind::Sampler2D, {Sampler2D, IntSampler2D, UintSampler2D}},
    {TypeKind::Sampler3D, {Sampler3D, IntSampler3D, UintSampler3D}},
    {TypeKind::SamplerCube, {SamplerCube, IntSamplerCube, UintSamplerCube}},
    {TypeKind::Sampler2DArray, {Sampler2DArray, IntSampler2DArray, UintSampler2DArray}},
    {TypeKind::SamplerCubeArray, {SamplerCubeArray, IntSamplerCubeArray, UintSamplerCubeArray}},
    {TypeKind::Sampler2DMS, {Sampler2DMS, IntSampler2DMS, UintSampler2DMS}},
    {TypeKind::Sampler2DMSArray, {Sampler2DMSArray, IntSampler2DMSArray, UintSampler2DMSArray}},
    {TypeKind::SamplerBuffer, {SamplerBuffer, IntSamplerBuffer, UintSamplerBuffer}},
    {TypeKind::Sampler2DShadow, {Sampler2DShadow}},
    {TypeKind::SamplerCubeShadow, {SamplerCubeShadow}},
    {TypeKind::Sampler2DArrayShadow, {Sampler2DArrayShadow}},
    {TypeKind::SamplerCubeArrayShadow, {SamplerCubeArrayShadow}},
    {TypeKind::SamplerExternal, {SamplerExternal}},
    {TypeKind::SamplerExternalY2Y, {SamplerExternalY2Y}},
    {TypeKind::Image2D, {Image2D, IntImage2D, UintImage2D}},
    {TypeKind::Image3D, {Image3D, IntImage3D, UintImage3D}},
    {TypeKind::ImageCube, {ImageCube, IntImageCube, UintImageCube}},
    {TypeKind::Image2DArray, {Image2DArray, IntImage2DArray, UintImage2DArray}},
    {TypeKind::ImageCubeArray, {ImageCubeArray, IntImageCubeArray, UintImageCubeArray}},
    {TypeKind::ImageBuffer, {ImageBuffer, IntImageBuffer, UintImageBuffer}},
};

// Copies a finished record into the arena, so the pointers between records stay valid for as long
// as the arena does, and not just for the call that built them.
template <typename Chunk>
Chunk* keep(essl_mempool& arena, const Chunk& chunk) {
  return arena.make<Chunk>(chunk);
}

// Int is the fallback for whatever is neither float, bool nor unsigned.
cmpbe_chunk_TPGE_scalar_type scalar_type_of(const essl_type& type) {
  using enum cmpbe_chunk_TPGE_scalar_type;
  return type.is(TypeKind::Float) ? Float : type.is(TypeKind::Bool) ? Bool : type.is_unsigned ? Uint : Int;
}

cmpbe_chunk_TPGE_precision precision_of(Precision precision) {
  using enum cmpbe_chunk_TPGE_precision;
  // Indexed by the enumerator's value, so the entries must follow the order of Precision.
  constexpr cmpbe_chunk_TPGE_precision kByPrecision[] = {None, Low, Medium, High};
  return kByPrecision[static_cast<size_t>(precision)];
}

Flags<AuxQualifier> aux_qualifier_of(const essl_qualifier_set& qualifiers) {
  using enum AuxQualifier;
  // Both tables are indexed by enumerator value. Interpolation entry 0 adds no flag, whereas each
  // auxiliary entry names one, with entries 0 and 2 both giving Center. A variable with neither
  // qualifier is therefore described as Center alone.
  constexpr Flags<AuxQualifier> kByInterpolation[] = {{}, Smooth, Flat, NoPerspective};
  constexpr AuxQualifier kByAuxiliary[] = {Center, Centroid, Center, Sample};
  return kByInterpolation[static_cast<size_t>(qualifiers.interpolation)] |
         kByAuxiliary[static_cast<size_t>(qualifiers.auxiliary)];
}

// Any kind of block other than Buffer, In and Out is described as Uniform.
cmpbe_chunk_TPIB_kind block_kind_of(BlockKind kind) {
  using enum cmpbe_chunk_TPIB_kind;
  return kind == BlockKind::Buffer ? Storage
         : kind == BlockKind::In   ? Input
         : kind == BlockKind::Out  ? Output
                                   : Uniform;
}

// Describes a scalar, a vector, or the column of a matrix, for which the caller passes the matrix
// stride. The scalar size follows the type's precision class, while the recorded precision is the
// declared qualifier, so the two are kept apart.
cmpbe_chunk_TPGE describe_vector(const essl_type& type, uint64_t stride, const essl_qualifier_set& qualifiers) {
  using enum cmpbe_chunk_TPGE_scalar_size;
  return {.scalar_type = scalar_type_of(type),
          .vector_size = type.vector_size,
          .scalar_size = type.precision == PrecisionClass::Bits16 ? Bits16 : Bits32,
          .precision = precision_of(qualifiers.precision),
          .stride = static_cast<uint32_t>(stride),
          .aux_qualifier = aux_qualifier_of(qualifiers)};
}

// Builds the records of a struct's or block's members in one arena array. It and
// cmpbep_type_desc_from_essl call each other, so nested structs are described to their full depth.
cmpbe_chunk_TPSE* cmpbep_member_descs_from_essl(essl_mempool& arena, const essl_type& owner, LayoutRules rules,
                                                const essl_qualifier_set& outer) {
  std::span<cmpbe_chunk_TPSE> records = arena.make_array<cmpbe_chunk_TPSE>(owner.members.size());
  for (uint32_t index = 0; index < records.size(); ++index) {
    const essl_member& member = owner.members[index];
    essl_qualifier_set qualifiers = member.qualifiers;
    // The member's own qualifier wins and the outer one only fills a gap. In a centroid block, a
    // member marked sample stays sample and the rest become centroid. The merged set is passed
    // down, so nested members inherit as well. No other qualifier is inherited.
    if (qualifiers.auxiliary == Auxiliary::None) qualifiers.auxiliary = outer.auxiliary;
    if (qualifiers.interpolation == Interpolation::None) qualifiers.interpolation = outer.interpolation;
    // A missing binding is recorded as 0, and the HasBinding flag tells it from an explicit 0.
    // Larger bindings are clamped to 16 bits, so 70000 becomes 65535. The layout rules are asked
    // for each member anew, since they can differ from those of the owner.
    records[index] = {
        .name = cmpbe_chunk_STRI::of(_essl_string_dup(arena, member.name)),
        .offset = static_cast<uint32_t>(_essl_type_member_offset(owner, index, rules)),
        .binding = static_cast<uint16_t>(std::min<uint32_t>(qualifiers.binding.value_or(0), UINT16_MAX)),
        .xfb_offset = kNoSymbolLocation,
        .flags = cmpbe_chunk_symbol_flags()
                     .set(SymbolFlag::Invariant, qualifiers.invariant)
                     .set(SymbolFlag::HasLocation, qualifiers.location.has_value())
                     .set(SymbolFlag::HasBinding, qualifiers.binding.has_value())
                     .set(SymbolFlag::Active, member.used),
        .location = static_cast<uint16_t>(qualifiers.location.value_or(kNoSymbolLocation)),
        .semantics = static_cast<uint32_t>(member.builtin_id),
        .type = cmpbep_type_desc_from_essl(arena, *member.type, rules.for_member(owner, index), qualifiers)};
  }
  // Only the pointer is returned; the caller records the number of members beside it.
  return records.data();
}

}  // namespace

// Aggregates and void have no single LIR value. Of the rest, all that is neither float nor bool
// becomes an integer, handles included. A three-component float vector of class Bits16 becomes a
// 16-bit float with three lanes.
lir::Type cmpbep_lir_type_from_essl_type(const essl_type& type) {
  if (type.is_aggregate() || type.is(TypeKind::Void)) return lir::kNoValue;
  lir::Kind kind = type.is(TypeKind::Float)  ? lir::Kind::Float
                   : type.is(TypeKind::Bool) ? lir::Kind::Bool
                                             : lir::Kind::Int;
  return cmpbe_make_type(kind, type.precision == PrecisionClass::Bits16 ? lir::Size::B16 : lir::Size::B32,
                         type.vector_size);
}

lir::DataClass data_class_of(const essl_type& type) {
  // Everything that is not of kind Int counts as Float here, so the sign is looked at only for
  // integers.
  if (!type.is(TypeKind::Int)) return lir::DataClass::Float;
  return type.is_unsigned ? lir::DataClass::Unsigned : lir::DataClass::Signed;
}

uint32_t binary_type_kind(const essl_type& opaque) {
  auto form = static_cast<size_t>(opaque.opaque().scalar);
  // Relies on TypeKind listing the float, signed and unsigned forms of a family one after the
  // other. IntSampler2D has form 1, so its kind minus 1 is Sampler2D, whose row gives IntSampler2D
  // at index 1.
  auto family = static_cast<TypeKind>(static_cast<size_t>(opaque.kind) - form);
  return static_cast<uint32_t>(std::ranges::find(kBinaryKinds, family, &BinaryKinds::family)->numbers[form]);
}

cmpbe_chunk_TYPE cmpbep_type_desc_plain(essl_mempool& arena, const essl_type& type, uint32_t offset) {
  // Each array level adds a record with its length and hands the same offset down. An array of 2
  // arrays of 3 counters gives the lengths 2 and 3, then one counter record.
  if (type.is_array()) {
    return {.tpar = keep(arena, cmpbe_chunk_TPAR{type.length, cmpbep_type_desc_plain(arena, *type.element, offset)})};
  }
  return {.tpac = keep(arena, cmpbe_chunk_TPAC{offset})};
}

// Peels the type from the outside in, and the order of the tests counts: opaque types and arrays
// leave before any size is computed, and matrices before the plain vector case. An array describes
// its element type once, whatever its length.
cmpbe_chunk_TYPE cmpbep_type_desc_from_essl(essl_mempool& arena, const essl_type& type, LayoutRules rules,
                                            const essl_qualifier_set& qualifiers) {
  if (type.is_opaque()) return {.tpsa = keep(arena, cmpbe_chunk_TPSA{binary_type_kind(type)})};
  if (type.is_array()) {
    return {.tpar = keep(arena, cmpbe_chunk_TPAR{type.length,
                                                 cmpbep_type_desc_from_essl(arena, *type.element, rules, qualifiers)})};
  }
  if (type.is_matrix()) {
    // The same stride goes into the matrix record and the record of its column vector. Whether it
    // separates columns or rows depends on the row_major flag stored with it.
    auto stride = static_cast<uint16_t>(matrix_stride(type, rules));
    return {.tpma = keep(arena, cmpbe_chunk_TPMA{static_cast<uint8_t>(type.length), rules.row_major, stride,
                                                 describe_vector(*type.element, stride, qualifiers)})};
  }
  // For a scalar or vector this is the stride, and for a struct or block the recorded size, in
  // both cases with the padding that the layout rules ask for.
  auto stride = static_cast<uint32_t>(_essl_type_padded_size(type, rules));
  if (!type.has_members()) return {.tpge = keep(arena, describe_vector(type, stride, qualifiers))};

  // Changed in a copy, before the members are described, so that they inherit it. An input or
  // output block without interpolation makes its members Smooth unless they say otherwise; uniform
  // and buffer blocks and plain structs get no such default.
  essl_qualifier_set inherited = qualifiers;
  bool is_varying = type.block_kind == BlockKind::In || type.block_kind == BlockKind::Out;
  if (is_varying && inherited.interpolation == Interpolation::None) inherited.interpolation = Interpolation::Smooth;
  cmpbe_chunk_TPSE* members = cmpbep_member_descs_from_essl(arena, type, rules, inherited);
  if (type.is(TypeKind::Struct)) {
    return {.tpst = keep(arena, cmpbe_chunk_TPST{stride, type.part_count(),
                                                 cmpbe_chunk_STRI::of(_essl_string_dup(arena, type.name)), members})};
  }
  // The packing is cast straight to BlockLayout, so the enumerators of both must have the same
  // values. The matrix order is a separate flag on top.
  cmpbe_chunk_TPIB_layout layout =
      static_cast<BlockLayout>(rules.packing) | (rules.row_major ? BlockLayout::RowMajor : BlockLayout::ColumnMajor);
  return {.tpib = keep(arena,
                       cmpbe_chunk_TPIB{layout, block_kind_of(type.block_kind), stride, type.part_count(), members})};
}

}  // namespace quor::irgen

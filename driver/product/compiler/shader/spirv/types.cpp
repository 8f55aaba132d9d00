// Builds the type records of the type instructions, and the image-type codes of image types.

#include "compiler/shader/spirv/types.h"

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/spirv/constants.h"
#include "compiler/shader/spirv/layout.h"
#include "compiler/shader/spirv/spirv_ids.h"
#include "compiler/shader/spirv/translator.h"
#include "qbs2/sampler_types.h"

namespace quor {
namespace {

using spv::Op;

constexpr uint32_t op(Op opcode) { return static_cast<uint32_t>(opcode); }
// These equal the SPIR-V Dim operand values, so an OpTypeImage operand is compared with them
// directly. Value 4 (Rect) has no constant and no row, so such an image gets no code.
constexpr uint32_t kDim1D = 0, kDim2D = 1, kDim3D = 2, kDimCube = 3, kDimBuffer = 5, kDimSubpassData = 6;
using enum SamplerTypeCode;
// Kept as a plain integer because cmpbep_spirv_pointer_lir_type compares it with stored opaque
// codes as well.
constexpr auto kSubpassCode = static_cast<uint32_t>(SubpassInput);
// A 1D storage image is read and written as a buffer image.
constexpr SamplerTypeCode kStorage1DCode = ImageBuffer;

// How the components of a sampled or stored texel are read. The width of the sampled type plays no
// part in choosing a code.
enum class Sampled : uint8_t { Float, Signed, Unsigned };

// One combination of OpTypeImage properties and the code it stands for. All fields but `code` form
// the key.
struct ImageRow {
  SamplerTypeCode code;
  uint32_t dim;
  Sampled kind;
  bool arrayed;
  bool depth;
  bool multisampled;
  bool sampled;
};

// One-letter names keep the table narrow. Each true flag has its own letter, so a value in the
// wrong column shows up when reading, while `n` is false in any column.
constexpr Sampled F = Sampled::Float, S = Sampled::Signed, U = Sampled::Unsigned;
constexpr bool A = true, D = true, M = true, Y = true, n = false;

// The first row whose columns all match gives the code.
constexpr ImageRow kImageRows[] = {
    {Sampler1D, kDim1D, F, n, n, n, Y},
    {Sampler2D, kDim2D, F, n, n, n, Y},
    {Sampler3D, kDim3D, F, n, n, n, Y},
    {SamplerCube, kDimCube, F, n, n, n, Y},
    {Sampler2DShadow, kDim2D, F, n, D, n, Y},
    {Sampler1DShadow, kDim1D, F, n, D, n, Y},
    {Sampler1DArray, kDim1D, F, A, n, n, Y},
    {Sampler2DArray, kDim2D, F, A, n, n, Y},
    {SamplerCubeArray, kDimCube, F, A, n, n, Y},
    {Sampler2DMSArray, kDim2D, F, A, n, M, Y},
    {Sampler1DArrayShadow, kDim1D, F, A, D, n, Y},
    {Sampler2DArrayShadow, kDim2D, F, A, D, n, Y},
    {SamplerCubeArrayShadow, kDimCube, F, A, D, n, Y},
    {IntSampler2D, kDim2D, S, n, n, n, Y},
    {UintSampler2D, kDim2D, U, n, n, n, Y},
    {Sampler2DMS, kDim2D, F, n, n, M, Y},
    {SamplerCubeShadow, kDimCube, F, n, D, n, Y},
    {IntSampler3D, kDim3D, S, n, n, n, Y},
    {IntSamplerCube, kDimCube, S, n, n, n, Y},
    {IntSampler2DArray, kDim2D, S, A, n, n, Y},
    {UintSampler3D, kDim3D, U, n, n, n, Y},
    {UintSamplerCube, kDimCube, U, n, n, n, Y},
    {UintSampler2DArray, kDim2D, U, A, n, n, Y},
    {IntSampler2DMS, kDim2D, S, n, n, M, Y},
    {UintSampler2DMS, kDim2D, U, n, n, M, Y},
    {Image2D, kDim2D, F, n, n, n, n},
    {IntImage2D, kDim2D, S, n, n, n, n},
    {UintImage2D, kDim2D, U, n, n, n, n},
    {Image2DArray, kDim2D, F, A, n, n, n},
    {IntImage2DArray, kDim2D, S, A, n, n, n},
    {UintImage2DArray, kDim2D, U, A, n, n, n},
    {Image3D, kDim3D, F, n, n, n, n},
    {IntImage3D, kDim3D, S, n, n, n, n},
    {UintImage3D, kDim3D, U, n, n, n, n},
    {ImageCube, kDimCube, F, n, n, n, n},
    {IntImageCube, kDimCube, S, n, n, n, n},
    {UintImageCube, kDimCube, U, n, n, n, n},
    {IntSampler2DMSArray, kDim2D, S, A, n, M, Y},
    {UintSampler2DMSArray, kDim2D, U, A, n, M, Y},
    {IntSamplerCubeArray, kDimCube, S, A, n, n, Y},
    {UintSamplerCubeArray, kDimCube, U, A, n, n, Y},
    {ImageCubeArray, kDimCube, F, A, n, n, n},
    {IntImageCubeArray, kDimCube, S, A, n, n, n},
    {UintImageCubeArray, kDimCube, U, A, n, n, n},
    {ImageBuffer, kDimBuffer, F, n, n, n, n},
    {UintImageBuffer, kDimBuffer, U, n, n, n, n},
    {IntImageBuffer, kDimBuffer, S, n, n, n, n},
    {SamplerBuffer, kDimBuffer, F, n, n, n, Y},
    {IntSamplerBuffer, kDimBuffer, S, n, n, n, Y},
    {UintSamplerBuffer, kDimBuffer, U, n, n, n, Y},
    {IntSampler1D, kDim1D, S, n, n, n, Y},
    {UintSampler1D, kDim1D, U, n, n, n, Y},
    {IntSampler1DArray, kDim1D, S, A, n, n, Y},
    {UintSampler1DArray, kDim1D, U, A, n, n, Y},
};

// Pairs a SPIR-V built-in with the number the rest of the compiler uses for it. Several SPIR-V
// built-ins may share a number, so the table can only be read from left to right.
struct BuiltinRow {
  spv::BuiltIn builtin;
  BuiltinId number;
};

// cmpbep_spirv_builtin_number searches this in order. A built-in without a row gets 0, the same
// value a structure member without a BuiltIn decoration holds.
constexpr BuiltinRow kBuiltins[] = {
    {spv::BuiltIn::Position, BuiltinId::Position},
    {spv::BuiltIn::PointSize, BuiltinId::PointSize},
    {spv::BuiltIn::ClipDistance, BuiltinId::ClipDistance},
    {spv::BuiltIn::CullDistance, BuiltinId::CullDistance},
    {spv::BuiltIn::VertexId, BuiltinId::VertexId},
    {spv::BuiltIn::InstanceId, BuiltinId::InvocationId},
    {spv::BuiltIn::PrimitiveId, BuiltinId::PrimitiveId},
    {spv::BuiltIn::InvocationId, BuiltinId::InvocationId},
    {spv::BuiltIn::Layer, BuiltinId::Layer},
    {spv::BuiltIn::TessLevelOuter, BuiltinId::TessLevelOuter},
    {spv::BuiltIn::TessLevelInner, BuiltinId::TessLevelInner},
    {spv::BuiltIn::TessCoord, BuiltinId::TessCoord},
    {spv::BuiltIn::PatchVertices, BuiltinId::PatchVerticesIn},
    {spv::BuiltIn::FragCoord, BuiltinId::FragCoord},
    {spv::BuiltIn::PointCoord, BuiltinId::PointCoord},
    {spv::BuiltIn::FrontFacing, BuiltinId::FrontFacing},
    {spv::BuiltIn::SampleId, BuiltinId::SampleId},
    {spv::BuiltIn::SamplePosition, BuiltinId::SamplePosition},
    {spv::BuiltIn::SampleMask, BuiltinId::SampleMaskIn},
    {spv::BuiltIn::FragDepth, BuiltinId::FragDepth},
    {spv::BuiltIn::HelperInvocation, BuiltinId::HelperInvocation},
    {spv::BuiltIn::NumWorkgroups, BuiltinId::NumWorkGroups},
    {spv::BuiltIn::WorkgroupSize, BuiltinId::WorkGroupSize},
    {spv::BuiltIn::WorkgroupId, BuiltinId::WorkGroupId},
    {spv::BuiltIn::LocalInvocationId, BuiltinId::LocalInvocationId},
    {spv::BuiltIn::GlobalInvocationId, BuiltinId::GlobalInvocationId},
    {spv::BuiltIn::LocalInvocationIndex, BuiltinId::LocalInvocationIndex},
    {spv::BuiltIn::SubgroupSize, BuiltinId::SubgroupSize},
    {spv::BuiltIn::NumSubgroups, BuiltinId::NumSubgroups},
    {spv::BuiltIn::SubgroupId, BuiltinId::SubgroupId},
    {spv::BuiltIn::SubgroupLocalInvocationId, BuiltinId::SubgroupInvocationId},
    {spv::BuiltIn::VertexIndex, BuiltinId::VertexIndex},
    {spv::BuiltIn::InstanceIndex, BuiltinId::InstanceIndex},
    {spv::BuiltIn::SubgroupEqMask, BuiltinId::SubgroupEqMask},
    {spv::BuiltIn::SubgroupGeMask, BuiltinId::SubgroupGeMask},
    {spv::BuiltIn::SubgroupGtMask, BuiltinId::SubgroupGtMask},
    {spv::BuiltIn::SubgroupLeMask, BuiltinId::SubgroupLeMask},
    {spv::BuiltIn::SubgroupLtMask, BuiltinId::SubgroupLtMask},
    {spv::BuiltIn::BaseVertex, BuiltinId::BaseVertex},
    {spv::BuiltIn::BaseInstance, BuiltinId::BaseInstance},
    {spv::BuiltIn::DrawIndex, BuiltinId::DrawId},
    {spv::BuiltIn::DeviceIndex, BuiltinId::DeviceIndex},
    {spv::BuiltIn::ViewIndex, BuiltinId::ViewId},
    {spv::BuiltIn::FragSizeEXT, BuiltinId::FragSize},
    {spv::BuiltIn::FragInvocationCountEXT, BuiltinId::FragInvocationCount},
};

// Needs the width codes to be the base-2 logarithm of the byte count: code 2 gives 1 << 2 = 4
// bytes.
uint32_t element_bytes(spirv_width_code width) { return 1u << static_cast<uint32_t>(width); }

// Any width other than 8, 16 or 32 is given the 64-bit code, so this does not check the width.
spirv_width_code width_code(uint32_t bits) {
  switch (bits) {
    case 8: return spirv_width_code::Bits8;
    case 16: return spirv_width_code::Bits16;
    case 32: return spirv_width_code::Bits32;
    default: return spirv_width_code::Bits64;
  }
}

// Builds the record of one type id. The method for the opcode fills the record and leaves the size
// and alignment in `size_` and `alignment_`, and `keep` then publishes all three in the id's value
// record. Operand types must have been published before, as elements, columns, members and
// pointees are looked up there. An instance serves a single `build`.
class TypeBuilder {
 public:
  TypeBuilder(spirv_translator& translator, uint32_t id)
      : t_(translator), id_(id), entry_(translator.id(id)), operands_(entry_.operand_words()) {}

  // Operand word 0 is the result id, so the type's own operands start at index 1. On a null return
  // nothing has been published for the id. Some failures are logged here and others are not;
  // cmpbep_spirv_declare_type compares the error count to tell them apart and adds a general
  // message where none was given.
  spirv_type_record* build() {
    spirv_type_record* record = t_.context.arena.make<spirv_type_record>();
    switch (static_cast<Op>(entry_.opcode)) {
      case Op::OpTypeBool: scalar(*record, spirv_scalar_kind::Boolean, spirv_width_code::Bits32, 1); break;
      case Op::OpTypeInt:
        // Word 1 is the width in bits and word 2 the signedness. The byte size is taken from the
        // width itself rather than from the code: 32 bits give 32 / 8 = 4.
        scalar(*record, operands_[2] != 0 ? spirv_scalar_kind::Signed : spirv_scalar_kind::Unsigned,
               width_code(operands_[1]), 1, operands_[1] / 8);
        break;
      case Op::OpTypeFloat:
        scalar(*record, spirv_scalar_kind::Float, width_code(operands_[1]), 1, operands_[1] / 8);
        break;
      case Op::OpTypeVector:
        if (!vector(*record)) return nullptr;
        break;
      case Op::OpTypeMatrix:
        if (!matrix(*record)) return nullptr;
        break;
      case Op::OpTypeImage:
      case Op::OpTypeSampler:
      case Op::OpTypeSampledImage:
        if (!opaque(*record)) return nullptr;
        break;
      case Op::OpTypeArray:
      case Op::OpTypeRuntimeArray:
        if (!array(*record)) return nullptr;
        break;
      case Op::OpTypeStruct:
        if (!structure(*record)) return nullptr;
        break;
      // Pointers leave early because `pointer` may have to return a record that already exists,
      // and it decides by itself whether to call `keep`.
      case Op::OpTypePointer: return pointer();
      default: return nullptr;
    }
    keep(record);
    return record;
  }

 private:
  // Replaces the whole value record, so it must run after the last read of the old one. In
  // `pointer` the forward record is fetched first for this reason.
  void keep(spirv_type_record* record) {
    spirv_value_record& value = t_.value(id_);
    value = {};
    value.kind = spirv_value_kind::Type;
    value.type = {record, size_, alignment_};
  }

  // The record of an operand type, or null with a message when it was not declared before.
  const spirv_type_record* operand_type(uint32_t type) {
    const spirv_type_record* record = cmpbep_spirv_type_record_of(t_, type);
    // cmpbep_spirv_type_record_of also returns null for an id outside the bound or one that is no
    // type, so those end in this message too.
    if (record == nullptr) cmpbep_spirv_invalid(t_, "Type %u is used before it is declared\n", type);
    return record;
  }

  void scalar(spirv_type_record& record, spirv_scalar_kind kind, spirv_width_code width, uint8_t lanes,
              uint32_t element = 0) {
    // An `element` of 0 means that the byte size follows from the width code, as for booleans,
    // which take 4 bytes, and for vectors.
    if (element == 0) element = element_bytes(width);
    // The description begins with an aligned size of element * lanes. `vector` raises it for three
    // lanes afterwards.
    record.scalar = t_.context.arena.make<spirv_scalar_description>();
    *record.scalar = {kind, lanes, width, spirv_precision::Normal, element * lanes, SPIRV_INTERPOLATION_DEFAULT, 0};
    size_ = lanes * element;
    alignment_ = element;
  }

  bool vector(spirv_type_record& record) {
    constexpr uint32_t kPaddedLanes = 3;
    const uint32_t component = operands_[1];
    const uint32_t lanes = operands_[2];
    // The component's entry is read below, so it has to be defined. It is its opcode and operands
    // that are used, not its type record.
    if (!cmpbep_spirv_check_defined(t_, component)) return false;
    if (lanes == 0 || lanes > lir::kMaxLanes) return cmpbep_spirv_invalid(t_, "Vector of %u components\n", lanes);
    const spirv_id_entry& entry = t_.id(component);
    // A component that is neither a float nor an integer is treated as a boolean of 32 bits.
    spirv_scalar_kind kind = spirv_scalar_kind::Boolean;
    spirv_width_code width = spirv_width_code::Bits32;
    if (entry.opcode == op(Op::OpTypeFloat) || entry.opcode == op(Op::OpTypeInt)) {
      width = width_code(entry.operands[1]);
      kind = entry.opcode == op(Op::OpTypeFloat) ? spirv_scalar_kind::Float
             : entry.operands[2] != 0            ? spirv_scalar_kind::Signed
                                                 : spirv_scalar_kind::Unsigned;
    }
    scalar(record, kind, width, static_cast<uint8_t>(lanes));
    const uint32_t element = element_bytes(width);
    // Three lanes are aligned like four but keep their own size. A vector of three 32-bit floats
    // has element 4, aligned size 16, `size_` 12 and `alignment_` 16, while one of two lanes has 8
    // for all three.
    if (lanes == kPaddedLanes) record.scalar->aligned_size = 4 * element;
    size_ = lanes * element;
    alignment_ = record.scalar->aligned_size;
    return true;
  }

  bool matrix(spirv_type_record& record) {
    const spirv_type_record* column = operand_type(operands_[1]);
    if (column == nullptr) return false;
    const uint32_t columns = operands_[2];
    // A column must be a scalar or vector record, and the count must fit the fixed `columns` array
    // of spirv_value_record, so 1 to 4 are accepted.
    if (column->scalar == nullptr || columns == 0 || columns > spirv_value_record::kMaxColumns)
      return cmpbep_spirv_invalid(t_, "Matrix %u of unsupported columns\n", id_);
    record.matrix = t_.context.arena.make<spirv_matrix_description>();
    // Columns are placed at their aligned size, so padding counts towards the matrix. Three
    // columns of three 32-bit floats have stride 16 and size 3 * 16 = 48, not 36.
    const uint16_t stride = static_cast<uint16_t>(column->scalar->aligned_size);
    *record.matrix = {static_cast<uint8_t>(columns), false, stride, *column->scalar};
    // The layout is keyed by the address of the description, so it belongs to this matrix type
    // alone and not to its column type.
    cmpbep_spirv_layout_set(t_, record.matrix, columns * stride);
    alignment_ = stride;
    size_ = columns * stride;
    return true;
  }

  bool opaque(spirv_type_record& record) {
    // An OpTypeSampler keeps this initial code; the two image opcodes replace it.
    uint32_t code = SPIRV_OPAQUE_SAMPLER;
    if (entry_.opcode == op(Op::OpTypeImage)) {
      constexpr uint32_t kStorageSampled = 2;
      // SPIR-V orders these operands depth, arrayed, multisampled, while the function takes
      // arrayed before depth, hence indices 4 and 3. A Sampled operand of 2 means a storage image;
      // 0 and 1 both count as sampled.
      code = cmpbep_spirv_image_type_code(t_, operands_[1], operands_[2], operands_[4] != 0, operands_[3],
                                          operands_[5] != 0, operands_[6] != kStorageSampled);
    } else if (entry_.opcode == op(Op::OpTypeSampledImage)) {
      const spirv_type_record* image = operand_type(operands_[1]);
      if (image == nullptr) return false;
      // A sampled image is the code of its image with the combined bit added. If the operand is
      // not opaque, or has no bits besides that one, the result is 0 and the type is refused
      // below.
      code = image->opaque != nullptr && (*image->opaque & ~SPIRV_OPAQUE_COMBINED) != 0
                 ? *image->opaque | SPIRV_OPAQUE_COMBINED
                 : 0;
    }
    // Code 0 means that no image type matches. Nothing is logged here; cmpbep_spirv_declare_type
    // reports the type as not supported.
    if (code == 0) return false;
    record.opaque = t_.context.arena.make<uint32_t>(code);
    alignment_ = 1;
    size_ = cmpbep_spirv_handle_size(t_, code);
    return true;
  }

  // The record of an element or member: a forward-declared pointer becomes an 8-byte pointer to a placeholder.
  spirv_type_record element_record(uint32_t type) {
    // The opcode is tested before `forward_declared` because `per_kind` is a union: for other
    // opcodes the same bytes may hold a function start, a label's function or a set.
    if (cmpbep_spirv_id_is(t_, type, op(Op::OpTypePointer)) && t_.id(type).per_kind.forward_declared &&
        t_.value(type).kind == spirv_value_kind::Type) {
      const spirv_type_record* forward = t_.value(type).type.record;
      // The description is copied before its pointee is replaced, so the forward record itself
      // stays intact for `pointer` to fill. With the 64-bit integer as pointee, a structure that
      // holds a pointer to itself gets a finite member record, and its size can be computed before
      // the structure is complete.
      auto* placeholder = t_.context.arena.make<spirv_pointer_description>(*forward->pointer);
      placeholder->pointee = {};
      placeholder->pointee.scalar = t_.context.arena.make<spirv_scalar_description>(
          spirv_scalar_description{spirv_scalar_kind::Unsigned, 1, spirv_width_code::Bits64, spirv_precision::Normal, 8,
                                   SPIRV_INTERPOLATION_DEFAULT, 0});
      spirv_type_record record{};
      record.pointer = placeholder;
      return record;
    }
    // Valid only if the id already has a type record; `array` and `structure` make sure of it with
    // `operand_type` first. The copy is shallow: the descriptions behind it are shared with the
    // operand type.
    return *t_.value(type).type.record;
  }

  bool array(spirv_type_record& record) {
    const uint32_t element = operands_[1];
    if (operand_type(element) == nullptr) return false;
    // A runtime array keeps length 0, since it has no length operand.
    uint32_t length = 0;
    if (entry_.opcode == op(Op::OpTypeArray)) {
      if (!cmpbep_spirv_check_defined(t_, operands_[2])) return false;
      length = static_cast<uint32_t>(spirv_constant_component(t_, operands_[2], 0));
    }
    record.array = t_.context.arena.make<spirv_array_description>();
    record.array->length = length;
    record.array->element = element_record(element);
    uint32_t stride = 0;
    // The explicit stride has to be in place before cmpbep_spirv_type_size measures the array
    // below. Without an ArrayStride decoration the element is left as it is.
    if (spirv_decoration_set_find(entry_.decorations, static_cast<uint32_t>(spv::Decoration::ArrayStride), &stride) &&
        !cmpbep_spirv_set_explicit_stride(t_, record.array->element, stride))
      return false;
    alignment_ = t_.value(element).type.alignment;
    size_ = cmpbep_spirv_type_size(t_, record, false);
    return true;
  }

  // Turns the members into entries in declaration order, then makes either a block or a plain
  // structure of them. A structure without members has null entries, a count of 0 and alignment 1.
  bool structure(spirv_type_record& record) {
    const std::span<const uint32_t> members = operands_.subspan(1);
    auto* entries = members.empty() ? nullptr : t_.context.arena.make_array<spirv_member_entry>(members.size()).data();
    uint32_t offset_sum = 0;
    alignment_ = 1;
    for (uint32_t index = 0; index < members.size(); ++index) {
      const uint32_t member_type = members[index];
      const spirv_type_record* member = operand_type(member_type);
      if (member == nullptr) return false;
      spirv_member_entry& entry = entries[index];
      entry.type = element_record(member_type);
      // The arrays of decorations and names grow only as far as some instruction named a member,
      // so they may be shorter than the member list, and each index is checked against the
      // capacity.
      const spirv_decoration_set* decorations =
          index < entry_.member_capacity ? &entry_.member_decorations[index] : nullptr;
      // Applied to the entry's record before its size and matrix stride are read further down, so
      // that both reflect the member's decorations.
      if (decorations != nullptr && !spirv_decoration_set_is_empty(*decorations) &&
          !cmpbep_spirv_apply_decorations(t_, member_type, entry.type, decorations, 0))
        return false;
      if (index < entry_.member_capacity && entry_.member_names[index] != nullptr)
        entry.name = entry_.member_names[index];
      // Shared by the three lookups below. Each reads it only when its own decoration was found,
      // so a value left by an earlier lookup is never used.
      uint32_t value = 0;
      entry.location = decorations && spirv_decoration_set_find(*decorations, u(spv::Decoration::Location), &value)
                           ? static_cast<uint16_t>(value)
                           : spirv_member_entry::kNoLocation;
      entry.builtin = decorations && spirv_decoration_set_find(*decorations, u(spv::Decoration::BuiltIn), &value)
                          ? cmpbep_spirv_builtin_number(t_, value)
                          : 0;
      // A member without an Offset decoration is placed at the sum of the sizes before it, with no
      // padding. Undecorated members of sizes 4, 16 and 8 land at 0, 4 and 20.
      entry.offset = decorations && spirv_decoration_set_find(*decorations, u(spv::Decoration::Offset), &value)
                         ? value
                         : offset_sum;
      entry.xfb_offset = spirv_member_entry::kNoXfbOffset;
      // The addition is done in 64 bits so that a sum beyond 32 bits reaches the clamp whole
      // instead of wrapping round to a small offset.
      offset_sum = spirv_size_clamp(uint64_t{offset_sum} + cmpbep_spirv_type_size(t_, entry.type, false));
      // A matrix member is aligned by the stride in its own entry, other members by the alignment
      // published for their type. The structure takes the largest of them, and at least 1.
      const uint32_t member_alignment =
          entry.type.matrix != nullptr ? entry.type.matrix->stride : t_.value(member_type).type.alignment;
      alignment_ = std::max(alignment_, member_alignment);
    }
    // Either decoration makes the structure a block. Which kind of buffer it lives in is decided
    // later, by the pointer type that refers to it.
    const bool is_block = spirv_decoration_set_has(entry_.decorations, u(spv::Decoration::Block)) ||
                          spirv_decoration_set_has(entry_.decorations, u(spv::Decoration::BufferBlock));
    const uint32_t count = static_cast<uint32_t>(members.size());
    if (is_block) {
      record.block = t_.context.arena.make<spirv_block_description>(
          spirv_block_description{spirv_block_address_class::Uniform, 0, count, entries});
      // The description is attached with size 0 first, because cmpbep_spirv_type_size measures
      // through the record; the result then goes into both the description and `size_`.
      size_ = record.block->size = cmpbep_spirv_type_size(t_, record, false);
    } else {
      record.plain_struct =
          t_.context.arena.make<spirv_struct_description>(spirv_struct_description{0, count, entries});
      size_ = record.plain_struct->size = cmpbep_spirv_type_size(t_, record, false);
    }
    return true;
  }

  static constexpr uint32_t u(spv::Decoration d) { return static_cast<uint32_t>(d); }

  // Picks the pointer class and width from the storage class, then applies the pointee's
  // decorations to the pointer's own copy of its record. The published size and alignment describe
  // mainly the pointee, not the pointer.
  spirv_type_record* pointer() {
    const auto storage = static_cast<spv::StorageClass>(operands_[1]);
    const uint32_t pointee_id = operands_[2];
    const spirv_type_record* pointee = operand_type(pointee_id);
    if (pointee == nullptr) return nullptr;
    // A forward-declared pointer already has its record, whose pointee is filled now.
    spirv_type_record* record = t_.value(id_).kind == spirv_value_kind::Type ? t_.value(id_).type.record : nullptr;
    // A record that exists for another reason than OpTypeForwardPointer is not reused; the id then
    // gets a new one.
    const bool completes_forward = record != nullptr && entry_.per_kind.forward_declared;
    if (!completes_forward) {
      record = t_.context.arena.make<spirv_type_record>();
      record->pointer = t_.context.arena.make<spirv_pointer_description>();
    }
    spirv_pointer_description& description = *record->pointer;
    description.pointee = *pointee;
    // The record is filled in place, so whoever took it from the forward declaration now sees the
    // pointee. Leaving here keeps what cmpbep_spirv_forward_type_record set: the Generic class and
    // a size and alignment of 8. The storage class and decorations below are not applied.
    if (completes_forward) return record;
    // A structure decorated BufferBlock in Uniform storage is the older SPIR-V form of a storage
    // buffer, so it gets the Storage class just like StorageBuffer does.
    const bool is_buffer_block =
        spirv_decoration_set_has(t_.id(pointee_id).decorations, u(spv::Decoration::BufferBlock));
    constexpr uint32_t kWideLog2 = 3;
    if (storage == spv::StorageClass::PhysicalStorageBuffer) {
      if (pointee->block != nullptr) {
        // Copying the pointee's record copied only the pointer to its block. The block needs its
        // own copy before the address class changes, or each user of the structure type would see
        // the change.
        description.pointee.block = t_.context.arena.make<spirv_block_description>(*pointee->block);
        description.pointee.block->address_class = spirv_block_address_class::Generic;
      }
      description.size_log2 = kWideLog2;
      description.pointer_class = is_buffer_block ? spirv_pointer_class::Storage : spirv_pointer_class::Generic;
    } else if (storage == spv::StorageClass::StorageBuffer || is_buffer_block) {
      description.size_log2 = kWideLog2;
      description.pointer_class = spirv_pointer_class::Storage;
    } else {
      // The class must be set first, as the width on the next line is derived from it: Uniform
      // maps to the uniform space and 4 bytes, the other classes to 8.
      description.pointer_class = storage_pointer_class(storage);
      description.size_log2 = cmpbep_spirv_pointer_size_log2(cmpbep_spirv_pointer_address_space(description));
    }
    // The range covers SPIR-V values 4 to 8: Workgroup, CrossWorkgroup, Private, Function and
    // Generic. Input, Output and PushConstant pointers are among those that get alignment 1.
    const bool keeps_alignment =
        storage == spv::StorageClass::StorageBuffer || storage == spv::StorageClass::PhysicalStorageBuffer ||
        storage == spv::StorageClass::UniformConstant || storage == spv::StorageClass::Uniform ||
        (operands_[1] >= u32(spv::StorageClass::Workgroup) && operands_[1] <= u32(spv::StorageClass::Generic));
    alignment_ = keeps_alignment ? t_.value(pointee_id).type.alignment : 1;
    const bool relaxed = storage == spv::StorageClass::Input || storage == spv::StorageClass::Output;
    if (!cmpbep_spirv_apply_decorations(t_, pointee_id, description.pointee, &t_.id(pointee_id).decorations,
                                        relaxed ? SPIRV_DECORATE_RELAXED : 0))
      return nullptr;
    const bool handles_count_one = storage == spv::StorageClass::UniformConstant;
    const uint32_t pointee_size = cmpbep_spirv_type_size(t_, description.pointee, handles_count_one);
    // The size kept for a pointer type is that of its pointee, 4 for a pointer to a 32-bit float.
    // Only a pointee of size 0 falls back to the width of the pointer, 1 << 3 = 8 or, for Uniform,
    // 1 << 2 = 4.
    size_ = pointee_size != 0 ? pointee_size : 1u << description.size_log2;
    keep(record);
    return record;
  }

  static constexpr uint32_t u32(spv::StorageClass storage) { return static_cast<uint32_t>(storage); }

  // `pointer` deals with PhysicalStorageBuffer, StorageBuffer and BufferBlock pointees before it
  // calls this. Uniform has no case of its own and takes the default, together with storage
  // classes not named here.
  static spirv_pointer_class storage_pointer_class(spv::StorageClass storage) {
    using enum spv::StorageClass;
    switch (storage) {
      case Private:
      case Function: return spirv_pointer_class::Private;
      case UniformConstant:
      case Input:
      case Output:
      case CrossWorkgroup:
      case Generic:
      case PushConstant:
      case AtomicCounter:
      case Image:
      case PhysicalStorageBuffer: return spirv_pointer_class::Generic;
      case Workgroup: return spirv_pointer_class::Workgroup;
      case StorageBuffer: return spirv_pointer_class::Storage;
      default: return spirv_pointer_class::Uniform;
    }
  }

  spirv_translator& t_;
  uint32_t id_;
  // Must stay declared before `operands_`: members are initialised in declaration order, and
  // `operands_` is made from this entry.
  const spirv_id_entry& entry_;
  std::span<const uint32_t> operands_;
  // In bytes. Set by the method for the opcode and read by `keep`.
  uint32_t size_ = 0;
  uint32_t alignment_ = 1;
};

}  // namespace

// The record is allocated in the compile context's arena, while the value record that refers to it
// lies in the module arena. Null means that the type was refused and the id's value record was
// left as it was.
spirv_type_record* cmpbep_spirv_build_type_record(spirv_translator& translator, uint32_t type_id) {
  TypeBuilder builder(translator, type_id);
  return builder.build();
}

spirv_type_record* cmpbep_spirv_forward_type_record(spirv_translator& translator, uint32_t pointer_id) {
  spirv_value_record& value = translator.value(pointer_id);
  // A repeated forward declaration returns the same record, so everyone who holds it sees the
  // pointee once OpTypePointer fills it.
  if (value.kind == spirv_value_kind::Type) return value.type.record;
  constexpr uint32_t kForwardLog2 = 3, kForwardBytes = 8;
  auto* record = translator.context.arena.make<spirv_type_record>();
  // The pointee stays empty until then. The width is already known, because a forward-declared
  // pointer is always taken as 8 bytes.
  record->pointer = translator.context.arena.make<spirv_pointer_description>();
  record->pointer->size_log2 = kForwardLog2;
  record->pointer->pointer_class = spirv_pointer_class::Generic;
  value = {};
  value.kind = spirv_value_kind::Type;
  value.type = {record, kForwardBytes, kForwardBytes};
  return record;
}

// Null covers both an id outside the bound and one that is not a type, so callers can pass operand
// words they have not checked.
spirv_type_record* cmpbep_spirv_type_record_of(const spirv_translator& translator, uint32_t type_id) {
  if (!translator.id_in_bounds(type_id)) return nullptr;
  const spirv_value_record& value = translator.value(type_id);
  return value.kind == spirv_value_kind::Type ? value.type.record : nullptr;
}

uint32_t cmpbep_spirv_image_type_code(spirv_translator& translator, uint32_t sampled_type, uint32_t dim, bool arrayed,
                                      uint32_t depth, bool multisampled, bool sampled) {
  // This and the next test come before the table, so the sampled type, arrayed, depth and
  // multisampled operands do not affect their result.
  if (dim == kDimSubpassData) return kSubpassCode;
  if (dim == kDim1D && !sampled) return static_cast<uint32_t>(kStorage1DCode);
  // Every sampled type other than OpTypeInt counts as float, including void.
  Sampled kind = Sampled::Float;
  if (cmpbep_spirv_id_is(translator, sampled_type, op(Op::OpTypeInt)))
    kind = translator.id(sampled_type).operands[2] != 0 ? Sampled::Signed : Sampled::Unsigned;
  constexpr uint32_t kDepth = 1;
  // A signed, arrayed, sampled 2D image without depth matches IntSampler2DArray. Only depth
  // operand 1 selects a shadow row, so 2 (unknown) counts as no depth. Shadow rows exist for float
  // only, so a signed depth image finds none and yields 0, which `opaque` treats as a failure.
  for (const ImageRow& row : kImageRows) {
    if (row.dim == dim && row.kind == kind && row.arrayed == arrayed && row.depth == (depth == kDepth) &&
        row.multisampled == multisampled && row.sampled == sampled)
      return static_cast<uint32_t>(row.code);
  }
  return 0;
}

uint32_t cmpbep_spirv_builtin_number(spirv_translator&, uint32_t builtin) {
  const auto found = std::ranges::find(kBuiltins, static_cast<spv::BuiltIn>(builtin), &BuiltinRow::builtin);
  return found == std::end(kBuiltins) ? 0 : static_cast<uint32_t>(found->number);
}

// Signed and unsigned scalars give the same LIR type, so code that depends on the sign must take
// it from the description. Three signed 32-bit lanes become Int with size code 2 and 3 lanes.
lir::Type cmpbep_spirv_scalar_lir_type(const spirv_scalar_description& scalar) {
  lir::Kind kind = lir::Kind::Float;
  if (scalar.kind == spirv_scalar_kind::Signed || scalar.kind == spirv_scalar_kind::Unsigned) kind = lir::Kind::Int;
  if (scalar.kind == spirv_scalar_kind::Boolean) kind = lir::Kind::Bool;
  // The width code is used as the LIR size code, so both enumerations must number the sizes alike.
  // The cap of 3 is the code for 64 bits.
  const auto size = static_cast<lir::Size>(std::min<uint32_t>(static_cast<uint32_t>(scalar.width), 3));
  return cmpbep_type_make(kind, size, scalar.lanes);
}

// Generic and Storage pointers share the global space. What sets them apart is the class, which
// cmpbep_spirv_robust_handle tests.
lir::Space cmpbep_spirv_pointer_address_space(const spirv_pointer_description& pointer) {
  switch (pointer.pointer_class) {
    case spirv_pointer_class::Private: return lir::Space::Private;
    case spirv_pointer_class::Generic: return lir::Space::Global;
    case spirv_pointer_class::Workgroup: return lir::Space::Shared;
    case spirv_pointer_class::Uniform: return lir::Space::Uniform;
    case spirv_pointer_class::Storage: return lir::Space::Global;
  }
  // Reached only by a class value outside the enumerators above.
  return lir::Space::Constant;
}

// Returns the logarithm of the byte count: 2 for the 4-byte uniform pointers, 3 for the 8-byte
// pointers of all other spaces.
uint32_t cmpbep_spirv_pointer_size_log2(lir::Space space) {
  constexpr uint32_t kUniformLog2 = 2, kOtherLog2 = 3;
  return space == lir::Space::Uniform ? kUniformLog2 : kOtherLog2;
}

// A handle is two 16-bit lanes, or three when the context uses shader resource tables.
lir::Type cmpbep_spirv_handle_type(const spirv_translator& translator) {
  constexpr unsigned kPlainLanes = 2, kTableLanes = 3;
  return cmpbep_type_make(lir::Kind::Int, lir::Size::B16,
                          cmpbep_context_has_shader_resource_tables(translator.context) ? kTableLanes : kPlainLanes);
}

namespace {

// Here `size_log2` serves as the LIR size code, so 2 gives a 32-bit pointer and 3 a 64-bit one.
lir::Type plain_pointer_type(const spirv_pointer_description& pointer) {
  const auto size = static_cast<lir::Size>(std::min<uint32_t>(pointer.size_log2, 3));
  return cmpbep_type_make_pointer(size, cmpbep_spirv_pointer_address_space(pointer));
}

}  // namespace

// With robustness enabled, Storage and Workgroup pointers are represented by three 64-bit integer
// lanes instead of one pointer. Code that takes a value of this type must therefore test the same
// class and option before it treats it as an address.
lir::Type cmpbep_spirv_robust_handle(const spirv_translator& translator, const spirv_pointer_description& pointer) {
  const bool robust_class =
      pointer.pointer_class == spirv_pointer_class::Storage || pointer.pointer_class == spirv_pointer_class::Workgroup;
  constexpr unsigned kRobustLanes = 3;
  if (robust_class && translator.context.options.enable_robustness)
    return cmpbep_type_make(lir::Kind::Int, lir::Size::B64, kRobustLanes);
  return plain_pointer_type(pointer);
}

// With `descend`, gives the form in which the resource itself is referred to: a handle, a pair of
// words or a robust handle. Without it, the result is a plain pointer whatever the pointee is.
lir::Type cmpbep_spirv_pointer_lir_type(const spirv_translator& translator, const spirv_pointer_description& pointer,
                                        bool descend) {
  if (descend) {
    const spirv_type_record* innermost = &pointer.pointee;
    // Arrays of resources use the type of their innermost element. The depth limit bounds the walk
    // through nested arrays.
    for (uint32_t depth = 0; innermost->array != nullptr && depth < kSpirvMaxTypeDepth; ++depth)
      innermost = &innermost->array->element;
    // UniformConstant pointers have the Generic class, so this is where images and samplers
    // arrive. The lanes add up: a lone sampler without resource tables has 1, a combined image 2,
    // and a combined image with tables 1 + 1 + 1 = 3.
    if (innermost->opaque != nullptr && pointer.pointer_class == spirv_pointer_class::Generic) {
      const bool wide = *innermost->opaque == kSubpassCode || (*innermost->opaque & SPIRV_OPAQUE_COMBINED) != 0;
      const bool tables = cmpbep_context_has_shader_resource_tables(translator.context);
      return cmpbep_type_make(lir::Kind::Int, lir::Size::B16, 1 + unsigned{wide} + unsigned{tables});
    }
    // Uniform pointers become two 32-bit lanes here, though the plain form of the same pointer is
    // a single 32-bit one.
    if (pointer.pointer_class == spirv_pointer_class::Uniform)
      return cmpbep_type_make(lir::Kind::Int, lir::Size::B32, 2);
    return cmpbep_spirv_robust_handle(translator, pointer);
  }
  return plain_pointer_type(pointer);
}

}  // namespace quor

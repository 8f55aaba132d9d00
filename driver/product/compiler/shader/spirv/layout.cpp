// Computes the sizes, strides and alignments of types, applies layout and interpolation decorations to copies of type
// records, and lays out the locations of interface variables.

#include "compiler/shader/spirv/layout.h"

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>

#include "compiler/shader/spirv/spirv_ids.h"
#include "qbs2/sampler_types.h"

namespace quor {
namespace {

using spv::Decoration;
using spv::Op;

// Measures types and rewrites their layouts on copies of the type records. Sizes come from a walk
// to the last member or element; strides come from the descriptions themselves or, for arrays,
// pointers and matrices, from a side table keyed by the description's address. The Decorator
// follows a type id and its record together and copies a description into the arena before
// changing it, so other users of the type are not affected. A copy has a new address, so its table
// entry must be set again. The location layout reuses the same fields but counts interface
// locations in place of bytes.
constexpr uint32_t kCombinedHandle = SPIRV_OPAQUE_COMBINED;
constexpr auto kSubpassCode = static_cast<uint32_t>(SamplerTypeCode::SubpassInput);
// A vector of three lanes takes the room of four inside a matrix.
constexpr uint8_t kPaddedLanes = 3;

constexpr uint32_t d(Decoration decoration) { return static_cast<uint32_t>(decoration); }

bool is_wide_handle(uint32_t opaque) { return (opaque & kCombinedHandle) != 0 || opaque == kSubpassCode; }

// Finds where the last byte of a type lies, so padding at the end is not counted: a vector of four
// floats at 0 and a float at 16 give 16 + 4 = 20. The loop moves into the last member and gathers
// offsets in `base`, in 64 bits, so that a large sum is clamped and does not wrap. With
// `handles_one` a handle counts as 1.
uint32_t size_from(const spirv_translator& t, const spirv_type_record& start, bool handles_one) {
  uint64_t base = 0;
  const spirv_type_record* record = &start;
  for (uint32_t depth = 0; depth < kSpirvMaxTypeDepth; ++depth) {
    if (record->array != nullptr) {
      // An array of length 0, as a run-time array has, is measured as one element.
      const uint64_t length = std::max<uint32_t>(record->array->length, 1);
      const spirv_type_record& element = record->array->element;
      uint64_t step = 0;
      if (element.scalar != nullptr) {
        // For an element, the aligned size is its stride; cmpbep_spirv_set_explicit_stride writes
        // an ArrayStride into the same field.
        step = element.scalar->aligned_size;
      } else if (element.block != nullptr) {
        step = element.block->size;
      } else if (element.matrix != nullptr) {
        const std::optional<uint32_t> stride = cmpbep_spirv_layout_get(t, element.matrix);
        // A matrix with no recorded size adds nothing, and the offset reached so far is the
        // answer.
        if (!stride) return spirv_size_clamp(base);
        step = *stride;
      } else if (element.plain_struct != nullptr) {
        step = element.plain_struct->size;
      } else if (element.opaque != nullptr) {
        step = handles_one ? 1 : cmpbep_spirv_handle_stride(t, *element.opaque);
      } else if (element.array != nullptr || element.pointer != nullptr) {
        // Arrays and pointers have no stride field of their own, so the table is asked by address.
        // Without an entry the element's own size serves as the step.
        const void* key = element.array != nullptr ? static_cast<const void*>(element.array) : element.pointer;
        const std::optional<uint32_t> stride = cmpbep_spirv_layout_get(t, key);
        step = stride ? *stride : size_from(t, element, handles_one);
      }
      // The last element counts with its full stride: three elements of stride 16 at offset 32 end
      // at 32 + 3 * 16 = 80.
      return spirv_size_clamp(base + length * step);
    }
    if (record->scalar != nullptr) {
      // A relaxed scalar is 16 bits wide in its record but still fills 4 bytes per lane in memory,
      // so three relaxed lanes take 12 bytes. Otherwise the width code is the shift, held to 8
      // bytes per lane.
      const uint32_t shift = record->scalar->precision == spirv_precision::Relaxed
                                 ? 2
                                 : std::min<uint32_t>(static_cast<uint32_t>(record->scalar->width), 3);
      return spirv_size_clamp(base + (uint64_t{record->scalar->lanes} << shift));
    }
    const spirv_member_entry* last = nullptr;
    if (record->block != nullptr) {
      if (record->block->member_count == 0) return spirv_size_clamp(base);
      // The members of a block may be declared in any order of offsets: with offsets 0, 32 and 16
      // the second member ends the block, not the third.
      std::span<const spirv_member_entry> members(record->block->members, record->block->member_count);
      // The first member of the highest offset, unless the last member ties with it.
      last = &*std::ranges::max_element(members, std::less<>{}, &spirv_member_entry::offset);
      if (members.back().offset == last->offset) last = &members.back();
    } else if (record->plain_struct != nullptr) {
      if (record->plain_struct->member_count == 0) return spirv_size_clamp(base);
      last = &record->plain_struct->members[record->plain_struct->member_count - 1];
    }
    if (last != nullptr) {
      // The walk goes on inside the member, whose own type may again be a structure or an array.
      base += last->offset;
      record = &last->type;
      continue;
    }
    if (record->matrix != nullptr) {
      const spirv_matrix_description& matrix = *record->matrix;
      // The stride separates rows in a row-major matrix and columns otherwise. With 2 columns of 3
      // rows and a stride of 16, row-major takes 3 * 16 = 48 bytes and column-major 2 * 16 = 32.
      const uint32_t count = matrix.row_major ? matrix.column.lanes : matrix.columns;
      return spirv_size_clamp(base + uint64_t{count} * matrix.stride);
    }
    if (record->pointer != nullptr) return spirv_size_clamp(base + (uint64_t{1} << record->pointer->size_log2));
    if (record->opaque != nullptr)
      return spirv_size_clamp(base + (handles_one ? 1 : cmpbep_spirv_handle_size(t, *record->opaque)));
    return spirv_size_clamp(base);
  }
  // Types nested too deep end the walk with the offsets gathered so far.
  return spirv_size_clamp(base);
}

// The interpolation of a decoration set: flat or no perspective, and centroid or sample.
uint32_t interpolation_of(const spirv_translator& t, const spirv_decoration_set* set, bool* has_sampling,
                          bool* has_interpolation) {
  *has_sampling = false;
  *has_interpolation = false;
  // Without decorations not even the centre bit is set.
  if (set == nullptr) return 0;
  uint32_t builtin = 0;
  // FrontFacing is treated as flat even when the module doesn't decorate it so.
  const bool front_facing = spirv_decoration_set_find(*set, d(Decoration::BuiltIn), &builtin) &&
                            builtin == static_cast<uint32_t>(spv::BuiltIn::FrontFacing);
  uint32_t interpolation = 0;
  if (spirv_decoration_set_has(*set, d(Decoration::Flat)) || front_facing) {
    interpolation = SPIRV_INTERPOLATION_FLAT;
  } else if (spirv_decoration_set_has(*set, d(Decoration::NoPerspective))) {
    interpolation = SPIRV_INTERPOLATION_NO_PERSPECTIVE;
  }
  *has_interpolation = interpolation != 0;
  // Centre is the default and leaves `has_sampling` false, so a set that says nothing about
  // sampling doesn't overwrite what an outer set chose.
  uint32_t sampling = SPIRV_INTERPOLATION_CENTER;
  if (spirv_decoration_set_has(*set, d(Decoration::Centroid))) {
    sampling = SPIRV_INTERPOLATION_CENTROID;
    *has_sampling = true;
  } else if (spirv_decoration_set_has(*set, d(Decoration::Sample))) {
    sampling = SPIRV_INTERPOLATION_SAMPLE;
    *has_sampling = true;
  }
  (void)t;
  return interpolation | sampling;
}

// Applies one decoration set to a type record. The type id and the record are walked side by side,
// with every description on the way copied before it is written. Strides of arrays come from the
// type's own decorations, the rest from the set. For the members of a structure a second Decorator
// is made with the member's own set.
class Decorator {
 public:
  Decorator(spirv_translator& translator, const spirv_decoration_set* set, uint32_t flags) : t_(translator), set_(set) {
    // Relaxed precision needs both the caller's flag and the decoration, so a caller can keep full
    // widths for a decorated variable.
    relaxed_ = (flags & SPIRV_DECORATE_RELAXED) != 0 && set != nullptr &&
               spirv_decoration_set_has(*set, d(Decoration::RelaxedPrecision));
    interpolation_ = interpolation_of(translator, set, &has_sampling_, &has_interpolation_);
  }

  // `type_id` and `record` must describe the same type, since the opcode chooses which description
  // of the record is changed. Types without a case, such as images and samplers, pass unchanged,
  // and so does an id out of bounds. The depth limit ends the recursion with an error.
  bool apply(uint32_t type_id, spirv_type_record& record, uint32_t depth) {
    if (depth >= kSpirvMaxTypeDepth) return cmpbep_spirv_invalid(t_, "Types nest deeper than %u levels\n", depth);
    if (!t_.id_in_bounds(type_id)) return true;
    const spirv_id_entry& entry = t_.id(type_id);
    switch (static_cast<Op>(entry.opcode)) {
      case Op::OpTypeBool:
      case Op::OpTypeInt:
      case Op::OpTypeFloat:
      case Op::OpTypeVector: return scalar(record);
      case Op::OpTypeMatrix: return matrix(record);
      case Op::OpTypeArray:
      case Op::OpTypeRuntimeArray: return array(entry, record, depth);
      case Op::OpTypeStruct: return structure(entry, record, depth);
      case Op::OpTypePointer: return pointer(entry, record, depth);
      default: return true;
    }
  }

 private:
  bool sets_interpolation() const { return has_interpolation_ || has_sampling_; }

  void relax(spirv_scalar_description& scalar) const {
    // The test for normal precision keeps a scalar from being relaxed twice. The Relaxed mark must
    // go with the narrower width, because size_from relies on it to count 4 bytes per lane.
    if (relaxed_ && scalar.kind != spirv_scalar_kind::Boolean && scalar.precision == spirv_precision::Normal) {
      scalar.width = spirv_width_code::Bits16;
      scalar.precision = spirv_precision::Relaxed;
    }
  }

  bool scalar(spirv_type_record& record) {
    if (record.scalar == nullptr) return true;
    record.scalar = t_.context.arena.make<spirv_scalar_description>(*record.scalar);
    relax(*record.scalar);
    // Written only when the set names an interpolation or a sampling, so that a bare set keeps the
    // value already in the record.
    if (sets_interpolation()) record.scalar->interpolation = interpolation_;
    uint32_t component = 0;
    if (set_ != nullptr && spirv_decoration_set_find(*set_, d(Decoration::Component), &component) && component != 0)
      record.scalar->component = static_cast<uint8_t>(component);
    return true;
  }

  bool matrix(spirv_type_record& record) {
    if (record.matrix == nullptr) return true;
    // The recorded size hangs on the address of the old description, so it is looked up before the
    // copy takes its place and then entered for the copy.
    const std::optional<uint32_t> old_size = cmpbep_spirv_layout_get(t_, record.matrix);
    record.matrix = t_.context.arena.make<spirv_matrix_description>(*record.matrix);
    spirv_matrix_description& matrix = *record.matrix;
    if (old_size) cmpbep_spirv_layout_set(t_, &matrix, *old_size);
    relax(matrix.column);
    const uint32_t rows = matrix.column.lanes;
    // The stride so far is that of a padded column, so dividing by its lanes gives the bytes of
    // one lane, and the padded column count makes that a row. For 2 columns of 3 rows with a
    // stride of 16: 16 / 4 * 2 = 8 bytes per row, and 8 * 3 = 24 in all.
    if (set_ != nullptr && spirv_decoration_set_has(*set_, d(Decoration::RowMajor))) {
      const uint32_t column_lanes = rows == kPaddedLanes ? 4 : rows;
      const uint32_t columns = matrix.columns == kPaddedLanes ? 4 : matrix.columns;
      matrix.row_major = true;
      matrix.stride = static_cast<uint16_t>(static_cast<uint8_t>(matrix.stride / column_lanes) * columns);
      cmpbep_spirv_layout_set(t_, &matrix, uint32_t{matrix.stride} * rows);
    }
    uint32_t stride = 0;
    // An explicit stride replaces the derived one. It must come after RowMajor, which decides
    // whether rows or columns are counted and whether the stride is also the aligned size of a
    // column.
    if (set_ != nullptr && spirv_decoration_set_find(*set_, d(Decoration::MatrixStride), &stride)) {
      matrix.stride = static_cast<uint16_t>(stride);
      if (matrix.row_major) {
        cmpbep_spirv_layout_set(t_, &matrix, stride * rows);
      } else {
        matrix.column.aligned_size = stride;
        cmpbep_spirv_layout_set(t_, &matrix, stride * matrix.columns);
      }
    }
    if (sets_interpolation()) matrix.column.interpolation = interpolation_;
    return true;
  }

  bool array(const spirv_id_entry& entry, spirv_type_record& record, uint32_t depth) {
    if (record.array == nullptr) return true;
    const std::optional<uint32_t> old_size = cmpbep_spirv_layout_get(t_, record.array);
    record.array = t_.context.arena.make<spirv_array_description>(*record.array);
    if (old_size) cmpbep_spirv_layout_set(t_, record.array, *old_size);
    // An element that is a pointer is not followed; it still gets the array's stride below.
    if (record.array->element.pointer == nullptr && !apply(entry.operands[1], record.array->element, depth + 1))
      return false;
    uint32_t stride = 0;
    // The stride is a decoration of the array type itself and is kept with the element. It is set
    // after the element is decorated, because a MatrixStride in there would otherwise overwrite
    // the table entry of a matrix element.
    if (spirv_decoration_set_find(entry.decorations, d(Decoration::ArrayStride), &stride))
      return cmpbep_spirv_set_explicit_stride(t_, record.array->element, stride);
    return true;
  }

  bool structure(const spirv_id_entry& entry, spirv_type_record& record, uint32_t depth) {
    // A structure is held either as a block or as a plain struct. Both have a member list, and the
    // rest of the method works on whichever is there.
    spirv_member_entry** members = record.block != nullptr          ? &record.block->members
                                   : record.plain_struct != nullptr ? &record.plain_struct->members
                                                                    : nullptr;
    if (members == nullptr) return true;
    const uint32_t count = record.block != nullptr ? record.block->member_count : record.plain_struct->member_count;
    if (record.block != nullptr) {
      record.block = t_.context.arena.make<spirv_block_description>(*record.block);
      members = &record.block->members;
    } else {
      record.plain_struct = t_.context.arena.make<spirv_struct_description>(*record.plain_struct);
      members = &record.plain_struct->members;
    }
    if (count == 0) return true;
    // Copying the description copies only the pointer to its members, so the list needs a copy of
    // its own before any member is changed.
    std::span<spirv_member_entry> copy = t_.context.arena.make_array<spirv_member_entry>(count);
    std::copy_n(*members, count, copy.begin());
    *members = copy.data();
    // An output block's Offset is where transform feedback puts the member. The member keeps it as its place in the
    // block's private copy too, where the access chains that write the member put it.
    const bool xfb = set_ != nullptr && spirv_decoration_set_has(*set_, d(Decoration::XfbBuffer));
    // The first operand word is the id of the structure itself, and the member types follow it.
    const std::span<const uint32_t> member_types = entry.operand_words().subspan(1);
    for (uint32_t index = 0; index < count && index < member_types.size(); ++index) {
      spirv_member_entry& member = copy[index];
      const uint32_t member_type = member_types[index];
      // A pointer declared ahead of its pointee can lead back to this structure, and following it
      // would recurse until the depth limit failed the module.
      const bool forward = cmpbep_spirv_id_is(t_, member_type, static_cast<uint32_t>(Op::OpTypePointer)) &&
                           t_.id(member_type).per_kind.forward_declared;
      if (!forward) {
        // Starts from the member type's own record, so nothing from an earlier decoration of this
        // copy carries over. The outer set is applied to it first.
        const spirv_type_record* fresh = cmpbep_spirv_type_record_of(t_, member_type);
        if (fresh != nullptr) member.type = *fresh;
        if (!apply(member_type, member.type, depth + 1)) return false;
        if (index < entry.member_capacity) {
          const spirv_decoration_set& own = entry.member_decorations[index];
          // The member's own decorations come second, so where both name an interpolation the
          // member's wins.
          Decorator by_member(t_, &own, relaxed_ ? SPIRV_DECORATE_RELAXED : 0);
          if (!by_member.apply(member_type, member.type, depth + 1)) return false;
        }
      }
      const bool has_offset = index < entry.member_capacity &&
                              spirv_decoration_set_has(entry.member_decorations[index], d(Decoration::Offset));
      // In a block only members with an Offset of their own are captured; in a plain struct all of
      // them are marked.
      if (xfb && (record.plain_struct != nullptr || has_offset)) {
        member.flags |= spirv_member_entry::kHasXfbOffset;
        member.xfb_offset = static_cast<uint16_t>(member.offset);
      }
    }
    return true;
  }

  bool pointer(const spirv_id_entry& entry, spirv_type_record& record, uint32_t depth) {
    // A pointer named by OpTypeForwardPointer has no pointee yet.
    constexpr uint32_t kPointee = 2;
    if (record.pointer == nullptr || entry.operand_count <= kPointee) return true;
    record.pointer = t_.context.arena.make<spirv_pointer_description>(*record.pointer);
    // The pointee lives inside the new pointer description, so decorating it leaves the shared
    // pointer type as it was.
    return apply(entry.operands[kPointee], record.pointer->pointee, depth + 1);
  }

  spirv_translator& t_;
  // May be null. The walk then still copies descriptions and applies the array strides found on
  // the types.
  const spirv_decoration_set* set_;
  bool relaxed_ = false;
  bool has_sampling_ = false;
  bool has_interpolation_ = false;
  uint32_t interpolation_ = 0;
};

// Lays a type out in locations: 1 for a scalar or vector, one per column for a matrix, length
// times element for an array, and the sum of the members for a structure. A structure of a vector,
// a 3-column matrix and a float[2] gets the offsets 0, 1 and 4 and a count of 6. `out` receives
// new descriptions, and the byte layout of `record` stays whole.
bool location_layout(spirv_translator& t, const spirv_type_record& record, spirv_type_record* out, uint32_t* count,
                     uint32_t depth) {
  if (depth >= kSpirvMaxTypeDepth) return cmpbep_spirv_invalid(t, "Types nest deeper than %u levels\n", depth);
  essl_mempool& arena = t.context.arena;
  *out = record;
  *count = 1;
  constexpr uint32_t kSmoothMask =
      SPIRV_INTERPOLATION_SMOOTH | SPIRV_INTERPOLATION_FLAT | SPIRV_INTERPOLATION_NO_PERSPECTIVE;
  if (record.scalar != nullptr) {
    out->scalar = arena.make<spirv_scalar_description>(*record.scalar);
    out->scalar->aligned_size = 1;
    // The mask leaves out the sampling bits, so an input decorated with Centroid alone still
    // becomes smooth.
    if ((out->scalar->interpolation & kSmoothMask) == 0) out->scalar->interpolation |= SPIRV_INTERPOLATION_SMOOTH;
    return true;
  }
  if (record.matrix != nullptr) {
    out->matrix = arena.make<spirv_matrix_description>(*record.matrix);
    out->matrix->stride = 1;
    out->matrix->column.aligned_size = 1;
    // The copy has no table entry yet. This one counts columns, as the strides above count
    // locations.
    cmpbep_spirv_layout_set(t, out->matrix, out->matrix->columns);
    *count = out->matrix->columns;
    return true;
  }
  if (record.array != nullptr) {
    out->array = arena.make<spirv_array_description>(*record.array);
    uint32_t element = 0;
    if (!location_layout(t, record.array->element, &out->array->element, &element, depth + 1)) return false;
    *count = spirv_size_clamp(uint64_t{record.array->length} * element);
    cmpbep_spirv_layout_set(t, out->array, *count);
    return true;
  }
  spirv_member_entry* members = nullptr;
  uint32_t member_count = 0;
  uint32_t* size = nullptr;
  if (record.block != nullptr) {
    out->block = arena.make<spirv_block_description>(*record.block);
    members = out->block->members;
    member_count = out->block->member_count;
    size = &out->block->size;
  } else if (record.plain_struct != nullptr) {
    out->plain_struct = arena.make<spirv_struct_description>(*record.plain_struct);
    members = out->plain_struct->members;
    member_count = out->plain_struct->member_count;
    size = &out->plain_struct->size;
  } else {
    // Handles, pointers and empty records keep the count of 1 set at the top.
    return true;
  }
  // The new description still points at the shared members, so they are copied before their
  // offsets change from bytes to locations.
  std::span<spirv_member_entry> copy = arena.make_array<spirv_member_entry>(member_count);
  std::copy_n(members, member_count, copy.begin());
  if (record.block != nullptr)
    out->block->members = copy.data();
  else
    out->plain_struct->members = copy.data();
  uint32_t total = 0;
  for (spirv_member_entry& member : copy) {
    uint32_t locations = 0;
    spirv_type_record laid_out{};
    if (!location_layout(t, member.type, &laid_out, &locations, depth + 1)) return false;
    member.type = laid_out;
    // A member starts where the ones before it end, whatever offset it had in bytes.
    member.offset = total;
    total = spirv_size_clamp(uint64_t{total} + locations);
  }
  *size = total;
  *count = total;
  return true;
}

}  // namespace

// The key is the address of a description, so a copy starts without an entry. For a matrix the
// value is its whole size; for an array or pointer it is the step between neighbours when it is
// itself an element. A later call replaces the value.
void cmpbep_spirv_layout_set(spirv_translator& translator, const void* description, uint32_t value) {
  translator.layout.insert_or_assign(description, value);
}

std::optional<uint32_t> cmpbep_spirv_layout_get(const spirv_translator& translator, const void* description) {
  auto found = translator.layout.find(description);
  if (found == translator.layout.end()) return std::nullopt;
  return found->second;
}

uint32_t cmpbep_spirv_handle_size(const spirv_translator& translator, uint32_t opaque) {
  // With resource tables a wide handle fills 6 but is placed every 8, as
  // cmpbep_spirv_handle_stride gives; in the other three cases size and stride agree. An array of
  // three such handles therefore measures 24, not 18.
  constexpr uint32_t kWideTable = 6, kTable = 4, kWide = 4, kPlain = 2;
  const bool tables = cmpbep_context_has_shader_resource_tables(translator.context);
  if (is_wide_handle(opaque)) return tables ? kWideTable : kWide;
  return tables ? kTable : kPlain;
}

uint32_t cmpbep_spirv_handle_stride(const spirv_translator& translator, uint32_t opaque) {
  constexpr uint32_t kWideTable = 8, kTable = 4, kWide = 4, kPlain = 2;
  const bool tables = cmpbep_context_has_shader_resource_tables(translator.context);
  if (is_wide_handle(opaque)) return tables ? kWideTable : kWide;
  return tables ? kTable : kPlain;
}

uint32_t cmpbep_spirv_type_size(const spirv_translator& translator, const spirv_type_record& record,
                                bool handles_count_one) {
  return size_from(translator, record, handles_count_one);
}

// Gives the step from one value of this type to the next. It reads the places that
// cmpbep_spirv_set_explicit_stride writes, so a stride set there comes back here. An array or
// pointer without an entry falls back to its size, a matrix without one gives 0, and so does an
// empty record.
uint32_t cmpbep_spirv_type_stride(const spirv_translator& translator, const spirv_type_record& record,
                                  bool handles_count_one) {
  if (record.array != nullptr || record.pointer != nullptr) {
    const void* key = record.array != nullptr ? static_cast<const void*>(record.array) : record.pointer;
    if (const std::optional<uint32_t> stride = cmpbep_spirv_layout_get(translator, key)) return *stride;
    return size_from(translator, record, handles_count_one);
  }
  if (record.scalar != nullptr) return record.scalar->aligned_size;
  if (record.block != nullptr) return record.block->size;
  if (record.plain_struct != nullptr) return record.plain_struct->size;
  if (record.matrix != nullptr) return cmpbep_spirv_layout_get(translator, record.matrix).value_or(0);
  if (record.opaque != nullptr) return handles_count_one ? 1 : cmpbep_spirv_handle_stride(translator, *record.opaque);
  return 0;
}

uint32_t cmpbep_spirv_type_alignment(const spirv_translator& translator, const spirv_type_record& start,
                                     bool handles_count_one) {
  // Arrays align as their elements and pointers as their pointees, so both are peeled off first,
  // up to the depth limit.
  const spirv_type_record* record = &start;
  for (uint32_t depth = 0; depth < kSpirvMaxTypeDepth; ++depth) {
    if (record->array != nullptr) {
      record = &record->array->element;
      continue;
    }
    if (record->pointer != nullptr) {
      record = &record->pointer->pointee;
      continue;
    }
    break;
  }
  if (record->scalar != nullptr) return record->scalar->aligned_size;
  // A matrix aligns to the step between its columns or rows, not to its whole size.
  if (record->matrix != nullptr) return record->matrix->stride;
  if (record->opaque != nullptr) return handles_count_one ? 1 : cmpbep_spirv_handle_stride(translator, *record->opaque);
  std::span<const spirv_member_entry> members;
  if (record->block != nullptr) members = {record->block->members, record->block->member_count};
  if (record->plain_struct != nullptr) members = {record->plain_struct->members, record->plain_struct->member_count};
  // A structure aligns to its strictest member: members of 4 and 16 give 16. With no members the
  // result is 1.
  uint32_t alignment = 1;
  for (const spirv_member_entry& member : members) {
    // A member's own record is no deeper than the structure, which the nesting limit bounds already.
    alignment = std::max(alignment, cmpbep_spirv_type_alignment(translator, member.type, handles_count_one));
  }
  return alignment;
}

// Stores the stride in the place where its kind of type keeps it: a field for scalars and
// structures, the side table for the rest. The description is copied first, because the same
// element type may be used elsewhere with another stride. A handle has no such place and is left
// alone, its stride being fixed by cmpbep_spirv_handle_stride.
bool cmpbep_spirv_set_explicit_stride(spirv_translator& translator, spirv_type_record& element, uint32_t stride) {
  essl_mempool& arena = translator.context.arena;
  if (element.scalar != nullptr) {
    element.scalar = arena.make<spirv_scalar_description>(*element.scalar);
    element.scalar->aligned_size = stride;
  } else if (element.block != nullptr) {
    element.block = arena.make<spirv_block_description>(*element.block);
    element.block->size = stride;
  } else if (element.plain_struct != nullptr) {
    element.plain_struct = arena.make<spirv_struct_description>(*element.plain_struct);
    element.plain_struct->size = stride;
  } else if (element.array != nullptr) {
    element.array = arena.make<spirv_array_description>(*element.array);
    cmpbep_spirv_layout_set(translator, element.array, stride);
  } else if (element.matrix != nullptr) {
    element.matrix = arena.make<spirv_matrix_description>(*element.matrix);
    // The entry now holds the step between matrices in the array; the stride between columns or
    // rows inside the matrix does not change.
    cmpbep_spirv_layout_set(translator, element.matrix, stride);
  } else if (element.pointer != nullptr) {
    element.pointer = arena.make<spirv_pointer_description>(*element.pointer);
    cmpbep_spirv_layout_set(translator, element.pointer, stride);
  }
  return true;
}

// `record` is changed in place to point at new descriptions, so the caller should pass its own
// copy and not the record of the type id. False means that the types nest too deep.
bool cmpbep_spirv_apply_decorations(spirv_translator& translator, uint32_t type_id, spirv_type_record& record,
                                    const spirv_decoration_set* decorations, uint32_t flags) {
  Decorator decorator(translator, decorations, flags);
  return decorator.apply(type_id, record, 0);
}

// On failure `laid_out` may be partly filled, so it and `count` hold a layout only after a true
// result.
bool cmpbep_spirv_location_layout(spirv_translator& translator, const spirv_type_record& record,
                                  spirv_type_record* laid_out, uint32_t* count) {
  return location_layout(translator, record, laid_out, count, 0);
}

}  // namespace quor

// The sizes, alignments, offsets and strides of types in memory, by the rules of each block layout.
#include "compiler/shader/essl/type_layout.h"

#include <algorithm>

#include "cutils/bits.h"

namespace quor::essl {
namespace {

// Computes how types are laid out in memory under each packing, or how many slots they take in
// address spaces that count slots. size_of hands matrices, arrays and records to their own
// functions, which come back to it for elements and members. The tail passed down says whether
// padding at the end counts: it does for a value that another follows, but not for the last vector
// of a whole type.
constexpr uint64_t kStd140Alignment = 16;
constexpr unsigned kVec3 = 3;
constexpr unsigned kVec4 = 4;

// How much padding follows a value.
enum class Tail {
  Tight,   // None anywhere.
  Padded,  // It fills its whole stride.
  Open,    // Everything is padded but the very last vector.
};

Tail stride_tail(LayoutRules rules) { return rules.packing == Packing::Packed ? Tail::Tight : Tail::Padded; }
Tail own_tail(LayoutRules rules) { return rules.packing == Packing::Packed ? Tail::Tight : Tail::Open; }

uint64_t component_size(const essl_type& type) {
  return _essl_component_size_bytes(_essl_type_get_base_precision(type));
}

uint64_t raise_for_std140(uint64_t alignment, LayoutRules rules) {
  return rules.packing == Packing::Std140 ? std::max(alignment, kStd140Alignment) : alignment;
}

// A mat2x3 has 2 columns of 3 rows, so it is stored as 2 vectors of 3 components, or as 3 vectors
// of 2 when row major.
unsigned stored_vector_size(const essl_type& matrix, LayoutRules rules) {
  return rules.row_major ? matrix.length : matrix._essl_type_get_matrix_rows();
}

uint64_t size_of(const essl_type& type, LayoutRules rules, Tail tail);

uint64_t matrix_size(const essl_type& matrix, LayoutRules rules, Tail tail) {
  uint64_t vectors = rules.row_major ? matrix._essl_type_get_matrix_rows() : matrix.length;
  uint64_t size = vectors * matrix_stride(matrix, rules);
  bool ends_short =
      rules.packing == Packing::Std430 && tail == Tail::Open && stored_vector_size(matrix, rules) == kVec3;
  // With 4-byte components a std430 mat3 takes 3 strides of 16, or 48 bytes. At an open end the
  // last padding is dropped, which leaves 44.
  return ends_short ? size - component_size(matrix) : size;
}

uint64_t array_size(const essl_type& array, LayoutRules rules, Tail tail) {
  const essl_type& element = *array.element;
  // An array of such blocks has the size of one block, because each element is backed by a buffer
  // binding of its own.
  if (element.is(TypeKind::Block) && element.block_kind != BlockKind::In && element.block_kind != BlockKind::Out) {
    return size_of(element, rules, own_tail(rules));
  }
  // An unsized array counts as one element with its full stride.
  if (array.length == 0 && tail == Tail::Open) tail = Tail::Padded;
  uint64_t length = std::max(array.length, 1u);
  uint64_t stride = _essl_type_padded_size(element, rules);
  // The last element brings no padding: float[3] in std140 takes 2 * 16 + 4 = 36 bytes, against 48
  // when padded.
  if (tail == Tail::Open) return (length - 1) * stride + size_of(element, rules, Tail::Open);
  return tail == Tail::Padded ? align_up(length * stride, _essl_type_alignment(array, rules)) : length * stride;
}

uint64_t record_size(const essl_type& record, LayoutRules rules, Tail tail) {
  // Without members, the index of the last one would wrap below zero.
  if (record.members.empty()) return 0;
  uint32_t last = record.part_count() - 1;
  uint64_t size =
      _essl_type_member_offset(record, last, rules) + size_of(*record.part(last), rules.for_member(record, last), tail);
  return tail == Tail::Padded ? align_up(size, _essl_type_alignment(record, rules)) : size;
}

uint64_t size_of(const essl_type& type, LayoutRules rules, Tail tail) {
  if (type.is_matrix()) return matrix_size(type, rules, tail);
  if (type.is_array()) return array_size(type, rules, tail);
  if (type.has_members()) return record_size(type, rules, tail);
  if (rules.counts_slots()) return 1;
  // Shared packing gives a vec3 the room of a vec4 when something follows it. In std430 a float
  // may sit right behind a vec3, at offset 12 instead of 16.
  bool padded_vec3 = type.vector_size == kVec3 && rules.packing == Packing::Shared && tail == Tail::Padded;
  return (padded_vec3 ? kVec4 : type.vector_size) * component_size(type);
}

}  // namespace

// This relies on the order of the enumeration: Sampler and whatever comes after it count slots
// instead of bytes.
bool LayoutRules::counts_slots() const { return space >= AddressSpace::Sampler; }

uint64_t matrix_stride(const essl_type& matrix, LayoutRules rules) {
  if (rules.counts_slots()) return 1;
  unsigned components = stored_vector_size(matrix, rules);
  // With 4-byte components the vectors of a mat2 are 16 bytes apart in std140 and 8 in std430;
  // those of a mat3 are 16 apart in both and 12 when packed.
  bool padded = rules.packing == Packing::Std140 || (components == kVec3 && rules.packing != Packing::Packed);
  return (padded ? kVec4 : components) * component_size(matrix);
}

uint64_t _essl_type_alignment(const essl_type& type, LayoutRules rules) {
  if (rules.counts_slots()) return 1;
  if (type.is_array()) return raise_for_std140(_essl_type_alignment(*type.element, rules), rules);
  if (type.is_matrix()) {
    return raise_for_std140(std::bit_ceil(stored_vector_size(type, rules)) * component_size(type), rules);
  }
  // Rounding up to a power of two aligns a vec3 like a vec4.
  if (!type.has_members()) return std::bit_ceil(type.vector_size) * component_size(type);
  uint64_t alignment = 1;
  for (uint32_t index = 0; index < type.part_count(); ++index) {
    alignment = std::max(alignment, _essl_type_alignment(*type.part(index), rules.for_member(type, index)));
  }
  return raise_for_std140(alignment, rules);
}

uint64_t _essl_type_size(const essl_type& type, LayoutRules rules) { return size_of(type, rules, own_tail(rules)); }

uint64_t _essl_type_padded_size(const essl_type& type, LayoutRules rules) {
  uint64_t size = size_of(type, rules, stride_tail(rules));
  // For the other packings size_of has already added whatever padding applies. Std140 and std430
  // still need rounding here: a float grows from 4 to 16 bytes in std140, and a vec3 from 12 to 16
  // in std430.
  if (rules.packing != Packing::Std140 && rules.packing != Packing::Std430) return size;
  return align_up(size, raise_for_std140(_essl_type_alignment(type, rules), rules));
}

uint64_t _essl_type_member_offset(const essl_type& owner, uint32_t index, LayoutRules rules) {
  uint64_t offset = 0;
  // The loop has no bound of its own, so the index must be that of an existing member.
  for (uint32_t member = 0;; ++member) {
    LayoutRules member_rules = rules.for_member(owner, member);
    // Aligning comes before the test, so that the gap ahead of the wanted member counts. In std140
    // a float, a vec3 and a float land at 0, 16 and 28.
    offset = align_up(offset, _essl_type_alignment(*owner.part(member), member_rules));
    if (member == index) return offset;
    offset += size_of(*owner.part(member), member_rules, stride_tail(rules));
  }
}

}  // namespace quor::essl

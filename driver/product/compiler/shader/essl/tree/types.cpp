// The types of the language: the opaque types and their traits, names, component counts and equality.
#include "compiler/shader/essl/types.h"

#include <algorithm>

namespace quor::essl {
namespace {

// Describes the language's types and makes new ones. Opaque types come from a table indexed by
// kind, and scalars and vectors from a shared table built at compile time. One recursive count
// serves the component, sampler and image counts through different leaf functions. The store
// functions at the end leave the type they are given untouched: they return it as it is, pick a
// shared one, or change a copy.
constexpr Flags<OpaqueTrait> kPlain;
constexpr Flags<OpaqueTrait> kArrayed = OpaqueTrait::Arrayed;
constexpr Flags<OpaqueTrait> kShadow = OpaqueTrait::Shadow;
constexpr Flags<OpaqueTrait> kMultisample = OpaqueTrait::Multisample;

// Rows are looked up by the numeric value of their kind. The definitions must therefore follow the
// order of TypeKind, with the opaque kinds first and Float right after them.
constexpr OpaqueTypeInfo kOpaqueTypes[] = {
#define QUOR_OPAQUE_TYPE(enumerator, name, class, scalar, dimensions, traits, keyword, reserved, extension) \
  {TypeKind::enumerator,                                                                                    \
   name,                                                                                                    \
   OpaqueClass::class,                                                                                      \
   TexelScalar::scalar,                                                                                     \
   Dimensions::dimensions,                                                                                  \
   traits,                                                                                                  \
   keyword,                                                                                                 \
   reserved,                                                                                                \
   Extension::extension},
#include "compiler/shader/essl/opaque_types.def"
#undef QUOR_OPAQUE_TYPE
};

// By scalar (float, int, bool, uint), precision class and size.
constexpr size_t kUintRow = 3;
// Unsigned integers have no kind of their own, so the fourth row is Int again with is_unsigned
// set. The entry at index n - 1 is the vector of n components, and none has qualifiers.
constexpr auto kSharedVectors = [] {
  constexpr TypeKind kScalars[] = {TypeKind::Float, TypeKind::Int, TypeKind::Bool, TypeKind::Int};
  std::array<std::array<std::array<essl_type, 4>, 2>, std::size(kScalars)> table;
  for (size_t row = 0; row < table.size(); ++row) {
    for (PrecisionClass width : {PrecisionClass::Bits16, PrecisionClass::Bits32}) {
      uint8_t size = 0;
      for (essl_type& type : table[row][static_cast<size_t>(width)]) {
        type = {.kind = kScalars[row], .vector_size = ++size, .precision = width, .is_unsigned = row == kUintRow};
      }
    }
  }
  return table;
}();

// Counts stop at 2^32, so a 32-bit array length times a count still fits in 64 bits. A result
// equal to the limit means that many or more.
constexpr uint64_t kCountLimit = uint64_t{1} << 32;

// Arrays and matrices multiply the count of their element by their length, records add up their
// members, and anything else is left to leaf_count. For components, a struct of vec3[2] and float
// gives 2 * 3 + 1 = 7. An array of length 0 gives 0.
template <typename LeafCount>
uint64_t count(const essl_type& type, LeafCount leaf_count, bool only_used = false) {
  if (type.element) return std::min(type.length * count(*type.element, leaf_count, only_used), kCountLimit);
  if (!type.has_members()) return leaf_count(type);
  uint64_t total = 0;
  for (const essl_member& member : type.members) {
    if (member.used || !only_used) total += count(*member.type, leaf_count, only_used);
  }
  // Each member's count is already limited, so the sum cannot overflow before it is limited here.
  return std::min(total, kCountLimit);
}

uint64_t components_of(const essl_type& leaf) { return leaf.vector_size; }

bool has_opaque_class(TypeKind kind, OpaqueClass opaque_class) {
  // Comparing with Float first keeps the index inside the opaque table.
  return kind < TypeKind::Float && opaque_types()[static_cast<size_t>(kind)].opaque_class == opaque_class;
}

std::string vector_name(const essl_type& type, const char* scalar, const char* vector) {
  return type.vector_size == 1 ? scalar : vector + std::to_string(type.vector_size);
}

}  // namespace

std::span<const OpaqueTypeInfo> opaque_types() { return kOpaqueTypes; }

bool _essl_kind_is_sampler(TypeKind kind) { return has_opaque_class(kind, OpaqueClass::Sampler); }

bool _essl_kind_is_image(TypeKind kind) { return has_opaque_class(kind, OpaqueClass::Image); }

bool _essl_kind_is_array_image(TypeKind kind) {
  return _essl_kind_is_image(kind) && opaque_types()[static_cast<size_t>(kind)].traits.has(OpaqueTrait::Arrayed);
}

bool _essl_kind_is_array_or_cube_image(TypeKind kind) {
  return _essl_kind_is_array_image(kind) ||
         (_essl_kind_is_image(kind) && opaque_types()[static_cast<size_t>(kind)].dimensions == Dimensions::Cube);
}

// By the order of the kinds, the first test takes in the opaque types, Float and Int, but leaves
// out Bool.
bool _essl_kind_takes_default_precision(TypeKind kind) { return kind <= TypeKind::Int || kind == TypeKind::AtomicUint; }

const char* _essl_kind_name(TypeKind kind) {
  if (kind < TypeKind::Float) return kOpaqueTypes[static_cast<size_t>(kind)].name;
  switch (kind) {
    case TypeKind::Float: return "float";
    case TypeKind::Int: return "int";
    case TypeKind::Bool: return "bool";
    case TypeKind::AtomicUint: return "atomic_uint";
    case TypeKind::YuvStandard: return "yuvCscStandardEXT";
    case TypeKind::Void: return "void";
    case TypeKind::Matrix: return "mat";
    case TypeKind::Array: return "array";
    case TypeKind::UnresolvedArray: return "unresolved array";
    case TypeKind::Struct: return "struct";
    case TypeKind::Block: return "interface_block";
    default: return "unknown";
  }
}

bool _essl_type_is_sampler(const essl_type& type) { return _essl_kind_is_sampler(type.without_arrays().kind); }

bool _essl_type_is_image(const essl_type& type) { return _essl_kind_is_image(type.without_arrays().kind); }

// Precision and qualifiers play no part, so a highp and a mediump vec3 are equal. Matrices compare
// by their number of columns and their column type.
bool _essl_type_equal(const essl_type& a, const essl_type& b) {
  if (&a == &b) return true;
  if (a.kind != b.kind) return false;
  if (a.element) return a.length == b.length && _essl_type_equal(*a.element, *b.element);
  // Structs and blocks are the same only if they come from one definition; matching members are
  // not enough.
  if (a.has_members()) return a.definition == b.definition;
  return a.vector_size == b.vector_size && a.is_unsigned == b.is_unsigned;
}

uint64_t _essl_type_count(const essl_type& type, bool count_components) {
  // For a vec3[2] this gives 6 with components and 2 without. A matrix counts one for each column
  // when components are not counted.
  return count(type, [=](const essl_type& leaf) { return count_components ? leaf.vector_size : 1u; });
}

uint64_t _essl_count_used_components(const essl_type& type) { return count(type, components_of, true); }

uint64_t _essl_type_sampler_count(const essl_type& type, std::optional<TypeKind> kind) {
  // The leaf function's true or false becomes 1 or 0, so a sampler2D[4] counts as 4. Without a
  // kind, samplers of all kinds count.
  return count(
      type, [=](const essl_type& leaf) { return _essl_kind_is_sampler(leaf.kind) && (!kind || leaf.kind == *kind); });
}

uint64_t _essl_type_image_count(const essl_type& type) {
  return count(type, [](const essl_type& leaf) { return _essl_kind_is_image(leaf.kind); });
}

std::string _essl_type_to_string(const essl_type& type) {
  // Long array names are cut, so different arrays can read the same. Use the text for display and
  // _essl_type_equal for comparing.
  constexpr size_t kLongestArrayName = 27;
  switch (type.kind) {
    case TypeKind::Float: return vector_name(type, "float", "vec");
    case TypeKind::Int: return type.is_unsigned ? vector_name(type, "uint", "uvec") : vector_name(type, "int", "ivec");
    case TypeKind::Bool: return vector_name(type, "bool", "bvec");
    case TypeKind::Matrix:
      // A square matrix is named by one number, as in mat3, and others by columns and then rows,
      // as in mat2x3.
      return "mat" + std::to_string(type.length) +
             (type.length == type._essl_type_get_matrix_rows()
                  ? ""
                  : "x" + std::to_string(type._essl_type_get_matrix_rows()));
    case TypeKind::Array:
      return (_essl_type_to_string(*type.element) + "[" + std::to_string(type.length) + "]")
          .substr(0, kLongestArrayName);
    case TypeKind::UnresolvedArray: return _essl_type_to_string(*type.element) + "[]";
    case TypeKind::Struct: return type.name.empty() ? "unnamed struct" : "struct " + std::string(type.name);
    case TypeKind::Block: return std::string(type.name);
    default: return _essl_kind_name(type.kind);
  }
}

PrecisionClass _essl_precision_class_for(const essl_type& type, Precision precision) {
  const essl_type& base = type._essl_type_get_innermost();
  // Atomic counters are 32 bits wide whatever their precision, and other opaque types 16. For the
  // rest only high precision is wide. Arrays and matrices go by their innermost type.
  bool wide = base.is(TypeKind::AtomicUint) || (precision == Precision::High && !base.is_opaque());
  return wide ? PrecisionClass::Bits32 : PrecisionClass::Bits16;
}

// The size must be 1 to 4. The result lies in the constant table, not in the arena, so equal
// requests give the same pointer.
const essl_type* essl_type_store::_essl_type_store_get_basic(TypeKind kind, unsigned size, PrecisionClass width,
                                                             bool is_unsigned) {
  // Without this, an unsigned request for another kind would land in the uint row.
  is_unsigned &= kind == TypeKind::Int;
  size_t row = is_unsigned ? kUintRow : static_cast<size_t>(kind) - static_cast<size_t>(TypeKind::Float);
  return &kSharedVectors[row][static_cast<size_t>(width)][size - 1];
}

essl_type* essl_type_store::copy_with_members(const essl_type& type) {
  essl_type* result = _essl_type_copy(type);
  // The copy gets a member array of its own, so its members can be changed without touching those
  // of the original.
  result->members = arena_.copy_array<essl_member>(type.members);
  return result;
}

const essl_type* essl_type_store::_essl_type_basic(TypeKind kind, unsigned vector_size) {
  essl_type plain{.kind = kind};
  // Scalars and vectors come from the shared table. Other kinds get a new type on each call, so
  // compare those with _essl_type_equal and not by address.
  if (plain._essl_type_is_scalar_or_vector()) return _essl_type_store_get_highp(kind, vector_size);
  essl_type* type = _essl_type_copy({.kind = kind, .vector_size = static_cast<uint8_t>(vector_size)});
  type->precision = _essl_precision_class_for(*type, Precision::High);
  return type;
}

const essl_type* essl_type_store::_essl_type_new_matrix(const essl_type* column, unsigned columns) {
  // A matrix is kept like an array of its columns: a mat2x3 has length 2 and a vec3 as element.
  // Code that follows the element thus handles both alike. The qualifiers are repeated on the
  // outer type, so they can be read without descending.
  return _essl_type_copy(
      {.kind = TypeKind::Matrix, .qualifiers = column->qualifiers, .length = columns, .element = column});
}

const essl_type* essl_type_store::_essl_type_new_array(const essl_type* element, uint32_t length) {
  return _essl_type_copy(
      {.kind = TypeKind::Array, .qualifiers = element->qualifiers, .length = length, .element = element});
}

const essl_type* essl_type_store::_essl_type_new_unresolved_array(const essl_type* element,
                                                                  essl_node* size_expression) {
  return _essl_type_copy({.kind = TypeKind::UnresolvedArray,
                          .qualifiers = element->qualifiers,
                          .element = element,
                          .size_expression = size_expression});
}

const essl_type* essl_type_store::with_qualifiers(const essl_type* type, Flags<TypeQualifier> added) {
  if (type->qualifiers.has(added)) return type;
  // Only the outermost level gets the added qualifiers; the element of an array keeps its own.
  essl_type* result = _essl_type_copy(*type);
  result->qualifiers |= added;
  return result;
}

const essl_type* essl_type_store::_essl_type_unqualified(const essl_type* type) {
  if (type->qualifiers.empty() || _essl_kind_is_image(type->kind)) return type;
  if (type->_essl_type_is_scalar_or_vector()) return _essl_type_with_vector_size(type, type->vector_size);
  essl_type* result = _essl_type_copy(*type);
  result->qualifiers = {};
  return result;
}

const essl_type* essl_type_store::_essl_type_with_precision_class(const essl_type* type, PrecisionClass width) {
  // Arrays and matrices are rebuilt from the inside out. If the element already has the width, it
  // comes back as the same pointer and with_element makes no copy.
  if (type->element) return with_element(type, _essl_type_with_precision_class(type->element, width));
  if (type->precision == width || !type->_essl_type_has_precision()) return type;
  // Shared types carry no qualifiers, so a qualified vector needs a copy to keep its own.
  if (type->_essl_type_is_scalar_or_vector() && type->qualifiers.empty()) {
    return _essl_type_store_get_basic(type->kind, type->vector_size, width, type->is_unsigned);
  }
  essl_type* result = _essl_type_copy(*type);
  result->precision = width;
  return result;
}

const essl_type* essl_type_store::with_element(const essl_type* type, const essl_type* element) {
  // This compares addresses, so an equal element held elsewhere still leads to a copy.
  if (type->element == element) return type;
  essl_type* result = _essl_type_copy(*type);
  result->element = element;
  return result;
}

}  // namespace quor::essl

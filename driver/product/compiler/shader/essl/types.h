// The types of the shading language. A type never changes once it is shared, except for the marks on its members.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "compiler/shader/essl/language.h"
#include "compiler/shader/essl/qualifiers.h"
#include "compiler/shader/support/builtin_ids.h"
#include "compiler/shader/support/mempool.h"

namespace quor::essl {

struct essl_node;
struct essl_symbol;
struct essl_type;

// The signed and the unsigned form of a sampler or image follow its float form.
enum class TypeKind : uint8_t {
#define QUOR_OPAQUE_TYPE(enumerator, ...) enumerator,
#include "compiler/shader/essl/opaque_types.def"
#undef QUOR_OPAQUE_TYPE
  Float,
  Int,  // Signed or unsigned.
  Bool,
  AtomicUint,
  YuvStandard,
  Void,
  Matrix,
  Array,
  UnresolvedArray,  // Its length is an expression that has not been checked yet, or is left open.
  Struct,
  Block,
  Count,
};

enum class OpaqueClass : uint8_t { Sampler, Image };
enum class TexelScalar : uint8_t { Float, Int, Uint };
enum class Dimensions : uint8_t { Cube, Buffer, Two, Three };
enum class OpaqueTrait : uint8_t { Arrayed = 1 << 0, Shadow = 1 << 1, Multisample = 1 << 2 };
QUOR_FLAG_ENUM(OpaqueTrait);

struct OpaqueTypeInfo {
  TypeKind kind;
  const char* name;
  OpaqueClass opaque_class;
  TexelScalar scalar;
  Dimensions dimensions;
  Flags<OpaqueTrait> traits;
  Versions keyword_in;
  Versions reserved_in;
  Extension extension;
};

std::span<const OpaqueTypeInfo> opaque_types();

// The traits of a bare kind.
bool _essl_kind_is_sampler(TypeKind kind);
bool _essl_kind_is_image(TypeKind kind);
// Whether a coordinate of an image of the kind holds a layer: that of an array, or of an array or a cube face.
bool _essl_kind_is_array_image(TypeKind kind);
bool _essl_kind_is_array_or_cube_image(TypeKind kind);
// Whether a precision statement may name the kind.
bool _essl_kind_takes_default_precision(TypeKind kind);
// The keyword of a kind, or what messages call it.
const char* _essl_kind_name(TypeKind kind);

// A member of a pixel-local block must have the type of its format. The rows are in the order of PixelLocalFormat.
struct PixelLocalFormatInfo {
  std::string_view name;
  TexelScalar scalar;
  uint8_t components;
};
inline constexpr PixelLocalFormatInfo kPixelLocalFormats[] = {
    {"r32ui", TexelScalar::Uint, 1},      {"rg16ui", TexelScalar::Uint, 2}, {"rgba8ui", TexelScalar::Uint, 4},
    {"rgb10_a2ui", TexelScalar::Uint, 4}, {"rg16i", TexelScalar::Int, 2},   {"rgba8i", TexelScalar::Int, 4},
    {"rg16", TexelScalar::Float, 2},      {"rgba8", TexelScalar::Float, 4}, {"rgb10_a2", TexelScalar::Float, 4},
    {"rg16f", TexelScalar::Float, 2},     {"r32f", TexelScalar::Float, 1},  {"r11f_g11f_b10f", TexelScalar::Float, 3},
};

// How a scalar is held: lowp and mediump in 16 bits, highp in 32.
enum class PrecisionClass : uint8_t { Bits16, Bits32 };
constexpr unsigned _essl_component_size_bytes(PrecisionClass width) { return width == PrecisionClass::Bits16 ? 2 : 4; }

enum class BlockKind : uint8_t { PixelLocal, Uniform, Buffer, In, Out };

// A member of a struct or block, or a parameter of a function.
struct essl_member {
  const essl_type* type = nullptr;
  std::string_view name;
  essl_qualifier_set qualifiers;
  int32_t source_position = 0;
  BuiltinId builtin_id = BuiltinId::None;
  bool used = false;
  essl_symbol* symbol = nullptr;  // Of a parameter of a function that has a body.
};

struct essl_type {
  TypeKind kind = TypeKind::Void;
  Flags<TypeQualifier> qualifiers;
  uint8_t vector_size = 1;
  PrecisionClass precision = PrecisionClass::Bits32;
  bool is_unsigned = false;

  // Arrays, and matrices as arrays of columns. An array of length 0 is sized at run time.
  uint32_t length = 0;
  const essl_type* element = nullptr;
  essl_node* size_expression = nullptr;  // Of an unresolved array.
  bool runtime_sized = false;            // An unresolved array at the end of a buffer block.

  // Structs and blocks.
  BlockKind block_kind = BlockKind::PixelLocal;
  bool has_instance_name = false;
  std::string_view name;
  std::span<essl_member> members;
  const void* definition = nullptr;  // The same in all copies of one struct or block.

  bool is(TypeKind other) const { return kind == other; }
  bool _essl_type_is_scalar_or_vector() const { return is(TypeKind::Float) || is(TypeKind::Int) || is(TypeKind::Bool); }
  bool is_scalar() const { return _essl_type_is_scalar_or_vector() && vector_size == 1; }
  bool is_scalar(TypeKind scalar) const { return is(scalar) && vector_size == 1; }
  bool is_vector() const { return _essl_type_is_scalar_or_vector() && vector_size > 1; }
  bool is_matrix() const { return is(TypeKind::Matrix); }
  bool is_numeric() const { return is(TypeKind::Float) || is(TypeKind::Int) || is_matrix(); }
  bool is_array() const { return is(TypeKind::Array) || is(TypeKind::UnresolvedArray); }
  bool is_runtime_array() const { return is(TypeKind::Array) && length == 0; }
  bool has_members() const { return is(TypeKind::Struct) || is(TypeKind::Block); }
  bool is_aggregate() const { return element || has_members(); }
  bool is_opaque() const { return kind < TypeKind::Float; }
  const OpaqueTypeInfo& opaque() const { return opaque_types()[static_cast<size_t>(kind)]; }
  unsigned _essl_type_get_matrix_rows() const { return element->vector_size; }

  // What is left under all array levels, and under the columns of a matrix too.
  const essl_type& without_arrays() const { return is_array() ? element->without_arrays() : *this; }
  const essl_type& _essl_type_get_innermost() const { return element ? element->_essl_type_get_innermost() : *this; }
  bool _essl_type_has_precision() const { return _essl_type_get_innermost().kind < TypeKind::Void; }

  // The elements, columns or members.
  uint32_t part_count() const { return element ? length : static_cast<uint32_t>(members.size()); }
  const essl_type* part(uint32_t index) const { return element ? element : members[index].type; }

  // Whether the type or any type within it passes the test.
  template <typename Test>
  bool contains(Test test) const {
    if (test(*this) || (element && element->contains(test))) return true;
    for (const essl_member& member : members) {
      if (member.type->contains(test)) return true;
    }
    return false;
  }
  bool contains_kind(TypeKind other) const {
    return contains([=](const essl_type& type) { return type.is(other); });
  }
  bool contains_array() const {
    return contains([](const essl_type& type) { return type.is_array(); });
  }
  bool contains_sampler() const {
    return contains([](const essl_type& type) { return _essl_kind_is_sampler(type.kind); });
  }
  bool contains_image() const {
    return contains([](const essl_type& type) { return _essl_kind_is_image(type.kind); });
  }
};

// Precision and qualifiers play no part. Structs and blocks are equal when they come from one definition.
bool _essl_type_equal(const essl_type& a, const essl_type& b);

// Through array levels.
bool _essl_type_is_sampler(const essl_type& type);
bool _essl_type_is_image(const essl_type& type);

// The kind and the precision class under all array levels and matrix columns.
inline TypeKind _essl_type_get_base(const essl_type& type) { return type._essl_type_get_innermost().kind; }
inline PrecisionClass _essl_type_get_base_precision(const essl_type& type) {
  return type._essl_type_get_innermost().precision;
}

// Counts of what a value holds, through arrays, columns and members. They saturate at 2^32. The scalar components
// with `count_components`, else the vectors: a mat3 counts 9 or 3.
uint64_t _essl_type_count(const essl_type& type, bool count_components);
inline uint64_t _essl_type_component_count(const essl_type& type) { return _essl_type_count(type, true); }
inline uint64_t _essl_type_vector_count(const essl_type& type) { return _essl_type_count(type, false); }
// The members of a struct; an interface block, like every other type, counts 0.
inline uint32_t _essl_type_member_count(const essl_type& type) {
  return type.is(TypeKind::Struct) ? static_cast<uint32_t>(type.members.size()) : 0;
}
// The samplers of one kind, or of any kind without one.
uint64_t _essl_type_sampler_count(const essl_type& type, std::optional<TypeKind> kind = std::nullopt);
uint64_t _essl_type_image_count(const essl_type& type);
// As _essl_type_component_count, but only members that the shader uses count.
uint64_t _essl_count_used_components(const essl_type& type);

// The type as a declaration writes it, for messages.
std::string _essl_type_to_string(const essl_type& type);

// The class that a type of this kind has under a precision qualifier.
PrecisionClass _essl_precision_class_for(const essl_type& type, Precision precision);

// Makes types in an arena. Plain scalars and vectors are shared and never allocated.
class essl_type_store {
 public:
  explicit essl_type_store(essl_mempool& arena) : arena_(arena) {}

  // `kind` is Float, Int or Bool, and `size` 1 to 4; `is_unsigned` counts for Int only.
  static const essl_type* _essl_type_store_get_basic(TypeKind kind, unsigned size, PrecisionClass width,
                                                     bool is_unsigned);
  static const essl_type* _essl_type_store_get_signed(TypeKind kind, unsigned size, PrecisionClass width) {
    return _essl_type_store_get_basic(kind, size, width, false);
  }
  static const essl_type* _essl_type_store_get_highp(TypeKind kind, unsigned size) {
    return _essl_type_store_get_signed(kind, size, PrecisionClass::Bits32);
  }
  static const essl_type* float_type(unsigned size = 1) { return _essl_type_store_get_highp(TypeKind::Float, size); }
  static const essl_type* int_type(unsigned size = 1) { return _essl_type_store_get_highp(TypeKind::Int, size); }
  static const essl_type* uint_type(unsigned size = 1) {
    return _essl_type_store_get_basic(TypeKind::Int, size, PrecisionClass::Bits32, true);
  }
  static const essl_type* bool_type(unsigned size = 1) { return _essl_type_store_get_highp(TypeKind::Bool, size); }
  // Of a scalar or vector; the qualifiers are dropped.
  static const essl_type* _essl_type_with_vector_size(const essl_type* type, unsigned size) {
    return _essl_type_store_get_basic(type->kind, size, type->precision, type->is_unsigned);
  }

  essl_type* _essl_type_copy(const essl_type& type) { return arena_.make<essl_type>(type); }
  // With members of its own, which the caller may change.
  essl_type* copy_with_members(const essl_type& type);

  // The type that a type keyword names before a precision is known: a shared highp record for float, int and bool,
  // else a new one with the class that highp gives it.
  const essl_type* _essl_type_basic(TypeKind kind, unsigned vector_size = 1);
  const essl_type* _essl_type_new_matrix(const essl_type* column, unsigned columns);
  const essl_type* _essl_type_new_array(const essl_type* element, uint32_t length);
  const essl_type* _essl_type_new_unresolved_array(const essl_type* element, essl_node* size_expression);

  const essl_type* with_qualifiers(const essl_type* type, Flags<TypeQualifier> added);
  // Images keep their memory qualifiers.
  const essl_type* _essl_type_unqualified(const essl_type* type);
  // Changes the innermost type. Structs and blocks stay as they are.
  const essl_type* _essl_type_with_precision_class(const essl_type* type, PrecisionClass width);
  const essl_type* _essl_type_with_precision(const essl_type* type, Precision precision) {
    return _essl_type_with_precision_class(type, _essl_precision_class_for(*type, precision));
  }
  const essl_type* with_element(const essl_type* type, const essl_type* element);

 private:
  essl_mempool& arena_;
};

}  // namespace quor::essl

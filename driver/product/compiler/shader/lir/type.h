// The type of a LIR value: one word, passed and compared by value. Signedness belongs to the operations.
#pragma once

#include <bit>
#include <cstdint>

namespace quor {
namespace lir {

enum class Kind : uint8_t { None, Bool, Int, Pointer, Float };

// The width of a lane. A true boolean is all ones at its width.
enum class Size : uint8_t { B8, B16, B32, B64 };

enum class Space : uint8_t {
  Attribute = 0,  // Inputs that are fetched for a vertex.
  Varying = 1,
  Generic = 2,
  Image = 3,  // Textures and images.
  Sampler = 4,
  Private = 5,
  Shared = 6,
  Global = 7,
  Constant = 8,  // Arrays with initial values.
  Uniform = 9,
  Buffer = 10,  // In types only: the index of a storage buffer, whose symbol is a Global one.
};

inline constexpr unsigned kMaxLanes = 16;

constexpr Size wider(Size size) { return static_cast<Size>(static_cast<int>(size) + 1); }
constexpr Size narrower(Size size) { return static_cast<Size>(static_cast<int>(size) - 1); }

}  // namespace lir

constexpr unsigned cmpbep_size_class_bytes(lir::Size size) { return 1u << static_cast<unsigned>(size); }
constexpr unsigned cmpbep_size_class_bytes_times(lir::Size size, unsigned count) {
  return cmpbep_size_class_bytes(size) * count;
}
constexpr unsigned cmpbep_size_class_lanes_per_128_bits(lir::Size size) { return 16 / cmpbep_size_class_bytes(size); }

struct cmpbep_type {
  lir::Kind kind = lir::Kind::None;
  lir::Size size = lir::Size::B8;
  uint8_t lanes = 0;
  lir::Space space = {};  // Of a pointer.

  constexpr bool is_none() const { return kind == lir::Kind::None; }
  constexpr bool is_bool() const { return kind == lir::Kind::Bool; }
  constexpr bool is_int() const { return kind == lir::Kind::Int; }
  constexpr bool is_pointer() const { return kind == lir::Kind::Pointer; }
  constexpr bool is_float() const { return kind == lir::Kind::Float; }

  constexpr unsigned lane_bytes() const { return cmpbep_size_class_bytes(size); }
  constexpr unsigned lane_bits() const { return 8 * lane_bytes(); }
  constexpr uint64_t lane_ones() const { return ~uint64_t{0} >> (64 - lane_bits()); }
  constexpr uint32_t all_lanes() const { return (1u << lanes) - 1; }

  constexpr bool operator==(const cmpbep_type&) const = default;
};

// The bytes of all its lanes.
constexpr unsigned cmpbep_type_size_bytes(cmpbep_type type) {
  return cmpbep_size_class_bytes_times(type.size, type.lanes);
}

// The same kind and lane size in `count` lanes. A pointer keeps its one lane and its address space.
constexpr cmpbep_type cmpbep_type_with_lanes(cmpbep_type type, unsigned count) {
  return type.is_pointer() ? type : cmpbep_type{type.kind, type.size, static_cast<uint8_t>(count)};
}
// The same lane size and lanes as another kind. A pointer becomes a one-lane value without an address space.
constexpr cmpbep_type cmpbep_type_with_kind(cmpbep_type type, lir::Kind kind) { return {kind, type.size, type.lanes}; }

constexpr cmpbep_type cmpbep_type_make(lir::Kind kind, lir::Size size, unsigned lanes = 1) {
  return {kind, size, static_cast<uint8_t>(lanes)};
}
// The same lanes with another element size. A pointer loses its address space.
constexpr cmpbep_type cmpbep_type_with_size_class(cmpbep_type type, lir::Size size) {
  return {type.kind, size, type.lanes};
}

constexpr cmpbep_type cmpbep_type_make_pointer(lir::Size size, lir::Space space) {
  return {lir::Kind::Pointer, size, 1, space};
}
// The same type in another address space.
constexpr cmpbep_type cmpbep_type_with_address_space(cmpbep_type type, lir::Space space) {
  type.space = space;
  return type;
}
constexpr bool cmpbep_type_same_kind_and_size(cmpbep_type a, cmpbep_type b) {
  return a.kind == b.kind && a.size == b.size;
}
// Whether `count` lanes of the type's lane size exceed 128 bits; the type's own lane count does not matter.
constexpr bool cmpbep_lanes_wider_than_128_bits(cmpbep_type type, unsigned count) {
  return count > cmpbep_size_class_lanes_per_128_bits(type.size);
}
constexpr bool cmpbep_type_wider_than_128_bits(cmpbep_type type) {
  return cmpbep_lanes_wider_than_128_bits(type, type.lanes);
}
constexpr uint32_t cmpbep_type_to_u32(cmpbep_type type) { return std::bit_cast<uint32_t>(type); }

namespace lir {

using Type = cmpbep_type;

inline constexpr Type kNoValue{};
inline constexpr Type kBool8 = cmpbep_type_make(Kind::Bool, Size::B8);
inline constexpr Type kBool16 = cmpbep_type_make(Kind::Bool, Size::B16);
inline constexpr Type kBool32 = cmpbep_type_make(Kind::Bool, Size::B32);
inline constexpr Type kI8 = cmpbep_type_make(Kind::Int, Size::B8);
inline constexpr Type kI16 = cmpbep_type_make(Kind::Int, Size::B16);
inline constexpr Type kI32 = cmpbep_type_make(Kind::Int, Size::B32);
inline constexpr Type kI64 = cmpbep_type_make(Kind::Int, Size::B64);
inline constexpr Type kF16 = cmpbep_type_make(Kind::Float, Size::B16);
inline constexpr Type kF32 = cmpbep_type_make(Kind::Float, Size::B32);
inline constexpr Type kF64 = cmpbep_type_make(Kind::Float, Size::B64);
inline constexpr Type kPrivatePointer = cmpbep_type_make_pointer(Size::B64, Space::Private);
inline constexpr Type kGlobalPointer = cmpbep_type_make_pointer(Size::B64, Space::Global);

// The type of a stage variable's address or of a uniform buffer.
constexpr Type pointer32(Space space) { return cmpbep_type_make_pointer(Size::B32, space); }

}  // namespace lir
}  // namespace quor

// What the translation knows of each SPIR-V type: kinds and widths of scalars and vectors, matrix columns, array
// lengths, the members of structures and the classes of pointers. One record for each type id, kept in the id's value
// record with the type's size and alignment.
//
// Records and their descriptions live in the compile arena. A copy of a record shares its descriptions: whatever
// changes a description for one use copies it first.
#pragma once

#include <cstdint>
#include <string_view>

namespace quor {

// How the components of a scalar or vector are read.
enum class spirv_scalar_kind : uint32_t {
  Float = 1,
  Signed = 2,
  Unsigned = 3,
  Boolean = 4,
};

enum class spirv_width_code : uint32_t { Bits8 = 0, Bits16 = 1, Bits32 = 2, Bits64 = 3 };

enum class spirv_precision : uint32_t {
  Normal = 1,
  Relaxed = 2,  // Computes at 16 bits, but takes the room of 32.
};

// The interpolation word of a scalar description.
enum spirv_interpolation : uint32_t {
  SPIRV_INTERPOLATION_SMOOTH = 1 << 0,
  SPIRV_INTERPOLATION_FLAT = 1 << 1,
  SPIRV_INTERPOLATION_NO_PERSPECTIVE = 1 << 2,
  SPIRV_INTERPOLATION_CENTER = 1 << 3,
  SPIRV_INTERPOLATION_CENTROID = 1 << 4,
  SPIRV_INTERPOLATION_SAMPLE = 1 << 5,
  SPIRV_INTERPOLATION_DEFAULT = SPIRV_INTERPOLATION_CENTER,
};

// OpTypeBool, OpTypeInt, OpTypeFloat and OpTypeVector.
struct spirv_scalar_description {
  spirv_scalar_kind kind;
  uint8_t lanes;
  spirv_width_code width;  // Booleans are Bits32.
  spirv_precision precision;
  uint32_t aligned_size;   // Bytes: a three-lane vector takes four lanes; an ArrayStride replaces it.
  uint32_t interpolation;  // Of spirv_interpolation.
  uint8_t component;       // Of a Component decoration.
};

struct spirv_type_record;

struct spirv_matrix_description {
  uint8_t columns;
  bool row_major;
  uint16_t stride;  // Between columns, or between rows of a row-major matrix.
  spirv_scalar_description column;
};

// What a pointer may reach, as the address it is made of.
enum class spirv_pointer_class : uint32_t {
  Private = 0,
  Generic = 1,
  Workgroup = 2,
  Uniform = 4,
  Storage = 5,
};

// A Block or BufferBlock structure that a PhysicalStorageBuffer pointer points at is reached by address.
enum class spirv_block_address_class : uint32_t { Generic = 1, Uniform = 4 };

struct spirv_member_entry;

// Exactly one description is set for a built type; OpTypeVoid and OpTypeFunction have none.
struct spirv_type_record {
  struct spirv_array_description* array;
  spirv_scalar_description* scalar;
  struct spirv_block_description* block;
  spirv_matrix_description* matrix;
  struct spirv_pointer_description* pointer;
  uint32_t* opaque;  // An image type code; see spirv_opaque_word.
  struct spirv_struct_description* plain_struct;
};

// The opaque word of images, samplers and sampled images.
enum spirv_opaque_word : uint32_t {
  SPIRV_OPAQUE_SAMPLER = 14,
  SPIRV_OPAQUE_COMBINED = 1u << 30,  // A sampled image: an image code with its sampler.
};

struct spirv_array_description {
  uint32_t length;  // 0 for a runtime array.
  spirv_type_record element;
};

struct spirv_pointer_description {
  uint32_t size_log2;  // Of the pointer, in bytes.
  spirv_pointer_class pointer_class;
  spirv_type_record pointee;
};

struct spirv_member_entry {
  static constexpr uint16_t kNoXfbOffset = 0xFFFF;
  static constexpr uint16_t kNoLocation = 0xFFFF;
  static constexpr uint32_t kHasXfbOffset = 0x400;  // In `flags`.

  std::string_view name;  // From OpMemberName; empty when none.
  uint32_t offset;
  uint16_t xfb_offset;
  uint32_t flags;
  uint16_t location;
  uint32_t builtin;  // The LIR built-in number, 0 for none.
  spirv_type_record type;
};

struct spirv_block_description {
  spirv_block_address_class address_class;
  uint32_t size;
  uint32_t member_count;
  spirv_member_entry* members;
};

struct spirv_struct_description {
  uint32_t size;
  uint32_t member_count;
  spirv_member_entry* members;
};

}  // namespace quor

// What the translation knows of each SPIR-V type: kinds and widths of scalars and vectors, matrix columns, array
// lengths, the members of structures and the classes of pointers. One record for each type id, kept in the id's value
// record with the type's size and alignment.
//
// Records and their descriptions live in the compile arena. A copy of a record shares its descriptions: whatever
// changes a description for one use copies it first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "compiler/shader/lir/node.h"
#include "compiler/shader/lir/type.h"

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

class spirv_translator;
struct spirv_value_record;

// Types nest, and the walks over them recurse, at most this deep.
inline constexpr uint32_t kSpirvMaxTypeDepth = 64;

// Builds the record of a type id whose declaration the reader has validated, and keeps it in the id's value record.
// Null after a logged failure, or without a message for a type that has no description here.
spirv_type_record* cmpbep_spirv_build_type_record(spirv_translator& translator, uint32_t type_id);
// The placeholder record of a pointer named by OpTypeForwardPointer, until its OpTypePointer comes.
spirv_type_record* cmpbep_spirv_forward_type_record(spirv_translator& translator, uint32_t pointer_id);

// The record of a type id, or null when the id is no type with a record.
spirv_type_record* cmpbep_spirv_type_record_of(const spirv_translator& translator, uint32_t type_id);

// The code of an image type by its operands, 0 when no row of the table matches.
uint32_t cmpbep_spirv_image_type_code(spirv_translator& translator, uint32_t sampled_type, uint32_t dim, bool arrayed,
                                      uint32_t depth, bool multisampled, bool sampled);
// The LIR built-in number of a SPIR-V BuiltIn, 0 when there is none.
uint32_t cmpbep_spirv_builtin_number(spirv_translator& translator, uint32_t builtin);

// The record that the indices reach, each a constant id; `scalar` receives a component when the walk ends in one.
// Without `keep_vectors` an index into a vector gives its component. Null past the type, or beyond the nesting limit.
std::optional<spirv_type_record> cmpbep_spirv_type_descend(spirv_translator& translator,
                                                           const spirv_type_record& record,
                                                           spirv_scalar_description* scalar,
                                                           std::span<const uint32_t> index_ids, bool keep_vectors);
// The record that an OpAccessChain reaches.
std::optional<spirv_type_record> cmpbep_spirv_access_chain_type(spirv_translator& translator, uint32_t chain_id,
                                                                spirv_scalar_description* scalar);

// LIR types of records.
lir::Type cmpbep_spirv_scalar_lir_type(const spirv_scalar_description& scalar);
lir::Space cmpbep_spirv_pointer_address_space(const spirv_pointer_description& pointer);
uint32_t cmpbep_spirv_pointer_size_log2(lir::Space space);
// The LIR type of a value of the pointer: with `descend`, the handle of an opaque pointee, the pair of a uniform
// pointer or the robust triple; otherwise, and for other pointers, a pointer into the class's space.
lir::Type cmpbep_spirv_pointer_lir_type(const spirv_translator& translator, const spirv_pointer_description& pointer,
                                        bool descend);
// The type in which a pointer of the description is kept in memory: the robust triple of an address and its bounds
// where robust access checks its class, else the pointer's own type.
lir::Type cmpbep_spirv_robust_handle(const spirv_translator& translator, const spirv_pointer_description& pointer);
// The handle of an image or sampler: two 16-bit lanes, three with shader resource tables.
lir::Type cmpbep_spirv_handle_type(const spirv_translator& translator);

// A value record shaped like the record, of undefined values (OpUndef), zeros (OpConstantNull) or phis (any other
// opcode) in the block. `value` is filled, or a new record made when it is null. Null when out of memory.
spirv_value_record* cmpbep_spirv_make_value(spirv_translator& translator, spirv_value_record* value, uint32_t id,
                                            uint32_t opcode, const spirv_type_record& record, lir::Block* block);

}  // namespace quor

// The layout of every chunk, in memory and in a file, as data. The reader, the writer, the C dumper and the compiler's
// text form all walk it.

#pragma once

#include <cstddef>
#include <span>

#include "qbs2/chunks.h"

namespace quor::qbs2 {

// clang-format off
#define QUOR_QBS2_CHUNKS(X)                                                                                       \
  X(QBS2) X(VEHW) X(STRI) X(DBUG) X(OBJC) X(BINS) X(SSYM) X(SYMB) X(FIXP) X(SINI) X(SYMD) X(RLOC) X(RELO) X(TYPE) \
  X(TPAC) X(TPAR) X(TPGE) X(TPIB) X(TPMA) X(TPPO) X(TPQU) X(TPPR) X(TPPW) X(TPSA) X(TPST) X(TPSE) X(CMMN) X(VELA) \
  X(UBUF) X(CXFB) X(CXFE) X(CBLE) X(CCOM) X(KERN) X(KPAR) X(KWGS) X(CFRA) X(FOTV) X(OUTV) X(LCAL) X(BLDM) X(AINF) \
  X(ACHN) X(SPAS) X(CVER) X(VMVW) X(CTSC) X(CTSE) X(MTES) X(CGEO) X(MGEO) X(GSVC) X(SSRC) X(MOMD) X(PLOC) X(EBIN) \
  X(EPTA) X(FSHA) X(GREL) X(BFRE) X(SPDb) X(SPDc) X(SPDf) X(SPDv) X(PDSC) X(VLKN) X(FNMD)
// clang-format on

enum class Chunk : u8 {
#define QUOR_ENUMERATOR(tag) tag,
  QUOR_QBS2_CHUNKS(QUOR_ENUMERATOR)
#undef QUOR_ENUMERATOR
};

#define QUOR_ONE(tag) +1
inline constexpr size_t kChunkCount = 0 QUOR_QBS2_CHUNKS(QUOR_ONE);
#undef QUOR_ONE

#define QUOR_CHUNK_OF(tag) \
  constexpr Chunk chunk_of(const cmpbe_chunk_##tag*) { return Chunk::tag; }
QUOR_QBS2_CHUNKS(QUOR_CHUNK_OF)
#undef QUOR_CHUNK_OF

inline constexpr u32 kHeaderSize = 8;
inline constexpr u32 kAlignment = 4;

// The largest value that a field may hold, with the messages that refuse a larger one. Every message of the container
// is spelled out in full beside its chunk or field, so that a message a user reports leads straight to its row.
struct Limit {
  u32 maximum;
  const char* read_message;  // Null where the reader takes any value (the elements of arrays).
  const char* write_message;
};

// The messages of a union group: exactly one of its members must be set.
struct UnionGroup {
  const char* none_set;
  const char* many_set;
};

enum class FieldKind : u8 {
  Scalar,
  Boolean,
  Version,   // Always kQbs2Version.
  Count,     // The length of later arrays.
  Reserved,  // Zero bytes that only the file has.
  Embedded,  // A required chunk, held by value.
  Optional,
  Alternative,  // A member of the record's union: of all these, exactly one is set.
  MemoryOnly,   // An optional record that no file has.
  Chunks,       // An array of chunks.
  Scalars,      // An array of numbers, padded to the alignment in a file.
};

struct ChunkSchema;

struct Field {
  FieldKind kind;
  const char* name = "reserved";
  u16 offset = 0;  // In the record.
  // For numbers, and the elements of arrays of them.
  const char* type_name = nullptr;
  u8 memory_width = 0;
  u8 file_width = 0;
  const Limit* limit = nullptr;
  // For chunks.
  Chunk chunk = Chunk::QBS2;
  // For arrays.
  u16 count_offset = 0;
  u8 count_width = 0;

  bool is_number() const { return kind <= FieldKind::Count; }
  bool is_array() const { return kind >= FieldKind::Chunks; }
  const ChunkSchema& child() const;
  // The bytes of one element of an array in memory.
  size_t element_size() const;

  u32 number(const void* record) const;
  void set_number(void* record, u32 value) const;
  u32 count(const void* record) const;
  void set_count(void* record, u32 value) const;
  // The embedded record, or what the field points to.
  std::byte* target(const void* record) const;
  void set_target(void* record, void* pointer) const;
  // Element `index` of an array of numbers.
  u32 element(const void* record, u32 index) const;
  void set_element(void* record, u32 index, u32 value) const;
};

// Strings and blobs have no fields; their records are a size and a pointer.
enum class ChunkForm : u8 { Record, String, Blob };

struct ChunkSchema {
  const char* name;
  size_t record_size;
  ChunkForm form;
  std::span<const Field> fields;
  // Refuses a payload shorter than minimum_payload().
  const char* too_small;
  u16 first_text_key = 0;  // The fields but counts and blobs are numbered from here in the text form.
  const UnionGroup* group = nullptr;

  u32 tag() const;
  u32 minimum_payload() const;
};

const ChunkSchema& schema_of(Chunk chunk);

// The bytes of a string or blob record.
std::span<const u8> bytes_of(const void* record);
void set_bytes(void* record, std::span<const u8> bytes);

}  // namespace quor::qbs2

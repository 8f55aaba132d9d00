// Prints a tree as initialisers, each after those that it refers to:
//
//   static const cmpbe_chunk_VMVW VMVW_7 =
//   {
//   	.num_views = (u8) 0x2,
//   };

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "qbs2/qbs2.h"
#include "qbs2/schema.h"

namespace quor {
namespace {

using namespace qbs2;

// The most that one call of cmpbe_qbs2_dump_buffer can write, the terminating null included.
// Longer text is cut, so long output is printed in pieces.
constexpr size_t kPieceCapacity = 1024;

// Needs a `stream` in scope and a function that returns Result.
#define PRINT(...) TRY(cmpbe_qbs2_dump_buffer(stream, __VA_ARGS__))

// Writes the bytes as a string literal `b_N`, then a record that points to it. The bytes 0x0A and
// 'B' become \x0a""B, since \x0aB would read as one escape.
Result dump_bytes(cmpbe_qbs2_stream& stream, const ChunkSchema& schema, const void* record) {
  u32 number = cmpbe_qbs2_dump_index_of(record);
  std::span<const u8> bytes = bytes_of(record);
  PRINT("static const u8 b_%u[] = \"", number);
  bool after_escape = false;
  for (u8 byte : bytes) {
    bool needs_escape = byte < ' ' || byte > '~' || byte == '"' || byte == '/' || byte == '\\';
    if (needs_escape) {
      PRINT("\\x%02x", byte);
    } else {
      // A hexadecimal digit would extend the escape before it, so the literal is closed and opened again.
      PRINT("%s%c", after_escape && std::isxdigit(byte) ? "\"\"" : "", byte);
    }
    after_escape = needs_escape;
  }
  // The size is that of the data: the array `b_N` is one byte longer, for the null that ends the
  // literal.
  PRINT("\";\nstatic const cmpbe_chunk_%s %s_%u = { .size = %zu, .data = (u8*)b_%u };\n", schema.name, schema.name,
        number, bytes.size(), number);
  return Result::Ok;
}

// The array is named after the address of its first number. dump_value looks up the same address
// and so arrives at the same name.
Result dump_numbers(cmpbe_qbs2_stream& stream, const Field& field, const void* record) {
  u32 count = field.count(record);
  PRINT("static %s d_%u[%u] = { ", field.type_name, cmpbe_qbs2_dump_index_of(field.target(record)), count);
  for (u32 i = 0; i < count; ++i) PRINT("%s(%s)0x%x", i ? ", " : "", field.type_name, field.element(record, i));
  return cmpbe_qbs2_dump_buffer(stream, " };\n");
}

Result dump_record(cmpbe_qbs2_stream& stream, const ChunkSchema& schema, const void* record);

// Elements lie `record_size` bytes apart. Each is printed in full first, because the array's
// initialiser then names them. The array and its first element share an address and so a number;
// only the prefix tells them apart, as in `a_5` and `VMVW_5`.
Result dump_chunks(cmpbe_qbs2_stream& stream, const Field& field, const void* record) {
  const ChunkSchema& schema = field.child();
  const std::byte* elements = field.target(record);
  u32 count = field.count(record);
  for (u32 i = 0; i < count; ++i) TRY(dump_record(stream, schema, elements + i * schema.record_size));
  PRINT("static cmpbe_chunk_%s a_%u[%u] = { ", schema.name, cmpbe_qbs2_dump_index_of(elements), count);
  for (u32 i = 0; i < count; ++i)
    PRINT("%s_%u, ", schema.name, cmpbe_qbs2_dump_index_of(elements + i * schema.record_size));
  return cmpbe_qbs2_dump_buffer(stream, "};\n");
}

// Decides both whether something is printed ahead of the record and whether the field reads NULL,
// so the two always agree. An empty array counts as nothing, whatever its pointer.
bool refers_to_something(const Field& field, const void* record) {
  if (field.is_number() || field.kind == FieldKind::Reserved) return false;
  return field.is_array() ? field.count(record) != 0 : field.target(record) != nullptr;
}

// Call only when refers_to_something holds. The kinds left for the last line lead to a single
// record, embedded or pointed to.
Result dump_referred_to(cmpbe_qbs2_stream& stream, const Field& field, const void* record) {
  if (field.kind == FieldKind::Scalars) return dump_numbers(stream, field, record);
  if (field.kind == FieldKind::Chunks) return dump_chunks(stream, field, record);
  return dump_record(stream, field.child(), field.target(record));
}

Result dump_value(cmpbe_qbs2_stream& stream, const Field& field, const void* record) {
  // Prints the version this code is built for, not the number stored in the record.
  if (field.kind == FieldKind::Version) return cmpbe_qbs2_dump_buffer(stream, "%u", kQbs2Version);
  if (field.is_number()) return cmpbe_qbs2_dump_buffer(stream, "(%s) 0x%x", field.type_name, field.number(record));
  if (!refers_to_something(field, record)) return cmpbe_qbs2_dump_buffer(stream, "NULL");

  u32 number = cmpbe_qbs2_dump_index_of(field.target(record));
  const char* tag = field.child().name;
  // For a target numbered 7 with the tag VMVW, an embedded record is copied by name, `VMVW_7`,
  // while a pointer reads `(cmpbe_chunk_VMVW*)&VMVW_7`. The cast drops the const that the target
  // was declared with.
  switch (field.kind) {
    case FieldKind::Scalars: return cmpbe_qbs2_dump_buffer(stream, "d_%u", number);
    case FieldKind::Chunks: return cmpbe_qbs2_dump_buffer(stream, "a_%u", number);
    case FieldKind::Embedded: return cmpbe_qbs2_dump_buffer(stream, "%s_%u", tag, number);
    default: return cmpbe_qbs2_dump_buffer(stream, "(cmpbe_chunk_%s*)&%s_%u", tag, tag, number);
  }
}

Result dump_record(cmpbe_qbs2_stream& stream, const ChunkSchema& schema, const void* record) {
  if (schema.form != ChunkForm::Record) return dump_bytes(stream, schema, record);
  // Everything referred to is printed, depth first, before this record's own heading: C needs the
  // names declared earlier, and output from here on would land inside the open braces.
  for (const Field& field : schema.fields) {
    if (refers_to_something(field, record)) TRY(dump_referred_to(stream, field, record));
  }
  // The root is recognised by the address of its schema, so schema_of has to return the same
  // object each time. It alone gets a fixed name and no `static const`.
  if (&schema == &schema_of(Chunk::QBS2)) {
    PRINT("cmpbe_chunk_QBS2 QBS2 =\n{\n");
  } else {
    PRINT("static const cmpbe_chunk_%s %s_%u =\n{\n", schema.name, schema.name, cmpbe_qbs2_dump_index_of(record));
  }
  for (const Field& field : schema.fields) {
    if (field.kind == FieldKind::Reserved) continue;
    PRINT("\t.%s = ", field.name);
    TRY(dump_value(stream, field, record));
    PRINT(",\n");
  }
  return cmpbe_qbs2_dump_buffer(stream, "};\n");
}

}  // namespace

Result cmpbe_qbs2_dump_buffer(cmpbe_qbs2_stream& stream, const char* format, ...) {
  TRY(cmpbe_qbs2_reserve(stream, kPieceCapacity));
  va_list arguments;
  va_start(arguments, format);
  int length =
      std::vsnprintf(reinterpret_cast<char*>(stream.data + stream.position), kPieceCapacity, format, arguments);
  va_end(arguments);
  // vsnprintf returns the full length even when it cuts: 1500 becomes 1023, the characters really
  // written. A negative result, for failure, adds nothing. The null is not counted, so the next
  // piece overwrites it.
  stream.position += std::clamp<int>(length, 0, kPieceCapacity - 1);
  stream.size = stream.position;
  return Result::Ok;
}

// A new address gets the count of those before it: 0, 1, 2 and so on; a known one keeps its
// number. The map lasts as long as the process and is shared by all dumps, hence the mutex, so a
// second dump does not start again from 0.
u32 cmpbe_qbs2_dump_index_of(const void* address) {
  static std::mutex mutex;
  static std::unordered_map<const void*, u32> numbers;
  std::scoped_lock lock(mutex);
  return numbers.try_emplace(address, numbers.size()).first->second;
}

Result cmpbe_qbs2_to_c(cmpbe_qbs2_stream& stream, const cmpbe_chunk_QBS2& root) {
  // The push here pairs with the pop at the end, so that a source that includes the text gets its
  // own warning settings back.
  PRINT("#if defined(__GNUC__)\n#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Wpedantic\"\n#endif\n");
  TRY(dump_record(stream, schema_of(Chunk::QBS2), &root));
  while (stream.size % kAlignment != 0) PRINT("\n");
  return cmpbe_qbs2_dump_buffer(stream, "#if defined(__GNUC__)\n#pragma GCC diagnostic pop\n#endif\n");
}

}  // namespace quor

/*
 * Turns the bytes of a container into a tree of records, steered by the schema tables and not by
 * code for single chunk types. Fields are taken in schema order, and a nested record gets a
 * `PayloadReader` of its own, one level deeper. Headers are read one ahead: an optional field
 * whose tag does not match leaves the header in `next_` for the field after it. A chunk is
 * therefore looked at first, then checked for size, and only then consumed by `read_next`.
 */
#include <algorithm>
#include <cstring>
#include <optional>

#include "cutils/bits.h"
#include "qbs2/qbs2.h"
#include "qbs2/schema.h"

namespace quor {
namespace {

using namespace qbs2;

// Types nest as deeply as the input says, and the reader and all who walk the tree recurse.
constexpr unsigned kMaximumDepth = 512;

struct Header {
  u32 tag;
  u32 size;
};

// Reads the payload of one chunk, through a stream that ends where the payload does.
class PayloadReader {
 public:
  PayloadReader(cmpbe_qbs2_stream& stream, unsigned depth) : stream_(stream), depth_(depth) {}

  // Checks that the next chunk is of `schema` and large enough.
  Result expect(const ChunkSchema& schema) {
    TRY(look_ahead());
    if (next_->tag != schema.tag()) {
      return stream_.fail(Result::BadInput, "Unexpected block type (was expecting %s)", schema.name);
    }
    return check_size(schema);
  }

  Result allocate(size_t size, const char* role, const ChunkSchema& schema, void*& memory) {
    memory = stream_.alloc(stream_.context, size);
    if (!memory) return stream_.fail(Result::OutOfMemory, "Could not allocate memory for %s %s", role, schema.name);
    // Optional chunks that are absent and fields that are not read rely on these zeros to be null
    // or 0.
    std::memset(memory, 0, size);
    return Result::Ok;
  }

  // Reads the chunk whose header has been seen into `record`.
  Result read_next(const ChunkSchema& schema, void* record) {
    u32 size = next_->size;
    // Released before the payload is read, or the next field would take this header for its own.
    next_.reset();
    if (schema.form == ChunkForm::String) {
      return cmpbe_qbs2_read_string(stream_, *static_cast<cmpbe_chunk_STRI*>(record), size);
    }
    if (schema.form == ChunkForm::Blob) return read_blob(record, size);
    if (size > stream_.remaining()) return Result::BadInput;
    // The root is entered at depth 0, so 512 records can be open at once, the root included, and
    // one more is refused.
    if (depth_ == kMaximumDepth) return stream_.fail(Result::BadInput, "Blocks are nested too deeply");

    // The parent moves past the whole payload before the child starts, so bytes at the end that
    // the child's schema does not use are skipped. With `position` 20 and `size` 40 the child
    // reads bytes 20 to 59 and the parent goes on at 60. The test against `remaining` above keeps
    // the new end inside the parent.
    cmpbe_qbs2_stream payload = stream_;
    payload.size = stream_.position + size;
    stream_.position = payload.size;
    return PayloadReader(payload, depth_ + 1).read_fields(schema, record);
  }

 private:
  cmpbe_qbs2_stream& stream_;
  unsigned depth_;
  std::optional<Header> next_;  // A header that no field has claimed yet.

  Result look_ahead() {
    if (next_) return Result::Ok;
    next_.emplace();
    return cmpbe_qbs2_read_header(stream_, next_->tag, next_->size);
  }

  Result check_size(const ChunkSchema& schema) {
    if (next_->size >= schema.minimum_payload()) return Result::Ok;
    return stream_.fail(Result::BadInput, "%s", schema.too_small);
  }

  Result read_blob(void* record, u32 size) {
    u8* bytes;
    TRY(cmpbe_qbs2_read_blob(stream_, size, size, bytes));
    set_bytes(record, {bytes, size});
    return Result::Ok;
  }

  // `width` must not exceed 4. Clearing `value` first matters for narrow fields: on a
  // little-endian host the bytes 34 12 with a width of 2 give 0x1234. A width of 0 takes nothing
  // and gives 0, so `read_padding` passes when an array already ends on the boundary.
  Result take(u32 width, u32& value) {
    if (width > stream_.remaining()) return Result::BadInput;
    value = 0;
    std::memcpy(&value, stream_.data + stream_.position, width);
    stream_.position += width;
    return Result::Ok;
  }

  Result read_padding(u32 width, const Field& field) {
    u32 value;
    TRY(take(width, value));
    return value == 0 ? Result::Ok
                      : stream_.fail(Result::BadInput, "Padding is not set to zero in field '%s'", field.name);
  }

  Result read_number(const Field& field, void* record) {
    u32 value;
    TRY(take(field.file_width, value));
    field.set_number(record, value);
    if (field.kind == FieldKind::Version && value != kQbs2Version) {
      return stream_.fail(Result::BadInput, "Binary version (%d) differs from expected (%d)", value, kQbs2Version);
    }
    if (field.limit && value > field.limit->maximum) {
      return stream_.fail(Result::BadInput, "%s", field.limit->read_message);
    }
    return Result::Ok;
  }

  Result read_numbers(const Field& field, void* record) {
    // The count comes out of the record, so its number field has to stand before the array in the
    // schema.
    size_t count = field.count(record);
    size_t file_size = count * field.file_width;
    // The widening loop takes single-byte elements straight from the input, so this pointer is
    // fixed before the read moves `position`. Three elements of 1 byte in the file and 4 in memory
    // ask for 12 bytes of memory and 3 of input.
    const u8* source = stream_.data + stream_.position;
    u8* elements;
    TRY(cmpbe_qbs2_read_blob(stream_, count * field.memory_width, file_size, elements));
    field.set_target(record, elements);
    if (field.file_width < field.memory_width) {
      for (u32 i = 0; i < count; ++i) field.set_element(record, i, source[i]);
    }
    return read_padding(align_up(file_size, kAlignment) - file_size, field);
  }

  Result read_chunks(const Field& field, void* record) {
    const ChunkSchema& schema = field.child();
    size_t count = field.count(record);
    if (count == 0) return Result::Ok;
    // An element more than the bytes left can hold is certain to be refused, so no count needs more memory than that.
    count = std::min<size_t>(count, stream_.remaining() / (kHeaderSize + schema.minimum_payload()) + 1);
    void* elements;
    TRY(allocate(count * schema.record_size, "block", schema, elements));
    field.set_target(record, elements);
    for (size_t i = 0; i < count; ++i) {
      TRY(expect(schema));
      TRY(read_next(schema, field.target(record) + i * schema.record_size));
    }
    return Result::Ok;
  }

  Result read_optional(const Field& field, void* record) {
    const ChunkSchema& schema = field.child();
    TRY(look_ahead());
    if (next_->tag != schema.tag()) return Result::Ok;
    void* child;
    TRY(allocate(schema.record_size, "block", schema, child));
    field.set_target(record, child);
    TRY(check_size(schema));
    return read_next(schema, child);
  }

  // Consumes one chunk and sets the alternative that has its tag; the others stay null. Unlike
  // with an optional chunk, a tag that matches nothing is an error.
  Result read_union(const ChunkSchema& parent, void* record) {
    TRY(look_ahead());
    for (const Field& field : parent.fields) {
      if (field.kind != FieldKind::Alternative || field.child().tag() != next_->tag) continue;
      const ChunkSchema& schema = field.child();
      TRY(check_size(schema));
      void* child;
      TRY(allocate(schema.record_size, "optional_block", schema, child));
      field.set_target(record, child);
      return read_next(schema, child);
    }
    return stream_.fail(Result::BadInput, "Expected chunk not found");
  }

  Result read_field(const Field& field, void* record) {
    if (field.is_number()) return read_number(field, record);
    switch (field.kind) {
      case FieldKind::Reserved: return read_padding(field.file_width, field);
      case FieldKind::Optional: return read_optional(field, record);
      case FieldKind::Chunks: return read_chunks(field, record);
      case FieldKind::Scalars: return read_numbers(field, record);
      case FieldKind::Embedded: TRY(expect(field.child())); return read_next(field.child(), field.target(record));
      // Other kinds take nothing from the input and keep the zeros from `allocate`.
      default: return Result::Ok;
    }
  }

  Result read_fields(const ChunkSchema& schema, void* record) {
    bool has_read_union = false;
    for (const Field& field : schema.fields) {
      if (field.kind != FieldKind::Alternative) {
        TRY(read_field(field, record));
      } else if (!has_read_union) {
        // The first alternative reads the chunk for the whole group and the rest are passed over,
        // so a schema can hold only one union.
        TRY(read_union(schema, record));
        has_read_union = true;
      }
    }
    return Result::Ok;
  }
};

}  // namespace

Result cmpbe_qbs2_read(cmpbe_qbs2_stream& stream, cmpbe_chunk_QBS2*& root) {
  const ChunkSchema& schema = schema_of(Chunk::QBS2);
  PayloadReader reader(stream, 0);
  TRY(reader.expect(schema));
  void* record;
  TRY(reader.allocate(schema.record_size, "root block", schema, record));
  // Assigned before the fields are read, so the caller also gets the pointer when the read fails
  // part of the way.
  root = static_cast<cmpbe_chunk_QBS2*>(record);
  return reader.read_next(schema, record);
}

}  // namespace quor

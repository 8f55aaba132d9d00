// A callback stream cannot go back, so each chunk's size is computed from its record before its header is written:
// the sizes of all chunks are found in one walk first. What is written is held back in a few kilobytes and handed to
// the stream when they fill, so that a container of a few hundred fields costs a few calls of the stream's sink, not
// one a field.

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "cutils/assert.h"
#include "cutils/bits.h"
#include "qbs2/qbs2.h"
#include "qbs2/schema.h"

namespace quor {
namespace {

using namespace qbs2;

// The number of chunks that a field puts into a file.
size_t chunk_count(const Field& field, const void* record) {
  switch (field.kind) {
    case FieldKind::Embedded: return 1;
    case FieldKind::Optional:
    case FieldKind::Alternative: return field.target(record) != nullptr;
    case FieldKind::Chunks: return field.count(record);
    default: return 0;
  }
}

// With `sizes`, the sizes of the chunks within it follow its own there, in the order in which they are written.
size_t payload_size(const ChunkSchema& schema, const void* record, std::vector<size_t>* sizes = nullptr) {
  if (schema.form != ChunkForm::Record) {
    const size_t size = align_up(bytes_of(record).size() + (schema.form == ChunkForm::String), kAlignment);
    if (sizes) sizes->push_back(size);
    return size;
  }
  const size_t place = sizes ? sizes->size() : 0;
  if (sizes) sizes->push_back(0);
  size_t size = 0;
  for (const Field& field : schema.fields) {
    size += field.kind == FieldKind::Scalars ? align_up(field.count(record) * field.file_width, kAlignment)
                                             : field.file_width;
    for (size_t i = 0, count = chunk_count(field, record); i < count; ++i) {
      size += kHeaderSize + payload_size(field.child(), field.target(record) + i * field.element_size(), sizes);
    }
  }
  if (sizes) (*sizes)[place] = size;
  return size;
}

// The message for a record whose union group does not have exactly one member set, else null.
const char* union_error(const ChunkSchema& schema, const void* record) {
  auto members = std::ranges::count_if(
      schema.fields, [&](const Field& field) { return field.kind == FieldKind::Alternative && field.target(record); });
  if (members == 1) return nullptr;
  return members == 0 ? schema.group->none_set : schema.group->many_set;
}

// Writes the chunks of a record, whose sizes were found in the order in which they are written.
class ChunkWriter {
 public:
  ChunkWriter(cmpbe_qbs2_stream& stream, std::span<const size_t> sizes) : stream_(stream), sizes_(sizes) {}

  Result write_chunk(const ChunkSchema& schema, const void* record) {
    TRY(put_number(schema.tag(), sizeof(u32)));
    if (schema.group) {
      if (const char* message = union_error(schema, record)) return refuse(message);
    }
    const size_t size = sizes_[next_++];
    TRY(put_number(size, sizeof(u32)));
    if (schema.form != ChunkForm::Record) {
      std::span<const u8> bytes = bytes_of(record);
      TRY(put_bytes(bytes.data(), bytes.size()));
      // A string's terminator, then zeros up to the alignment.
      return put_zeros(size - bytes.size());
    }
    for (const Field& field : schema.fields) TRY(write_field(field, record));
    return Result::Ok;
  }

  // Hands the stream what is held back.
  Result flush() { return cmpbe_qbs2_write_bytes(stream_, held_.data(), std::exchange(held_count_, 0)); }

 private:
  Result write_field(const Field& field, const void* record) {
    if (field.kind == FieldKind::Version) return put_number(kQbs2Version, sizeof(u32));
    if (field.is_number()) return put_checked(field, field.number(record));
    if (field.kind == FieldKind::Reserved) return put_zeros(field.file_width);
    if (field.kind == FieldKind::Scalars) return put_numbers(field, record);
    for (size_t i = 0, count = chunk_count(field, record); i < count; ++i) {
      TRY(write_chunk(field.child(), field.target(record) + i * field.element_size()));
    }
    return Result::Ok;
  }

  Result put_checked(const Field& field, u32 value) {
    if (field.limit && value > field.limit->maximum) return refuse(field.limit->write_message);
    return put_number(value, field.file_width);
  }

  Result put_numbers(const Field& field, const void* record) {
    u32 count = field.count(record);
    for (u32 i = 0; i < count; ++i) TRY(put_checked(field, field.element(record, i)));
    u32 size = count * field.file_width;
    return put_zeros(align_up(size, kAlignment) - size);
  }

  // A refused tree leaves in the stream what was written before the refusal, as it would if every field went to the
  // stream at once; a stream that cannot take those bytes reports that instead.
  Result refuse(const char* message) {
    TRY(flush());
    return stream_.fail(Result::BadInput, "%s", message);
  }

  // The next `count` bytes to write, at most what is held back at once.
  Result room(size_t count, u8*& place) {
    QUOR_ASSERT(count <= kHeldBytes);
    if (count > kHeldBytes - held_count_) TRY(flush());
    place = held_.data() + held_count_;
    held_count_ += count;
    return Result::Ok;
  }

  // The low `width` bytes of the value, which is little-endian as the file is.
  Result put_number(u32 value, size_t width) {
    QUOR_ASSERT(width <= sizeof value);
    u8* place = nullptr;
    TRY(room(width, place));
    std::memcpy(place, &value, width);
    return Result::Ok;
  }

  // A payload too large to be held back goes to the stream as it is.
  Result put_bytes(const void* bytes, size_t count) {
    if (count > kHeldBytes) {
      TRY(flush());
      return cmpbe_qbs2_write_bytes(stream_, bytes, count);
    }
    u8* place = nullptr;
    TRY(room(count, place));
    if (count) std::memcpy(place, bytes, count);
    return Result::Ok;
  }

  // Padding, at most a few bytes.
  Result put_zeros(size_t count) {
    u8* place = nullptr;
    TRY(room(count, place));
    std::memset(place, 0, count);
    return Result::Ok;
  }

  // Enough for the containers of most shaders.
  static constexpr size_t kHeldBytes = 4096;

  cmpbe_qbs2_stream& stream_;
  std::span<const size_t> sizes_;
  size_t next_ = 0;
  std::array<u8, kHeldBytes> held_;
  size_t held_count_ = 0;
};

}  // namespace

Result cmpbe_qbs2_write(cmpbe_qbs2_stream& stream, const cmpbe_chunk_QBS2* root) {
  if (!root) return Result::Ok;
  const ChunkSchema& schema = schema_of(Chunk::QBS2);
  std::vector<size_t> sizes;
  payload_size(schema, root, &sizes);
  ChunkWriter writer(stream, sizes);
  TRY(writer.write_chunk(schema, root));
  return writer.flush();
}

u32 cmpbe_qbs2_symbol_size(const cmpbe_chunk_TYPE& type) {
  return std::max<size_t>(payload_size(schema_of(Chunk::TYPE), &type), kHeaderSize) - kHeaderSize;
}

}  // namespace quor

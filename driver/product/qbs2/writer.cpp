// The container is laid out in a buffer of its own, where each chunk's size is filled in once its payload is written,
// and then handed to the stream at once: a callback stream cannot go back, and a container of a few hundred fields
// costs one call of the stream's sink, not one a field.

#include <algorithm>
#include <cstring>
#include <span>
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

// The bytes that the payload of the record's chunk takes in a file.
size_t payload_size(const ChunkSchema& schema, const void* record) {
  if (schema.form != ChunkForm::Record) {
    return align_up(bytes_of(record).size() + (schema.form == ChunkForm::String), kAlignment);
  }
  size_t size = 0;
  for (const Field& field : schema.fields) {
    size += field.kind == FieldKind::Scalars ? align_up(field.count(record) * field.file_width, kAlignment)
                                             : field.file_width;
    for (size_t i = 0, count = chunk_count(field, record); i < count; ++i) {
      size += kHeaderSize + payload_size(field.child(), field.target(record) + i * field.element_size());
    }
  }
  return size;
}

Result check_union(const cmpbe_qbs2_stream& stream, const ChunkSchema& schema, const void* record) {
  auto members = std::ranges::count_if(
      schema.fields, [&](const Field& field) { return field.kind == FieldKind::Alternative && field.target(record); });
  if (members == 1) return Result::Ok;
  return stream.fail(Result::BadInput, "%s", members == 0 ? schema.group->none_set : schema.group->many_set);
}

// Lays out the chunks of a record in a buffer that grows as they need. The stream is only told of failures.
class ChunkWriter {
 public:
  explicit ChunkWriter(const cmpbe_qbs2_stream& stream) : stream_(stream), bytes_(kFirstRoom) {}

  Result write_chunk(const ChunkSchema& schema, const void* record) {
    put_number(schema.tag(), sizeof(u32));
    if (schema.group) TRY(check_union(stream_, schema, record));
    const size_t size_place = at_;
    put_zeros(sizeof(u32));
    if (schema.form != ChunkForm::Record) {
      std::span<const u8> bytes = bytes_of(record);
      put_bytes(bytes.data(), bytes.size());
      // A string's terminator, then zeros up to the alignment.
      put_zeros(align_up(bytes.size() + (schema.form == ChunkForm::String), kAlignment) - bytes.size());
    } else {
      for (const Field& field : schema.fields) TRY(write_field(field, record));
    }
    store_unaligned(bytes_.data() + size_place, static_cast<u32>(at_ - size_place - sizeof(u32)));
    return Result::Ok;
  }

  // What was laid out.
  std::span<const u8> bytes() const { return std::span(bytes_).first(at_); }

 private:
  Result write_field(const Field& field, const void* record) {
    if (field.kind == FieldKind::Version) {
      put_number(kQbs2Version, sizeof(u32));
      return Result::Ok;
    }
    if (field.is_number()) return put_checked(field, field.number(record));
    if (field.kind == FieldKind::Reserved) {
      put_zeros(field.file_width);
      return Result::Ok;
    }
    if (field.kind == FieldKind::Scalars) return put_numbers(field, record);
    for (size_t i = 0, count = chunk_count(field, record); i < count; ++i) {
      TRY(write_chunk(field.child(), field.target(record) + i * field.element_size()));
    }
    return Result::Ok;
  }

  Result put_checked(const Field& field, u32 value) {
    if (field.limit && value > field.limit->maximum) {
      return stream_.fail(Result::BadInput, "%s", field.limit->write_message);
    }
    put_number(value, field.file_width);
    return Result::Ok;
  }

  Result put_numbers(const Field& field, const void* record) {
    u32 count = field.count(record);
    for (u32 i = 0; i < count; ++i) TRY(put_checked(field, field.element(record, i)));
    u32 size = count * field.file_width;
    put_zeros(align_up(size, kAlignment) - size);
    return Result::Ok;
  }

  // The next `count` bytes of the buffer, which hold zeros: the buffer grows zeroed, and nothing is written past
  // what was laid out.
  u8* room(size_t count) {
    if (count > bytes_.size() - at_) bytes_.resize(std::max(bytes_.size() * kGrowth, at_ + count));
    u8* place = bytes_.data() + at_;
    at_ += count;
    return place;
  }

  // The low `width` bytes of the value, which is little-endian as the file is.
  void put_number(u32 value, size_t width) {
    QUOR_ASSERT(width <= sizeof value);
    std::memcpy(room(width), &value, width);
  }

  void put_bytes(const void* bytes, size_t count) {
    if (count) std::memcpy(room(count), bytes, count);
  }

  void put_zeros(size_t count) { room(count); }

  // Enough for the containers of most shaders.
  static constexpr size_t kFirstRoom = 8192;
  static constexpr size_t kGrowth = 2;

  const cmpbe_qbs2_stream& stream_;
  std::vector<u8> bytes_;
  size_t at_ = 0;
};

}  // namespace

Result cmpbe_qbs2_write(cmpbe_qbs2_stream& stream, const cmpbe_chunk_QBS2* root) {
  if (!root) return Result::Ok;
  const ChunkSchema& schema = schema_of(Chunk::QBS2);
  ChunkWriter writer(stream);
  TRY(writer.write_chunk(schema, root));
  const std::span<const u8> bytes = writer.bytes();
  return cmpbe_qbs2_write_bytes(stream, bytes.data(), bytes.size());
}

u32 cmpbe_qbs2_symbol_size(const cmpbe_chunk_TYPE& type) {
  return std::max<size_t>(payload_size(schema_of(Chunk::TYPE), &type), kHeaderSize) - kHeaderSize;
}

}  // namespace quor

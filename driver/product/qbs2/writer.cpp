// A callback stream cannot go back, so each chunk's size is computed from its record before its header is written: the
// sizes of all chunks are found in one walk first.

#include <algorithm>
#include <span>
#include <vector>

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

Result write_number(cmpbe_qbs2_stream& stream, u32 value, size_t width) {
  return cmpbe_qbs2_write_bytes(stream, &value, width);
}

Result write_checked(cmpbe_qbs2_stream& stream, const Field& field, u32 value) {
  if (field.limit && value > field.limit->maximum) {
    return stream.fail(Result::BadInput, "%s", field.limit->write_message);
  }
  return write_number(stream, value, field.file_width);
}

Result write_numbers(cmpbe_qbs2_stream& stream, const Field& field, const void* record) {
  u32 count = field.count(record);
  for (u32 i = 0; i < count; ++i) TRY(write_checked(stream, field, field.element(record, i)));
  u32 size = count * field.file_width;
  return write_number(stream, 0, align_up(size, kAlignment) - size);
}

Result check_union(const cmpbe_qbs2_stream& stream, const ChunkSchema& schema, const void* record) {
  auto members = std::ranges::count_if(
      schema.fields, [&](const Field& field) { return field.kind == FieldKind::Alternative && field.target(record); });
  if (members == 1) return Result::Ok;
  return stream.fail(Result::BadInput, "%s", members == 0 ? schema.group->none_set : schema.group->many_set);
}

// Writes the chunks of a record, whose sizes were found in the order in which they are written.
class ChunkWriter {
 public:
  ChunkWriter(cmpbe_qbs2_stream& stream, std::span<const size_t> sizes) : stream_(stream), sizes_(sizes) {}

  Result write_chunk(const ChunkSchema& schema, const void* record) {
    TRY(cmpbe_qbs2_write_u32(stream_, schema.tag()));
    if (schema.group) TRY(check_union(stream_, schema, record));
    const size_t size = sizes_[next_++];
    TRY(cmpbe_qbs2_write_u32(stream_, size));
    if (schema.form != ChunkForm::Record) {
      std::span<const u8> bytes = bytes_of(record);
      TRY(cmpbe_qbs2_write_bytes(stream_, bytes.data(), bytes.size()));
      return write_number(stream_, 0, size - bytes.size());
    }
    for (const Field& field : schema.fields) TRY(write_field(field, record));
    return Result::Ok;
  }

 private:
  Result write_field(const Field& field, const void* record) {
    if (field.kind == FieldKind::Version) return cmpbe_qbs2_write_u32(stream_, kQbs2Version);
    if (field.is_number()) return write_checked(stream_, field, field.number(record));
    if (field.kind == FieldKind::Reserved) return write_number(stream_, 0, field.file_width);
    if (field.kind == FieldKind::Scalars) return write_numbers(stream_, field, record);
    for (size_t i = 0, count = chunk_count(field, record); i < count; ++i) {
      TRY(write_chunk(field.child(), field.target(record) + i * field.element_size()));
    }
    return Result::Ok;
  }

  cmpbe_qbs2_stream& stream_;
  std::span<const size_t> sizes_;
  size_t next_ = 0;
};

}  // namespace

Result cmpbe_qbs2_write(cmpbe_qbs2_stream& stream, const cmpbe_chunk_QBS2* root) {
  if (!root) return Result::Ok;
  const ChunkSchema& schema = schema_of(Chunk::QBS2);
  std::vector<size_t> sizes;
  payload_size(schema, root, &sizes);
  return ChunkWriter(stream, sizes).write_chunk(schema, root);
}

u32 cmpbe_qbs2_symbol_size(const cmpbe_chunk_TYPE& type) {
  return std::max<size_t>(payload_size(schema_of(Chunk::TYPE), &type), kHeaderSize) - kHeaderSize;
}

}  // namespace quor

// The writer turns each chunk type's schema, once, into a plan: a list of steps whose widths, offsets, limits and child
// plans are looked up already. A container is then written in one walk into memory of the writer's own, each chunk's
// size being filled in once its payload is written, and handed to the stream as a whole. The stream, which cannot go
// back, never sees a size before it is final.

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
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

// The bytes of a chunk's payload, found from its record and those below it: the size of a symbol's type, and those of
// the chunks around a refused field.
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

// What the writer does for one field of a record.
enum class Action : u8 {
  Number,    // Also counts and booleans.
  Version,   // Always kQbs2Version.
  Zeros,     // Reserved bytes.
  Embedded,  // A chunk held by value.
  Pointed,   // A chunk written when its pointer is set: optional fields and union members.
  Chunks,    // `count` chunks one after the other.
  Numbers,   // `count` numbers, padded to the alignment.
};

constexpr u32 kUnlimited = std::numeric_limits<u32>::max();

struct ChunkPlan;

struct Step {
  Action action;
  u8 memory_width = 0;
  u8 file_width = 0;
  u8 count_width = 0;
  u16 offset = 0;
  u16 count_offset = 0;
  u32 maximum = kUnlimited;
  const char* too_large = nullptr;
  const ChunkPlan* child = nullptr;
  size_t element_size = 0;
};

struct ChunkPlan {
  const ChunkSchema* schema = nullptr;
  u32 tag = 0;
  std::vector<Step> steps;
  // The offsets of the pointers of the union's members, when the record has a union.
  std::vector<u16> alternatives;
};

using Plans = std::array<ChunkPlan, kChunkCount>;

Step step_of(const Field& field, const Plans& plans) {
  Step step{.action = Action::Number,
            .memory_width = field.memory_width,
            .file_width = field.file_width,
            .count_width = field.count_width,
            .offset = field.offset,
            .count_offset = field.count_offset};
  if (field.limit) {
    step.maximum = field.limit->maximum;
    step.too_large = field.limit->write_message;
  }
  switch (field.kind) {
    case FieldKind::Version: step.action = Action::Version; break;
    case FieldKind::Reserved: step.action = Action::Zeros; break;
    case FieldKind::Embedded: step.action = Action::Embedded; break;
    case FieldKind::Optional:
    case FieldKind::Alternative: step.action = Action::Pointed; break;
    case FieldKind::Chunks: step.action = Action::Chunks; break;
    case FieldKind::Scalars: step.action = Action::Numbers; break;
    default: break;
  }
  if (field.kind >= FieldKind::Embedded && field.kind != FieldKind::Scalars) {
    step.child = &plans[to_underlying(field.chunk)];
  }
  step.element_size = field.kind == FieldKind::Scalars || field.kind == FieldKind::Chunks ? field.element_size() : 0;
  return step;
}

// The plans of all chunk types, which point to each other, so they are made where they stay.
struct PlanTable {
  PlanTable() {
    for (size_t index = 0; index < kChunkCount; ++index) {
      ChunkPlan& plan = plans[index];
      plan.schema = &schema_of(static_cast<Chunk>(index));
      plan.tag = plan.schema->tag();
      for (const Field& field : plan.schema->fields) {
        if (field.kind == FieldKind::Alternative) plan.alternatives.push_back(field.offset);
        // Memory-only records are never written.
        if (field.kind != FieldKind::MemoryOnly) plan.steps.push_back(step_of(field, plans));
      }
    }
  }

  Plans plans;
};

const ChunkPlan& plan_of(Chunk chunk) {
  static const PlanTable table;
  return table.plans[to_underlying(chunk)];
}

const std::byte* at(const void* record, size_t offset) { return static_cast<const std::byte*>(record) + offset; }

const std::byte* pointer_at(const void* record, size_t offset) {
  return load_unaligned<const std::byte*>(at(record, offset));
}

// A number of 1, 2 or 4 bytes.
u32 load_number(const std::byte* place, u8 width) {
  switch (width) {
    case sizeof(u8): return load_unaligned<u8>(place);
    case sizeof(u16): return load_unaligned<u16>(place);
    default: return load_unaligned<u32>(place);
  }
}

// The low `width` bytes of the value, which is little-endian as the file is.
void store_number(u8* place, u8 width, u32 value) {
  switch (width) {
    case sizeof(u8): *place = static_cast<u8>(value); return;
    case sizeof(u16): return store_unaligned(place, static_cast<u16>(value));
    default: return store_unaligned(place, value);
  }
}

// The message for a record whose union does not have exactly one member set, else null.
const char* union_error(const ChunkPlan& plan, const void* record) {
  auto members =
      std::ranges::count_if(plan.alternatives, [&](u16 offset) { return pointer_at(record, offset) != nullptr; });
  if (members == 1) return nullptr;
  return members == 0 ? plan.schema->group->none_set : plan.schema->group->many_set;
}

// The bytes of a container, held in the writer until they are all written. Most containers fit in the first
// kilobytes, which need no allocation.
class Output {
 public:
  // Room for the next `count` bytes, which the caller fills.
  u8* extend(size_t count) {
    if (count > capacity_ - size_) grow(count);
    u8* place = data_ + size_;
    size_ += count;
    return place;
  }

  size_t size() const { return size_; }
  std::span<const u8> bytes() const { return {data_, size_}; }
  void store_u32(size_t position, u32 value) { store_unaligned(data_ + position, value); }

 private:
  static constexpr size_t kInlineBytes = 4096;

  void grow(size_t count) {
    size_t capacity = std::max(capacity_ * 2, size_ + count);
    auto grown = std::make_unique_for_overwrite<u8[]>(capacity);
    std::copy_n(data_, size_, grown.get());
    heap_ = std::move(grown);
    data_ = heap_.get();
    capacity_ = capacity;
  }

  std::array<u8, kInlineBytes> inline_;
  std::unique_ptr<u8[]> heap_;
  u8* data_ = inline_.data();
  size_t capacity_ = kInlineBytes;
  size_t size_ = 0;
};

// Writes the chunks of a tree into an Output. A refused tree stops the walk; what was written before the refusal stays,
// with the sizes of the chunks around it as the whole tree would have given them.
class ChunkWriter {
 public:
  explicit ChunkWriter(Output& output) : output_(output) {}

  // Null unless the tree was refused.
  const char* refusal() const { return refusal_; }

  Result write_chunk(const ChunkPlan& plan, const void* record) {
    put_u32(plan.tag);
    const ChunkSchema& schema = *plan.schema;
    if (schema.form != ChunkForm::Record) return write_bytes(schema, record);
    if (schema.group) {
      if (const char* message = union_error(plan, record)) return refuse(message);
    }
    const size_t size_position = output_.size();
    put_u32(0);
    for (const Step& step : plan.steps) {
      if (failed(write_step(step, record))) {
        output_.store_u32(size_position, payload_size(schema, record));
        return Result::BadInput;
      }
    }
    output_.store_u32(size_position, output_.size() - size_position - sizeof(u32));
    return Result::Ok;
  }

 private:
  // A string's terminator, then zeros up to the alignment.
  Result write_bytes(const ChunkSchema& schema, const void* record) {
    std::span<const u8> bytes = bytes_of(record);
    const size_t size = align_up(bytes.size() + (schema.form == ChunkForm::String), kAlignment);
    put_u32(size);
    u8* place = output_.extend(size);
    // The padding is at most a word, so zeroing the last word first leaves the bytes to fill the rest.
    if (size) store_unaligned(place + size - sizeof(u32), u32{0});
    if (!bytes.empty()) std::memcpy(place, bytes.data(), bytes.size());
    return Result::Ok;
  }

  Result write_step(const Step& step, const void* record) {
    switch (step.action) {
      case Action::Number: return put_checked(step, load_number(at(record, step.offset), step.memory_width));
      case Action::Version: put_u32(kQbs2Version); return Result::Ok;
      case Action::Zeros: store_number(output_.extend(step.file_width), step.file_width, 0); return Result::Ok;
      case Action::Embedded: return write_chunk(*step.child, at(record, step.offset));
      case Action::Pointed: {
        const std::byte* target = pointer_at(record, step.offset);
        return target ? write_chunk(*step.child, target) : Result::Ok;
      }
      case Action::Chunks: {
        const std::byte* elements = pointer_at(record, step.offset);
        const u32 count = load_number(at(record, step.count_offset), step.count_width);
        for (u32 i = 0; i < count; ++i) TRY(write_chunk(*step.child, elements + i * step.element_size));
        return Result::Ok;
      }
      case Action::Numbers: return put_numbers(step, record);
    }
    return Result::Ok;
  }

  Result put_numbers(const Step& step, const void* record) {
    const std::byte* elements = pointer_at(record, step.offset);
    const u32 count = load_number(at(record, step.count_offset), step.count_width);
    for (u32 i = 0; i < count; ++i)
      TRY(put_checked(step, load_number(elements + i * step.element_size, step.memory_width)));
    const size_t size = size_t{count} * step.file_width;
    const size_t padding = align_up(size, kAlignment) - size;
    if (padding) std::memset(output_.extend(padding), 0, padding);
    return Result::Ok;
  }

  Result put_checked(const Step& step, u32 value) {
    if (value > step.maximum) return refuse(step.too_large);
    store_number(output_.extend(step.file_width), step.file_width, value);
    return Result::Ok;
  }

  void put_u32(u32 value) { store_unaligned(output_.extend(sizeof value), value); }

  Result refuse(const char* message) {
    refusal_ = message;
    return Result::BadInput;
  }

  Output& output_;
  const char* refusal_ = nullptr;
};

}  // namespace

Result cmpbe_qbs2_write(cmpbe_qbs2_stream& stream, const cmpbe_chunk_QBS2* root) {
  if (!root) return Result::Ok;
  Output output;
  ChunkWriter writer(output);
  const Result written = writer.write_chunk(plan_of(Chunk::QBS2), root);
  TRY(cmpbe_qbs2_write_bytes(stream, output.bytes().data(), output.size()));
  if (failed(written)) return stream.fail(written, "%s", writer.refusal());
  return Result::Ok;
}

u32 cmpbe_qbs2_symbol_size(const cmpbe_chunk_TYPE& type) {
  return std::max<size_t>(payload_size(schema_of(Chunk::TYPE), &type), kHeaderSize) - kHeaderSize;
}

}  // namespace quor

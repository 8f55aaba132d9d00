// The varying layout of a program record: where in which buffer each linked varying lies.
//
//   linked: gl_Position, then vec3 (32-bit), float (16-bit), vec2 (32-bit) user varyings
//   =>  slot 0: the positions, stride 16; slot 1: packed, offsets 0, 12, 16, stride 24
#include <algorithm>
#include <cstring>

#include "gpu/formats/pixel_format.h"
#include "vulkan/src/resources/program_record.h"
#include "vulkan/src/resources/scratch_allocator.h"

namespace quor::vulkan {
namespace {

using gpu::Attribute;
using gpu::AttributeBuffer;
using gpu::AttributeBufferType;

constexpr uint32_t kPositionBytes = 16;  // Four 32-bit floats.
constexpr uint32_t kPositionComponents = 4;
constexpr uint32_t kPointSizeBytes = 2;  // One 16-bit float.
// A width code is the base-two logarithm of a component's bits: 5 means 32 bits, and (1 << 5) / 8
// gives its 4 bytes.
constexpr uint8_t kWordWidthCode = 5;
constexpr uint32_t kWordBytes = 4;
constexpr uint8_t kHalfWidthCode = 4;
constexpr uint8_t kByteWidthCode = 3;
// Marks a buffer kind that has not taken a slot in the link yet.
constexpr int32_t kNoSlot = -1;

// The base types of entries: float, signed, unsigned and boolean.
enum class base_type : uint8_t { float_type = 0, signed_type = 1, unsigned_type = 2, boolean_type = 3 };

// The format of `components` components of 2^width bits of the base type; the zero format for what has none.
uint32_t format_word_of(uint8_t type, uint8_t width, uint8_t components) {
  using gpu::VectorType;
  // For example, float type, width code 4 and 2 components give a two-component Float16 format.
  // Zero components, more than four, or an unknown type give the zero format rather than an error.
  if (components == 0 || components > 4) return gpu::kZeroFormat;
  VectorType vector;
  switch (base_type(type)) {
    // Floats have no byte form here: any width but 16 bits becomes Float32.
    case base_type::float_type: vector = width == kHalfWidthCode ? VectorType::Float16 : VectorType::Float32; break;
    case base_type::signed_type:
      vector = width == kByteWidthCode   ? VectorType::Sint8
               : width == kHalfWidthCode ? VectorType::Sint16
                                         : VectorType::Sint32;
      break;
    // Booleans are stored as unsigned integers of the same width.
    case base_type::unsigned_type:
    case base_type::boolean_type:
      vector = width == kByteWidthCode   ? VectorType::Uint8
               : width == kHalfWidthCode ? VectorType::Uint16
                                         : VectorType::Uint32;
      break;
    default: return gpu::kZeroFormat;
  }
  return gpu::format_code(gpu::vector_format(vector, components));
}

// The buffer that carries entries of the kind, or none for an entry that no buffer carries.
varying_buffer_kind buffer_kind_of(uint8_t kind) {
  using namespace interface_kind;
  // Several kinds may map to one buffer and then share its slot, as both tessellation levels do. A
  // kind that ends as none makes lay_out_link fail with BadInput, except kPlain, which is skipped
  // before this is asked.
  switch (kind) {
    case kUser:
    case kPositionVarying:
    case kPointSizeVarying:
    case kGeometryPrimitiveId:
    case kLayer: return varying_buffer_kind::packed;
    case kIndexStream: return varying_buffer_kind::index_stream;
    case kTessLevelOuter:
    case kTessLevelInner: return varying_buffer_kind::tessellation_levels;
    case kPrimitiveId: return varying_buffer_kind::primitive_id;
    case kTessCoord: return varying_buffer_kind::tessellation_coordinate;
    case kBoundingBox: return varying_buffer_kind::bounding_box;
    case kUserQualified: return varying_buffer_kind::packed_per_patch;
    case kTilerPosition: return varying_buffer_kind::position;
    case kTilerPointSize: return varying_buffer_kind::point_size;
    default: return varying_buffer_kind::none;
  }
}

// Buffers of one entry each, in a fixed format.
struct fixed_buffer {
  // The entry's own type and precision are ignored for these buffers; format and stride come from
  // the table alone.
  varying_buffer_kind kind;
  uint32_t format;
  uint32_t stride;
};
constexpr fixed_buffer kFixedBuffers[] = {
    {varying_buffer_kind::position, gpu::format_code(gpu::vector_format(gpu::VectorType::Float32, kPositionComponents)),
     kPositionBytes},
    {varying_buffer_kind::point_size, gpu::format_code(gpu::vector_format(gpu::VectorType::Float16, 1)),
     kPointSizeBytes},
};

// Null tells lay_out_link to try the placed entries next, and then packing.
const fixed_buffer* fixed_buffer_of(varying_buffer_kind kind) {
  for (const fixed_buffer& buffer : kFixedBuffers) {
    if (buffer.kind == kind) return &buffer;
  }
  return nullptr;
}

// Buffers whose entries lie at fixed places, each in the format of its own type with components of `width`: the
// first element at `offset`, each further element of an array `step` bytes on.
struct placed_entry {
  // Inner level 1 lies at 16 + 1 * 4 = 20, behind the four outer levels at 0 to 12, which is why
  // both rows have stride 24. A step of 0 puts every element at the same offset.
  uint8_t entry_kind;
  uint32_t stride, offset, step;
  uint8_t width = kWordWidthCode;
};
// A domain coordinate is two 16-bit fractions.
constexpr placed_entry kPlacedEntries[] = {
    {interface_kind::kIndexStream, 4, 0, 0},
    {interface_kind::kTessLevelOuter, 24, 0, 4},
    {interface_kind::kTessLevelInner, 24, 16, 4},
    {interface_kind::kPrimitiveId, 4, 0, 0},
    {interface_kind::kTessCoord, 4, 0, 0, kHalfWidthCode},
    {interface_kind::kBoundingBox, 32, 0, 16},
};

const placed_entry* placed_entry_of(uint8_t entry_kind) {
  for (const placed_entry& placed : kPlacedEntries) {
    if (placed.entry_kind == entry_kind) return &placed;
  }
  return nullptr;
}

// A primitive number reaches a later stage only from the tessellation stages, which make the primitives.
bool is_dropped(const interface_entry& entry, shader_stage producer, bool draws_points) {
  // A dropped entry takes no slot, and its attributes stay disabled as varying_link_alloc left
  // them.
  if (entry.kind == interface_kind::kPrimitiveId)
    return producer != shader_stage::tess_control && producer != shader_stage::tess_evaluation;
  // Point sizes reach the tiler only when it draws points; elsewhere their stores are dropped.
  return buffer_kind_of(entry.kind) == varying_buffer_kind::point_size && !draws_points;
}

// The running state of one packed record: `end` is the first free byte, and `largest_component`,
// in bytes, becomes the alignment of the stride.
struct packed_buffer {
  uint32_t end = 0;
  uint32_t largest_component = 1;
};

// Walks the table three times: to size the arrays, to place the entries, and to record captures,
// which copy output attributes that must be final by then. Strides of packed buffers and the
// copies for further views come last, as they need the finished layout of the first view.
Result lay_out_link(varying_link& link, const linked_varyings& table, bool draws_points, scratch_allocator& allocator,
                    uint64_t& varying_bytes) {
  for (const interface_entry& entry : table.span()) varying_link_count_entry(link, entry);
  TRY(varying_link_alloc(link, allocator));
  std::array<packed_buffer, kVaryingBufferKinds> packed{};
  for (const interface_entry& entry : table.span()) {
    if (entry.kind == interface_kind::kPlain) continue;
    const varying_buffer_kind kind = buffer_kind_of(entry.kind);
    if (kind == varying_buffer_kind::none) return Result::BadInput;
    if (is_dropped(entry, table.producer, draws_points)) continue;
    // Taken only after the checks above, so that a dropped entry does not leave an empty buffer
    // behind.
    const uint32_t slot = varying_link_take_slot(link, kind);
    if (const fixed_buffer* fixed = fixed_buffer_of(kind)) {
      link.buffers[slot].set(AttributeBuffer::kStride, fixed->stride);
      varying_link_set_entry(link, entry, fixed->format, slot, 0);
      continue;
    }
    if (const placed_entry* placed = placed_entry_of(entry.kind)) {
      link.buffers[slot].set(AttributeBuffer::kStride, placed->stride);
      // A negative element counts as the first one, so it cannot move the offset backwards.
      const uint32_t element = uint32_t(std::max(entry.element, 0));
      varying_link_set_entry(link, entry, format_word_of(entry.base_type, placed->width, entry.components), slot,
                             placed->offset + element * placed->step);
      continue;
    }
    packed_buffer& buffer = packed[to_underlying(kind)];
    // A layer is one byte.
    const bool layer = entry.kind == interface_kind::kLayer;
    // The precision class serves directly as a width code; 0 means that none was chosen and gives
    // 32 bits.
    const uint8_t width = layer ? kByteWidthCode : entry.precision_class ? entry.precision_class : kWordWidthCode;
    const uint8_t components = layer ? 1 : entry.components;
    const uint32_t component = (1u << width) / 8;
    // Each entry is aligned to its component, not to its whole vector. A layer byte lies at 0 and
    // ends at 1; a 32-bit vec2 then moves up to 4 and ends at 12; a 16-bit float follows at 12 and
    // ends at 14.
    const uint32_t offset = align_up(buffer.end, component);
    buffer.end = offset + component * components;
    buffer.largest_component = std::max(buffer.largest_component, component);
    const uint8_t type = layer ? uint8_t(base_type::unsigned_type) : entry.base_type;
    varying_link_set_entry(link, entry, format_word_of(type, width, components), slot, offset);
  }
  for (const interface_entry& entry : table.span()) varying_link_set_capture(link, entry);
  // Only packed buffers still lack a stride, since it depends on every entry. An end of 14 with a
  // largest component of 4 rounds up to 16, which keeps the next record's components aligned too.
  // The byte total takes in these strides once, not once for each view.
  for (varying_buffer_kind kind : {varying_buffer_kind::packed, varying_buffer_kind::packed_per_patch}) {
    const int32_t slot = link.slot_of_kind[to_underlying(kind)];
    if (slot == kNoSlot) continue;
    const packed_buffer& buffer = packed[to_underlying(kind)];
    const uint32_t stride = align_up(buffer.end, buffer.largest_component);
    link.buffers[slot].set(AttributeBuffer::kStride, stride);
    varying_bytes += stride;
  }
  // Must follow the strides, because the buffers are copied as they stand.
  varying_link_replicate(link);
  return Result::Ok;
}

}  // namespace

void varying_link_count_entry(varying_link& link, const interface_entry& entry) {
  // The count is the highest slot plus one, not the number of entries: outputs in slots 0 and 3
  // need a table of four, in which 1 and 2 stay disabled.
  if (entry.output_slot >= 0) link.output_count = std::max(link.output_count, uint32_t(entry.output_slot) + 1);
  if (entry.output_slot >= 0 && entry.captured()) ++link.captured;
  if (entry.input_slot >= 0) link.input_count = std::max(link.input_count, uint32_t(entry.input_slot) + 1);
  // Every entry may take a buffer of its own, beside the positions'.
  ++link.slot_capacity;
}

// Needs the counts of all entries first. One attribute array holds the outputs of all views and
// then the inputs of all views: with 3 outputs, 2 inputs and 2 views it has 10 attributes, and the
// inputs begin at index 6.
Result varying_link_alloc(varying_link& link, scratch_allocator& allocator) {
  const uint32_t attributes = (link.output_count + link.input_count) * link.views;
  // At least one element is requested, so that an empty link does not ask for zero bytes and null
  // can only mean that memory ran out.
  auto* tables = static_cast<Attribute*>(allocator.alloc(sizeof(Attribute) * std::max(attributes, 1u)));
  auto* buffers = static_cast<AttributeBuffer*>(allocator.alloc(
      sizeof(AttributeBuffer) * std::max(link.slot_capacity * link.views, 1u), alignof(AttributeBuffer)));
  auto* kinds = static_cast<varying_buffer_kind*>(allocator.alloc(std::max(link.slot_capacity * link.views, 1u)));
  if (!tables || !buffers || !kinds) return Result::OutOfMemory;
  if (link.captured) {
    // Captures are later written by a running index into tables of fixed size, so too many are
    // refused before any is placed.
    if (link.captured > kCaptureAttributes) return Result::BadInput;
    // One allocation holds two tables: the first for where captured values go, the second for
    // where they are read.
    link.captures = static_cast<capture_attribute_table*>(
        allocator.alloc(2 * sizeof(capture_attribute_table), alignof(capture_attribute_table)));
    if (!link.captures) return Result::OutOfMemory;
    link.capture_sources = link.captures + 1;
    link.captures->fill(Attribute::disabled());
    link.capture_sources->fill(Attribute::disabled());
    link.captured = 0;  // Counted again as the entries are placed.
  }
  std::fill_n(tables, attributes, Attribute::disabled());
  std::fill_n(buffers, link.slot_capacity * link.views, AttributeBuffer());
  std::fill_n(kinds, link.slot_capacity * link.views, varying_buffer_kind::none);
  link.outputs = tables;
  link.inputs = tables + link.output_count * link.views;
  link.buffers = buffers;
  link.buffer_kinds = kinds;
  // Slot numbers start afresh in each link; a kind gets one when its first entry is placed.
  link.slot_of_kind.fill(kNoSlot);
  link.slots_used = 0;
  return Result::Ok;
}

// The first call for a kind takes the next free slot and later calls return the same one, so slots
// are numbered in the order in which kinds first appear. An entry takes at most one new slot,
// which keeps slots_used within the slot_capacity counted before.
uint32_t varying_link_take_slot(varying_link& link, varying_buffer_kind kind) {
  int32_t& slot = link.slot_of_kind[to_underlying(kind)];
  if (slot != kNoSlot) return uint32_t(slot);
  slot = int32_t(link.slots_used++);
  link.buffers[slot].set(AttributeBuffer::kType, AttributeBufferType::Linear);
  link.buffer_kinds[slot] = kind;
  return uint32_t(slot);
}

void varying_link_set_entry(varying_link& link, const interface_entry& entry, uint32_t format, uint32_t slot,
                            uint32_t offset) {
  // The same attribute goes to both sides, so the producer writes exactly where the consumer
  // reads. A negative slot means that this side does not have the varying.
  const Attribute attribute = Attribute::make(slot, format, int32_t(offset));
  if (entry.output_slot >= 0) link.outputs[entry.output_slot] = attribute;
  if (entry.input_slot >= 0) link.inputs[entry.input_slot] = attribute;
}

void varying_link_set_capture(varying_link& link, const interface_entry& entry) {
  if (!entry.captured() || entry.output_slot < 0 || !link.captures) return;
  const Attribute source = link.outputs[entry.output_slot];
  // A dropped output has no place to read from. Leaving before the index moves on keeps the
  // capture tables without gaps.
  if (source.is_disabled()) return;
  // Index k ties the two tables together. The destination format always has 32-bit components,
  // even when the varying itself is packed with 16 bits, while the source keeps the packed format.
  const uint32_t k = link.captured++;
  (*link.captures)[k] =
      Attribute::make(entry.capture_buffer, format_word_of(entry.base_type, kWordWidthCode, entry.components),
                      int32_t(entry.capture_offset));
  (*link.capture_sources)[k] = source;
  uint32_t& stride = link.capture_strides[entry.capture_buffer];
  // A stride given by the entry wins. Otherwise it grows to the furthest end: three components at
  // offset 0 give 12, then two at offset 12 give 12 + 4 * 2 = 20.
  const uint32_t end = entry.capture_offset + kWordBytes * entry.components;
  stride = entry.capture_stride ? entry.capture_stride : std::max(stride, end);
}

// Gives each further view its own buffers by shifting slot numbers: with 2 slots in use, slot 1 of
// the first view becomes 1 + 1 * 2 = 3 in the second. The arrays have room for slot_capacity slots
// in each view, so the copies fit.
void varying_link_replicate(varying_link& link) {
  for (uint32_t view = 1; view < link.views; ++view) {
    const auto copy = [&](Attribute* table, uint32_t count) {
      for (uint32_t i = 0; i < count; ++i) {
        Attribute attribute = table[i];
        attribute.set(Attribute::kBuffer, attribute.get(Attribute::kBuffer) + view * link.slots_used);
        table[view * count + i] = attribute;
      }
    };
    copy(link.outputs, link.output_count);
    copy(link.inputs, link.input_count);
    std::copy_n(link.buffers, link.slots_used, link.buffers + view * link.slots_used);
    std::copy_n(link.buffer_kinds, link.slots_used, link.buffer_kinds + view * link.slots_used);
  }
}

Result varying_layout(program_record& record, const program_gathering& gathering, scratch_allocator& allocator) {
  record.link_count = 0;
  record.varying_bytes = 0;
  // A view mask of 0b101 gives 2 views; an empty mask, meaning no multiview, still gives 1.
  const uint32_t views = std::max(1, std::popcount(gathering.view_mask));
  for (const linked_varyings& table : gathering.links) {
    if (record.link_count == kMaxVaryingLinks) return Result::BadInput;
    varying_link& link = record.links[record.link_count++];
    // The counting step only raises or increments its fields, so values left from an earlier
    // layout would spoil the sizes.
    link = varying_link();
    link.views = views;
    TRY(lay_out_link(link, table, gathering.draws_points, allocator, record.varying_bytes));
  }
  return Result::Ok;
}

}  // namespace quor::vulkan

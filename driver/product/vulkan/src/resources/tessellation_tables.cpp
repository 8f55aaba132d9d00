#include "vulkan/src/resources/tessellation_tables.h"

#include <algorithm>
#include <cstring>

#include "cutils/bits.h"
#include "gpu/descriptors/attribute.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/format_table.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kModes = 3;
constexpr unsigned kMaxRowSegments = 63;
constexpr unsigned kMaxStitchSegments = 32;
constexpr unsigned kMaxSequence = 65;
constexpr uint8_t kCornerOuter = kOuterRow + 1;
constexpr uint8_t kInnerMirror = 127;
constexpr size_t kHeaderBytes = sizeof(uint32_t);
constexpr size_t kEntryCapacity = kTessellationEntryBytes - kHeaderBytes;
constexpr size_t kTriangleCountTable = kTessellationEntries;
constexpr unsigned kMemoryAlignmentLog2 = 6;
constexpr uint64_t kBlockBytes = 64;
constexpr uint64_t kDescriptorAllocation = 272;
constexpr uint64_t kDescriptorAlignment = 32;
constexpr unsigned kDescriptorAllocationAlignmentLog2 = 4;
constexpr uint32_t kPatternStride = 4;
constexpr size_t kLateAttributesOffset = 160;
constexpr unsigned kFloatSizeLog2 = 5;

// Indexed by a segment count from 0 to 32: the first and last positions of the walk, and the order in which
// positions are filled as the count grows.
constexpr uint8_t kFirstPosition[kMaxStitchSegments + 1] = {1, 1, 17, 9, 9, 5, 5, 5, 5, 3, 3, 3, 3, 3, 3, 3, 3,
                                                            2, 2, 2,  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
constexpr uint8_t kInsertionOrder[kMaxStitchSegments + 1] = {0,  32, 16, 8,  17, 4,  18, 9,  19, 2,  20,
                                                             10, 21, 5,  22, 11, 23, 1,  24, 12, 25, 6,
                                                             26, 13, 27, 3,  28, 14, 29, 7,  30, 15, 31};
constexpr uint8_t kLastPosition[kMaxStitchSegments + 1] = {0,  0,  17, 17, 25, 25, 25, 25, 29, 29, 29,
                                                           29, 29, 29, 29, 29, 31, 31, 31, 31, 31, 31,
                                                           31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 32};

bool holds(const triangle& t, uint8_t v) { return std::find(t.begin(), t.end(), v) != t.end(); }
bool holds_edge(const triangle& t, uint8_t x, uint8_t y) { return holds(t, x) && holds(t, y); }

uint8_t third_vertex(const triangle& t, uint8_t x, uint8_t y) {
  for (uint8_t v : t) {
    if (v != x && v != y) return v;
  }
  return t[0];
}

// `first` reordered so that its last two vertices are an edge of `next`, the one that `after` (if any) continues
// from; false when the two share no edge.
bool order_onto(triangle& first, const triangle& next, const triangle* after) {
  for (unsigned turn = 0; turn < 3; ++turn) {
    if (holds_edge(next, first[1], first[2])) {
      const uint8_t coming = third_vertex(next, first[1], first[2]);
      if (after && !holds_edge(*after, first[2], coming) && holds_edge(*after, first[1], coming))
        std::swap(first[1], first[2]);
      return true;
    }
    std::rotate(first.begin(), first.begin() + 1, first.end());
  }
  return false;
}

// The stitch walk of both forms: `inner_segments` in the tests of the inner row, a middle triangle between the walks
// for the centred form.
std::vector<triangle> stitch(unsigned n, unsigned m, unsigned v, unsigned inner_segments, bool centred) {
  const unsigned outer_segments = m - v;
  const unsigned first = std::min(kFirstPosition[n], kFirstPosition[outer_segments]);
  const unsigned last = std::max(kLastPosition[n], kLastPosition[outer_segments]);
  std::vector<triangle> out;
  uint8_t inner = 0, outer = kOuterRow;
  if (outer_segments != 0) {
    out.push_back({kOuterRow, kCornerOuter, 0});
    outer = kCornerOuter;
  }
  const auto inner_step = [&] {
    out.push_back({inner, outer, uint8_t(inner + 1)});
    ++inner;
  };
  const auto outer_step = [&] {
    out.push_back({outer, uint8_t(outer + 1), inner});
    ++outer;
  };
  const auto shorter_step = [&] {
    out.push_back({inner, outer, uint8_t(outer + 1)});
    ++outer;
  };
  for (unsigned p = first; p <= last; ++p) {
    if (kInsertionOrder[p] < inner_segments) inner_step();
    if (kInsertionOrder[p] < outer_segments) outer_step();
  }
  if (centred) inner_step();
  if (v == 1) shorter_step();
  for (unsigned p = last + 1; p-- > first;) {
    if (kInsertionOrder[p] < outer_segments) outer_step();
    if (kInsertionOrder[p] < inner_segments) inner_step();
  }
  if (outer_segments != 0) out.push_back({outer, uint8_t(outer + 1), inner});
  return out;
}

struct table_writer {
  uint8_t* patterns;
  uint8_t* counts;

  // Half 0 winds each triangle the other way. An empty pattern leaves its entry unwritten.
  Result pattern(unsigned half, unsigned entry, std::vector<triangle> triangles) {
    if (triangles.empty()) return Result::Ok;
    if (half == 0) {
      for (triangle& t : triangles) std::swap(t[1], t[2]);
    }
    std::array<uint8_t, kTessellationEntryBytes * 2> bytes;
    if (triangles.size() * (std::tuple_size_v<triangle> + 1) > bytes.size()) return Result::BadInput;
    const size_t length =
        strip_compress(bytes.data(), triangles.front().data(), triangles.size() * std::tuple_size_v<triangle>);
    if (length > kEntryCapacity) return Result::BadInput;
    write(half, entry, {bytes.data(), length});
    counts[kTriangleCountTable + index(half, entry)] = static_cast<uint8_t>(triangles.size());
    return Result::Ok;
  }

  void write(unsigned half, unsigned entry, std::span<const uint8_t> bytes) {
    const unsigned at = index(half, entry);
    const auto header = static_cast<uint32_t>(bytes.size() - 1);
    uint8_t* out = patterns + size_t{at} * kTessellationEntryBytes;
    std::memcpy(out, &header, sizeof(header));
    std::memcpy(out + kHeaderBytes, bytes.data(), bytes.size());
    counts[at] = static_cast<uint8_t>(header);
  }

  static unsigned index(unsigned half, unsigned entry) { return half * kTessellationHalfEntries + entry; }
};

Result build_half(table_writer& writer, unsigned half) {
  for (unsigned mode = 0; mode < kModes; ++mode) {
    for (unsigned segments = 1; segments <= kMaxRowSegments; ++segments) {
      for (bool corner : {false, true})
        TRY(writer.pattern(half, row_entry(mode, segments, corner), tess_row_pattern(segments, corner, mode)));
    }
    for (unsigned k = 0; k < kMaxRowSegments; ++k)
      TRY(writer.pattern(half, mode_entry(mode, k), tess_mode_pattern(mode, k)));
  }
  for (unsigned n = 1; n <= kMaxStitchSegments; ++n) {
    for (unsigned m = 1; m <= kMaxStitchSegments; ++m) {
      for (unsigned v = 0; v < 2; ++v) {
        TRY(writer.pattern(half, stitch_entry(n, m, v, false), tess_stitch_symmetric(n, m, v)));
        TRY(writer.pattern(half, stitch_entry(n, m, v, true), tess_stitch_centred(n, m, v)));
      }
    }
  }
  constexpr uint8_t kQuad[2][5] = {{0, 3, 1, 2, kStripEnd}, {0, 1, 3, 2, kStripEnd}};
  constexpr uint8_t kTriangle[2][4] = {{0, 2, 1, kStripEnd}, {0, 1, 2, kStripEnd}};
  writer.write(half, kQuadEntry, kQuad[half]);
  writer.counts[kTriangleCountTable + table_writer::index(half, kQuadEntry)] = 2;
  writer.write(half, kTriangleEntry, kTriangle[half]);
  writer.counts[kTriangleCountTable + table_writer::index(half, kTriangleEntry)] = 1;
  for (unsigned length = 0; length <= kMaxSequence; ++length) {
    std::array<uint8_t, kMaxSequence + 1> sequence;
    for (unsigned i = 0; i < length; ++i) sequence[i] = static_cast<uint8_t>(i);
    sequence[length] = kStripEnd;
    writer.write(half, sequence_entry(length), {sequence.data(), length + 1});
  }
  return Result::Ok;
}

struct attribute_row {
  uint8_t buffer;
  uint32_t format;
  uint32_t offset;
};

Result build_descriptors(tessellation_tables& tables, cmem_gpu_heap& heap) {
  TRY(cmem_gpu_alloc(heap, tables.descriptors, kDescriptorAllocation, kDescriptorAllocationAlignmentLog2));
  cmem_mapping mapping;
  TRY(cmem_gpu_map(tables.descriptors, mapping));
  tables.descriptor_address = align_up(tables.descriptors.address, kDescriptorAlignment);
  uint8_t* block = mapping.data + (tables.descriptor_address - tables.descriptors.address);

  const uint64_t patterns = tables.patterns.address;
  const uint32_t in_block = static_cast<uint32_t>(patterns % kBlockBytes);
  gpu::AttributeBuffer buffer;
  buffer.set(gpu::AttributeBuffer::kType, gpu::AttributeBufferType::Linear);
  buffer.set(gpu::AttributeBuffer::kAddressHigh, patterns / kBlockBytes);
  buffer.set(gpu::AttributeBuffer::kStride, kPatternStride);
  buffer.set(gpu::AttributeBuffer::kSize,
             static_cast<uint32_t>(in_block + kTessellationEntries * kTessellationEntryBytes));
  std::memcpy(block, &buffer, sizeof(buffer));

  const uint32_t bytes4 = format_view_word(format_id_of(VK_FORMAT_R8G8B8A8_UINT));
  const uint32_t float4 = format_float_word(kFloatSizeLog2, 4), float2 = format_float_word(kFloatSizeLog2, 2);
  const uint32_t uint4 = uint32_view_word(4), uint2 = uint32_view_word(2), uint1 = uint32_view_word(1);
  const attribute_row rows[] = {
      {0, bytes4, in_block}, {1, float4, 0}, {1, float2, 16}, {3, float4, 0}, {3, float4, 16}, {5, uint2, 0},
      {6, uint4, 0},         {7, uint4, 0},  {8, uint4, 0},   {9, uint4, 0},  {10, uint4, 0},  {11, uint4, 0},
      {12, uint1, 0},        {13, uint1, 0}, {14, uint1, 0},  {12, uint4, 0}, {13, uint2, 0},  {14, uint4, 0},
  };
  uint8_t* out = block + sizeof(buffer);
  for (const attribute_row& row : rows) {
    const gpu::Attribute attribute = gpu::Attribute::make(row.buffer, row.format, static_cast<int32_t>(row.offset));
    std::memcpy(out, &attribute, sizeof(attribute));
    out += sizeof(attribute);
  }
  out = block + kLateAttributesOffset;
  for (uint8_t late = 0; late < 4; ++late) {
    const gpu::Attribute attribute = gpu::Attribute::make(late, uint1, 0);
    std::memcpy(out, &attribute, sizeof(attribute));
    out += sizeof(attribute);
  }
  cmem_mapping_sync_to_gpu(mapping);
  return Result::Ok;
}

Result build(tessellation_tables& tables, cmem_gpu_heap& heap) {
  TRY(cmem_gpu_alloc(heap, tables.patterns, uint64_t{kTessellationEntries} * kTessellationEntryBytes,
                     kMemoryAlignmentLog2));
  TRY(cmem_gpu_alloc(heap, tables.counts, uint64_t{kTessellationEntries} * 2, kMemoryAlignmentLog2));
  cmem_mapping patterns, counts;
  TRY(cmem_gpu_map(tables.patterns, patterns));
  TRY(cmem_gpu_map(tables.counts, counts));
  std::memset(patterns.data, 0, patterns.size);
  std::memset(counts.data, 0, counts.size);
  table_writer writer{patterns.data, counts.data};
  for (unsigned half = 0; half < 2; ++half) TRY(build_half(writer, half));
  cmem_mapping_sync_to_gpu(patterns);
  cmem_mapping_sync_to_gpu(counts);
  return build_descriptors(tables, heap);
}

}  // namespace

size_t strip_compress(uint8_t* out, const uint8_t* triangles, size_t index_count) {
  constexpr size_t kIndices = std::tuple_size_v<triangle>;
  const size_t count = index_count / kIndices;
  const auto at = [&](size_t i) {
    return triangle{triangles[i * kIndices], triangles[i * kIndices + 1], triangles[i * kIndices + 2]};
  };
  size_t written = 0;
  size_t next = 0;
  while (next < count) {
    triangle first = at(next++);
    if (next < count) {
      const triangle after = next + 1 < count ? at(next + 1) : triangle{};
      order_onto(first, at(next), next + 1 < count ? &after : nullptr);
    }
    for (uint8_t v : first) out[written++] = v;
    uint8_t before = first[1], last = first[2];
    while (next < count && holds_edge(at(next), before, last)) {
      const uint8_t coming = third_vertex(at(next++), before, last);
      out[written++] = coming;
      before = last;
      last = coming;
    }
    out[written++] = kStripEnd;
  }
  return written;
}

std::vector<triangle> tess_row_pattern(unsigned segments, bool corner, unsigned mode) {
  const unsigned o0 = corner ? kCornerOuter : kOuterRow;
  std::vector<triangle> out;
  unsigned quads = 0;
  const auto outer = [&](unsigned q) { return uint8_t(o0 + q); };
  const auto form_a = [&](unsigned q) {
    if (mode == 0) {
      out.push_back({uint8_t(q), outer(q), outer(q + 1)});
    } else {
      out.push_back({outer(q), outer(q + 1), uint8_t(q)});
    }
    out.push_back({uint8_t(q), outer(q + 1), uint8_t(q + 1)});
    ++quads;
  };
  const auto form_b = [&](unsigned q) {
    out.push_back({outer(q), uint8_t(q + 1), uint8_t(q)});
    out.push_back({outer(q), outer(q + 1), uint8_t(q + 1)});
    ++quads;
  };
  const auto from_inner = [&](unsigned q) {
    out.push_back({uint8_t(q), outer(q), outer(q + 1)});
    out.push_back({uint8_t(q), outer(q + 1), uint8_t(q + 1)});
    ++quads;
  };
  const unsigned half = segments / 2;
  const unsigned last = segments >= 2 ? segments - 2 : 0;  // The last quad, when segments >= 2.
  if (corner) out.push_back({kOuterRow, kCornerOuter, 0});
  switch (mode) {
    case 0:
      for (unsigned q = 0; q + 1 < segments; ++q) form_a(q);
      break;
    case 1:
      if (segments >= 4) {
        for (unsigned q = 0; q + 1 < half; ++q) form_a(q);
        form_b(half - 1);
        for (unsigned q = half; q <= last; ++q) form_a(q);
      } else {
        form_b(0);
        for (unsigned q = 1; q + 1 < segments; ++q) form_a(q);
      }
      break;
    default:
      for (unsigned q = 0; q < half; ++q) form_b(q);
      for (unsigned q = half; q + 1 < segments; ++q) from_inner(q);
      break;
  }
  if (corner) out.push_back({outer(quads), outer(quads + 1), uint8_t(quads)});
  return out;
}

std::vector<triangle> tess_mode_pattern(unsigned mode, unsigned k) {
  if (k == 0 && mode != 1) return {};
  std::vector<triangle> out = tess_row_pattern(k + 1, false, mode);
  for (triangle& t : out) {
    for (uint8_t& v : t) {
      if (v < kOuterRow) v = kInnerMirror - v;
    }
  }
  return out;
}

std::vector<triangle> tess_stitch_symmetric(unsigned n, unsigned m, unsigned v) { return stitch(n, m, v, n, false); }

std::vector<triangle> tess_stitch_centred(unsigned n, unsigned m, unsigned v) { return stitch(n, m, v, n - 1, true); }

bool tessellation_tables_init(tessellation_tables& tables) {
  tables.built = false;
  tables.mutex_ready = true;
  return true;
}

void tessellation_tables_term(tessellation_tables& tables) {
  for (cmem_gpu_handle* handle : {&tables.patterns, &tables.counts, &tables.descriptors}) cmem_gpu_free(*handle);
  tables.built = false;
  tables.mutex_ready = false;
}

Result tessellation_tables_get(tessellation_tables& tables, cmem_gpu_heap& heap) {
  if (!tables.mutex_ready) return Result::OutOfMemory;
  std::scoped_lock lock(tables.mutex);
  if (tables.built) return Result::Ok;
  if (Result result = build(tables, heap); failed(result)) {
    for (cmem_gpu_handle* handle : {&tables.patterns, &tables.counts, &tables.descriptors}) cmem_gpu_free(*handle);
    return result;
  }
  tables.built = true;
  return Result::Ok;
}

Result tessellation_tables_start(device_backend& device) {
  device.tessellation = create<tessellation_tables>(device.device_callbacks);
  if (!device.tessellation) return Result::OutOfMemory;
  tessellation_tables_init(*device.tessellation);
  return Result::Ok;
}

void tessellation_tables_stop(device_backend& device) {
  if (!device.tessellation) return;
  tessellation_tables_term(*device.tessellation);
  destroy(device.device_callbacks, device.tessellation);
  device.tessellation = nullptr;
}

}  // namespace quor::vulkan

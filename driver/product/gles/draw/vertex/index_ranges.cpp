/*
 * Works out which vertices an index list names, as one pair of bounds or as several ranges.
 * Unbiased bounds come from scan_bounds(), which hands the aligned middle of the list to the
 * vector scanners; a bias takes a plain loop instead. For ranges, the bounds come first, then a
 * 16-bit list is read again into a bitmap, whose set bits are walked in ascending order and cut at
 * wide gaps.
 */
#include "gles/draw/vertex/index_ranges.h"

#include "gles/draw/vertex/index_bounds.h"

#include <cstring>
#include <limits>

namespace quor {
namespace {

template <typename T>
T load(const void* data, size_t position) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(data) + position * sizeof value, sizeof value);
  return value;
}

template <typename Index>
struct Extremes {
  Index lowest = std::numeric_limits<Index>::max();
  Index highest = 0;

  void include(Index low, Index high) {
    lowest = std::min(lowest, low);
    highest = std::max(highest, high);
  }
};

// The vector scanners start where the data is aligned to this, and take whole groups of this many indices.
constexpr uintptr_t kBodyAlignment = 64;
constexpr size_t kBodyGroup = 4;

void scan_aligned_body(const uint16_t* indices, uint32_t count, bool restart, uint32_t* lowest, uint32_t* highest) {
  (restart ? gles_index_bounds_u16_restart : gles_index_bounds_u16)(indices, count, lowest, highest);
}

void scan_aligned_body(const uint32_t* indices, uint32_t count, bool restart, uint32_t* lowest, uint32_t* highest) {
  (restart ? gles_index_bounds_u32_restart : gles_index_bounds_u32)(indices, count, lowest, highest);
}

// The unaligned head and the last few indices one at a time, the aligned body with vector code.
template <typename Index>
std::optional<gles_vertex_range> scan_bounds(const gles_index_list& list) {
  constexpr Index kRestartIndex = std::numeric_limits<Index>::max();
  Extremes<uint32_t> all;
  // The whole list counts as head unless an aligned body is found, so 8-bit indices and data not
  // aligned to the index size are read one by one.
  size_t head = list.count, body = 0;
  if constexpr (sizeof(Index) > 1) {
    const auto address = reinterpret_cast<uintptr_t>(list.data);
    if (address % sizeof(Index) == 0) {
      // For 100 indices of 16 bits at address 0x1006, the head is the 58 bytes up to 0x1040, 29
      // indices; of the other 71 the body takes 68 and the last loop 3.
      head = std::min<size_t>(list.count, (align_up(address, kBodyAlignment) - address) / sizeof(Index));
      body = align_down(list.count - head, kBodyGroup);
      if (body) {
        scan_aligned_body(static_cast<const Index*>(list.data) + head, body, list.restart, &all.lowest, &all.highest);
      }
    }
  }
  auto include_one = [&](size_t i) {
    const Index value = load<Index>(list.data, i);
    if (!list.restart || value != kRestartIndex) all.include(value, value);
  };
  for (size_t i = 0; i < head; ++i) include_one(i);
  for (size_t i = head + body; i < list.count; ++i) include_one(i);
  // An empty list, or one of restart indices alone, leaves the lowest above the highest.
  return all.lowest <= all.highest ? std::optional(gles_vertex_range{all.lowest, all.highest}) : std::nullopt;
}

std::optional<gles_vertex_range> scan_biased(const gles_index_list& list, uint32_t bias) {
  const uint32_t size = gpu::index_size(list.type), restart = low_mask(size * CHAR_BIT);
  Extremes<uint32_t> all;
  for (size_t i = 0; i < list.count; ++i) {
    uint32_t index = 0;
    std::memcpy(&index, static_cast<const uint8_t*>(list.data) + i * size, size);
    // The bias is added before comparing because the sum can wrap: without restart, 32-bit indices
    // {1, 0xFFFFFFFF} and a bias of 2 name vertices {3, 1}, so biasing finished bounds would swap
    // them.
    if (!list.restart || index != restart) all.include(index + bias, index + bias);
  }
  return all.lowest <= all.highest ? std::optional(gles_vertex_range{all.lowest, all.highest}) : std::nullopt;
}

// Each range costs a job, so there are more of them only where they can save more: one for every 277 vertices or so.
size_t range_budget(gles_vertex_range bounds) {
  constexpr size_t kLeast = 17, kBase = 14, kVerticesPerRange = 277;
  // 1000 vertices give 14 + 3 = 17 ranges; all 65536 would give 250 and are held to 128.
  return std::clamp(kBase + bounds.count() / kVerticesPerRange, kLeast, kMaxIndexRanges);
}

std::vector<gles_vertex_range> split_at_gaps(const gles_index_list& list, gles_vertex_range bounds) {
  constexpr uint32_t kLeastGap = 16;
  constexpr uint32_t kWordBits = std::numeric_limits<uint64_t>::digits;
  std::array<uint64_t, (UINT16_MAX + 1) / kWordBits> used = {};
  for (size_t i = 0; i < list.count; ++i) {
    uint16_t index = load<uint16_t>(list.data, i);
    // With restart on, the restart index lies above the last vertex, so this keeps it out of the
    // bitmap.
    if (index <= bounds.last) used[index / kWordBits] |= uint64_t{1} << index % kWordBits;
  }

  const size_t budget = range_budget(bounds);
  std::vector<gles_vertex_range> ranges = {{bounds.first, bounds.first}};
  for (uint32_t word = bounds.first / kWordBits; word <= bounds.last / kWordBits; ++word) {
    for (unsigned bit : set_bits(used[word])) {
      uint32_t index = word * kWordBits + bit;
      // After index 10, index 26 still joins the range and 27 opens another. Once the budget is
      // spent, the last range stretches over all further gaps.
      if (index - ranges.back().last > kLeastGap && ranges.size() < budget) ranges.push_back({index, index});
      ranges.back().last = index;
    }
  }
  return ranges;
}

}  // namespace

std::optional<gles_vertex_range> gles_index_bounds(const gles_index_list& list, uint32_t bias) {
  if (bias) return scan_biased(list, bias);
  if (list.type == gpu::IndexType::U8) return scan_bounds<uint8_t>(list);
  return list.type == gpu::IndexType::U16 ? scan_bounds<uint16_t>(list) : scan_bounds<uint32_t>(list);
}

std::vector<gles_vertex_range> gles_index_ranges_scan(const gles_index_list& list) {
  std::optional<gles_vertex_range> bounds = gles_index_bounds(list);
  if (!bounds) return {};
  // Other index types are not split, as the bitmap has one bit for each 16-bit value.
  return list.type == gpu::IndexType::U16 ? split_at_gaps(list, *bounds) : std::vector{*bounds};
}

}  // namespace quor

#include "gles/draw/vertex/index_ranges.h"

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

template <typename Index>
std::optional<gles_vertex_range> scan_bounds(const gles_index_list& list) {
  constexpr size_t kVectorBytes = 16, kLanes = kVectorBytes / sizeof(Index);
  using Vector [[gnu::vector_size(kVectorBytes)]] = Index;
  // Adding one turns a restart index into the least, so that it cannot be the highest.
  const Index shift = list.restart;

  Vector lowest = ~Vector{}, highest = {};
  for (size_t i = 0; i < list.count / kLanes; ++i) {
    Vector values;
    std::memcpy(&values, static_cast<const uint8_t*>(list.data) + i * kVectorBytes, kVectorBytes);
    lowest = values < lowest ? values : lowest;
    values += shift;
    highest = values > highest ? values : highest;
  }
  Extremes<Index> all;
  for (size_t lane = 0; lane < kLanes; ++lane) all.include(lowest[lane], highest[lane]);
  for (size_t i = align_down<size_t>(list.count, kLanes); i < list.count; ++i) {
    Index value = load<Index>(list.data, i);
    all.include(value, value + shift);
  }
  if (!list.count || all.highest < shift) return std::nullopt;
  return gles_vertex_range{all.lowest, static_cast<uint32_t>(all.highest - shift)};
}

std::optional<gles_vertex_range> scan_biased(const gles_index_list& list, uint32_t bias) {
  const uint32_t size = gpu::index_size(list.type), restart = low_mask(size * CHAR_BIT);
  Extremes<uint32_t> all;
  for (size_t i = 0; i < list.count; ++i) {
    uint32_t index = 0;
    std::memcpy(&index, static_cast<const uint8_t*>(list.data) + i * size, size);
    if (!list.restart || index != restart) all.include(index + bias, index + bias);
  }
  return all.lowest <= all.highest ? std::optional(gles_vertex_range{all.lowest, all.highest}) : std::nullopt;
}

// Each range costs a job, so there are more of them only where they can save more: one for every 277 vertices or so.
size_t range_budget(gles_vertex_range bounds) {
  constexpr size_t kLeast = 17, kBase = 14, kVerticesPerRange = 277;
  return std::clamp(kBase + bounds.count() / kVerticesPerRange, kLeast, kMaxIndexRanges);
}

std::vector<gles_vertex_range> split_at_gaps(const gles_index_list& list, gles_vertex_range bounds) {
  constexpr uint32_t kLeastGap = 16;
  constexpr uint32_t kWordBits = std::numeric_limits<uint64_t>::digits;
  std::array<uint64_t, (UINT16_MAX + 1) / kWordBits> used = {};
  for (size_t i = 0; i < list.count; ++i) {
    uint16_t index = load<uint16_t>(list.data, i);
    if (index <= bounds.last) used[index / kWordBits] |= uint64_t{1} << index % kWordBits;
  }

  const size_t budget = range_budget(bounds);
  std::vector<gles_vertex_range> ranges = {{bounds.first, bounds.first}};
  for (uint32_t word = bounds.first / kWordBits; word <= bounds.last / kWordBits; ++word) {
    for (unsigned bit : set_bits(used[word])) {
      uint32_t index = word * kWordBits + bit;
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
  return list.type == gpu::IndexType::U16 ? split_at_gaps(list, *bounds) : std::vector{*bounds};
}

}  // namespace quor

/*
 * Packs the six counts of a job's grid into one 32-bit word and reads them back. Each count, less
 * one, takes just the bits it needs, and the shift fields record where the next begins. Both
 * builders return nothing when the bits run out, and the readers rely on those shifts alone.
 */
#include "gpu/descriptors/job.h"

#include <algorithm>
#include <utility>

namespace quor::gpu {
namespace {

constexpr unsigned kPackedBits = Invocation::kPacked.width;
constexpr BitField<uint8_t> kShifts[] = {Invocation::kLocalYShift, Invocation::kLocalZShift, Invocation::kGroupsXShift,
                                         Invocation::kGroupsYShift, Invocation::kGroupsZShift};

// The fields are set one by one with constant positions.
std::optional<Invocation> pack(const std::array<uint32_t, 6>& counts) {
  std::array<uint8_t, 6> starts;
  uint64_t packed = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    starts[i] = static_cast<uint8_t>(shift);
    // A count of 0 would wrap here, so callers pass at least 1. Local size 8x4x1 with 10x1x1
    // groups starts at bits 0, 3, 5, 5, 9 and 9, and packs to 7 | 3 << 3 | 9 << 5 = 319.
    packed |= uint64_t{counts[i] - 1} << shift;
    shift += ceil_log2(counts[i]);
    if (shift > kPackedBits) return std::nullopt;
  }
  Invocation invocation;
  invocation.set(Invocation::kPacked, packed);
  // The first start is always 0 and has no field, hence the + 1.
  [&]<size_t... kField>(std::index_sequence<kField...>) { (invocation.set(kShifts[kField], starts[kField + 1]), ...); }
  (std::make_index_sequence<std::size(kShifts)>());
  return invocation;
}

uint32_t unpack(const Invocation& invocation, size_t i) {
  unsigned first = i > 0 ? invocation.get(kShifts[i - 1]) : 0;
  unsigned end = i < std::size(kShifts) ? invocation.get(kShifts[i]) : kPackedBits;
  // Equal boundaries give a width of 0, which reads back as a count of 1.
  return extract_bits(invocation.get(Invocation::kPacked), first, std::max(end, first) - first) + 1;
}

}  // namespace

// The local size and the first two group counts are 1, which take no bits, so only two counts are packed: a draw
// packs its vertex and instance counts every time.
std::optional<Invocation> Invocation::for_vertices(uint32_t vertices, uint32_t instances) {
  const uint32_t instance_count = std::max(instances, 1u);
  const unsigned vertex_bits = ceil_log2(vertices);
  if (vertex_bits + ceil_log2(instance_count) > kPackedBits) return std::nullopt;
  Invocation invocation;
  return invocation.set(kPacked, uint64_t{vertices - 1} | uint64_t{instance_count - 1} << vertex_bits)
      .set(kGroupsZShift, instances == 0 ? kPackedBits : vertex_bits)
      .set(kThreadGroupSplit, kMinThreadGroupSplit);
}

std::optional<Invocation> Invocation::for_compute(Size local_size, Size groups, bool whole_groups) {
  std::optional<Invocation> invocation =
      pack({local_size[0], local_size[1], local_size[2], groups[0], groups[1], groups[2]});
  if (!invocation) return std::nullopt;
  uint8_t local_bits = invocation->get(kGroupsXShift);
  // The local size fills the bits below kGroupsXShift, so splitting there keeps a workgroup on one
  // core; otherwise small workgroups may share a split.
  return invocation->set(kThreadGroupSplit, whole_groups ? local_bits : std::max(local_bits, kMinThreadGroupSplit));
}

Invocation::Size Invocation::local_size() const { return {unpack(*this, 0), unpack(*this, 1), unpack(*this, 2)}; }
Invocation::Size Invocation::groups() const { return {unpack(*this, 3), unpack(*this, 4), unpack(*this, 5)}; }

}  // namespace quor::gpu

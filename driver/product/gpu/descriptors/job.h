// Jobs: the units of work in a chain. Every job is 64-byte aligned and starts with a JobHeader.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "gpu/descriptors/draw.h"

namespace quor::gpu {

inline constexpr size_t kJobAlignment = 64;

enum class JobType : uint8_t {
  Empty = 1,
  WriteValue = 2,
  CacheFlush = 3,
  Compute = 4,
  Vertex = 5,
  Tiler = 7,
  Fragment = 9,
  IndexedVertex = 10,  // Vertex shading and tiling in one job.
};

struct JobHeader : BitRecord<JobHeader, 32> {
  // Written by the GPU.
  static constexpr BitField<uint32_t> kExceptionStatus{at_byte(0), 32};
  static constexpr BitField<uint32_t> kFirstIncompleteTask{at_byte(4), 32};
  static constexpr auto kFaultAddress = address_at(8);

  static constexpr BitField<bool> kWideAddresses{at_byte(16, 0)};  // Always set.
  static constexpr BitField<JobType> kType{at_byte(16, 1), 7};
  static constexpr BitField<bool> kBarrier{at_byte(17, 0)};           // Waits for all earlier jobs of the chain.
  static constexpr BitField<bool> kSuppressPrefetch{at_byte(17, 3)};  // This job may rewrite the jobs behind it.
  // The dependency only orders the tiler's output; the two jobs may overlap.
  static constexpr BitField<bool> kRelaxFirstDependency{at_byte(17, 6)};
  static constexpr BitField<bool> kRelaxSecondDependency{at_byte(17, 7)};
  static constexpr BitField<uint16_t> kIndex{at_byte(18), 16};
  // Indexes of earlier jobs of the chain that must finish first; 0 for none.
  static constexpr BitField<uint16_t> kFirstDependency{at_byte(20), 16};
  static constexpr BitField<uint16_t> kSecondDependency{at_byte(22), 16};
  static constexpr auto kNext = address_at(24);  // 0 ends the chain.

  static constexpr uint16_t kLastIndex = 0xffff;

  static constexpr JobHeader make(JobType type) { return JobHeader().set(kWideAddresses, true).set(kType, type); }
};

enum class WriteValueKind : uint32_t {
  CycleCounter = 1,
  Timestamp = 2,  // 64 bits, in ticks of kTimestampHertz.
  Zero = 3,       // 64 bits.
  Immediate8 = 4,
  Immediate16 = 5,
  Immediate32 = 6,
  Immediate64 = 7,
};
inline constexpr uint64_t kTimestampHertz = 26'000'000;

struct WriteValueJob {
  JobHeader header = JobHeader::make(JobType::WriteValue);
  Address target = 0;
  WriteValueKind kind = WriteValueKind::Timestamp;
  uint32_t reserved = 0;
  uint64_t immediate = 0;
};
static_assert(sizeof(WriteValueJob) == 56 && offsetof(WriteValueJob, target) == 32);

// The size of a job's grid: six counts, each less one, packed into 32 bits at boundaries that the record names.
// A vertex or tiler job has one thread in a workgroup, its vertices along y and its instances along z.
struct Invocation : BitRecord<Invocation, 8> {
  static constexpr BitField<uint32_t> kPacked{0, 32};
  static constexpr BitField<uint8_t> kLocalYShift{at_word(1, 0), 5};
  static constexpr BitField<uint8_t> kLocalZShift{at_word(1, 5), 5};
  static constexpr BitField<uint8_t> kGroupsXShift{at_word(1, 10), 6};
  static constexpr BitField<uint8_t> kGroupsYShift{at_word(1, 16), 6};
  static constexpr BitField<uint8_t> kGroupsZShift{at_word(1, 22), 6};
  // Threads that agree above this bit run on one core.
  static constexpr BitField<uint8_t> kThreadGroupSplit{at_word(1, 28), 4};

  static constexpr uint8_t kMinThreadGroupSplit = 3;

  using Size = std::array<uint32_t, 3>;

  // Both fail when the counts, all at least 1, need more than 32 bits together. `instances` is 0 without instancing.
  static std::optional<Invocation> for_vertices(uint32_t vertices, uint32_t instances);
  // `whole_groups` is for shaders with barriers or workgroup memory.
  static std::optional<Invocation> for_compute(Size local_size, Size groups, bool whole_groups);

  Size local_size() const;
  Size groups() const;
  uint32_t vertex_count() const { return groups()[1]; }
  uint32_t instance_count() const { return groups()[2]; }
};

struct ComputeParameters : BitRecord<ComputeParameters, 24> {
  static constexpr BitField<uint8_t> kTaskSplit{26, 6};  // Threads that agree above this bit are one task.
  static constexpr uint8_t kVertexTaskSplit = 5;
};

// A job of type Compute or Vertex.
struct ComputeJob {
  JobHeader header;
  Invocation invocation;
  ComputeParameters parameters;
  DrawDescriptor draw;
};
static_assert(sizeof(ComputeJob) == 192 && offsetof(ComputeJob, parameters) == 40 && offsetof(ComputeJob, draw) == 64);

struct TilerJob {
  JobHeader header;
  Invocation invocation;
  Primitive primitive;
  PrimitiveSize primitive_size;
  Address tiler_context = 0;
  uint8_t reserved[48] = {};
  DrawDescriptor draw;  // The fragment side.
};
static_assert(sizeof(TilerJob) == 256 && offsetof(TilerJob, primitive_size) == 64);
static_assert(offsetof(TilerJob, tiler_context) == 72 && offsetof(TilerJob, draw) == 128);

struct IndexedVertexJob {
  TilerJob tiler;  // With the type IndexedVertex in its header.
  DrawDescriptor vertex_draw;
};
static_assert(sizeof(IndexedVertexJob) == 384);

// The address of a framebuffer descriptor, with its shape in the low bits.
struct FramebufferPointer : BitWord<FramebufferPointer, uint64_t> {
  static constexpr BitField<bool> kValid{0};
  static constexpr BitField<bool> kHasExtension{1};
  static constexpr BitField<uint8_t> kTargetCountMinus1{2, 4};
  static constexpr BitField<uint64_t> kAddressHigh{6, 58};

  static constexpr FramebufferPointer make(Address address, bool has_extension, unsigned target_count) {
    FramebufferPointer pointer = from_bits(address & kAddressHigh.mask()).set(kValid, true);
    return pointer.set(kHasExtension, has_extension).set(kTargetCountMinus1, target_count ? target_count - 1 : 0);
  }
  constexpr Address address() const { return bits & kAddressHigh.mask(); }
};

// A rectangle of tiles, both corners inclusive.
struct TileBounds : BitRecord<TileBounds, 8> {
  static constexpr BitField<uint16_t> kMinX{at_byte(0), 12};
  static constexpr BitField<uint16_t> kMinY{at_byte(2), 12};
  static constexpr BitField<uint16_t> kMaxX{at_byte(4), 12};
  static constexpr BitField<uint16_t> kMaxY{at_byte(6), 12};
  static constexpr BitField<bool> kUseTileMap{at_byte(6, 15)};
};

// A tile map has one bit for each square of this many pixels, the leftmost square in bit 0 of a row's first byte.
inline constexpr unsigned kTileMapCellSize = 32;

struct FragmentJob {
  JobHeader header = JobHeader::make(JobType::Fragment);
  TileBounds bounds;
  FramebufferPointer framebuffer;
  Address tile_map = 0;
  uint64_t tile_map_stride = 0;  // In bytes, at most kMaxTileMapStride.

  static constexpr uint64_t kMaxTileMapStride = 0x1ff;
};
static_assert(sizeof(FragmentJob) == 64 && offsetof(FragmentJob, framebuffer) == 40);

}  // namespace quor::gpu

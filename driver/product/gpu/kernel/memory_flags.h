#pragma once

#include <cstdint>

#include "cutils/bit_field.h"
#include "cutils/flags.h"

namespace quor {

inline constexpr uint64_t kPageSize = 4096;
inline constexpr unsigned kPageSizeLog2 = 12;

constexpr uint64_t pages_of(uint64_t bytes) { return bytes / kPageSize + (bytes % kPageSize != 0); }

enum class MemFlag : uint32_t {
  CpuRead = 1 << 0,
  CpuWrite = 1 << 1,
  GpuRead = 1 << 2,
  GpuWrite = 1 << 3,
  GpuExecute = 1 << 4,
  SameFourGigabytes = 1 << 6,
  GrowOnFault = 1 << 9,
  CoherentSystem = 1 << 10,
  CoherentLocal = 1 << 11,
  CpuCached = 1 << 12,
  SameAddress = 1 << 13,   // The address of the CPU mapping is the GPU address.
  NeedsMapping = 1 << 14,  // From the kernel only: what it returned is a cookie to map, not an address.
  CoherentSystemRequired = 1 << 15,
  Protected = 1 << 16,
  DontNeed = 1 << 17,
  ImportShared = 1 << 18,
  TilerAlignTop = 1 << 20,
  GpuUncached = 1 << 21,
  SyncOnMap = 1 << 26,

  // Known to the driver's allocators only.
  OwnProvider = 1 << 28,  // Regions are not shared with memory that lacks the flag.
  Keep = 1 << 29,         // The allocator keeps empty regions, slabs and chunks for itself.

  CpuReadWrite = CpuRead | CpuWrite,
  GpuReadWrite = GpuRead | GpuWrite,
  ReadWrite = CpuReadWrite | GpuReadWrite,
  KernelMask = (1 << 28) - 1,
};
QUOR_FLAG_ENUM(MemFlag);

inline constexpr BitField<unsigned> kMemoryGroupField{22, 4};

}  // namespace quor

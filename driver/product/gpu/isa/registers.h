#pragma once

#include <cstdint>

// The registers and addresses whose meaning the compiler and the GPU agree on.
namespace quor::gpu::isa {

inline constexpr unsigned kRegisterCount = 64;
inline constexpr unsigned kWarpWidth = 8;

// What the GPU puts into a thread's registers before its first clause.
namespace preload {
// Compute jobs. The local id is x | y << 16 and z; the others are x, y and z in consecutive registers.
inline constexpr unsigned kLocalIdXY = 55;
inline constexpr unsigned kLocalIdZ = 56;
inline constexpr unsigned kWorkGroupId = 57;
inline constexpr unsigned kGlobalId = 60;
// Vertex jobs.
inline constexpr unsigned kPositionAddress = 58;  // And 59: where a position shader stores its result.
inline constexpr unsigned kVertexId = 61;
inline constexpr unsigned kInstanceId = 62;
// Fragment jobs.
inline constexpr unsigned kPrimitiveId = 57;
inline constexpr unsigned kPrimitiveFlags = 58;
inline constexpr unsigned kPixelPosition = 59;
inline constexpr unsigned kCoverage = 60;
inline constexpr unsigned kSampleWord = 61;
// The low word of a function's return address. A blend shader finds 0 here, and jumping there ends it.
inline constexpr unsigned kReturnAddress = 48;
}  // namespace preload

// Flat addresses: each thread sees its own private memory, and its work group's memory, in these windows of 4 GiB.
inline constexpr uint64_t kPrivateWindow = 0xfff0'0000'0000'0000;
inline constexpr uint64_t kWorkGroupWindow = 0xfff1'0000'0000'0000;

// The addresses whose top bits are those of kDiscardingRegion read zero, and what is stored there is dropped. Robust
// buffer access sends what is out of bounds there.
inline constexpr unsigned kRegionShift = 60;
inline constexpr uint64_t kDiscardingRegion = 0x8000'0000'0000'0000;

}  // namespace quor::gpu::isa

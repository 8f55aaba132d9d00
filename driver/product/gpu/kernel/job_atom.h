// The unit of work that the kernel driver takes, and the event with which it answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cutils/flags.h"

namespace quor::gpu {

// What an atom needs of the GPU. With `SoftJob` the kernel does the work itself, and the low bits are a SoftJobCode.
enum class CoreRequirement : uint32_t {
  Fragment = 1 << 0,
  Compute = 1 << 1,  // Vertex jobs too.
  Tiler = 1 << 2,
  CacheFlush = 1 << 3,
  WriteValue = 1 << 4,
  CoalesceEvent = 1 << 5,  // The atom's event need not wake anybody by itself.
  CoherentGroup = 1 << 6,
  Permanent = 1 << 7,
  ExternalResources = 1 << 8,
  SoftJob = 1 << 9,
  OnlyCompute = 1 << 10,
  SpecificCoherentGroup = 1 << 11,
  EventOnlyOnFailure = 1 << 12,
  FragmentCompression = 1 << 13,
  EventNever = 1 << 14,
  SkipCacheStart = 1 << 15,
  SkipCacheEnd = 1 << 16,
  JobSlot = 1 << 17,

  // The bits that say what kind of job it is. An atom without any of them only joins its dependencies.
  JobTypeMask = 0x61F,
};
QUOR_FLAG_ENUM(CoreRequirement);

enum class SoftJobCode : uint16_t {
  Timestamp = 0x201,     // Fills a TimestampBlock.
  FenceTrigger = 0x202,  // Works on a FenceRecord, whose descriptor is filled in during the submit.
  FenceWait = 0x203,     // Works on a FenceRecord; the descriptor may be closed right after the submit.
  EventWait = 0x205,     // These three work on a SoftEventState byte in GPU memory.
  EventSet = 0x206,
  EventReset = 0x207,
  JitAllocate = 0x209,          // Works on an array of JitAllocation.
  JitFree = 0x20A,              // Works on an array of one-byte allocation ids.
  ExternalResourceMap = 0x20B,  // These two work on an ExternalResourceList.
  ExternalResourceUnmap = 0x20C,
};

constexpr Flags<CoreRequirement> requirements_of(SoftJobCode code) {
  return Flags<CoreRequirement>::from_bits(static_cast<uint16_t>(code));
}

enum class SoftEventState : uint8_t { Reset = 0, Set = 1 };

enum class DependencyType : uint8_t {
  None = 0,
  Data = 1,   // The failure of what is waited for fails the waiter.
  Order = 2,  // Only waits.
};

inline constexpr unsigned kAtomNumberCount = 256;
inline constexpr uint8_t kNoAtom = 0;

struct AtomDependency {
  uint8_t atom = kNoAtom;
  DependencyType type = DependencyType::None;
};

struct JobAtom {
  uint64_t job_chain = 0;  // The GPU address of the first job, or the address of a soft job's record.
  uint64_t user_data[2] = {};
  uint64_t external_resources = 0;  // The host address of `count` external resources.
  uint16_t count = 0;               // Also the number of elements in a soft job's record.
  uint16_t reserved = 0;
  AtomDependency dependencies[2];
  uint8_t number = kNoAtom;
  uint8_t priority = 0;
  uint8_t device = 0;
  uint8_t job_slot = 0;
  Flags<CoreRequirement> requirements;
  uint64_t padding = 0;
};
static_assert(sizeof(JobAtom) == 56 && offsetof(JobAtom, count) == 32 && offsetof(JobAtom, dependencies) == 36 &&
              offsetof(JobAtom, number) == 40 && offsetof(JobAtom, requirements) == 44);

// An external resource is the GPU address of imported memory, with this bit when the job writes it.
inline constexpr uint64_t kExternalResourceWritten = 1;

// Followed by `count` external resources.
struct ExternalResourceList {
  uint64_t count;

  uint64_t* entries() { return &count + 1; }
  const uint64_t* entries() const { return &count + 1; }
};

struct FenceRecord {
  int32_t fd;
  int32_t stream_fd;
};
static_assert(sizeof(FenceRecord) == 8);

struct TimestampBlock {
  uint64_t system_time;  // Ticks of the clock that the GPU's own timestamps use.
  uint64_t cycle_count;
  // The host's monotonic raw clock at the same moment.
  uint64_t seconds;
  uint32_t microseconds;
  uint32_t reserved[9];
};
static_assert(sizeof(TimestampBlock) == 64);

struct JitAllocation {
  uint64_t result_address;  // Where in GPU memory the kernel writes the address of the allocation.
  uint64_t virtual_pages;
  uint64_t committed_pages;
  uint64_t growth_pages;
  uint8_t id;  // From 1.
  uint8_t bin;
  uint8_t bin_limit;
  uint8_t flags;
  uint16_t reserved;
  uint16_t usage_id;
  uint64_t heap_info_address;
};
static_assert(sizeof(JitAllocation) == 48 && offsetof(JitAllocation, id) == 32);

enum class EventCode : uint32_t {
  Done = 0x01,

  // Raised by the GPU.
  JobConfigFault = 0x40,        // A malformed job or descriptor.
  InvalidInstruction = 0x51,    // An undefined encoding.
  InstructionRuleFault = 0x52,  // Code that breaks a clause or dependency rule.
  DataInvalidFault = 0x58,      // Indices, counts or other data out of range.
  OutOfMemory = 0x60,           // The tiler heap is exhausted.
  TranslationFault = 0xC0,
  PermissionFault = 0xC8,

  // Raised by the kernel driver.
  MemoryGrowthFailed = 0x4000,
  TimedOut = 0x4001,
  JobCancelled = 0x4002,  // A data dependency failed, or the context went away.
  JobInvalid = 0x4003,
  DriverTerminated = 0x7000,
};

// Whether the event reports an atom, and not the driver itself.
constexpr bool is_job_event(EventCode code) {
  constexpr uint32_t kEventTypeMask = 0x1800;
  return (static_cast<uint32_t>(code) & kEventTypeMask) == 0;
}

struct JobEvent {
  EventCode code;
  uint8_t atom_number;
  uint8_t padding[3];
  uint64_t user_data[2];
};
static_assert(sizeof(JobEvent) == 24 && offsetof(JobEvent, user_data) == 8);

}  // namespace quor::gpu

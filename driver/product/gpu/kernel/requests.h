// The ioctl requests of the GPU kernel driver. Each record names its own request.
#pragma once

#include <sys/ioctl.h>

#include <cstdint>

#include "gpu/kernel/job_atom.h"
#include "gpu/kernel/memory_flags.h"

namespace quor::gpu {

inline constexpr char kDevicePathPrefix[] = "/dev/quor";
inline constexpr unsigned kRequestType = 0x80;

// Offsets in the device file that are not GPU addresses.
inline constexpr uint64_t kTrackingHandleOffset = 0x3000;
inline constexpr uint64_t kWriteSinkHandle = 0x4000;  // In an alias: pages that read zero and drop writes.

enum class Direction : unsigned { None = _IOC_NONE, In = _IOC_WRITE, Out = _IOC_READ, InOut = _IOC_WRITE | _IOC_READ };

template <unsigned kNumber, Direction kDirection, unsigned kSize>
struct Request {
  static constexpr unsigned long kCode = _IOC(static_cast<unsigned>(kDirection), kRequestType, kNumber, kSize);
  static constexpr unsigned kRecordSize = kSize;
};

struct VersionCheck : Request<0, Direction::InOut, 4> {
  uint16_t major;
  uint16_t minor;
};

enum class ContextFlag : uint32_t {
  DriverEmbedded = 1 << 0,  // Never reaches the kernel.
  SubmitDisabled = 1 << 1,
  KernelMask = 0x7A,
};
QUOR_FLAG_ENUM(ContextFlag);
inline constexpr BitField<unsigned> kContextMemoryGroupField{3, 4};

struct SetContextFlags : Request<1, Direction::In, 4> {
  Flags<ContextFlag> flags;
};

struct SubmitJobs : Request<2, Direction::In, 16> {
  uint64_t atoms;
  uint32_t count;
  uint32_t atom_size = sizeof(JobAtom);
};

// The result of the call is the size of the property stream; with a size of 0 nothing is written.
struct GetGpuProperties : Request<3, Direction::In, 16> {
  uint64_t buffer;
  uint32_t size;
  uint32_t flags;
};

struct PostTermination : Request<4, Direction::None, 0> {};

struct MemAlloc : Request<5, Direction::InOut, 32> {
  struct In {
    uint64_t virtual_pages;
    uint64_t committed_pages;
    uint64_t growth_pages;
    uint64_t flags;
  };
  struct Out {
    uint64_t flags;
    uint64_t address;
  };
  union {
    In in;
    Out out;
  };
};

struct MemQuery : Request<6, Direction::InOut, 16> {
  enum class What : uint64_t { CommittedPages = 1, Flags = 3 };
  struct In {
    uint64_t address;
    What what;
  };
  union {
    In in;
    uint64_t value;
  };
};

struct MemFree : Request<7, Direction::In, 8> {
  uint64_t address;
};

struct SetUpCounters : Request<9, Direction::In, 24> {
  uint64_t dump_buffer;
  uint32_t counter_masks[4];
};

struct DisjointQuery : Request<12, Direction::Out, 4> {
  uint32_t counter;
};

// The result of the call is the length of the text.
struct GetVersionText : Request<13, Direction::In, 16> {
  uint64_t buffer;
  uint32_t size;
  uint32_t padding;
};

struct MemJitInit : Request<14, Direction::In, 24> {
  uint64_t virtual_pages;
  uint8_t max_allocations;
  uint8_t trim_level;
  uint8_t memory_group;
  uint8_t padding[5];
  uint64_t physical_page_limit;
};

enum class SyncDirection : uint8_t { ToGpu = 1, ToCpu = 2 };

struct MemSync : Request<15, Direction::In, 32> {
  uint64_t address;
  uint64_t cpu_address;
  uint64_t size;
  SyncDirection direction;
  uint8_t padding[7];
};

struct GetContextId : Request<17, Direction::Out, 4> {
  uint32_t id;
};

// The result of the call is a new descriptor.
struct AcquireTimeline : Request<18, Direction::In, 4> {
  uint32_t flags;
};

struct MemCommit : Request<20, Direction::In, 16> {
  uint64_t address;
  uint64_t pages;
};

// What an alias or an import gives back.
struct MappedMemory {
  uint64_t flags;
  uint64_t address;
  uint64_t virtual_pages;
};

struct AliasPiece {
  uint64_t handle;
  uint64_t first_page;
  uint64_t pages;
};
static_assert(sizeof(AliasPiece) == 24);

struct MemAlias : Request<21, Direction::InOut, 32> {
  struct In {
    uint64_t flags;
    uint64_t stride_pages;
    uint64_t piece_count;
    uint64_t pieces;
  };
  union {
    In in;
    MappedMemory out;
  };
};

enum class ImportType : uint32_t {
  DmaBuf = 2,      // The external handle is a descriptor.
  UserBuffer = 3,  // The external handle is a UserBuffer.
};

struct UserBuffer {
  uint64_t address;
  uint64_t length;
};

struct MemImport : Request<22, Direction::InOut, 24> {
  struct In {
    uint64_t flags;
    uint64_t external_handle;  // The host address of the handle.
    ImportType type;
    uint32_t extra_pages;  // Address space to reserve after the imported memory.
  };
  union {
    In in;
    MappedMemory out;
  };
};

struct MemFlagsChange : Request<23, Direction::In, 24> {
  uint64_t address;
  uint64_t flags;
  uint64_t mask;
};

// The result of the call is a new descriptor.
struct CreateFenceStream : Request<24, Direction::In, 32> {
  char name[32];
};

struct ValidateFence : Request<25, Direction::In, 4> {
  int32_t fd;
};

struct MemProfileAdd : Request<27, Direction::In, 16> {
  uint64_t text;
  uint32_t length;
  uint32_t padding;
};

struct SoftEventUpdate : Request<28, Direction::In, 16> {
  uint64_t address;
  uint32_t state;  // A SoftEventState.
  uint32_t padding;
};

template <unsigned kNumber>
struct StickyResources : Request<kNumber, Direction::In, 16> {
  uint64_t count;
  uint64_t handles;
};
using StickyResourceMap = StickyResources<29>;
using StickyResourceUnmap = StickyResources<30>;

struct MemExecInit : Request<38, Direction::In, 8> {
  uint64_t virtual_pages;
};

template <typename... Records>
inline constexpr bool kRecordsHaveTheirSizes = ((sizeof(Records) == Records::kRecordSize) && ...);
static_assert(kRecordsHaveTheirSizes<VersionCheck, SetContextFlags, SubmitJobs, GetGpuProperties, MemAlloc, MemQuery,
                                     MemFree, SetUpCounters, DisjointQuery, GetVersionText, MemJitInit, MemSync,
                                     GetContextId, AcquireTimeline, MemCommit, MemAlias, MemImport, MemFlagsChange,
                                     CreateFenceStream, ValidateFence, MemProfileAdd, SoftEventUpdate,
                                     StickyResourceMap, StickyResourceUnmap, MemExecInit>);

}  // namespace quor::gpu

// The driver's only contact with the GPU kernel driver: opening it, and its requests. None of these takes a lock.
//
// Unless a function says otherwise, a refused request gives OutOfMemory for ENOMEM, Busy for EBUSY, else BadInput.
#pragma once

#include <span>
#include <string_view>

#include "base/device_context.h"
#include "cutils/result.h"
#include "gpu/kernel/requests.h"

namespace quor {

// ---- The context

bool base_module_init(cctx_context& context);
// Opens the device that QUOR_INSTANCE names, or else the first compatible one. Prints why it could not.
bool base_context_init(base_context& context, Flags<gpu::ContextFlag> flags);
void base_context_term(base_context& context);

enum class ProbeResult { Ok, NoDevice, Incompatible, Failed };
// Opens one device. `report` also prints why its GPU is incompatible.
ProbeResult base_context_try(base_context& context, Flags<gpu::ContextFlag> flags, uint32_t index, bool report);

enum class OpenResult { Ok, WrongVersion, Failed };
// `version` goes in as the driver's and comes back as the kernel's. A forked child does not inherit the descriptor.
OpenResult base_open_device(uint32_t index, gpu::VersionCheck& version, int& fd);
void base_close_device(int& fd);
// Registers, once, the fork handlers of this layer and of those beneath it, which keep a child from inheriting the
// descriptors. A layer above calls this before it registers its own, and so does opening a device: docs/architecture.md
// gives the order. False when they cannot be registered.
bool base_handle_fork();
Result base_open_device_for_context(base_context& context, uint32_t index);
void base_close_device_for_context(base_context& context);

inline base_context& base_context_get_kctx(cctx_context& context) { return context; }
inline int base_get_fd(const base_context& context) { return context.fd; }
inline int base_get_event_fd(const base_context& context) { return context.fd; }

// ---- The GPU's identity

Result base_get_gpu_props(base_context& context);
bool base_check_gpu_compatible(const base_context& context, bool report, uint32_t index);
const char* base_gpu_name(const base_context& context);
// This build's tag and the kernel's version text, without a terminator. A null buffer only asks for the size.
Result base_build_id(const base_context& context, char* buffer, size_t& size);
// 0 when the kernel refuses.
uint32_t base_get_context_id(const base_context& context);

// ---- Memory

// Names memory of the kernel driver: a page-aligned address, with what is known about the memory in the low bits.
struct base_mem_handle : BitWord<base_mem_handle, uint64_t> {
  static constexpr BitField<bool> kImported{0};
  static constexpr BitField<bool> kSameAddress{1};
  static constexpr BitField<bool> kMappable{2};    // Not an alias.
  static constexpr BitField<bool> kMappedHere{3};  // Unmapping it frees it.
  static constexpr BitField<bool> kCpuRead{4};
  static constexpr BitField<bool> kCpuWrite{5};
  static constexpr BitField<bool> kCoherent{6};
  static constexpr BitField<bool> kValid{11};

  uint64_t address() const { return align_down(bits, kPageSize); }
  explicit operator bool() const { return bits != 0; }
};

// These three give a null handle on failure.
base_mem_handle base_mem_alloc(base_context& context, uint64_t virtual_pages, uint64_t committed_pages,
                               uint64_t growth_pages, Flags<MemFlag> flags);
base_mem_handle base_mem_import(base_context& context, gpu::ImportType type, const void* external_handle,
                                Flags<MemFlag> flags, uint32_t extra_pages, uint64_t* virtual_pages);
base_mem_handle base_mem_alias(base_context& context, Flags<MemFlag> flags, uint64_t stride_pages,
                               std::span<const gpu::AliasPiece> pieces, uint64_t& virtual_pages);
Result base_mem_free(base_context& context, base_mem_handle handle, uint64_t pages);

// Null on failure.
void* base_mem_map(base_context& context, base_mem_handle handle, uint64_t first_page, uint64_t pages);
void base_mem_unmap(void* mapping, uint64_t pages);

// Failure, not OutOfMemory, when the kernel has no pages.
Result base_mem_commit(base_context& context, base_mem_handle handle, uint64_t pages);
Result base_mem_query_commit(base_context& context, base_mem_handle handle, uint64_t& pages);
Result base_mem_query_flags(base_context& context, base_mem_handle handle, Flags<MemFlag>& flags);
Result base_mem_flags_change(base_context& context, base_mem_handle handle, Flags<MemFlag> flags, Flags<MemFlag> mask);
Result base_mem_sync_to_gpu(base_context& context, base_mem_handle handle, const void* cpu_address, uint64_t size);
Result base_mem_sync_to_cpu(base_context& context, base_mem_handle handle, const void* cpu_address, uint64_t size);

Result base_mem_jit_init(base_context& context, uint64_t virtual_pages, uint8_t max_allocations, uint8_t trim_level,
                         uint8_t memory_group, uint64_t physical_page_limit);
Result base_mem_exec_init(base_context& context, uint64_t virtual_pages);
Result base_mem_profile_add(base_context& context, std::string_view text);
Result base_sticky_resource_map(base_context& context, std::span<const uint64_t> addresses);
Result base_sticky_resource_unmap(base_context& context, std::span<const uint64_t> addresses);

// ---- Jobs and events

// A refusal ends the process.
void base_jd_submit(base_context& context, std::span<const gpu::JobAtom> atoms);
// The number of events read, which may be 0. A device that cannot be read gives one DriverTerminated event.
size_t base_read_events(base_context& context, std::span<gpu::JobEvent> events);
// Asks for the DriverTerminated event. A refusal ends the process.
void base_jd_event_term(base_context& context);
void base_hwcnt_disable(base_context& context);
Result base_disjoint_query(base_context& context, uint32_t& counter);
Result base_soft_event_set(base_context& context, uint64_t address);
Result base_soft_event_reset(base_context& context, uint64_t address);

// ---- Fences and streams

inline constexpr int kClosedFence = -9;

Result base_stream_create(base_context& context, int& fd, const void* owner);
// Puts a duplicate of `fd` into the slot when it is a fence, else kClosedFence.
Result base_fence_validate(base_context& context, int& slot, int fd);
int base_fence_dup(int slot);
void base_fence_close(int& slot);
// The same for a slot that may hold no fence.
void base_fence_close_checked(int& slot);
// The record with which a FenceTrigger job makes a fence on the stream.
gpu::FenceRecord base_fence_init_from(int stream_fd);
void base_close_fd(int fd);
// Gives -1 and Ok when another process has the stream.
Result base_tlstream_acquire(base_context& context, int& fd, uint32_t flags);

}  // namespace quor

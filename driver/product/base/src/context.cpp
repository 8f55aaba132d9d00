// Finding a device with the right GPU and making the kernel-side context on it.

#include <sys/mman.h>

#include "base/src/request.h"
#include "cdbg/cdbg.h"
#include "cdbg/settings.h"
#include "cutils/cstr.h"

namespace quor {
namespace {

constexpr uint64_t kExecutablePages = 0x10000;
// Address space only; kJitPhysicalPages caps what may be backed at 655,360 of these 4,194,304
// pages.
constexpr uint64_t kJitVirtualPages = 0x400000;
constexpr uint64_t kJitPhysicalPages = 0xA0000;
constexpr uint8_t kJitMaxAllocations = 255;
constexpr uint8_t kJitTrimLevel = 0;

// Hands the result back, so that a caller can print and return in one statement.
ProbeResult fail_during(const char* step, ProbeResult result) {
  cdbg_print_error_raw("Failed creating base context during %s.", step);
  return result;
}

bool map_tracking_handle(base_context& context) {
  // PROT_NONE, as the CPU neither reads nor writes this page. MAP_FAILED is not null, so it is
  // turned into null, which base_context_term takes to mean that there is nothing to unmap.
  void* mapping = osup_device_mmap(kPageSize, PROT_NONE, context.fd, gpu::kTrackingHandleOffset);
  context.tracking_handle = mapping == MAP_FAILED ? nullptr : mapping;
  return context.tracking_handle;
}

// Needs the descriptor to be open already. It undoes nothing when a step fails: base_context_try
// ends the context on any result but Ok.
ProbeResult set_up_open_device(base_context& context, Flags<gpu::ContextFlag> flags, uint32_t index, bool report) {
  if (failed(send_request(context, gpu::SetContextFlags{.flags = flags & gpu::ContextFlag::KernelMask}))) {
    return fail_during("initializing of kernel context flags", ProbeResult::Failed);
  }
  if (!map_tracking_handle(context)) return fail_during("memory mapping of tracking handle", ProbeResult::Failed);
  if (failed(base_get_gpu_props(context))) return fail_during("allocation of GPU properties", ProbeResult::Failed);
  if (base_check_gpu_compatible(context, report, index)) return ProbeResult::Ok;
  return report ? fail_during("driver compatibility check", ProbeResult::Incompatible) : ProbeResult::Incompatible;
}

bool open_named_instance(base_context& context, Flags<gpu::ContextFlag> flags, const char* text) {
  uint32_t index;
  const char* end = text;
  // When no digits are read, end stays at the start of the text, which would otherwise pass for
  // index 0.
  if (failed(cutils_cstr_strtoul(index, text, &end, 10)) || end == text) {
    cdbg_print_error_raw("Invalid value for environment variable QUOR_INSTANCE");
    return false;
  }
  return base_context_try(context, flags, index, true) == ProbeResult::Ok;
}

bool open_first_compatible(base_context& context, Flags<gpu::ContextFlag> flags) {
  uint32_t index = 0;
  ProbeResult result;
  while ((result = base_context_try(context, flags, index, false)) == ProbeResult::Incompatible) ++index;
  // A device that failed for another reason than its GPU ends the search, even if later ones might
  // do.
  if (result != ProbeResult::NoDevice) return result == ProbeResult::Ok;

  // Only now is it worth saying what was wrong with each.
  for (uint32_t incompatible = 0; incompatible < index; ++incompatible) {
    // With devices 0 and 1 incompatible, the search ended at index 2, and these two are opened
    // again to print their reasons. One that now succeeds is kept.
    if (base_context_try(context, flags, incompatible, true) == ProbeResult::Ok) return true;
  }
  return false;
}

Result set_up_memory_zones(cctx_context& context) {
  TRY(base_mem_exec_init(context, kExecutablePages));
  // The JIT zone is set up for Vulkan contexts alone, so api_mask must be filled in before this
  // runs.
  if (!context.api_mask.has(ClientApi::Vulkan)) return Result::Ok;
  return base_mem_jit_init(context, kJitVirtualPages, kJitMaxAllocations, kJitTrimLevel,
                           cctx_build_config(kJitMemoryGroupEntry), kJitPhysicalPages);
}

}  // namespace

ProbeResult base_context_try(base_context& context, Flags<gpu::ContextFlag> flags, uint32_t index, bool report) {
  // Clears what an earlier try left behind. Only the base_context part is replaced, so the layers'
  // pointers in a cctx_context are untouched.
  context = {.creation_flags = flags.bits()};
  if (failed(base_open_device_for_context(context, index))) {
    // Past index 0, a failed opening just marks the end of the devices, so nothing is printed.
    if (index == 0) {
      fail_during("opening of kernel driver", ProbeResult::NoDevice);
      cdbg_print_error_raw("Kernel module may not have been loaded");
    }
    return ProbeResult::NoDevice;
  }
  ProbeResult result = set_up_open_device(context, flags, index, report);
  if (result != ProbeResult::Ok) base_context_term(context);
  return result;
}

bool base_context_init(base_context& context, Flags<gpu::ContextFlag> flags) {
  // Room for the ten digits of 4294967295 and the terminator.
  char instance[12];
  bool is_named = cdbg_env_get_string("QUOR_INSTANCE", instance, sizeof instance) >= 0;
  return is_named ? open_named_instance(context, flags, instance) : open_first_compatible(context, flags);
}

void base_context_term(base_context& context) {
  if (context.hardware_counters_enabled) base_hwcnt_disable(context);
  // One page, as map_tracking_handle mapped. The exchange leaves null, so ending the context again
  // does not unmap it twice.
  if (context.tracking_handle) base_mem_unmap(std::exchange(context.tracking_handle, nullptr), 1);
  base_close_device_for_context(context);
}

bool base_module_init(cctx_context& context) {
  uint32_t group = gpu::kContextMemoryGroupField.encode(cctx_build_config(kContextMemoryGroupEntry));
  if (!base_context_init(context, Flags<gpu::ContextFlag>::from_bits(group) | gpu::ContextFlag::DriverEmbedded))
    return false;
  if (!failed(set_up_memory_zones(context))) return true;
  // The device is open by now, so a zone that fails must also close it.
  base_context_term(context);
  return false;
}

}  // namespace quor
